// Invariant checks that stay on in every build and carry the invariant's sentence.
#pragma once

#include <stdexcept>
#include <string>

namespace core {

// Thrown when an internal invariant fails. It never signals a user error: those are `error::Error`
// values. The module entry points and the worker-thread joins turn it into the internal-failure
// exception of the Python layer; nothing else catches it.
class InvariantFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws `InvariantFailure` whose message is `sentence`, the invariant that failed to hold.
[[noreturn]] void fail_invariant(const std::string& sentence);

}  // namespace core

// QL_ASSERT(condition, "sentence stating the invariant"): checked in release builds too.
#define QL_ASSERT(condition, sentence)    \
  do {                                    \
    if (!(condition)) [[unlikely]] {      \
      ::core::fail_invariant((sentence)); \
    }                                     \
  } while (0)

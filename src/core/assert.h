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

// Throws `InvariantFailure` with `sentence` (what must hold) and the place it was checked.
[[noreturn]] void fail_invariant(const std::string& sentence, const char* file, int line);

}  // namespace core

// QL_ASSERT(condition, "sentence stating the invariant"): checked in release builds too.
#define QL_ASSERT(condition, sentence)                                  \
  do {                                                                  \
    if (!(condition)) [[unlikely]] {                                    \
      ::core::fail_invariant((sentence), __FILE__, __LINE__);           \
    }                                                                   \
  } while (0)

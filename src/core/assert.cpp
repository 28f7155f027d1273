// Invariant failures.
#include "core/assert.h"

namespace core {

void fail_invariant(const std::string& sentence) {
  // The message is the invariant's sentence alone: it is what the internal-failure exception
  // shows, and the sentence already says which invariant broke.
  throw InvariantFailure(sentence);
}

}  // namespace core

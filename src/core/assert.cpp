// Invariant failures.
#include "core/assert.h"

#include <cstring>

namespace core {

void fail_invariant(const std::string& sentence, const char* file, int line) {
  const char* slash = std::strrchr(file, '/');
  std::string where = slash != nullptr ? slash + 1 : file;
  throw InvariantFailure(sentence + " (" + where + ":" + std::to_string(line) + ")");
}

}  // namespace core

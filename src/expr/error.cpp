// The display form of expression errors.
#include "expr/error.h"

#include "core/numbers.h"

namespace expr {

std::string ExpressionError::display() const {
  return "column " + numbers::integer(column) + ": " + message;
}

}  // namespace expr

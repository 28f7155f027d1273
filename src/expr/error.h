// expr::ExpressionError: the error of tokenizing, compiling and evaluating one expression.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace expr {

// Results of the language carry this record as their error: core::Result<T, ExpressionError>.
// A message and the 1-based character (code point) column it refers to.
struct ExpressionError {
  std::string message;
  std::uint32_t column = 0;

  // "column {}: {}", the form in which callers show it.
  std::string display() const;

  friend bool operator==(const ExpressionError&, const ExpressionError&) = default;
};

}  // namespace expr

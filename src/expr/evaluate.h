// The evaluator: runs the scalar program of a compiled expression on a fixed stack.
#pragma once

#include <span>

#include "expr/compiled.h"
#include "expr/error.h"

namespace expr {

// Runs the scalar program once with the variable values indexed by scope index (read only) and
// returns the bottom value of the stack (0 for an empty program). With `strict`, an operation that
// turns finite operands into an infinity or NaN fails with a message naming the cause, at the
// column of its instruction; operands that are already non-finite pass through. Allocates nothing
// unless it fails; safe to run on any number of threads at once.
core::Result<double, ExpressionError> evaluate(const CompiledExpression& expression,
                                               std::span<const double> values, bool strict);

}  // namespace expr

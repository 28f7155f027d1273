// expr::Expected<T, E>: a value or one of the expression language's own error records.
#pragma once

#include "core/result.h"  // QL_TRY and QL_ASSIGN_OR_RETURN work with Expected too

namespace expr {

// The value of an operation of the expression language, or its error (`ExpressionError`,
// `ParameterError` or a message text).
template <class T, class E>
using Expected = core::Result<T, E>;

}  // namespace expr

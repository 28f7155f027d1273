// Test helpers of the direct-solver backend: checked matrices of a kind.
#pragma once

#include "backend/solver.h"
#include "sparse/support.h"

namespace backend::testing {

// The matrix as a `SystemMatrix` of the given kind; it must pass the structure check.
inline SystemMatrix system_of(const sparse::CscMatrix& a, MatrixKind kind = MatrixKind::kGeneral) {
  return check_csc(a.ncols, a.col_ptr, a.row_idx, a.values, kind).value();
}

}  // namespace backend::testing

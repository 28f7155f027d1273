// Test helpers of the direct-solver backend: checking matrices and expecting exact messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "backend/solver.h"
#include "sparse/support.h"

namespace backend::testing {

// The matrix as a `SystemMatrix` of the given kind; it must pass the structure check.
inline SystemMatrix system_of(const sparse::CscMatrix& a, MatrixKind kind = MatrixKind::kGeneral) {
  return check_csc(a.ncols, a.col_ptr, a.row_idx, a.values, kind).value();
}

// An InvalidValue with exactly this `what` and reason.
template <class T>
void expect_invalid(const core::Result<T>& result, std::string_view what,
                    const std::string& reason) {
  ASSERT_FALSE(result.ok()) << "expected: " << reason;
  const auto* invalid = result.error().template get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << result.error().debug();
  EXPECT_EQ(invalid->what, what);
  EXPECT_EQ(invalid->reason, reason);
}

}  // namespace backend::testing

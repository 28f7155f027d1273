// Compressed-column matrices of complex doubles, their assembly from triplets and per-column entry
// lists: the vocabulary shared by the direct solvers and their callers.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace sparse {

using Complex = std::complex<double>;

// The `what` of failures to build or read a matrix (an entry outside it, a malformed structure).
inline constexpr std::string_view kMatrixWhat = "sparse matrix";

// A borrowed compressed-column matrix. The entries of column j are those at positions k with
// col_ptr[j] ≤ k < col_ptr[j+1]; within a column the rows are below `nrows` and strictly
// increasing.
struct CscView {
  std::size_t nrows = 0;
  std::size_t ncols = 0;
  std::span<const std::size_t> col_ptr;
  std::span<const std::size_t> row_idx;
  std::span<const Complex> values;

  std::size_t entries() const { return row_idx.size(); }
};

// An owned compressed-column matrix with the same invariants as `CscView`.
struct CscMatrix {
  std::size_t nrows = 0;
  std::size_t ncols = 0;
  std::vector<std::size_t> col_ptr{0};
  std::vector<std::size_t> row_idx;
  std::vector<Complex> values;

  CscView view() const { return {nrows, ncols, col_ptr, row_idx, values}; }
};

// One (row, column, value) entry of an assembly list.
struct Triplet {
  std::size_t row = 0;
  std::size_t col = 0;
  Complex value;
};

// Builds the nrows × ncols matrix holding exactly the given entries, repeated positions added (in
// the order given). A stored zero stays an entry. Fails with an `InvalidValue` of `kMatrixWhat`
// naming the first entry that lies outside the matrix.
core::Result<CscMatrix> from_triplets(std::size_t nrows, std::size_t ncols,
                                      std::span<const Triplet> triplets);

// Checks the structure invariants of `CscView` (pointer array, sorted distinct rows in range, value
// count); fails with an `InvalidValue` of `kMatrixWhat` naming the first violation.
core::Result<void> check_structure(const CscView& a);

// The same checks, except that the rows of a column may come in any order and repeat.
core::Result<void> check_indices(const CscView& a);

// The checks of `check_structure` on the pattern alone: the values are not looked at.
core::Result<void> check_pattern(const CscView& a);

// One list per column of (row, value) pairs in stored order, that is by ascending row.
using ColumnEntries = std::vector<std::vector<std::pair<std::size_t, Complex>>>;

// The per-column entry lists of a well-formed matrix, built in one pass.
ColumnEntries column_entries(const CscView& a);

}  // namespace sparse

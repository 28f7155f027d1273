// Maximum-product matching of columns to rows, with power-of-two row and column scalings.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sparse/csc.h"

namespace sparse::matching {

inline constexpr std::string_view kMatchingWhat = "the matching";

struct Matching {
  std::vector<std::size_t> row_perm;  // row_perm[j]: the row matched to column j
  std::vector<double> row_scale;      // powers of two, by row
  std::vector<double> col_scale;      // powers of two, by column
};

// Pairs every column with a row so that the product of the moduli of the paired entries is
// largest (shortest augmenting paths on the costs ln colmax[j] − ln|a_ij| with dual potentials),
// and derives scalings under which every scaled entry has modulus at most about 1 and the paired
// ones about 1. `columns` holds n lists of (row, value) by ascending row, every row below n.
// Fails with an `InvalidValue` of "the matching" for a column without a finite nonzero, a row
// without a nonzero, or a structurally singular pattern.
core::Result<Matching> max_product_matching(std::size_t n, const ColumnEntries& columns);

// The same for a square matrix's columns.
core::Result<Matching> max_product_matching(const CscView& a);

}  // namespace sparse::matching

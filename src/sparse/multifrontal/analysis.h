// The symbolic phase of the multifrontal LU: matching and scalings, fill-reducing order, and the
// supernodal elimination structure with its assembly tree.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sparse/csc.h"
#include "sparse/matching/max_product.h"
#include "sparse/nested_dissection.h"

namespace sparse::multifrontal {

// The `what` of every failure of the multifrontal LU.
inline constexpr std::string_view kLuWhat = "the multifrontal LU";

// Consecutive columns [begin, end) (new numbering) eliminated together in one dense front whose
// rows and columns are begin … end − 1 followed by `rows`.
struct Supernode {
  std::vector<std::size_t> rows;      // ascending, each at least `end`
  std::vector<std::size_t> children;  // ascending
  std::size_t begin = 0;
  std::size_t end = 0;
  double work = 0;  // 8 k (k + m)² summed over the supernode's subtree
};

// The immutable analysis of one pattern. The matrix factorised is A with entry a_ij moved to row
// order_inv[p] and column order_inv[j] (p the column matched to row i) and scaled to
// row_scale[i] · a_ij · col_scale[j].
struct Analysis {
  std::vector<std::size_t> row_perm;  // row_perm[j]: the row of A matched to column j
  std::vector<double> row_scale;
  std::vector<double> col_scale;
  std::vector<std::size_t> order;      // order[k]: the unknown eliminated k-th
  std::vector<std::size_t> order_inv;  // the position of each unknown in `order`
  std::vector<Supernode> supernodes;   // by increasing columns: children before parents
  std::vector<std::size_t> roots;      // ascending
  std::size_t n = 0;
  std::size_t factor_entries = 0;
  bool symmetric = false;
};

// The unknowns' positions: absent, or one point per column.
using Coordinates = std::optional<std::span<const Point3>>;

// The analysis of a general square matrix. Orders by nested dissection of the coordinates when
// they are given, else by AMD. Fails with an `InvalidValue` of "the multifrontal LU" when the
// matrix is not square or the coordinates do not match it, and passes the matching's failures on.
core::Result<Analysis> analyse(const CscView& a, Coordinates coordinates = std::nullopt);

// The analysis of a complex-symmetric matrix (A = Aᵀ, no conjugation), which keeps one triangle.
// Gives no analysis when A is not exactly symmetric or the matching would exchange rows.
core::Result<std::optional<Analysis>> analyse_symmetric(const CscView& a,
                                                        Coordinates coordinates = std::nullopt);

// The common second half of both: order and supernodal structure of the matched pattern.
core::Result<Analysis> symbolic_structure(const CscView& a, Coordinates coordinates,
                                          matching::Matching matching, bool symmetric);

}  // namespace sparse::multifrontal

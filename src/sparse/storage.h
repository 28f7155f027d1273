// Square complex sparse matrices kept by rows and by columns at once, built from triplets or row
// lists, and the diagonal symmetrizer that makes a frequency-domain operator complex-symmetric.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace fdfd::krylov {

using Complex = std::complex<double>;

// One matrix entry.
struct Triplet {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  Complex value;

  friend bool operator==(const Triplet&, const Triplet&) = default;
};

// Compressed storage in one orientation: line i (a row, or a column of the transposed form) holds
// the entries at positions starts[i] up to starts[i + 1], with their other index in `indices`.
struct Compressed {
  std::vector<std::uint64_t> starts{0};
  std::vector<std::uint64_t> indices;
  std::vector<Complex> values;

  std::uint64_t lines() const { return starts.size() - 1; }
  // (line, index, value) of every stored entry of lines [first, end), lines in increasing order
  // and the entries of a line in stored order.
  std::vector<Triplet> entries(std::uint64_t first, std::uint64_t end) const;

  friend bool operator==(const Compressed&, const Compressed&) = default;
};

// A square matrix by rows and by columns (the row form of its transpose); both hold the same
// entries, explicitly stored zeros included.
struct SparseMatrix {
  Compressed by_rows;
  Compressed by_columns;
  std::uint64_t n = 0;
};

// The scale factors s and B = S A S⁻¹ (S = diag(s)), exactly complex-symmetric, with A's pattern.
struct Symmetrizer {
  std::vector<Complex> scale;
  SparseMatrix matrix;
};

// The row form of A (or of Aᵀ with `transpose`): repeated (row, column) pairs summed in input
// order, indices ascending within each line. Every index must be below n (an invariant of the
// callers, checked).
Compressed triplets_to_compressed(std::span<const Triplet> triplets, std::uint64_t n,
                                  bool transpose);

// Both forms of the n × n matrix of the triplets. Every index must be below n.
SparseMatrix assemble(std::span<const Triplet> triplets, std::uint64_t n);

// Both forms from n row lists of (column, value) pairs, stored in the order given: nothing is
// sorted or merged. Every column must be below n.
SparseMatrix compress_rows(std::vector<std::vector<std::pair<std::uint64_t, Complex>>> rows);

// The value stored at (i, j) of a row form whose rows ascend, or none. Requires i below the
// number of rows.
std::optional<Complex> entry(const Compressed& rows, std::uint64_t i, std::uint64_t j);

// Relative tolerance within which mirrored scaled entries must agree.
inline constexpr double kSymmetryTolerance = 1e-12;

// The symmetrizer of A (read from its row form), or none when no diagonal similarity makes A
// complex-symmetric within `kSymmetryTolerance`, or when the scales needed under- or overflow.
std::optional<Symmetrizer> symmetrize(const SparseMatrix& a);

}  // namespace fdfd::krylov

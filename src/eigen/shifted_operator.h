// The shift-and-invert operator of the eigensolvers: A − σI factorised once by a sparse LU, with
// A kept by rows for residuals.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "eigen/krylov_schur.h"

namespace eigen {

class ShiftedOperator final : public ShiftInvert {
 public:
  struct RowEntry {
    std::size_t column = 0;
    Complex value;
  };
  struct Factors;  // the sparse library's LU of A − σI

  // A by rows: row r's entries are entries[row_start[r] … row_start[r + 1] − 1].
  struct Rows {
    std::vector<std::size_t> row_start;
    std::vector<RowEntry> entries;
  };

  ShiftedOperator(Rows rows, std::unique_ptr<Factors> factors, std::size_t n, Complex sigma);
  ShiftedOperator(ShiftedOperator&&) noexcept;
  ShiftedOperator& operator=(ShiftedOperator&&) noexcept;
  ~ShiftedOperator() override;

  std::size_t size() const override { return n_; }
  Complex shift() const override { return sigma_; }
  // Throws std::bad_alloc when the solve can't get its work space; the Krylov iteration, its one
  // caller, reports that as an OutOfMemory error.
  void solve_in_place(std::span<Complex> v) const override;
  void multiply(std::span<const Complex> x, std::span<Complex> y) const override;
  // Whether A − σI was real and factorised in real arithmetic.
  bool real_factors() const;

  // The entries of A (unshifted) in row r, in input order, duplicates kept apart.
  std::span<const RowEntry> row(std::size_t r) const {
    return std::span<const RowEntry>(rows_.entries)
        .subspan(rows_.row_start[r], rows_.row_start[r + 1] - rows_.row_start[r]);
  }

 private:
  Rows rows_;
  std::unique_ptr<Factors> factors_;
  std::size_t n_ = 0;
  Complex sigma_;
};

// Assembles A − σI from the triplets of A (rows below n; the diagonal is always present) and
// factorises it. Errors: InvalidValue with what "eigenproblem": the library's reason when it can't
// assemble the matrix (a column at or beyond n), "the shifted matrix is singular: {}" when the
// analysis or the LU fails.
core::Result<ShiftedOperator> shifted_operator(std::size_t n, std::span<const Triplet> triplets,
                                               Complex sigma);

// The same, asking `stop` before the library's ordering and before its LU (each runs to its end
// once begun): nothing once it answers true.
core::Result<std::optional<ShiftedOperator>> shifted_operator(std::size_t n,
                                                              std::span<const Triplet> triplets,
                                                              Complex sigma, StopCheck stop);

// (A − σI)⁻¹ v, from the first n values of v.
std::vector<Complex> apply_inverse(const ShiftedOperator& op, std::span<const Complex> v);

// A x.
std::vector<Complex> apply_matrix(const ShiftedOperator& op, std::span<const Complex> x);

}  // namespace eigen

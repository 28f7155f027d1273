// The circuit's sparse LU: the circuit's pattern analysed once when it is compiled; KLU (no BLAS,
// so no allocator lock shared between threads) chooses the pivots of each fresh factorisation, and
// a static-pattern LU of that pivot order over flat arrays refactorises and solves from then on.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace circuit::solve::internal {

using Complex = std::complex<double>;

// The ordering and block structure of one pattern; shared read-only by every factorisation.
class KluSymbolic {
 public:
  struct Impl;
  // Analyses the compressed-column pattern (COLAMD order); null when the analysis fails.
  static std::shared_ptr<const KluSymbolic> analyse(std::size_t n,
                                                    const std::vector<std::size_t>& col_ptr,
                                                    const std::vector<std::size_t>& row_idx);
  ~KluSymbolic();
  const Impl& impl() const { return *impl_; }

 private:
  explicit KluSymbolic(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The numeric LU of one matrix of a shared pattern. A fresh factorisation works on the entries that
// are nonzero (KLU's analysis and pivoting of that smaller pattern), so the exact zeros of
// components without reflection cost nothing. Solves do not change it.
class KluFactors {
 public:
  struct Impl;
  KluFactors();
  KluFactors(KluFactors&&) noexcept;
  KluFactors& operator=(KluFactors&&) noexcept;
  ~KluFactors();
  // Factors the values (in the analysed pattern's order) with fresh partial pivoting; false when
  // the matrix is singular.
  bool factor(std::shared_ptr<const KluSymbolic> symbolic, std::span<const Complex> values);
  // Factors new values of the same pattern. When these factors came from `symbolic`, the pivot
  // order of the last fresh factorisation is kept, unless an entry left out of its pattern as zero
  // is no longer zero, or the kept pivots give a zero pivot or a reciprocal condition estimate
  // below kRcondLoss times the fresh one; then, and on first use, it factors afresh. The factors
  // then depend on which matrix was factored afresh before, at rounding level.
  bool refactor(const std::shared_ptr<const KluSymbolic>& symbolic,
                std::span<const Complex> values);
  // Whether the last factorisation kept an earlier pivot order.
  bool kept_pivots() const;
  // Solves A·X = B (or Aᵀ·X = B, unconjugated) in place for the column-major n × k block.
  void solve_in_place(std::span<Complex> block, bool transpose) const;

  // How far the reciprocal condition estimate (smallest over largest modulus of U's diagonal) of
  // kept pivots may fall below that of the fresh factorisation they came from.
  static constexpr double kRcondLoss = 1e-3;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace circuit::solve::internal

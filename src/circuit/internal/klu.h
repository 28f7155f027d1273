// The circuit's sparse LU: KLU (no BLAS, so no allocator lock shared between threads) on a symbolic
// analysis made once per compiled circuit.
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

// The numeric LU of one matrix on a shared analysis. Solves do not change it.
class KluFactors {
 public:
  struct Impl;
  KluFactors();
  KluFactors(KluFactors&&) noexcept;
  KluFactors& operator=(KluFactors&&) noexcept;
  ~KluFactors();
  // Factors the values (in the analysed pattern's order); false when the matrix is singular.
  bool factor(std::shared_ptr<const KluSymbolic> symbolic, std::span<const Complex> values);
  // Solves A·X = B (or Aᵀ·X = B, unconjugated) in place for the column-major n × k block.
  void solve_in_place(std::span<Complex> block, bool transpose) const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace circuit::solve::internal

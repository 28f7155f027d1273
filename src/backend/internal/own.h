// The system's own direct solver: a thin adapter onto the multifrontal LU.
#pragma once

#include <memory>

#include "backend/solver.h"
#include "sparse/multifrontal/factorize.h"

namespace backend {

// The own solver's licence word.
inline constexpr std::string_view kOwnLicence = "BSD-3-Clause";

// The multifrontal LU as a `DirectSolver`, registered as "quenlight". It accepts complex-symmetric
// matrices (which it factorises keeping one triangle) and orders the unknowns by nested
// dissection of their positions when they are given. With a kernel provider, the fronts of its
// factorisations do their dense work on the provider; the registered instance has none.
class OwnSolver final : public DirectSolver {
 public:
  explicit OwnSolver(std::shared_ptr<const KernelProvider> kernels = nullptr)
      : kernels_(std::move(kernels)) {}

  // Name "quenlight", the package version, BSD-3-Clause, the worker pool, and the capabilities
  // general, complex-symmetric and parallel; with kernels, combined with the kernels' own
  // description (accelerated only when the own solver is and the kernels take general matrices).
  Descriptor describe() const override;
  // The complex-symmetric analysis for that kind (declined, as a null pointer, when the matrix is
  // not exactly symmetric or its matching would exchange rows), else the general one. The
  // multifrontal LU's errors pass on unchanged.
  core::Result<std::shared_ptr<const Analysis>> analyse(const SystemMatrix& m) const override;

 private:
  std::shared_ptr<const KernelProvider> kernels_;
};

// The multifrontal analysis of one pattern, with the kernels its solver carried when it was made;
// every factorisation from it runs its fronts on those kernels (on the dense library without).
class OwnAnalysis final : public Analysis {
 public:
  OwnAnalysis(std::shared_ptr<const sparse::multifrontal::Analysis> record,
              std::shared_ptr<const KernelProvider> kernels, double analyse_seconds)
      : record_(std::move(record)),
        kernels_(std::move(kernels)),
        analyse_seconds_(analyse_seconds) {}

  bool symmetric() const override { return record_->symmetric; }
  core::Result<std::unique_ptr<const Factors>> factorize(const SystemMatrix& m) const override;
  // Asks `stop` before each front.
  core::Result<std::unique_ptr<const Factors>> factorize_until(const SystemMatrix& m,
                                                               StopCheck stop) const override;

  const sparse::multifrontal::Analysis& record() const { return *record_; }

 private:
  std::shared_ptr<const sparse::multifrontal::Analysis> record_;
  std::shared_ptr<const KernelProvider> kernels_;
  double analyse_seconds_ = 0;
};

class OwnFactors final : public Factors {
 public:
  OwnFactors(FactorStats stats, sparse::multifrontal::NumericFactors numeric)
      : stats_(stats), numeric_(std::move(numeric)) {}

  core::Result<std::vector<Complex>> solve(std::span<const Complex> b) const override;
  core::Result<std::vector<Complex>> solve_transposed(std::span<const Complex> b) const override;
  FactorStats stats() const override { return stats_; }

  const sparse::multifrontal::NumericFactors& numeric() const { return numeric_; }

 private:
  FactorStats stats_;
  sparse::multifrontal::NumericFactors numeric_;  // keeps the analysis record alive
};

}  // namespace backend

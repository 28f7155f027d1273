// The own direct solver over the multifrontal LU.
#include "backend/internal/own.h"

#include <chrono>

#include "sparse/multifrontal/analysis.h"
#include "sparse/multifrontal/solve.h"

namespace backend {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Descriptor own_description() {
  Descriptor d = Descriptor::make("quenlight", QUENLIGHT_VERSION, kOwnLicence);
  d.threads = ThreadUseWorkerPool{};
  d.capabilities = {.general = true, .complex_symmetric = true, .parallel = true};
  return d;
}

}  // namespace

Descriptor OwnSolver::describe() const {
  Descriptor own = own_description();
  if (!kernels_) return own;
  const Descriptor k = kernels_->describe();
  Descriptor d{.name = own.name + "-" + k.name,
               .version = own.version + " with " + k.name + " " + k.version,
               .licence = own.licence + "; " + k.name + ": " + k.licence,
               .threads = ThreadUseWorkerPool{},
               .capabilities = own.capabilities};
  if (const auto* text = std::get_if<ThreadUseText>(&k.threads)) {
    d.threads = ThreadUseText{"fronts on the oneTBB worker pool; " + text->text};
  }
  d.capabilities.accelerated = own.capabilities.accelerated && k.capabilities.general;
  return d;
}

core::Result<std::shared_ptr<const Analysis>> OwnSolver::analyse(const SystemMatrix& m) const {
  const Clock::time_point start = Clock::now();
  std::shared_ptr<const sparse::multifrontal::Analysis> record;
  if (m.kind == MatrixKind::kComplexSymmetric) {
    QL_ASSIGN_OR_RETURN(auto analysis,
                        sparse::multifrontal::analyse_symmetric(m.matrix, m.positions));
    if (!analysis) return std::shared_ptr<const Analysis>();
    record = std::make_shared<const sparse::multifrontal::Analysis>(std::move(*analysis));
  } else {
    QL_ASSIGN_OR_RETURN(auto analysis, sparse::multifrontal::analyse(m.matrix, m.positions));
    record = std::make_shared<const sparse::multifrontal::Analysis>(std::move(analysis));
  }
  return std::shared_ptr<const Analysis>(
      std::make_shared<const OwnAnalysis>(std::move(record), kernels_, seconds_since(start)));
}

core::Result<std::unique_ptr<const Factors>> OwnAnalysis::factorize(const SystemMatrix& m) const {
  return factorize_until(m, [] { return false; });
}

core::Result<std::unique_ptr<const Factors>> OwnAnalysis::factorize_until(const SystemMatrix& m,
                                                                          StopCheck stop) const {
  const Clock::time_point start = Clock::now();
  QL_ASSIGN_OR_RETURN(auto factored,
                      sparse::multifrontal::factorize_numeric(record_, m.matrix, stop, kernels_));
  if (!factored) return stopped_error();
  sparse::multifrontal::NumericFactors numeric = std::move(*factored);
  const FactorStats stats{.factor_entries = record_->factor_entries,
                          .perturbed_pivots = numeric.perturbed_pivots,
                          .analyse_seconds = analyse_seconds_,
                          .factorize_seconds = seconds_since(start)};
  return std::unique_ptr<const Factors>(
      std::make_unique<const OwnFactors>(stats, std::move(numeric)));
}

core::Result<std::vector<Complex>> OwnFactors::solve(std::span<const Complex> b) const {
  const std::size_t n = numeric_.analysis->n;
  if (b.size() != n) return right_hand_side_error(b.size(), n);
  return sparse::multifrontal::solve(numeric_, b);
}

core::Result<std::vector<Complex>> OwnFactors::solve_transposed(std::span<const Complex> b) const {
  const std::size_t n = numeric_.analysis->n;
  if (b.size() != n) return right_hand_side_error(b.size(), n);
  return sparse::multifrontal::solve_transposed(numeric_, b);
}

}  // namespace backend

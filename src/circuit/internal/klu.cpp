// KLU behind the circuit's sparse LU.
#include "circuit/internal/klu.h"

#include <suitesparse/klu.h>

#include <cstdint>

#include "core/assert.h"

namespace circuit::solve::internal {

struct KluSymbolic::Impl {
  std::vector<int> col_ptr;
  std::vector<int> row_idx;
  klu_symbolic* symbolic = nullptr;
  ~Impl() {
    if (symbolic == nullptr) return;
    klu_common common;
    klu_defaults(&common);
    klu_free_symbolic(&symbolic, &common);
  }
};

KluSymbolic::KluSymbolic(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KluSymbolic::~KluSymbolic() = default;

std::shared_ptr<const KluSymbolic> KluSymbolic::analyse(std::size_t n,
                                                        const std::vector<std::size_t>& col_ptr,
                                                        const std::vector<std::size_t>& row_idx) {
  QL_ASSERT(col_ptr.empty() || col_ptr.back() <= static_cast<std::size_t>(INT32_MAX),
            "the circuit's system has fewer than 2^31 entries");
  auto impl = std::make_unique<Impl>();
  impl->col_ptr.assign(col_ptr.begin(), col_ptr.end());
  impl->row_idx.assign(row_idx.begin(), row_idx.end());
  klu_common common;
  klu_defaults(&common);
  common.ordering = 1;  // COLAMD
  impl->symbolic =
      klu_analyze(static_cast<int>(n), impl->col_ptr.data(), impl->row_idx.data(), &common);
  if (impl->symbolic == nullptr) return nullptr;
  return std::shared_ptr<const KluSymbolic>(new KluSymbolic(std::move(impl)));
}

struct KluFactors::Impl {
  std::shared_ptr<const KluSymbolic> symbolic;
  klu_numeric* numeric = nullptr;
  double fresh_rcond = 0.0;  // of the last fresh factorisation
  bool kept = false;
  ~Impl() {
    if (numeric == nullptr) return;
    klu_common common;
    klu_defaults(&common);
    klu_z_free_numeric(&numeric, &common);
  }
};

KluFactors::KluFactors() = default;
KluFactors::KluFactors(KluFactors&&) noexcept = default;
KluFactors& KluFactors::operator=(KluFactors&&) noexcept = default;
KluFactors::~KluFactors() = default;

namespace {

// The settings of every numeric call. No row scaling: the system is I minus blocks of S-matrices,
// whose entries are of order one for physical components, and the scaling pass costs as much as
// a third of a refactorisation. The pattern is valid by construction (sorted, no duplicates), so
// KLU need not check it either (scale −1 skips both).
klu_common numeric_common() {
  klu_common common;
  klu_defaults(&common);
  common.scale = -1;
  return common;
}

// KLU reads its inputs only; its interface is not const-qualified.
int* pattern(const std::vector<int>& v) { return const_cast<int*>(v.data()); }
double* numbers_of(std::span<const Complex> values) {
  return const_cast<double*>(reinterpret_cast<const double*>(values.data()));
}

}  // namespace

bool KluFactors::factor(std::shared_ptr<const KluSymbolic> symbolic,
                        std::span<const Complex> values) {
  impl_.reset();
  auto impl = std::make_unique<Impl>();
  impl->symbolic = std::move(symbolic);
  const KluSymbolic::Impl& s = impl->symbolic->impl();
  klu_common common = numeric_common();
  impl->numeric =
      klu_z_factor(pattern(s.col_ptr), pattern(s.row_idx), numbers_of(values), s.symbolic, &common);
  if (impl->numeric == nullptr || common.status != KLU_OK) return false;
  if (klu_z_rcond(s.symbolic, impl->numeric, &common) == 0) return false;
  impl->fresh_rcond = common.rcond;
  impl_ = std::move(impl);
  return true;
}

bool KluFactors::refactor(const std::shared_ptr<const KluSymbolic>& symbolic,
                          std::span<const Complex> values) {
  if (impl_ == nullptr || impl_->symbolic != symbolic) return factor(symbolic, values);
  const KluSymbolic::Impl& s = symbolic->impl();
  klu_common common = numeric_common();
  // A zero pivot leaves KLU_SINGULAR; NaN passes every comparison below as a failure.
  const bool sound = klu_z_refactor(pattern(s.col_ptr), pattern(s.row_idx), numbers_of(values),
                                    s.symbolic, impl_->numeric, &common) != 0 &&
                     common.status == KLU_OK &&
                     klu_z_rcond(s.symbolic, impl_->numeric, &common) != 0 &&
                     common.rcond >= kRcondLoss * impl_->fresh_rcond;
  if (!sound) return factor(symbolic, values);
  impl_->kept = true;
  return true;
}

bool KluFactors::kept_pivots() const { return impl_ != nullptr && impl_->kept; }

void KluFactors::solve_in_place(std::span<Complex> block, bool transpose) const {
  QL_ASSERT(impl_ != nullptr, "a solve runs on a factorised matrix");
  const KluSymbolic::Impl& s = impl_->symbolic->impl();
  const int n = s.symbolic->n;
  if (n == 0 || block.empty()) return;
  QL_ASSERT(block.size() % static_cast<std::size_t>(n) == 0,
            "the right-hand sides form whole columns");
  const int k = static_cast<int>(block.size() / static_cast<std::size_t>(n));
  klu_common common;
  klu_defaults(&common);
  double* b = reinterpret_cast<double*>(block.data());
  if (transpose) {
    klu_z_tsolve(s.symbolic, impl_->numeric, n, k, b, 0, &common);
  } else {
    klu_z_solve(s.symbolic, impl_->numeric, n, k, b, &common);
  }
}

}  // namespace circuit::solve::internal

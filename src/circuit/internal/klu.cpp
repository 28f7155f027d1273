// The circuit's sparse LU: pivot order from KLU, then a static-pattern LU of our own for each
// matrix of that order.
#include "circuit/internal/klu.h"

#include <suitesparse/klu.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "circuit/internal/arith.h"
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

namespace {

// An LU of the permuted matrix Â = A(p, q) (Â[i][j] = A[p[i]][q[j]]) with the pivot order fixed:
// L unit lower triangular and U upper triangular, over flat arrays whose pattern is worked out
// once per pivot order. Refactorising new values of A is then one left-looking pass without any
// search, and the solves run all right-hand sides together in one pass over the factors.
struct StaticLu {
  int n = 0;
  std::vector<int> p, q;
  // Â column by column: where each value comes from in A's compressed-column values, and its row.
  std::vector<int> a_ptr, a_source, a_row;
  // U above the diagonal by column, rows ascending (the order of the left-looking updates).
  std::vector<int> u_ptr, u_row;
  std::vector<double> u_re, u_im;
  // L below the unit diagonal by column.
  std::vector<int> l_ptr, l_row;
  std::vector<Complex> l_value;
  std::vector<double> l_re, l_im;  // l_value apart, for the solves
  std::vector<double> d_re, d_im;  // 1 / U[j][j]
  double rcond = 0.0;              // smallest over largest |U[j][j]| of the last numeric pass
  std::vector<Complex> work;       // dense column, all zero between passes
  std::vector<int> mark;

  // The patterns of L and U for the pivot order (p, q) of A's pattern; false when a pivot is
  // structurally zero. `source` gives, per entry of the pattern, its position among the values
  // later handed to `numeric`.
  bool analyse(int size, std::span<const int> rows, std::span<const int> cols,
               const std::vector<int>& col_ptr, const std::vector<int>& row_idx,
               const std::vector<int>& source);
  // L and U of new values of A (in its compressed-column order); false on a zero or non-finite
  // pivot, which leaves the factors unusable until the next success.
  bool numeric(std::span<const Complex> values);
  void solve(std::span<Complex> block, std::size_t k, bool transpose) const;
};

bool StaticLu::analyse(int size, std::span<const int> rows, std::span<const int> cols,
                       const std::vector<int>& col_ptr, const std::vector<int>& row_idx,
                       const std::vector<int>& source) {
  n = size;
  p.assign(rows.begin(), rows.end());
  q.assign(cols.begin(), cols.end());
  const auto un = static_cast<std::size_t>(n);
  std::vector<int> p_inverse(un);
  for (int i = 0; i < n; ++i)
    p_inverse[static_cast<std::size_t>(p[static_cast<std::size_t>(i)])] = i;
  a_ptr.assign(1, 0);
  a_source.clear();
  a_row.clear();
  u_ptr.assign(1, 0);
  u_row.clear();
  l_ptr.assign(1, 0);
  l_row.clear();
  mark.assign(un, -1);
  std::vector<int> reach;
  std::vector<int> stack;
  for (int j = 0; j < n; ++j) {
    const auto column = static_cast<std::size_t>(q[static_cast<std::size_t>(j)]);
    reach.clear();
    for (int e = col_ptr[column]; e < col_ptr[column + 1]; ++e) {
      const int row = p_inverse[static_cast<std::size_t>(row_idx[static_cast<std::size_t>(e)])];
      a_source.push_back(source[static_cast<std::size_t>(e)]);
      a_row.push_back(row);
      if (mark[static_cast<std::size_t>(row)] == j) continue;
      mark[static_cast<std::size_t>(row)] = j;
      reach.push_back(row);
      stack.push_back(row);
    }
    a_ptr.push_back(static_cast<int>(a_source.size()));
    // Every row reached from the column's entries through the columns of L already known fills.
    while (!stack.empty()) {
      const int k = stack.back();
      stack.pop_back();
      if (k >= j) continue;
      for (int s = l_ptr[static_cast<std::size_t>(k)]; s < l_ptr[static_cast<std::size_t>(k) + 1];
           ++s) {
        const int i = l_row[static_cast<std::size_t>(s)];
        if (mark[static_cast<std::size_t>(i)] == j) continue;
        mark[static_cast<std::size_t>(i)] = j;
        reach.push_back(i);
        stack.push_back(i);
      }
    }
    // Ascending rows: L[i][k] ≠ 0 only for i > k, so this is an order in which the updates of the
    // column may run.
    std::sort(reach.begin(), reach.end());
    if (!std::binary_search(reach.begin(), reach.end(), j)) return false;
    for (const int i : reach) {
      if (i < j) u_row.push_back(i);
      if (i > j) l_row.push_back(i);
    }
    u_ptr.push_back(static_cast<int>(u_row.size()));
    l_ptr.push_back(static_cast<int>(l_row.size()));
  }
  u_re.resize(u_row.size());
  u_im.resize(u_row.size());
  l_value.resize(l_row.size());
  l_re.resize(l_row.size());
  l_im.resize(l_row.size());
  d_re.resize(un);
  d_im.resize(un);
  work.assign(un, Complex(0.0, 0.0));
  return true;
}

bool StaticLu::numeric(std::span<const Complex> values) {
  double smallest = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  Complex* x = work.data();
  for (int j = 0; j < n; ++j) {
    for (int e = a_ptr[static_cast<std::size_t>(j)]; e < a_ptr[static_cast<std::size_t>(j) + 1];
         ++e) {
      x[a_row[static_cast<std::size_t>(e)]] =
          values[static_cast<std::size_t>(a_source[static_cast<std::size_t>(e)])];
    }
    for (int t = u_ptr[static_cast<std::size_t>(j)]; t < u_ptr[static_cast<std::size_t>(j) + 1];
         ++t) {
      const int k = u_row[static_cast<std::size_t>(t)];
      const Complex xk = x[k];
      x[k] = 0.0;
      u_re[static_cast<std::size_t>(t)] = xk.real();
      u_im[static_cast<std::size_t>(t)] = xk.imag();
      for (int s = l_ptr[static_cast<std::size_t>(k)]; s < l_ptr[static_cast<std::size_t>(k) + 1];
           ++s) {
        x[l_row[static_cast<std::size_t>(s)]] -= times(l_value[static_cast<std::size_t>(s)], xk);
      }
    }
    const Complex pivot = x[j];
    x[j] = 0.0;
    const double size = std::abs(pivot);
    if (!(size > 0.0) || !std::isfinite(size)) {
      std::fill(work.begin(), work.end(), Complex(0.0, 0.0));
      return false;
    }
    smallest = std::min(smallest, size);
    largest = std::max(largest, size);
    // 1 / pivot as conj(pivot) / |pivot|², the library's scaled division only where |pivot|²
    // leaves the normal range.
    const double norm = pivot.real() * pivot.real() + pivot.imag() * pivot.imag();
    const Complex inverse =
        std::isnormal(norm) ? Complex(pivot.real() / norm, -pivot.imag() / norm) : 1.0 / pivot;
    d_re[static_cast<std::size_t>(j)] = inverse.real();
    d_im[static_cast<std::size_t>(j)] = inverse.imag();
    for (int s = l_ptr[static_cast<std::size_t>(j)]; s < l_ptr[static_cast<std::size_t>(j) + 1];
         ++s) {
      Complex& xi = x[l_row[static_cast<std::size_t>(s)]];
      const Complex l = times(xi, inverse);
      l_value[static_cast<std::size_t>(s)] = l;
      l_re[static_cast<std::size_t>(s)] = l.real();
      l_im[static_cast<std::size_t>(s)] = l.imag();
      xi = 0.0;
    }
  }
  rcond = n == 0 ? 1.0 : smallest / largest;
  return true;
}

// The solves on right-hand sides interleaved row by row, each row's real parts and then its
// imaginary parts (y[2k·i + c], y[2k·i + k + c]: one cache line for four), so that each element of
// the factors is read once for all of them and the loops over right-hand sides run on whole
// registers; K > 0 fixes their number at compile time.
template <std::size_t K>
void solve_rows(const StaticLu& lu, double* y, std::size_t k_runtime, bool transpose) {
  const std::size_t k = K > 0 ? K : k_runtime;
  const int n = lu.n;
  const int* l_ptr = lu.l_ptr.data();
  const int* l_row = lu.l_row.data();
  const double* l_re = lu.l_re.data();
  const double* l_im = lu.l_im.data();
  const int* u_ptr = lu.u_ptr.data();
  const int* u_row = lu.u_row.data();
  const double* u_re = lu.u_re.data();
  const double* u_im = lu.u_im.data();
  const double* d_re = lu.d_re.data();
  const double* d_im = lu.d_im.data();
  // The right-hand sides' parts of row j, held apart from the rows they update.
  constexpr std::size_t kHeld = K > 0 ? K : 1;
  double held_re[kHeld];
  double held_im[kHeld];
  auto scale_row = [&](std::size_t j) {
    double* xr = y + j * 2 * k;
    double* xi = y + j * 2 * k + k;
    for (std::size_t c = 0; c < k; ++c) {
      const double r = xr[c] * d_re[j] - xi[c] * d_im[j];
      const double i = xr[c] * d_im[j] + xi[c] * d_re[j];
      xr[c] = r;
      xi[c] = i;
    }
  };
  // y_i −= f·y_j over the rows of one column (L·z = c and U·w = z).
  auto spread = [&](std::size_t j, const int* rows, const double* f_re, const double* f_im,
                    int begin, int end) {
    if (begin == end) return;
    const double* yr = y + j * 2 * k;
    const double* yi = y + j * 2 * k + k;
    if constexpr (K > 0) {
      for (std::size_t c = 0; c < K; ++c) {
        held_re[c] = yr[c];
        held_im[c] = yi[c];
      }
      yr = held_re;
      yi = held_im;
    }
    for (int s = begin; s < end; ++s) {
      double* xr = y + static_cast<std::size_t>(rows[s]) * 2 * k;
      double* xi = y + static_cast<std::size_t>(rows[s]) * 2 * k + k;
      const double fr = f_re[s];
      const double fi = f_im[s];
      for (std::size_t c = 0; c < k; ++c) {
        xr[c] -= fr * yr[c] - fi * yi[c];
        xi[c] -= fr * yi[c] + fi * yr[c];
      }
    }
  };
  // y_j −= Σ f·y_i over the rows of one column (Uᵀ·z = c and Lᵀ·w = z).
  auto gather = [&](std::size_t j, const int* rows, const double* f_re, const double* f_im,
                    int begin, int end) {
    if (begin == end) return;
    double* yr = y + j * 2 * k;
    double* yi = y + j * 2 * k + k;
    double* ar = yr;
    double* ai = yi;
    if constexpr (K > 0) {
      for (std::size_t c = 0; c < K; ++c) {
        held_re[c] = yr[c];
        held_im[c] = yi[c];
      }
      ar = held_re;
      ai = held_im;
    }
    for (int s = begin; s < end; ++s) {
      const double* xr = y + static_cast<std::size_t>(rows[s]) * 2 * k;
      const double* xi = y + static_cast<std::size_t>(rows[s]) * 2 * k + k;
      const double fr = f_re[s];
      const double fi = f_im[s];
      for (std::size_t c = 0; c < k; ++c) {
        ar[c] -= fr * xr[c] - fi * xi[c];
        ai[c] -= fr * xi[c] + fi * xr[c];
      }
    }
    if constexpr (K > 0) {
      for (std::size_t c = 0; c < K; ++c) {
        yr[c] = held_re[c];
        yi[c] = held_im[c];
      }
    }
  };
  if (!transpose) {
    for (int j = 0; j < n; ++j)
      spread(static_cast<std::size_t>(j), l_row, l_re, l_im, l_ptr[j], l_ptr[j + 1]);
    for (int j = n - 1; j >= 0; --j) {
      scale_row(static_cast<std::size_t>(j));
      spread(static_cast<std::size_t>(j), u_row, u_re, u_im, u_ptr[j], u_ptr[j + 1]);
    }
    return;
  }
  // Row j of Uᵀ is column j of U, row j of Lᵀ column j of L.
  for (int j = 0; j < n; ++j) {
    gather(static_cast<std::size_t>(j), u_row, u_re, u_im, u_ptr[j], u_ptr[j + 1]);
    scale_row(static_cast<std::size_t>(j));
  }
  for (int j = n - 1; j >= 0; --j)
    gather(static_cast<std::size_t>(j), l_row, l_re, l_im, l_ptr[j], l_ptr[j + 1]);
}

void StaticLu::solve(std::span<Complex> block, std::size_t k, bool transpose) const {
  const auto un = static_cast<std::size_t>(n);
  // Â·y = A(p, q)·y = b(p) for A·x = b with x(q) = y; Âᵀ·y = b(q) for Aᵀ·x = b with x(p) = y.
  const std::vector<int>& in = transpose ? q : p;
  const std::vector<int>& out = transpose ? p : q;
  // One buffer per thread: the factors stay read-only, and a sweep allocates nothing.
  thread_local std::vector<double> parts;
  parts.resize(2 * un * k);
  double* y = parts.data();
  // Column by column, so that each pass reads or writes one column of the block.
  for (std::size_t c = 0; c < k; ++c) {
    const Complex* b = block.data() + c * un;
    for (std::size_t i = 0; i < un; ++i) {
      const Complex v = b[static_cast<std::size_t>(in[i])];
      y[i * 2 * k + c] = v.real();
      y[i * 2 * k + k + c] = v.imag();
    }
  }
  switch (k) {
    case 1:
      solve_rows<1>(*this, y, k, transpose);
      break;
    case 2:
      solve_rows<2>(*this, y, k, transpose);
      break;
    case 3:
      solve_rows<3>(*this, y, k, transpose);
      break;
    case 4:
      solve_rows<4>(*this, y, k, transpose);
      break;
    default:
      solve_rows<0>(*this, y, k, transpose);
      break;
  }
  for (std::size_t c = 0; c < k; ++c) {
    Complex* b = block.data() + c * un;
    for (std::size_t i = 0; i < un; ++i) {
      b[static_cast<std::size_t>(out[i])] = Complex(y[i * 2 * k + c], y[i * 2 * k + k + c]);
    }
  }
}

}  // namespace

namespace {

// The settings of every KLU call on a chunk's own pattern. No row scaling: the system is I minus
// blocks of S-matrices, whose entries are of order one for physical components, and the scaling
// pass costs as much as a third of a factorisation. The pattern is valid by construction (sorted,
// no duplicates), so KLU need not check it either (scale −1 skips both). COLAMD orders, as for the
// circuit's own analysis.
klu_common chunk_common() {
  klu_common common;
  klu_defaults(&common);
  common.scale = -1;
  common.ordering = 1;
  return common;
}

// KLU reads its inputs only; its interface is not const-qualified.
double* numbers_of(std::span<const Complex> values) {
  return const_cast<double*>(reinterpret_cast<const double*>(values.data()));
}

// KLU's numeric object, freed on every path.
struct Numeric {
  klu_numeric* numeric = nullptr;
  ~Numeric() {
    if (numeric == nullptr) return;
    klu_common common;
    klu_defaults(&common);
    klu_z_free_numeric(&numeric, &common);
  }
};

}  // namespace

struct KluFactors::Impl {
  std::shared_ptr<const KluSymbolic> symbolic;
  // The pattern of the entries that were nonzero in the last fresh factorisation (positions in
  // the circuit's pattern), its analysis, and the entries left out, which must stay exactly zero
  // for the pivot order to be kept. Components without reflection leave half of the circuit's
  // pattern zero at every wavelength, and without them a feed-forward circuit is triangular.
  std::vector<int> col_ptr;
  std::vector<int> row_idx;
  std::vector<int> source;
  std::vector<int> left_out;
  std::vector<Complex> values;
  klu_symbolic* analysis = nullptr;
  StaticLu lu;
  double fresh_rcond = 0.0;  // of the last fresh factorisation
  bool kept = false;

  void free_analysis() {
    if (analysis == nullptr) return;
    klu_common common;
    klu_defaults(&common);
    klu_free_symbolic(&analysis, &common);
  }
  ~Impl() { free_analysis(); }
};

KluFactors::KluFactors() = default;
KluFactors::KluFactors(KluFactors&&) noexcept = default;
KluFactors& KluFactors::operator=(KluFactors&&) noexcept = default;
KluFactors::~KluFactors() = default;

bool KluFactors::factor(std::shared_ptr<const KluSymbolic> symbolic,
                        std::span<const Complex> values) {
  auto impl = impl_ != nullptr ? std::move(impl_) : std::make_unique<Impl>();
  impl->symbolic = std::move(symbolic);
  impl->kept = false;
  const KluSymbolic::Impl& s = impl->symbolic->impl();
  const int n = s.symbolic->n;
  QL_ASSERT(values.size() == s.row_idx.size(), "one value per entry of the analysed pattern");
  // The matrix restricted to its nonzero entries: the same matrix, on a smaller pattern.
  impl->col_ptr.assign(1, 0);
  impl->row_idx.clear();
  impl->source.clear();
  impl->left_out.clear();
  impl->values.clear();
  for (int col = 0; col < n; ++col) {
    for (int e = s.col_ptr[static_cast<std::size_t>(col)];
         e < s.col_ptr[static_cast<std::size_t>(col) + 1]; ++e) {
      const Complex v = values[static_cast<std::size_t>(e)];
      if (v == Complex(0.0, 0.0)) {
        impl->left_out.push_back(e);
        continue;
      }
      impl->row_idx.push_back(s.row_idx[static_cast<std::size_t>(e)]);
      impl->source.push_back(e);
      impl->values.push_back(v);
    }
    impl->col_ptr.push_back(static_cast<int>(impl->row_idx.size()));
  }
  // KLU chooses the pivots (block triangular form, COLAMD within blocks, partial pivoting); the
  // factors used are then those of the static pattern of that order.
  klu_common common = chunk_common();
  impl->free_analysis();
  impl->analysis = klu_analyze(n, impl->col_ptr.data(), impl->row_idx.data(), &common);
  if (impl->analysis == nullptr) return false;
  Numeric numeric;
  numeric.numeric = klu_z_factor(impl->col_ptr.data(), impl->row_idx.data(),
                                 numbers_of(impl->values), impl->analysis, &common);
  if (numeric.numeric == nullptr || common.status != KLU_OK) return false;
  if (klu_z_rcond(impl->analysis, numeric.numeric, &common) == 0) return false;
  std::vector<int> p(static_cast<std::size_t>(n));
  std::vector<int> q(static_cast<std::size_t>(n));
  if (klu_z_extract(numeric.numeric, impl->analysis, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, p.data(),
                    q.data(), nullptr, nullptr, &common) == 0) {
    return false;
  }
  if (!impl->lu.analyse(n, p, q, impl->col_ptr, impl->row_idx, impl->source) ||
      !impl->lu.numeric(values)) {
    return false;
  }
  impl->fresh_rcond = impl->lu.rcond;
  impl_ = std::move(impl);
  return true;
}

bool KluFactors::refactor(const std::shared_ptr<const KluSymbolic>& symbolic,
                          std::span<const Complex> values) {
  if (impl_ == nullptr || impl_->symbolic != symbolic) return factor(symbolic, values);
  // An entry left out that is no longer zero (NaN included) needs a pattern of its own; a zero or
  // non-finite pivot fails the pass; NaN fails the comparison.
  const bool sound =
      std::all_of(
          impl_->left_out.begin(), impl_->left_out.end(),
          [&](int e) { return values[static_cast<std::size_t>(e)] == Complex(0.0, 0.0); }) &&
      impl_->lu.numeric(values) && impl_->lu.rcond >= kRcondLoss * impl_->fresh_rcond;
  if (!sound) return factor(symbolic, values);
  impl_->kept = true;
  return true;
}

bool KluFactors::kept_pivots() const { return impl_ != nullptr && impl_->kept; }

void KluFactors::solve_in_place(std::span<Complex> block, bool transpose) const {
  QL_ASSERT(impl_ != nullptr, "a solve runs on a factorised matrix");
  const auto n = static_cast<std::size_t>(impl_->lu.n);
  if (n == 0 || block.empty()) return;
  QL_ASSERT(block.size() % n == 0, "the right-hand sides form whole columns");
  impl_->lu.solve(block, block.size() / n, transpose);
}

}  // namespace circuit::solve::internal

// The complex Schur form: Householder reduction to Hessenberg form, implicit single-shift QR with
// Wilkinson and exceptional shifts, Givens reordering, and back substitution for eigenvectors.
#include "eigen/internal/schur.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "core/numbers.h"

namespace eigen::schur {
namespace {

using Complex = std::complex<double>;
using Index = Eigen::Index;

constexpr double kEps = 0x1p-52;

error::Error eigenproblem_error(std::string reason) {
  return error::InvalidValue{"eigenproblem", std::move(reason)};
}

bool all_finite(const Matrix& h) {
  for (Index j = 0; j < h.cols(); ++j) {
    for (Index i = 0; i < h.rows(); ++i) {
      if (!std::isfinite(h(i, j).real()) || !std::isfinite(h(i, j).imag())) return false;
    }
  }
  return true;
}

// The products of the hot loops are written on the real and imaginary parts, (ac − bd, ad + bc):
// the library's complex product gives these very bits unless both parts come out NaN, when it takes
// a slow path that recovers infinities, and that path (a call per product) keeps the loops from
// being vectorised. A NaN in any product shows in what a kernel writes, so each kernel checks its
// results and recomputes one that holds a NaN with the library's products (the input is finite,
// so this happens only after an overflow).
inline Complex times(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

inline bool has_nan(Complex z) { return std::isnan(z.real()) || std::isnan(z.imag()); }

// A plane rotation as the sweep and the reordering apply it: on a pair of rows (a, b),
// a ← conj(c)·a + conj(s)·b and b ← c·b − s·a; on a pair of columns, a ← c·a + s·b and
// b ← conj(c)·b − conj(s)·a.
struct Rotation {
  Complex c;
  Complex s;
};

// Rows k and k + 1 over columns [from, to) of leading dimension ld, from `top` = &(k, 0): the
// plain loop, for what the vector one leaves and for processors without AVX2.
void rotate_rows_plain(Complex* top, Index ld, Index from, Index to, Rotation g) {
  const Complex cc = std::conj(g.c);
  const Complex sc = std::conj(g.s);
  for (Index j = from; j < to; ++j) {
    Complex* p = top + j * ld;
    const Complex a = p[0];
    const Complex b = p[1];
    Complex na = times(cc, a) + times(sc, b);
    Complex nb = times(g.c, b) - times(g.s, a);
    if (has_nan(na) || has_nan(nb)) {
      na = cc * a + sc * b;
      nb = g.c * b - g.s * a;
    }
    p[0] = na;
    p[1] = nb;
  }
}

// Columns x and y over rows [from, to): the plain loop.
void rotate_columns_plain(Complex* __restrict x, Complex* __restrict y, Index from, Index to,
                          Rotation g) {
  const Complex cc = std::conj(g.c);
  const Complex sc = std::conj(g.s);
  for (Index r = from; r < to; ++r) {
    const Complex a = x[r];
    const Complex b = y[r];
    Complex na = times(g.c, a) + times(g.s, b);
    Complex nb = times(cc, b) - times(sc, a);
    if (has_nan(na) || has_nan(nb)) {
      na = g.c * a + g.s * b;
      nb = cc * b - sc * a;
    }
    x[r] = na;
    y[r] = nb;
  }
}

#if defined(__x86_64__)
// The product of the complex pairs in v by (re, im) pairs of factors: addsub gives
// (re·vr − im·vi, re·vi + im·vr) per pair, the plain formulas with the same operations.
[[gnu::target("avx2")]] inline __m256d times_avx2(__m256d re, __m256d im, __m256d v) {
  return _mm256_addsub_pd(_mm256_mul_pd(re, v), _mm256_mul_pd(im, _mm256_permute_pd(v, 0b0101)));
}

[[gnu::target("avx2")]] inline bool any_nan_avx2(__m256d v) {
  return _mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q)) != 0;
}

// rotate_rows_plain with one register per column: (a, b) = (H[k, j], H[k+1, j]) are adjacent in
// column-major storage, so one load gives both and one product per half gives (conj(c)·a, c·b);
// the other with the halves exchanged gives (conj(s)·b, s·a), then their sum and difference.
[[gnu::target("avx2")]] void rotate_rows_avx2(Complex* top, Index ld, Index from, Index to,
                                              Rotation g) {
  const double cr = g.c.real();
  const double ci = g.c.imag();
  const double sr = g.s.real();
  const double si = g.s.imag();
  const __m256d straight_re = _mm256_set1_pd(cr);
  const __m256d straight_im = _mm256_setr_pd(-ci, -ci, ci, ci);
  const __m256d crossed_re = _mm256_set1_pd(sr);
  const __m256d crossed_im = _mm256_setr_pd(-si, -si, si, si);
  Index j = from;
  for (; j < to; ++j) {
    double* p = reinterpret_cast<double*>(top + j * ld);
    const __m256d ab = _mm256_loadu_pd(p);
    const __m256d ba = _mm256_permute4x64_pd(ab, 0b01001110);
    const __m256d straight = times_avx2(straight_re, straight_im, ab);
    const __m256d crossed = times_avx2(crossed_re, crossed_im, ba);
    const __m256d result =
        _mm256_blend_pd(_mm256_add_pd(straight, crossed), _mm256_sub_pd(straight, crossed), 0b1100);
    if (any_nan_avx2(result)) break;
    _mm256_storeu_pd(p, result);
  }
  // From a column whose result holds a NaN on, the plain loop (no call inside the vector loop,
  // which would have its registers saved around it).
  if (j < to) rotate_rows_plain(top, ld, j, to, g);
}

// rotate_columns_plain on two rows at a time.
[[gnu::target("avx2")]] void rotate_columns_avx2(Complex* __restrict x, Complex* __restrict y,
                                                 Index from, Index to, Rotation g) {
  const __m256d cr = _mm256_set1_pd(g.c.real());
  const __m256d ci = _mm256_set1_pd(g.c.imag());
  const __m256d cci = _mm256_set1_pd(-g.c.imag());
  const __m256d sr = _mm256_set1_pd(g.s.real());
  const __m256d si = _mm256_set1_pd(g.s.imag());
  const __m256d sci = _mm256_set1_pd(-g.s.imag());
  Index r = from;
  for (; r + 2 <= to; r += 2) {
    double* px = reinterpret_cast<double*>(x + r);
    double* py = reinterpret_cast<double*>(y + r);
    const __m256d a = _mm256_loadu_pd(px);
    const __m256d b = _mm256_loadu_pd(py);
    const __m256d na = _mm256_add_pd(times_avx2(cr, ci, a), times_avx2(sr, si, b));
    const __m256d nb = _mm256_sub_pd(times_avx2(cr, cci, b), times_avx2(sr, sci, a));
    if (_mm256_movemask_pd(_mm256_cmp_pd(na, nb, _CMP_UNORD_Q)) != 0) break;
    _mm256_storeu_pd(px, na);
    _mm256_storeu_pd(py, nb);
  }
  // The odd row, and from a pair whose result holds a NaN on, the plain loop.
  if (r < to) rotate_columns_plain(x, y, r, to, g);
}

#endif

// Rows k and k + 1 over `count` columns of leading dimension ld, from `top` = &(k, first column).
void rotate_rows(Complex* top, Index ld, Index count, Rotation g) {
#if defined(__x86_64__)
  if (cpu::has_avx2()) return rotate_rows_avx2(top, ld, 0, count, g);
#endif
  rotate_rows_plain(top, ld, 0, count, g);
}

// Columns x and y over rows 0 … count − 1.
void rotate_columns(Complex* x, Complex* y, Index count, Rotation g) {
#if defined(__x86_64__)
  if (cpu::has_avx2()) return rotate_columns_avx2(x, y, 0, count, g);
#endif
  rotate_columns_plain(x, y, 0, count, g);
}

// The plain parts of the reflections, for what the vector loops leave and for processors without
// AVX2. column_sum_plain: Σ conj(v_i) a_i down a column of len entries.
Complex column_sum_plain(const Complex* a, const Complex* v_conj, Index len) {
  Complex c(0.0);
  for (Index i = 0; i < len; ++i) c += times(v_conj[i], a[i]);
  if (has_nan(c)) {
    c = Complex(0.0);
    for (Index i = 0; i < len; ++i) c += v_conj[i] * a[i];
  }
  return c;
}

// a_i −= scaled · v_i for i in [from, to).
void column_update_plain(Complex* a, const Complex* v, Complex scaled, Index from, Index to) {
  for (Index i = from; i < to; ++i) {
    Complex u = a[i] - times(scaled, v[i]);
    if (has_nan(u)) u = a[i] - scaled * v[i];
    a[i] = u;
  }
}

// sums_r += Σ a_i[r] v_i over the len columns a_i (leading dimension ld) from `left`, for the rows
// r in [from, to); the terms of each row are added in the order of i.
void row_sums_plain(const Complex* left, Index ld, const Complex* v, Index len, Index from,
                    Index to, Complex* sums) {
  for (Index i = 0; i < len; ++i) {
    const Complex* a = left + i * ld;
    for (Index r = from; r < to; ++r) sums[r] += times(a[r], v[i]);
  }
}

// a[r] −= scaled_r · vc for the rows r in [from, to).
void row_update_plain(Complex* a, const Complex* scaled, Complex vc, Index from, Index to) {
  for (Index r = from; r < to; ++r) {
    Complex u = a[r] - times(scaled[r], vc);
    if (has_nan(u)) u = a[r] - scaled[r] * vc;
    a[r] = u;
  }
}

#if defined(__x86_64__)
// The column sums of `columns` columns four at a time, two in each of two registers (each sum
// keeps its own order of terms); the rest, and any sum that holds a NaN, by column_sum_plain.
[[gnu::target("avx2")]] void column_sums_avx2(const Complex* top, Index ld, Index columns,
                                              const Complex* v_conj, Index len, Complex* sums) {
  Index j = 0;
  for (; j + 4 <= columns; j += 4) {
    const double* a0 = reinterpret_cast<const double*>(top + j * ld);
    const double* a1 = a0 + 2 * ld;
    const double* a2 = a1 + 2 * ld;
    const double* a3 = a2 + 2 * ld;
    __m256d sum01 = _mm256_setzero_pd();
    __m256d sum23 = _mm256_setzero_pd();
    for (Index i = 0; i < len; ++i) {
      const __m256d re = _mm256_set1_pd(v_conj[i].real());
      const __m256d im = _mm256_set1_pd(v_conj[i].imag());
      const __m256d x01 = _mm256_loadu2_m128d(a1 + 2 * i, a0 + 2 * i);
      const __m256d x23 = _mm256_loadu2_m128d(a3 + 2 * i, a2 + 2 * i);
      sum01 = _mm256_add_pd(sum01, times_avx2(re, im, x01));
      sum23 = _mm256_add_pd(sum23, times_avx2(re, im, x23));
    }
    _mm256_storeu_pd(reinterpret_cast<double*>(sums + j), sum01);
    _mm256_storeu_pd(reinterpret_cast<double*>(sums + j + 2), sum23);
  }
  for (Index k = 0; k < columns; ++k) {
    if (k >= j || has_nan(sums[k])) sums[k] = column_sum_plain(top + k * ld, v_conj, len);
  }
}

// column_update_plain two entries at a time.
[[gnu::target("avx2")]] void column_update_avx2(Complex* a, const Complex* v, Complex scaled,
                                                Index len) {
  const __m256d re = _mm256_set1_pd(scaled.real());
  const __m256d im = _mm256_set1_pd(scaled.imag());
  Index i = 0;
  for (; i + 2 <= len; i += 2) {
    double* p = reinterpret_cast<double*>(a + i);
    const __m256d u =
        _mm256_sub_pd(_mm256_loadu_pd(p),
                      times_avx2(re, im, _mm256_loadu_pd(reinterpret_cast<const double*>(v + i))));
    if (any_nan_avx2(u)) break;
    _mm256_storeu_pd(p, u);
  }
  if (i < len) column_update_plain(a, v, scaled, i, len);
}

// row_sums_plain on eight rows at a time in four registers, then two at a time.
[[gnu::target("avx2")]] void row_sums_avx2(const Complex* left, Index ld, const Complex* v,
                                           Index len, Index rows, Complex* sums) {
  Index r = 0;
  for (; r + 8 <= rows; r += 8) {
    __m256d s[4];
    for (int b = 0; b < 4; ++b) s[b] = _mm256_loadu_pd(reinterpret_cast<double*>(sums + r + 2 * b));
    for (Index i = 0; i < len; ++i) {
      const __m256d re = _mm256_set1_pd(v[i].real());
      const __m256d im = _mm256_set1_pd(v[i].imag());
      const double* a = reinterpret_cast<const double*>(left + i * ld + r);
      for (int b = 0; b < 4; ++b) {
        s[b] = _mm256_add_pd(s[b], times_avx2(re, im, _mm256_loadu_pd(a + 4 * b)));
      }
    }
    for (int b = 0; b < 4; ++b) _mm256_storeu_pd(reinterpret_cast<double*>(sums + r + 2 * b), s[b]);
  }
  for (; r + 2 <= rows; r += 2) {
    __m256d s = _mm256_loadu_pd(reinterpret_cast<double*>(sums + r));
    for (Index i = 0; i < len; ++i) {
      const __m256d x = _mm256_loadu_pd(reinterpret_cast<const double*>(left + i * ld + r));
      s = _mm256_add_pd(s, times_avx2(_mm256_set1_pd(v[i].real()), _mm256_set1_pd(v[i].imag()), x));
    }
    _mm256_storeu_pd(reinterpret_cast<double*>(sums + r), s);
  }
  if (r < rows) row_sums_plain(left, ld, v, len, r, rows, sums);
}

// row_update_plain two rows at a time.
[[gnu::target("avx2")]] void row_update_avx2(Complex* a, const Complex* scaled, Complex vc,
                                             Index rows) {
  const __m256d re = _mm256_set1_pd(vc.real());
  const __m256d im = _mm256_set1_pd(vc.imag());
  Index r = 0;
  for (; r + 2 <= rows; r += 2) {
    double* p = reinterpret_cast<double*>(a + r);
    const __m256d u = _mm256_sub_pd(
        _mm256_loadu_pd(p),
        times_avx2(re, im, _mm256_loadu_pd(reinterpret_cast<const double*>(scaled + r))));
    if (any_nan_avx2(u)) break;
    _mm256_storeu_pd(p, u);
  }
  if (r < rows) row_update_plain(a, scaled, vc, r, rows);
}
#endif

// The reflection I − τ v vᴴ from the left on `columns` columns of leading dimension ld, each of
// `len` entries from `top` down: c = Σ conj(v_i) a_i, then a_i −= (τ c) v_i. `sums` holds
// `columns` entries of scratch.
void reflect_columns(Complex* top, Index ld, Index columns, const Complex* v, const Complex* v_conj,
                     Index len, double tau, Complex* sums) {
#if defined(__x86_64__)
  if (cpu::has_avx2()) {
    column_sums_avx2(top, ld, columns, v_conj, len, sums);
    for (Index j = 0; j < columns; ++j) column_update_avx2(top + j * ld, v, tau * sums[j], len);
    return;
  }
#endif
  for (Index j = 0; j < columns; ++j) {
    Complex* a = top + j * ld;
    column_update_plain(a, v, tau * column_sum_plain(a, v_conj, len), 0, len);
  }
}

// The reflection I − τ v vᴴ from the right on `rows` rows of the `len` columns (leading dimension
// ld) from `left` on: for each row c = Σ a_i v_i, then a_i −= (τ c) conj(v_i). The row sums run
// down the columns, entry i of every row at once, in `sums` (rows entries).
void reflect_rows(Complex* left, Index ld, Index rows, const Complex* v, const Complex* v_conj,
                  Index len, double tau, Complex* sums) {
  for (Index r = 0; r < rows; ++r) sums[r] = Complex(0.0);
#if defined(__x86_64__)
  const bool avx2 = cpu::has_avx2();
  if (avx2) {
    row_sums_avx2(left, ld, v, len, rows, sums);
  } else {
    row_sums_plain(left, ld, v, len, 0, rows, sums);
  }
#else
  row_sums_plain(left, ld, v, len, 0, rows, sums);
#endif
  for (Index r = 0; r < rows; ++r) {
    if (has_nan(sums[r])) {
      Complex c(0.0);
      for (Index i = 0; i < len; ++i) c += left[i * ld + r] * v[i];
      sums[r] = c;
    }
    sums[r] = tau * sums[r];
  }
  for (Index i = 0; i < len; ++i) {
#if defined(__x86_64__)
    if (avx2) {
      row_update_avx2(left + i * ld, sums, v_conj[i], rows);
      continue;
    }
#endif
    row_update_plain(left + i * ld, sums, v_conj[i], 0, rows);
  }
}

// Householder reduction to upper Hessenberg form, accumulating the reflections into Q.
void reduce_to_hessenberg(Matrix& h, Matrix& q) {
  const Index n = h.rows();
  std::vector<Complex> v;
  std::vector<Complex> v_conj;
  std::vector<Complex> sums(static_cast<std::size_t>(n));
  for (Index m = 0; m + 2 < n; ++m) {
    double t = 0.0;
    for (Index i = m + 2; i < n; ++i) t += std::norm(h(i, m));
    if (t == 0.0) continue;
    const Complex x0 = h(m + 1, m);
    const double norm = std::sqrt(t + std::norm(x0));
    const Complex alpha = x0 == Complex(0.0) ? Complex(norm) : (x0 / std::abs(x0)) * norm;
    const Index len = n - m - 1;
    v.assign(&h(m + 1, m), &h(m + 1, m) + len);
    v[0] += alpha;
    double v_norm2 = 0.0;
    for (const Complex& vi : v) v_norm2 += std::norm(vi);
    const double tau = 2.0 / v_norm2;
    v_conj.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) v_conj[i] = std::conj(v[i]);
    reflect_columns(&h(m + 1, m), n, n - m, v.data(), v_conj.data(), len, tau, sums.data());
    reflect_rows(&h(0, m + 1), n, n, v.data(), v_conj.data(), len, tau, sums.data());
    reflect_rows(&q(0, m + 1), n, n, v.data(), v_conj.data(), len, tau, sums.data());
    for (Index i = m + 2; i < n; ++i) h(i, m) = Complex(0.0);
  }
}

// The largest modulus of any entry. With m the larger part of an entry in magnitude, its modulus
// lies in [m, √2·m], so only entries with 2m at least the largest m can hold the largest modulus
// (the slack covers any hypot's rounding many times over), and only theirs is taken. Entries that
// are not finite send it to the plain loop.
double largest_modulus(const Matrix& h) {
  double largest_part = 0.0;
  bool finite = true;
  for (Index j = 0; j < h.cols(); ++j) {
    for (Index i = 0; i < h.rows(); ++i) {
      const Complex z = h(i, j);
      finite = finite && std::isfinite(z.real()) && std::isfinite(z.imag());
      largest_part = std::max(largest_part, std::max(std::fabs(z.real()), std::fabs(z.imag())));
    }
  }
  double s = 0.0;
  for (Index j = 0; j < h.cols(); ++j) {
    for (Index i = 0; i < h.rows(); ++i) {
      const Complex z = h(i, j);
      const double part = std::max(std::fabs(z.real()), std::fabs(z.imag()));
      if (!finite || part + part >= largest_part) s = std::fmax(s, std::abs(z));
    }
  }
  return s;
}

// Whether the subdiagonal entry H[v, v−1] is negligible: |H[v, v−1]| ≤ eps·(|H[v−1, v−1]| +
// |H[v, v]|), or ≤ eps·S when that sum is zero (a NaN modulus never is). Each modulus is a hypot,
// and the test is nearly always far from its limit, so bounds settle it first: for finite parts
// with m the larger in magnitude, |z| lies in [m, √2·m], so any hypot worth the name gives a value
// in [m/2, 2m]. Only when the bounds leave the answer open are the moduli taken.
bool negligible(const Matrix& h, Index v, double scale) {
  const Complex sub = h(v, v - 1);
  const Complex above = h(v - 1, v - 1);
  const Complex below = h(v, v);
  const double parts =
      sub.real() + sub.imag() + above.real() + above.imag() + below.real() + below.imag();
  if (std::isfinite(parts)) {
    auto larger_part = [](Complex z) { return std::max(std::fabs(z.real()), std::fabs(z.imag())); };
    const double sub_low = 0.5 * larger_part(sub);
    const double diag_high = 2.0 * larger_part(above) + 2.0 * larger_part(below);
    if (diag_high > 0.0 && sub_low > kEps * diag_high) return false;
  }
  const double diag = std::abs(above) + std::abs(below);
  return std::abs(sub) <= (diag == 0.0 ? kEps * scale : kEps * diag);
}

// The eigenvalue of the trailing 2 × 2 block nearer to its last diagonal entry.
Complex wilkinson_shift(const Matrix& h, Index hi) {
  const Complex h11 = h(hi - 1, hi - 1);
  const Complex h12 = h(hi - 1, hi);
  const Complex h21 = h(hi, hi - 1);
  const Complex h22 = h(hi, hi);
  const Complex half = (h11 - h22) / 2.0;
  const Complex delta = std::sqrt(half * half + h12 * h21);
  const Complex mean = (h11 + h22) / 2.0;
  const Complex plus = mean + delta;
  const Complex minus = mean - delta;
  return std::abs(plus - h22) <= std::abs(minus - h22) ? plus : minus;
}

// One implicit single-shift QR sweep over the active block lo … hi, chasing the bulge with Givens
// rotations applied to the whole of H (so that T is complete) and to Q.
void qr_sweep(Matrix& h, Matrix& q, Index lo, Index hi, Complex mu) {
  const Index n = h.rows();
  for (Index k = lo; k < hi; ++k) {
    Complex x;
    Complex y;
    if (k == lo) {
      x = h(lo, lo) - mu;
      y = h(lo + 1, lo);
    } else {
      x = h(k, k - 1);
      y = h(k + 1, k - 1);
    }
    const double r = std::hypot(std::abs(x), std::abs(y));
    Complex c(1.0);
    Complex s(0.0);
    if (r != 0.0) {
      c = x / r;
      s = y / r;
    }
    const Rotation g{c, s};
    const Index first = k == lo ? lo : k - 1;
    rotate_rows(&h(k, first), n, n - first, g);
    if (k > lo) h(k + 1, k - 1) = Complex(0.0);
    rotate_columns(&h(0, k), &h(0, k + 1), std::min(k + 2, hi) + 1, g);
    rotate_columns(&q(0, k), &q(0, k + 1), n, g);
  }
}

}  // namespace

core::Result<SchurPair> qr_iterate(Matrix h) {
  QL_ASSERT(h.rows() == h.cols(), "the Schur form is taken of a square matrix");
  if (!all_finite(h)) return eigenproblem_error("the Rayleigh quotient isn't finite");
  const Index n = h.rows();
  Matrix q = Matrix::Identity(n, n);
  reduce_to_hessenberg(h, q);
  const double scale = largest_modulus(h);

  Index hi = n - 1;
  std::size_t sweeps = 0;
  std::size_t since_deflation = 1;
  const std::size_t most_sweeps = 100 * static_cast<std::size_t>(n);
  while (hi >= 1) {
    Index lo = 0;
    for (Index v = hi; v >= 1; --v) {
      if (negligible(h, v, scale)) {
        h(v, v - 1) = Complex(0.0);
        lo = v;
        break;
      }
    }
    if (lo == hi) {
      --hi;
      since_deflation = 1;
      continue;
    }
    if (sweeps >= most_sweeps) {
      const std::string order = numbers::integer(static_cast<std::int64_t>(n));
      return eigenproblem_error("the QR algorithm didn't converge on the " + order + " x " + order +
                                " Rayleigh quotient");
    }
    Complex mu;
    if (since_deflation % 10 == 0) {
      // An exceptional shift breaks the cycles on which the Wilkinson shift makes no progress.
      mu = h(hi, hi) + 0.75 * std::abs(h(hi, hi - 1));
    } else {
      mu = wilkinson_shift(h, hi);
    }
    ++sweeps;
    qr_sweep(h, q, lo, hi, mu);
    ++since_deflation;
  }
  for (Index j = 0; j < n; ++j) {
    for (Index i = j + 1; i < n; ++i) h(i, j) = Complex(0.0);
  }
  return SchurPair{.t = std::move(h), .q = std::move(q)};
}

void reorder_by_modulus(Matrix& t, Matrix& q, std::size_t first, std::size_t count) {
  const Index n = t.rows();
  const Index end = std::min<Index>(n, static_cast<Index>(count));
  // The diagonal values only move, exactly, so their moduli are taken once and moved with them.
  const Index start = static_cast<Index>(first);
  std::vector<double> moduli;
  if (start < end) {
    moduli.resize(static_cast<std::size_t>(n));
    for (Index i = start; i < n; ++i) moduli[static_cast<std::size_t>(i)] = std::abs(t(i, i));
  }
  for (Index j = start; j < end; ++j) {
    Index d = j;
    for (Index k = j + 1; k < n; ++k) {
      if (moduli[static_cast<std::size_t>(k)] > moduli[static_cast<std::size_t>(d)]) d = k;
    }
    for (; d > j; --d) {
      const Index e = d - 1;
      const Complex te = t(e, e);
      const Complex td = t(d, d);
      if (te == td) continue;
      // The rotation that swaps two adjacent diagonal entries of a triangular matrix.
      const double k = std::hypot(std::abs(t(e, d)), std::abs(td - te));
      Complex jj(1.0);
      Complex rr(0.0);
      if (k != 0.0) {
        jj = t(e, d) / k;
        rr = (td - te) / k;
      }
      const Rotation g{jj, rr};
      rotate_rows(&t(e, e), n, n - e, g);
      rotate_columns(&t(0, e), &t(0, d), d + 1, g);
      rotate_columns(&q(0, e), &q(0, d), n, g);
      t(d, e) = Complex(0.0);
      t(e, e) = td;
      t(d, d) = te;
      std::swap(moduli[static_cast<std::size_t>(e)], moduli[static_cast<std::size_t>(d)]);
    }
  }
}

std::vector<Complex> schur_eigen(const Matrix& t, std::size_t a) {
  const Index n = t.rows();
  QL_ASSERT(static_cast<Index>(a) < n, "an eigenvector is asked of a diagonal entry of T");
  double g = 0.0;
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i <= j; ++i) g = std::fmax(g, std::abs(t(i, j)));
  }
  const double tiny = std::fmax(kEps * g, DBL_MIN);
  const Index ai = static_cast<Index>(a);
  std::vector<Complex> x(a + 1, Complex(0.0));
  x[a] = Complex(1.0);
  for (Index r = ai - 1; r >= 0; --r) {
    Complex s(0.0);
    for (Index j = r + 1; j <= ai; ++j) s += t(r, j) * x[static_cast<std::size_t>(j)];
    Complex d = t(r, r) - t(ai, ai);
    // Repeated eigenvalues would divide by zero; a tiny denominator keeps the vector finite.
    if (std::abs(d) < tiny) d = Complex(tiny);
    x[static_cast<std::size_t>(r)] = -s / d;
  }
  double norm2 = 0.0;
  for (const Complex& v : x) norm2 += std::norm(v);
  const double norm = std::sqrt(norm2);
  for (Complex& v : x) v /= norm;
  return x;
}

}  // namespace eigen::schur

// One-column kernels over interleaved complex values: products of a column with one value, added
// to or subtracted from a contiguous column. The supernodal solve and the basis rotation of the
// Krylov eigensolver run on them.
#pragma once

#include <complex>
#include <cstddef>

#include "core/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace core::products {

using Complex = std::complex<double>;

// Every product v·x is formed as (v_re x_re − v_im x_im, v_im x_re + v_re x_im), one rounding per
// operation, and every kernel below adds its terms in the order written. The four-wide variants
// do the same operations on two complex values per register, so the two give the same bits.

inline Complex times(Complex v, double xr, double xi) {
  return Complex(v.real() * xr - v.imag() * xi, v.imag() * xr + v.real() * xi);
}

// y[i] −= v[i]·x for i < rows.
inline void subtract(const Complex* __restrict v, Complex x, Complex* __restrict y,
                     std::size_t rows) {
  const double xr = x.real(), xi = x.imag();
  for (std::size_t i = 0; i < rows; ++i) {
    const Complex p = times(v[i], xr, xi);
    y[i] = Complex(y[i].real() - p.real(), y[i].imag() - p.imag());
  }
}

// s[i] += v[i]·x for i < rows.
inline void add(const Complex* __restrict v, Complex x, Complex* __restrict s, std::size_t rows) {
  const double xr = x.real(), xi = x.imag();
  for (std::size_t i = 0; i < rows; ++i) {
    const Complex p = times(v[i], xr, xi);
    s[i] = Complex(s[i].real() + p.real(), s[i].imag() + p.imag());
  }
}

// s[i] += ((c0[i]·x[0] + c1[i]·x[1]) + c2[i]·x[2]) + c3[i]·x[3] for i < rows, the columns cj
// `ld` values apart from c0.
inline void add4(const Complex* __restrict c0, std::size_t ld, const Complex* x,
                 Complex* __restrict s, std::size_t rows) {
  const Complex* __restrict c1 = c0 + ld;
  const Complex* __restrict c2 = c1 + ld;
  const Complex* __restrict c3 = c2 + ld;
  const double r0 = x[0].real(), r1 = x[1].real(), r2 = x[2].real(), r3 = x[3].real();
  const double i0 = x[0].imag(), i1 = x[1].imag(), i2 = x[2].imag(), i3 = x[3].imag();
  for (std::size_t i = 0; i < rows; ++i) {
    const Complex p0 = times(c0[i], r0, i0), p1 = times(c1[i], r1, i1);
    const Complex p2 = times(c2[i], r2, i2), p3 = times(c3[i], r3, i3);
    const double re = ((p0.real() + p1.real()) + p2.real()) + p3.real();
    const double im = ((p0.imag() + p1.imag()) + p2.imag()) + p3.imag();
    s[i] = Complex(s[i].real() + re, s[i].imag() + im);
  }
}

#if defined(__x86_64__)
// v·x for the two complex values of v: the addsub of (v x_re) and (swapped v · x_im) is exactly
// (re·xr − im·xi, im·xr + re·xi) per value.
[[gnu::target("avx2")]] inline __m256d times_avx2(__m256d v, __m256d xr, __m256d xi) {
  return _mm256_addsub_pd(_mm256_mul_pd(v, xr), _mm256_mul_pd(_mm256_permute_pd(v, 0b0101), xi));
}

[[gnu::target("avx2")]] inline void subtract_avx2(const Complex* __restrict v, Complex x,
                                                  Complex* __restrict y, std::size_t rows) {
  const auto* vd = reinterpret_cast<const double*>(v);
  auto* yd = reinterpret_cast<double*>(y);
  const __m256d xr = _mm256_set1_pd(x.real()), xi = _mm256_set1_pd(x.imag());
  std::size_t i = 0;
  for (; i + 2 <= rows; i += 2) {
    const __m256d p = times_avx2(_mm256_loadu_pd(vd + 2 * i), xr, xi);
    _mm256_storeu_pd(yd + 2 * i, _mm256_sub_pd(_mm256_loadu_pd(yd + 2 * i), p));
  }
  subtract(v + i, x, y + i, rows - i);
}

[[gnu::target("avx2")]] inline void add_avx2(const Complex* __restrict v, Complex x,
                                             Complex* __restrict s, std::size_t rows) {
  const auto* vd = reinterpret_cast<const double*>(v);
  auto* sd = reinterpret_cast<double*>(s);
  const __m256d xr = _mm256_set1_pd(x.real()), xi = _mm256_set1_pd(x.imag());
  std::size_t i = 0;
  for (; i + 2 <= rows; i += 2) {
    const __m256d p = times_avx2(_mm256_loadu_pd(vd + 2 * i), xr, xi);
    _mm256_storeu_pd(sd + 2 * i, _mm256_add_pd(_mm256_loadu_pd(sd + 2 * i), p));
  }
  add(v + i, x, s + i, rows - i);
}

[[gnu::target("avx2")]] inline void add4_avx2(const Complex* __restrict c0, std::size_t ld,
                                              const Complex* x, Complex* __restrict s,
                                              std::size_t rows) {
  const auto* d0 = reinterpret_cast<const double*>(c0);
  const auto* d1 = reinterpret_cast<const double*>(c0 + ld);
  const auto* d2 = reinterpret_cast<const double*>(c0 + 2 * ld);
  const auto* d3 = reinterpret_cast<const double*>(c0 + 3 * ld);
  auto* sd = reinterpret_cast<double*>(s);
  const __m256d r0 = _mm256_set1_pd(x[0].real()), i0 = _mm256_set1_pd(x[0].imag());
  const __m256d r1 = _mm256_set1_pd(x[1].real()), i1 = _mm256_set1_pd(x[1].imag());
  const __m256d r2 = _mm256_set1_pd(x[2].real()), i2 = _mm256_set1_pd(x[2].imag());
  const __m256d r3 = _mm256_set1_pd(x[3].real()), i3 = _mm256_set1_pd(x[3].imag());
  std::size_t i = 0;
  for (; i + 2 <= rows; i += 2) {
    const __m256d p0 = times_avx2(_mm256_loadu_pd(d0 + 2 * i), r0, i0);
    const __m256d p1 = times_avx2(_mm256_loadu_pd(d1 + 2 * i), r1, i1);
    const __m256d p2 = times_avx2(_mm256_loadu_pd(d2 + 2 * i), r2, i2);
    const __m256d p3 = times_avx2(_mm256_loadu_pd(d3 + 2 * i), r3, i3);
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(p0, p1), p2), p3);
    _mm256_storeu_pd(sd + 2 * i, _mm256_add_pd(_mm256_loadu_pd(sd + 2 * i), sum));
  }
  add4(c0 + i, ld, x, s + i, rows - i);
}
#endif

// Columns shorter than this stay with the plain kernels: the four-wide ones don't pay for the
// call. Both give the same bits, so the choice never shows in a result.
inline constexpr std::size_t kShortest = 4;

// The kernels above, four wide where the processor runs AVX2.
inline void subtract_products(const Complex* v, Complex x, Complex* y, std::size_t rows) {
#if defined(__x86_64__)
  if (rows >= kShortest && cpu::has_avx2()) return subtract_avx2(v, x, y, rows);
#endif
  subtract(v, x, y, rows);
}

inline void add_products(const Complex* v, Complex x, Complex* s, std::size_t rows) {
#if defined(__x86_64__)
  if (rows >= kShortest && cpu::has_avx2()) return add_avx2(v, x, s, rows);
#endif
  add(v, x, s, rows);
}

inline void add_products4(const Complex* c0, std::size_t ld, const Complex* x, Complex* s,
                          std::size_t rows) {
#if defined(__x86_64__)
  if (rows >= kShortest && cpu::has_avx2()) return add4_avx2(c0, ld, x, s, rows);
#endif
  add4(c0, ld, x, s, rows);
}

}  // namespace core::products

// The kernels of one Gram-Schmidt sweep of the Krylov-Schur iteration: the plain one and, on
// x86-64, one four entries wide on AVX2 that gives the same bits.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace eigen::internal {

using Complex = std::complex<double>;

// Sums inside one chunk run in kLanes interleaved lanes (entry r into lane r mod kLanes, the lanes
// added as ((l0 + l1) + (l2 + l3)) at the end), so that consecutive entries never wait on one
// another's addition; the lanes are fixed, so results never depend on the thread count.
inline constexpr std::size_t kLanes = 4;

// How far ahead of the sums the AVX2 sweep asks for the basis vector it reads.
inline constexpr std::uintptr_t kPrefetchBytes = 2048;

inline double lane_total(const double (&lanes)[kLanes]) {
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// What one Gram-Schmidt sweep over a chunk gives back: the chunk's part of conj(t)·w and of |w|².
struct SweepSums {
  Complex dot;
  double squares = 0.0;
};

// The kernel of one Gram-Schmidt sweep over entries [begin, end), in one pass over the chunk:
// w −= c·s (when s is given), then, from the updated entries, the sum of conj(t)·w (when t is
// given) and of |w|² (when `squares` is set). Written on the real and imaginary parts, so no
// complex multiplication goes through the library's NaN-handling path.
template <bool kSubtract, bool kDot, bool kSquares>
SweepSums sweep_kernel(double* __restrict w, const double* __restrict s, const double* __restrict t,
                       Complex c, std::size_t begin, std::size_t end) {
  const double cr = c.real();
  const double ci = c.imag();
  double dot_re[kLanes] = {};
  double dot_im[kLanes] = {};
  double squares[kLanes] = {};
  auto entry = [&](std::size_t r, std::size_t l) {
    double wr = w[2 * r];
    double wi = w[2 * r + 1];
    if constexpr (kSubtract) {
      const double sr = s[2 * r];
      const double si = s[2 * r + 1];
      wr -= cr * sr - ci * si;
      wi -= cr * si + ci * sr;
      w[2 * r] = wr;
      w[2 * r + 1] = wi;
    }
    if constexpr (kDot) {
      const double tr = t[2 * r];
      const double ti = t[2 * r + 1];
      dot_re[l] += tr * wr + ti * wi;
      dot_im[l] += tr * wi - ti * wr;
    }
    if constexpr (kSquares) squares[l] += wr * wr + wi * wi;
  };
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) entry(r + l, l);
  }
  for (std::size_t l = 0; r < end; ++r, ++l) entry(r, l);
  return {.dot = {lane_total(dot_re), lane_total(dot_im)}, .squares = lane_total(squares)};
}

#if defined(__x86_64__)
// sweep_kernel on four entries at a time: the four lanes sit in the four slots of one register
// (slots hold lanes 0, 2, 1, 3, the order unpacking two pairs of entries gives), each lane takes
// its entries in the same order with the same operations (no fused multiply-add), and the left-over
// entries go through the scalar formulas; so every value is the scalar kernel's, bit for bit.
template <bool kSubtract, bool kDot, bool kSquares>
[[gnu::target("avx2")]] SweepSums sweep_kernel_avx2(double* __restrict w,
                                                    const double* __restrict s,
                                                    const double* __restrict t, Complex c,
                                                    std::size_t begin, std::size_t end) {
  const __m256d cr = _mm256_set1_pd(c.real());
  const __m256d ci = _mm256_set1_pd(c.imag());
  __m256d dot_re = _mm256_setzero_pd();
  __m256d dot_im = _mm256_setzero_pd();
  __m256d sq = _mm256_setzero_pd();
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    if constexpr (kDot) {
      // The next basis vector comes from L3 (the basis outgrows L2): asked 2 kB ahead, its lines
      // arrive before the sums reach them. The address is formed as an integer, since it may lie
      // past the end of the vector (a prefetch never faults).
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(t + 2 * r) +
                                                 kPrefetchBytes),
                   _MM_HINT_T0);
    }
    // Entries r, r + 1 in the first register and r + 2, r + 3 in the second, as (re, im) pairs.
    const __m256d w01 = _mm256_loadu_pd(w + 2 * r);
    const __m256d w23 = _mm256_loadu_pd(w + 2 * r + 4);
    __m256d wr = _mm256_unpacklo_pd(w01, w23);  // entries r, r + 2, r + 1, r + 3
    __m256d wi = _mm256_unpackhi_pd(w01, w23);
    if constexpr (kSubtract) {
      const __m256d s01 = _mm256_loadu_pd(s + 2 * r);
      const __m256d s23 = _mm256_loadu_pd(s + 2 * r + 4);
      const __m256d sr = _mm256_unpacklo_pd(s01, s23);
      const __m256d si = _mm256_unpackhi_pd(s01, s23);
      wr = _mm256_sub_pd(wr, _mm256_sub_pd(_mm256_mul_pd(cr, sr), _mm256_mul_pd(ci, si)));
      wi = _mm256_sub_pd(wi, _mm256_add_pd(_mm256_mul_pd(cr, si), _mm256_mul_pd(ci, sr)));
      _mm256_storeu_pd(w + 2 * r, _mm256_unpacklo_pd(wr, wi));
      _mm256_storeu_pd(w + 2 * r + 4, _mm256_unpackhi_pd(wr, wi));
    }
    if constexpr (kDot) {
      const __m256d t01 = _mm256_loadu_pd(t + 2 * r);
      const __m256d t23 = _mm256_loadu_pd(t + 2 * r + 4);
      const __m256d tr = _mm256_unpacklo_pd(t01, t23);
      const __m256d ti = _mm256_unpackhi_pd(t01, t23);
      dot_re = _mm256_add_pd(dot_re, _mm256_add_pd(_mm256_mul_pd(tr, wr), _mm256_mul_pd(ti, wi)));
      dot_im = _mm256_add_pd(dot_im, _mm256_sub_pd(_mm256_mul_pd(tr, wi), _mm256_mul_pd(ti, wr)));
    }
    if constexpr (kSquares) {
      sq = _mm256_add_pd(sq, _mm256_add_pd(_mm256_mul_pd(wr, wr), _mm256_mul_pd(wi, wi)));
    }
  }
  // Slots back to lanes: slot 1 holds lane 2 and slot 2 lane 1.
  double slots[3][kLanes];
  _mm256_storeu_pd(slots[0], dot_re);
  _mm256_storeu_pd(slots[1], dot_im);
  _mm256_storeu_pd(slots[2], sq);
  double dot_re_lanes[kLanes] = {slots[0][0], slots[0][2], slots[0][1], slots[0][3]};
  double dot_im_lanes[kLanes] = {slots[1][0], slots[1][2], slots[1][1], slots[1][3]};
  double squares[kLanes] = {slots[2][0], slots[2][2], slots[2][1], slots[2][3]};
  const double crs = c.real();
  const double cis = c.imag();
  for (std::size_t l = 0; r < end; ++r, ++l) {
    double wr = w[2 * r];
    double wi = w[2 * r + 1];
    if constexpr (kSubtract) {
      const double sr = s[2 * r];
      const double si = s[2 * r + 1];
      wr -= crs * sr - cis * si;
      wi -= crs * si + cis * sr;
      w[2 * r] = wr;
      w[2 * r + 1] = wi;
    }
    if constexpr (kDot) {
      const double tr = t[2 * r];
      const double ti = t[2 * r + 1];
      dot_re_lanes[l] += tr * wr + ti * wi;
      dot_im_lanes[l] += tr * wi - ti * wr;
    }
    if constexpr (kSquares) squares[l] += wr * wr + wi * wi;
  }
  return {.dot = {lane_total(dot_re_lanes), lane_total(dot_im_lanes)},
          .squares = lane_total(squares)};
}
#endif

}  // namespace eigen::internal

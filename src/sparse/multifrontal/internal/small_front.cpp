// The small-front kernels: every operation is a sequence of "column −= Σ columns · scalars",
// accumulated in vector registers over the columns and written back once.
#include "sparse/multifrontal/internal/small_front.h"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#else
#include "core/assert.h"
#endif

#include "core/cpu.h"

namespace sparse::detail {

#if defined(__x86_64__)

namespace {

// A complex number is two adjacent doubles (real, imaginary); a 256-bit register holds two.
//
// y −= Σ_q x_q · s_q is kept as two sums: r = y − Σ x_q · re(s_q) and t = −Σ x_q · im(s_q), each
// one fused multiply-add per step. Their sum as complex numbers is r + i·t: the real part
// re(r) − im(t) and the imaginary part im(r) + re(t), that is addsub(r, t with its halves
// exchanged).

// y0[0, n) −= Σ_{q < count} x[q·ldx + (0, n)] · s0[q·ss], and likewise y1 with s1 when kTwo. All
// strides count complex numbers.
template <bool kTwo>
[[gnu::target("avx2,fma")]] void subtract_products(std::size_t n, std::size_t count,
                                                   const Complex* x, std::size_t ldx,
                                                   const Complex* s0, const Complex* s1,
                                                   std::size_t ss, Complex* y0, Complex* y1) {
  // Complex numbers may be read as pairs of doubles, so every complex index doubles below. With
  // one column, s1 and y1 are null and these two pointers are never read.
  const auto* xd = reinterpret_cast<const double*>(x);
  const auto* s0d = reinterpret_cast<const double*>(s0);
  const auto* s1d = reinterpret_cast<const double*>(s1);
  auto* y0d = reinterpret_cast<double*>(y0);
  auto* y1d = reinterpret_cast<double*>(y1);
  const std::size_t xstep = 2 * ldx, sstep = 2 * ss;
  // The row counter runs through all the loops, each taking what the wider one left. For one
  // column, n = 15 splits into 8 + 4 + 2 + 1 rows; for two columns it splits into three passes of
  // 4, then 2 and 1.
  std::size_t i = 0;
  if constexpr (!kTwo) {
    // One column: eight rows at a time, so that eight sums are in flight.
    for (; i + 8 <= n; i += 8) {
      __m256d r[4], t[4];
      for (int v = 0; v < 4; ++v) {
        r[v] = _mm256_loadu_pd(y0d + 2 * i + 4 * v);
        // The old value of y enters through r alone, so t has to start from zero or y would be
        // counted twice.
        t[v] = _mm256_setzero_pd();
      }
      const double* xp = xd + 2 * i;
      // The scalars are read again for each group of rows, while earlier rows of y have already
      // been stored. So y must not overlap the scalars or x, or later rows would use changed
      // values.
      for (std::size_t q = 0; q < count; ++q, xp += xstep) {
        const __m256d re = _mm256_broadcast_sd(s0d + q * sstep);
        const __m256d im = _mm256_broadcast_sd(s0d + q * sstep + 1);
        for (int v = 0; v < 4; ++v) {
          const __m256d xv = _mm256_loadu_pd(xp + 4 * v);
          r[v] = _mm256_fnmadd_pd(xv, re, r[v]);
          t[v] = _mm256_fnmadd_pd(xv, im, t[v]);
        }
      }
      // addsub subtracts in the real places and adds in the imaginary ones. For y = 0, x = 1+2i, s
      // = 3+4i: r = (−3, −6), t = (−4, −8), exchanged (−8, −4), which gives (5, −10) = −x·s.
      for (int v = 0; v < 4; ++v)
        _mm256_storeu_pd(y0d + 2 * i + 4 * v,
                         _mm256_addsub_pd(r[v], _mm256_permute_pd(t[v], 0b0101)));
    }
  }
  for (; i + 4 <= n; i += 4) {
    __m256d r0a = _mm256_loadu_pd(y0d + 2 * i), r0b = _mm256_loadu_pd(y0d + 2 * i + 4);
    __m256d t0a = _mm256_setzero_pd(), t0b = _mm256_setzero_pd();
    // These are set and read only for two columns. The pair shares each load of x, and with four
    // registers per column it also has eight sums in flight.
    __m256d r1a, r1b, t1a, t1b;
    if constexpr (kTwo) {
      r1a = _mm256_loadu_pd(y1d + 2 * i);
      r1b = _mm256_loadu_pd(y1d + 2 * i + 4);
      t1a = _mm256_setzero_pd();
      t1b = _mm256_setzero_pd();
    }
    const double* xp = xd + 2 * i;
    for (std::size_t q = 0; q < count; ++q, xp += xstep) {
      const __m256d xa = _mm256_loadu_pd(xp), xb = _mm256_loadu_pd(xp + 4);
      const __m256d re0 = _mm256_broadcast_sd(s0d + q * sstep);
      const __m256d im0 = _mm256_broadcast_sd(s0d + q * sstep + 1);
      r0a = _mm256_fnmadd_pd(xa, re0, r0a);
      r0b = _mm256_fnmadd_pd(xb, re0, r0b);
      t0a = _mm256_fnmadd_pd(xa, im0, t0a);
      t0b = _mm256_fnmadd_pd(xb, im0, t0b);
      if constexpr (kTwo) {
        const __m256d re1 = _mm256_broadcast_sd(s1d + q * sstep);
        const __m256d im1 = _mm256_broadcast_sd(s1d + q * sstep + 1);
        r1a = _mm256_fnmadd_pd(xa, re1, r1a);
        r1b = _mm256_fnmadd_pd(xb, re1, r1b);
        t1a = _mm256_fnmadd_pd(xa, im1, t1a);
        t1b = _mm256_fnmadd_pd(xb, im1, t1b);
      }
    }
    _mm256_storeu_pd(y0d + 2 * i, _mm256_addsub_pd(r0a, _mm256_permute_pd(t0a, 0b0101)));
    _mm256_storeu_pd(y0d + 2 * i + 4, _mm256_addsub_pd(r0b, _mm256_permute_pd(t0b, 0b0101)));
    if constexpr (kTwo) {
      _mm256_storeu_pd(y1d + 2 * i, _mm256_addsub_pd(r1a, _mm256_permute_pd(t1a, 0b0101)));
      _mm256_storeu_pd(y1d + 2 * i + 4, _mm256_addsub_pd(r1b, _mm256_permute_pd(t1b, 0b0101)));
    }
  }
  // Fewer than four rows remain, so one pass over two rows is enough.
  if (i + 2 <= n) {
    __m256d r0 = _mm256_loadu_pd(y0d + 2 * i), t0 = _mm256_setzero_pd();
    __m256d r1, t1;
    if constexpr (kTwo) {
      r1 = _mm256_loadu_pd(y1d + 2 * i);
      t1 = _mm256_setzero_pd();
    }
    const double* xp = xd + 2 * i;
    for (std::size_t q = 0; q < count; ++q, xp += xstep) {
      const __m256d xa = _mm256_loadu_pd(xp);
      r0 = _mm256_fnmadd_pd(xa, _mm256_broadcast_sd(s0d + q * sstep), r0);
      t0 = _mm256_fnmadd_pd(xa, _mm256_broadcast_sd(s0d + q * sstep + 1), t0);
      if constexpr (kTwo) {
        r1 = _mm256_fnmadd_pd(xa, _mm256_broadcast_sd(s1d + q * sstep), r1);
        t1 = _mm256_fnmadd_pd(xa, _mm256_broadcast_sd(s1d + q * sstep + 1), t1);
      }
    }
    _mm256_storeu_pd(y0d + 2 * i, _mm256_addsub_pd(r0, _mm256_permute_pd(t0, 0b0101)));
    if constexpr (kTwo)
      _mm256_storeu_pd(y1d + 2 * i, _mm256_addsub_pd(r1, _mm256_permute_pd(t1, 0b0101)));
    i += 2;
  }
  // The last row of an odd n uses 128-bit registers, which hold one complex number, so nothing
  // beyond row n − 1 is read or written.
  if (i < n) {
    __m128d r0 = _mm_loadu_pd(y0d + 2 * i), t0 = _mm_setzero_pd();
    __m128d r1, t1;
    if constexpr (kTwo) {
      r1 = _mm_loadu_pd(y1d + 2 * i);
      t1 = _mm_setzero_pd();
    }
    const double* xp = xd + 2 * i;
    for (std::size_t q = 0; q < count; ++q, xp += xstep) {
      const __m128d xa = _mm_loadu_pd(xp);
      r0 = _mm_fnmadd_pd(xa, _mm_set1_pd(s0d[q * sstep]), r0);
      t0 = _mm_fnmadd_pd(xa, _mm_set1_pd(s0d[q * sstep + 1]), t0);
      if constexpr (kTwo) {
        r1 = _mm_fnmadd_pd(xa, _mm_set1_pd(s1d[q * sstep]), r1);
        t1 = _mm_fnmadd_pd(xa, _mm_set1_pd(s1d[q * sstep + 1]), t1);
      }
    }
    _mm_storeu_pd(y0d + 2 * i, _mm_addsub_pd(r0, _mm_shuffle_pd(t0, t0, 1)));
    if constexpr (kTwo) _mm_storeu_pd(y1d + 2 * i, _mm_addsub_pd(r1, _mm_shuffle_pd(t1, t1, 1)));
  }
}

// y[0, n) ·= s.
[[gnu::target("avx2,fma")]] void scale(std::size_t n, Complex s, Complex* y) {
  auto* yd = reinterpret_cast<double*>(y);
  // v·s is v·re combined with v's exchanged halves times im. For v = 1+2i, s = 3+4i: (3, 6) and
  // (8, 4) give (−5, 10).
  const __m256d re = _mm256_set1_pd(s.real()), im = _mm256_set1_pd(s.imag());
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m256d v = _mm256_loadu_pd(yd + 2 * i);
    _mm256_storeu_pd(yd + 2 * i, _mm256_addsub_pd(_mm256_mul_pd(v, re),
                                                  _mm256_mul_pd(_mm256_permute_pd(v, 0b0101), im)));
  }
  if (i < n) {
    // The low halves of the broadcast registers hold the same re and im, so the last row needs no
    // new broadcast.
    const __m128d v = _mm_loadu_pd(yd + 2 * i);
    _mm_storeu_pd(yd + 2 * i,
                  _mm_addsub_pd(_mm_mul_pd(v, _mm256_castpd256_pd128(re)),
                                _mm_mul_pd(_mm_shuffle_pd(v, v, 1), _mm256_castpd256_pd128(im))));
  }
}

// Columns j of y (stride ldy) −= x · s_j for j in [first, last), s_j = s[j·ldy]: the rank-one
// update of the trailing columns in the LU, two columns at a time.
void subtract_rank_one(std::size_t n, const Complex* x, Complex* y, std::size_t ldy,
                       std::size_t first, std::size_t last, std::size_t row_of_s) {
  // With a single product per column neither stride is ever stepped, hence the zeros. The scalar
  // of each column sits in row row_of_s and the update starts one row lower, so the scalar
  // survives as an entry of U.
  std::size_t c = first;
  for (; c + 2 <= last; c += 2) {
    Complex* y0 = y + c * ldy;
    Complex* y1 = y0 + ldy;
    subtract_products<true>(n, 1, x, 0, y0 + row_of_s, y1 + row_of_s, 0, y0 + row_of_s + 1,
                            y1 + row_of_s + 1);
  }
  if (c < last) {
    Complex* y0 = y + c * ldy;
    subtract_products<false>(n, 1, x, 0, y0 + row_of_s, nullptr, 0, y0 + row_of_s + 1, nullptr);
  }
}

}  // namespace

// The kernels carry AVX2 and FMA instructions whatever the rest of the build targets, and a
// processor without them would stop on an illegal instruction. This must therefore be asked before
// any kernel is called.
bool small_kernels_available() { return cpu::has_avx2_fma(); }

// Right-looking elimination: step j fixes row j of U and column j of L, then updates the columns
// to the right. For rows (1 2), (4 3), step 0 exchanges them, stores the multiplier 0.25 and
// leaves 2 − 0.25·3 = 1.25 as the last pivot. Only the first k rows of each column are touched, so
// lda may exceed k.
void small_lu(std::size_t k, Complex* a, std::size_t lda, int* swaps) {
  for (std::size_t j = 0; j < k; ++j) {
    Complex* column = a + j * lda;
    double largest = -1;
    std::size_t p = j;
    for (std::size_t r = j; r < k; ++r) {
      const double modulus = std::abs(column[r].real()) + std::abs(column[r].imag());
      // The strict comparison keeps the first of equal entries. A NaN never compares greater, so p
      // stays within [j, k) even for a column of NaNs.
      if (modulus > largest) {
        largest = modulus;
        p = r;
      }
    }
    // The exchanges are meant to be replayed in order and are not a permutation: {2, 2, 2} turns
    // rows 0, 1, 2 into 2, 0, 1.
    swaps[j] = int(p);
    if (p != j) {
      // The finished columns on the left are exchanged too, so that the multipliers stay with
      // their rows; otherwise L·U would not be the permuted block.
      for (std::size_t c = 0; c < k; ++c) std::swap(a[c * lda + j], a[c * lda + p]);
    }
    const Complex pivot = column[j];
    // The pivot is the largest entry, so with finite values everything below it is zero as well:
    // the multipliers are already right and the trailing update would subtract nothing.
    if (pivot == Complex(0)) continue;
    const std::size_t below = k - j - 1;
    if (below == 0) continue;
    // Scaling comes first, because the trailing update multiplies by the finished multipliers.
    scale(below, Complex(1) / pivot, column + j + 1);
    subtract_rank_one(below, column + j + 1, a, lda, j + 1, k, j);
  }
}

// From X·Lᵀ = B, column p of X is B_p − Σ_{q<p} X_q·L[p, q]. The scalars lie along row p of L,
// hence the stride ldl. Columns must go left to right since each uses the finished ones before it;
// column 0 is its own solution, and L's unit diagonal is never read.
void small_solve_unit_lower_transpose_right(std::size_t m, std::size_t k, const Complex* l,
                                            std::size_t ldl, Complex* b, std::size_t ldb) {
  if (m == 0) return;
  for (std::size_t p = 1; p < k; ++p)
    subtract_products<false>(m, p, b, ldb, l + p, nullptr, ldl, b + p * ldb, nullptr);
}

void small_solve_upper_right(std::size_t m, std::size_t k, const Complex* u, std::size_t ldu,
                             Complex* b, std::size_t ldb) {
  if (m == 0) return;
  // Column j of X is (B_j − Σ_{q<j} X_q·U[q, j]) / U[j, j], with the scalars running down column j
  // of U at stride 1. The diagonal must be nonzero, as it is not tested here.
  for (std::size_t j = 0; j < k; ++j) {
    if (j > 0)
      subtract_products<false>(m, j, b, ldb, u + j * ldu, nullptr, 1, b + j * ldb, nullptr);
    scale(m, Complex(1) / u[j * ldu + j], b + j * ldb);
  }
}

void small_gemm_minus_transposed(std::size_t m, std::size_t n, std::size_t k, const Complex* a,
                                 std::size_t lda, const Complex* b, std::size_t ldb, Complex* c,
                                 std::size_t ldc) {
  // With k = 0 the product is empty and C stays as it is.
  if (m == 0 || k == 0) return;
  std::size_t j = 0;
  // Column j of C takes its scalars from row j of B, stepping by ldb. Five columns go as (0, 1),
  // (2, 3) and then 4 alone.
  for (; j + 2 <= n; j += 2)
    subtract_products<true>(m, k, a, lda, b + j, b + j + 1, ldb, c + j * ldc, c + (j + 1) * ldc);
  if (j < n) subtract_products<false>(m, k, a, lda, b + j, nullptr, ldb, c + j * ldc, nullptr);
}

#else

// Other processors take the dense library's path: the kernels below are never called.
bool small_kernels_available() { return false; }

void small_lu(std::size_t, Complex*, std::size_t, int*) {
  QL_ASSERT(false, "the small-front kernels run on x86-64 only");
}
void small_solve_unit_lower_transpose_right(std::size_t, std::size_t, const Complex*, std::size_t,
                                            Complex*, std::size_t) {
  QL_ASSERT(false, "the small-front kernels run on x86-64 only");
}
void small_solve_upper_right(std::size_t, std::size_t, const Complex*, std::size_t, Complex*,
                             std::size_t) {
  QL_ASSERT(false, "the small-front kernels run on x86-64 only");
}
void small_gemm_minus_transposed(std::size_t, std::size_t, std::size_t, const Complex*, std::size_t,
                                 const Complex*, std::size_t, Complex*, std::size_t) {
  QL_ASSERT(false, "the small-front kernels run on x86-64 only");
}

#endif

}  // namespace sparse::detail

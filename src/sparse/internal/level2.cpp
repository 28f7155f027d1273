// The level-2 kernels that the library LU's factorisation calls (triangular solve and
// matrix-vector product, real and complex), served by this module instead of OpenBLAS.
//
// OpenBLAS takes a 128 MiB work buffer from its table on every such call, and maps a new one for
// every thread inside it at once: factorisations running side by side on the pool then map a
// buffer each, for kernels that need none. The module exports the four routines under their
// Fortran names, so that the LU library, loaded as one of the module's own dependencies, binds to
// these. Whether it did is seen once, by a factorisation of a small dense block (see
// `lu_factorisation_maps_blas_buffers`); where another copy is bound first, OpenBLAS serves as
// before and its buffers are promised as before.
//
// Each routine keeps the reference BLAS's semantics in full: every argument form, negative
// strides, the quick returns, and an invalid argument reported through `xerbla_`.
#include "sparse/internal/level2.h"

#include <complex>
#include <cstddef>
#include <type_traits>

#include "core/complex_products.h"

extern "C" void xerbla_(const char* name, const int* info, std::size_t name_length);

namespace sparse::detail {

namespace {

using Complex = std::complex<double>;

thread_local std::size_t calls_here = 0;

char upper(const char* c) { return (*c >= 'a' && *c <= 'z') ? char(*c - 'a' + 'A') : *c; }

void report(const char* name, int info) { xerbla_(name, &info, 6); }

// The first element of a vector of `n` values `inc` apart: the last in memory when `inc` < 0.
std::ptrdiff_t start(int n, int inc) { return inc < 0 ? std::ptrdiff_t(1 - n) * inc : 0; }

template <typename T>
T conj_if(T v, bool conj) {
  if constexpr (std::is_same_v<T, Complex>) {
    return conj ? std::conj(v) : v;
  } else {
    (void)conj;
    return v;
  }
}

// x[j] −= t·a[j] for j < rows, unit strides.
template <typename T>
void subtract_scaled(const T* __restrict a, T t, T* __restrict x, std::size_t rows) {
  if constexpr (std::is_same_v<T, Complex>) {
    core::products::subtract_products(a, t, x, rows);
  } else {
    for (std::size_t j = 0; j < rows; ++j) x[j] -= t * a[j];
  }
}

// x := op(A)⁻¹ x, A the n × n triangle `lower` or upper, unit diagonal or not, op transposing
// (and conjugating) or not. Zero values of x skip their column in the untransposed forms, as the
// reference does.
template <typename T>
void trsv(bool lower, bool transposed, bool conj, bool unit, int n, const T* a, int lda, T* x,
          int incx) {
  const auto ld = static_cast<std::ptrdiff_t>(lda);
  const auto at = [&](std::ptrdiff_t i, std::ptrdiff_t j) { return conj_if(a[i + j * ld], conj); };
  if (incx == 1 && !transposed) {
    // Column sweeps: the hot form of the factorisation.
    if (lower) {
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        if (x[j] == T(0)) continue;
        if (!unit) x[j] /= a[j + j * ld];
        subtract_scaled(a + j + 1 + j * ld, x[j], x + j + 1, std::size_t(n - 1 - j));
      }
    } else {
      for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
        if (x[j] == T(0)) continue;
        if (!unit) x[j] /= a[j + j * ld];
        subtract_scaled(a + j * ld, x[j], x, std::size_t(j));
      }
    }
    return;
  }
  const std::ptrdiff_t kx = start(n, incx);
  const auto xi = [&](std::ptrdiff_t i) -> T& { return x[kx + i * incx]; };
  if (!transposed) {
    if (lower) {
      for (std::ptrdiff_t j = 0; j < n; ++j) {
        if (xi(j) == T(0)) continue;
        if (!unit) xi(j) /= at(j, j);
        const T t = xi(j);
        for (std::ptrdiff_t i = j + 1; i < n; ++i) xi(i) -= t * at(i, j);
      }
    } else {
      for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
        if (xi(j) == T(0)) continue;
        if (!unit) xi(j) /= at(j, j);
        const T t = xi(j);
        for (std::ptrdiff_t i = 0; i < j; ++i) xi(i) -= t * at(i, j);
      }
    }
  } else if (lower) {
    // op(A) is upper: the last unknown first, each a dot product with its column of A.
    for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
      T t = xi(j);
      for (std::ptrdiff_t i = n - 1; i > j; --i) t -= at(i, j) * xi(i);
      if (!unit) t /= at(j, j);
      xi(j) = t;
    }
  } else {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      T t = xi(j);
      for (std::ptrdiff_t i = 0; i < j; ++i) t -= at(i, j) * xi(i);
      if (!unit) t /= at(j, j);
      xi(j) = t;
    }
  }
}

// y := alpha·op(A)·x + beta·y, A m × n.
template <typename T>
void gemv(bool transposed, bool conj, int m, int n, T alpha, const T* a, int lda, const T* x,
          int incx, T beta, T* y, int incy) {
  const auto ld = static_cast<std::ptrdiff_t>(lda);
  const int lenx = transposed ? m : n;
  const int leny = transposed ? n : m;
  const std::ptrdiff_t kx = start(lenx, incx);
  const std::ptrdiff_t ky = start(leny, incy);
  const auto yi = [&](std::ptrdiff_t i) -> T& { return y[ky + i * incy]; };
  const auto xi = [&](std::ptrdiff_t i) { return x[kx + i * incx]; };
  if (beta != T(1)) {
    for (std::ptrdiff_t i = 0; i < leny; ++i) yi(i) = beta == T(0) ? T(0) : beta * yi(i);
  }
  if (alpha == T(0)) return;
  if (!transposed) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      const T t = alpha * xi(j);
      const T* column = a + j * ld;
      if (incy == 1) {
        // y += t·column: the negated product subtracted, which rounds the same.
        subtract_scaled(column, -t, y, std::size_t(m));
      } else {
        for (std::ptrdiff_t i = 0; i < m; ++i) yi(i) += t * column[i];
      }
    }
  } else {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
      T t(0);
      const T* column = a + j * ld;
      for (std::ptrdiff_t i = 0; i < m; ++i) t += conj_if(column[i], conj) * xi(i);
      yi(j) += alpha * t;
    }
  }
}

// The argument checks of the reference routines: the position of the first bad argument, or 0.
int trsv_check(char uplo, char trans, char diag, int n, int lda, int incx) {
  if (uplo != 'U' && uplo != 'L') return 1;
  if (trans != 'N' && trans != 'T' && trans != 'C') return 2;
  if (diag != 'U' && diag != 'N') return 3;
  if (n < 0) return 4;
  if (lda < (n > 1 ? n : 1)) return 6;
  if (incx == 0) return 8;
  return 0;
}

int gemv_check(char trans, int m, int n, int lda, int incx, int incy) {
  if (trans != 'N' && trans != 'T' && trans != 'C') return 1;
  if (m < 0) return 2;
  if (n < 0) return 3;
  if (lda < (m > 1 ? m : 1)) return 6;
  if (incx == 0) return 8;
  if (incy == 0) return 11;
  return 0;
}

template <typename T>
void trsv_entry(const char* name, const char* uplo_arg, const char* trans_arg, const char* diag_arg,
                const int* n, const T* a, const int* lda, T* x, const int* incx) {
  ++calls_here;
  const char uplo = upper(uplo_arg), trans = upper(trans_arg), diag = upper(diag_arg);
  if (const int info = trsv_check(uplo, trans, diag, *n, *lda, *incx)) return report(name, info);
  if (*n == 0) return;
  trsv(uplo == 'L', trans != 'N', trans == 'C', diag == 'U', *n, a, *lda, x, *incx);
}

template <typename T>
void gemv_entry(const char* name, const char* trans_arg, const int* m, const int* n, const T* alpha,
                const T* a, const int* lda, const T* x, const int* incx, const T* beta, T* y,
                const int* incy) {
  ++calls_here;
  const char trans = upper(trans_arg);
  if (const int info = gemv_check(trans, *m, *n, *lda, *incx, *incy)) return report(name, info);
  if (*m == 0 || *n == 0 || (*alpha == T(0) && *beta == T(1))) return;
  gemv(trans != 'N', trans == 'C', *m, *n, *alpha, a, *lda, x, *incx, *beta, y, *incy);
}

}  // namespace

std::size_t own_level2_calls_here() { return calls_here; }

}  // namespace sparse::detail

// The Fortran entry points. Trailing hidden string lengths, which some callers pass, are not read.
extern "C" {

[[gnu::visibility("default")]] void ztrsv_(const char* uplo, const char* trans, const char* diag,
                                           const int* n, const void* a, const int* lda, void* x,
                                           const int* incx) {
  using C = std::complex<double>;
  sparse::detail::trsv_entry<C>("ZTRSV ", uplo, trans, diag, n, static_cast<const C*>(a), lda,
                                static_cast<C*>(x), incx);
}

[[gnu::visibility("default")]] void dtrsv_(const char* uplo, const char* trans, const char* diag,
                                           const int* n, const double* a, const int* lda, double* x,
                                           const int* incx) {
  sparse::detail::trsv_entry<double>("DTRSV ", uplo, trans, diag, n, a, lda, x, incx);
}

[[gnu::visibility("default")]] void zgemv_(const char* trans, const int* m, const int* n,
                                           const void* alpha, const void* a, const int* lda,
                                           const void* x, const int* incx, const void* beta,
                                           void* y, const int* incy) {
  using C = std::complex<double>;
  sparse::detail::gemv_entry<C>("ZGEMV ", trans, m, n, static_cast<const C*>(alpha),
                                static_cast<const C*>(a), lda, static_cast<const C*>(x), incx,
                                static_cast<const C*>(beta), static_cast<C*>(y), incy);
}

[[gnu::visibility("default")]] void dgemv_(const char* trans, const int* m, const int* n,
                                           const double* alpha, const double* a, const int* lda,
                                           const double* x, const int* incx, const double* beta,
                                           double* y, const int* incy) {
  sparse::detail::gemv_entry<double>("DGEMV ", trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}

}  // extern "C"

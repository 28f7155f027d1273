// The module's own level-2 kernels, under their Fortran names, against OpenBLAS's CBLAS routines on
// random data in every argument form; and the library LU bound to them.
#include "sparse/internal/level2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sparse/library_lu.h"

// clang-format off
#include <cblas.h>
// clang-format on

extern "C" {
// These follow the Fortran convention: every argument goes by address, scalars and option letters
// included, and matrices are stored by column. The complex routines take untyped pointers, so the
// compiler can't catch a wrong element type in a call.
void ztrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const void* a,
            const int* lda, void* x, const int* incx);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a,
            const int* lda, double* x, const int* incx);
// m and n are the dimensions of A as stored, not of its transpose: x has n elements for 'N' and m
// otherwise, and y the other count.
void zgemv_(const char* trans, const int* m, const int* n, const void* alpha, const void* a,
            const int* lda, const void* x, const int* incx, const void* beta, void* y,
            const int* incy);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y,
            const int* incy);
}

namespace sparse {
namespace {

using Complex = std::complex<double>;

template <typename T>
T draw(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if constexpr (std::is_same_v<T, Complex>) {
    return Complex(u(rng), u(rng));
  } else {
    return u(rng);
  }
}

template <typename T>
std::vector<T> random_values(std::size_t count, std::mt19937_64& rng) {
  std::vector<T> v(count);
  for (T& x : v) x = draw<T>(rng);
  return v;
}

// The bound is absolute near zero and relative for large values: 1e-12 for a wanted 0, about 1e-10
// for a wanted 100. A NaN on either side fails, since no comparison with it holds. The function
// has to return void because ASSERT_EQ leaves by a plain return.
template <typename T>
void expect_close(const std::vector<T>& got, const std::vector<T>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_LE(std::abs(got[i] - want[i]), 1e-12 * (1.0 + std::abs(want[i]))) << "at " << i;
  }
}

// Only capitals are recognised: an 'l' would come out as CblasUpper, so callers raise the case
// first.
CBLAS_UPLO cblas_uplo(char c) { return c == 'L' ? CblasLower : CblasUpper; }
CBLAS_TRANSPOSE cblas_trans(char c) {
  return c == 'N' ? CblasNoTrans : c == 'T' ? CblasTrans : CblasConjTrans;
}
CBLAS_DIAG cblas_diag(char c) { return c == 'U' ? CblasUnit : CblasNonUnit; }

// Solves each system twice from the same start, by OpenBLAS and by the module's kernel, and
// compares the whole arrays. The lower-case letters check that the kernels accept either case.
template <typename T>
void check_trsv(std::mt19937_64& rng) {
  for (const char uplo : {'U', 'L', 'l'}) {
    for (const char trans : {'N', 'T', 'C', 'c'}) {
      // With 'U' the diagonal counts as ones and mustn't be read. The stored one lies between 3
      // and 5 in its real part, so a kernel that did read it would disagree.
      for (const char diag : {'N', 'U'}) {
        for (const int n : {0, 1, 5, 7, 13}) {
          for (const int inc : {1, -2, 3}) {
            const std::string where = std::string{uplo, trans, diag} + " n=" + std::to_string(n) +
                                      " inc=" + std::to_string(inc);
            SCOPED_TRACE(where);
            // Two rows more than the matrix needs, filled with random values: a kernel that steps
            // by n instead of lda picks up wrong entries.
            const int lda = n + 2;
            std::vector<T> a =
                random_values<T>(std::size_t(lda) * std::size_t(std::max(n, 1)), rng);
            // A dominant diagonal keeps the solve well conditioned.
            for (int j = 0; j < n; ++j) a[std::size_t(j + j * lda)] += T(4.0);
            // n elements |inc| apart span 1 + (n − 1)·|inc| places: 9 for n = 5 and inc = −2. A
            // negative increment still gets the array's start, and element 0 then lies at the far
            // end, index 8. For n = 0 one value remains, which must come back unchanged.
            const std::vector<T> x0 =
                random_values<T>(std::size_t(1 + (std::max(n, 1) - 1) * std::abs(inc)), rng);
            std::vector<T> want = x0, got = x0;
            const char u = char(std::toupper(uplo)), t = char(std::toupper(trans));
            if constexpr (std::is_same_v<T, Complex>) {
              cblas_ztrsv(CblasColMajor, cblas_uplo(u), cblas_trans(t), cblas_diag(diag), n,
                          a.data(), lda, want.data(), inc);
              ztrsv_(&uplo, &trans, &diag, &n, a.data(), &lda, got.data(), &inc);
            } else {
              cblas_dtrsv(CblasColMajor, cblas_uplo(u), cblas_trans(t), cblas_diag(diag), n,
                          a.data(), lda, want.data(), inc);
              dtrsv_(&uplo, &trans, &diag, &n, a.data(), &lda, got.data(), &inc);
            }
            expect_close(got, want);
          }
        }
      }
    }
  }
}

template <typename T>
void check_gemv(std::mt19937_64& rng) {
  // Zero and one are values that kernels may treat on separate paths; the drawn values take the
  // general one.
  const T alphas[] = {T(0), draw<T>(rng)};
  const T betas[] = {T(0), T(1), draw<T>(rng)};
  for (const char trans : {'N', 'T', 'C'}) {
    for (const auto& [m, n] : {std::pair{0, 3}, {3, 0}, {1, 1}, {7, 4}, {4, 9}, {6, 7}, {5, 19}}) {
      for (const auto& [incx, incy] : {std::pair{1, 1}, {-1, 2}, {3, -2}}) {
        for (const T alpha : alphas) {
          for (const T beta : betas) {
            const std::string where = std::string{trans} + " " + std::to_string(m) + "x" +
                                      std::to_string(n) + " inc " + std::to_string(incx) + "," +
                                      std::to_string(incy);
            SCOPED_TRACE(where);
            const int lda = std::max(m, 1) + 1;
            const std::vector<T> a =
                random_values<T>(std::size_t(lda) * std::size_t(std::max(n, 1)), rng);
            // For a 7 × 4 matrix, 'N' takes 4 elements of x and gives 7 of y; 'T' and 'C' take 7
            // and give 4.
            const int lenx = trans == 'N' ? n : m, leny = trans == 'N' ? m : n;
            const std::vector<T> x =
                random_values<T>(std::size_t(1 + std::max(lenx - 1, 0) * std::abs(incx)), rng);
            std::vector<T> y0 =
                random_values<T>(std::size_t(1 + std::max(leny - 1, 0) * std::abs(incy)), rng);
            // With beta zero, y is written without being read: a NaN there must not survive.
            if (beta == T(0)) y0[0] = T(std::nan(""));
            std::vector<T> want = y0, got = y0;
            if constexpr (std::is_same_v<T, Complex>) {
              cblas_zgemv(CblasColMajor, cblas_trans(trans), m, n, &alpha, a.data(), lda, x.data(),
                          incx, &beta, want.data(), incy);
              zgemv_(&trans, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta, got.data(),
                     &incy);
            } else {
              cblas_dgemv(CblasColMajor, cblas_trans(trans), m, n, alpha, a.data(), lda, x.data(),
                          incx, beta, want.data(), incy);
              dgemv_(&trans, &m, &n, &alpha, a.data(), &lda, x.data(), &incx, &beta, got.data(),
                     &incy);
            }
            // Where nothing is computed (an empty product with beta one), y is left as it was,
            // NaN included; everywhere else both must agree.
            for (std::size_t i = 0; i < got.size(); ++i) {
              // A NaN left by OpenBLAS must be in the kernel's result too; both are then zeroed,
              // since expect_close would fail on them. A NaN in the kernel's result alone is kept,
              // and fails there.
              if (std::isnan(std::abs(want[i]))) {
                EXPECT_TRUE(std::isnan(std::abs(got[i]))) << "at " << i;
                want[i] = got[i] = T(0);
              }
            }
            expect_close(got, want);
          }
        }
      }
    }
  }
}

// One generator with a fixed seed runs through all four checks, so adding or moving a case changes
// the data of those after it.
TEST(OwnLevel2Test, EveryFormAgreesWithOpenBlas) {
  std::mt19937_64 rng(20261218);
  check_trsv<Complex>(rng);
  check_trsv<double>(rng);
  check_gemv<Complex>(rng);
  check_gemv<double>(rng);
}

TEST(OwnLevel2Test, ABadArgumentIsReportedAndNothingIsWritten) {
  std::vector<Complex> a(4, Complex(1.0, 0.0)), x{Complex(1.0, 2.0), Complex(3.0, 4.0)};
  const std::vector<Complex> before = x;
  const int n = 2, lda = 2, zero = 0, one = 1;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Each call has one bad argument, reported by its place in the list: uplo is 1, lda 6 and incx 8
  // in ztrsv_, and incy is 11 in zgemv_. Valid calls would change x, so finding it unchanged shows
  // that they returned before writing.
  ztrsv_("X", "N", "N", &n, a.data(), &lda, x.data(), &one);   // uplo
  ztrsv_("L", "N", "N", &n, a.data(), &one, x.data(), &one);   // lda below n
  ztrsv_("L", "N", "N", &n, a.data(), &lda, x.data(), &zero);  // incx zero
  const Complex alpha(1.0, 0.0), beta(0.0, 0.0);
  zgemv_("N", &n, &n, &alpha, a.data(), &lda, x.data(), &one, &beta, x.data(), &zero);  // incy
  const std::string said =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(x, before);
  // The number is padded to two places, hence two spaces before a single digit and one before 11.
  for (const char* part : {"ZTRSV", "ZGEMV", "parameter number  1", "parameter number  6",
                           "parameter number  8", "parameter number 11"}) {
    EXPECT_NE(said.find(part), std::string::npos) << part << " in:\n" << said;
  }
}

// The LU library is bound to the kernels above, so a factorisation maps no OpenBLAS buffer; its
// relocation slots, read after that factorisation, say so too.
TEST(OwnLevel2Test, TheLibraryLuIsBoundToThem) {
  EXPECT_FALSE(lu_factorisation_maps_blas_buffers());
  // An empty optional differs from one that holds false, so an answer of "unknown" fails here as
  // well.
  EXPECT_EQ(detail::lu_level2_bound_to_openblas(), std::optional<bool>(false));
}

}  // namespace
}  // namespace sparse

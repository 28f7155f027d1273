// The dense complex Schur form against reconstruction, unitarity and LAPACK's eigenvalues.
#include "eigen/internal/schur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

// LAPACKE's complex types as the C++ ones, so that no C99 _Complex reaches C++.
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include "eigen/dense.h"

namespace eigen::testing {

std::vector<std::complex<double>> lapack_eigenvalues(const Eigen::MatrixXcd& a) {
  const lapack_int n = static_cast<lapack_int>(a.rows());
  Eigen::MatrixXcd work = a;
  std::vector<std::complex<double>> w(static_cast<std::size_t>(n));
  const lapack_int info = LAPACKE_zgeev(LAPACK_COL_MAJOR, 'N', 'N', n, work.data(), n, w.data(),
                                        nullptr, 1, nullptr, 1);
  EXPECT_EQ(info, 0);
  return w;
}

}  // namespace eigen::testing

namespace {

using eigen::schur::Matrix;
using eigen::testing::lapack_eigenvalues;
using eigen::testing::match_distance;
using eigen::testing::random_matrix;
using Complex = std::complex<double>;

void expect_strictly_upper(const Matrix& t) {
  for (Eigen::Index j = 0; j < t.cols(); ++j) {
    for (Eigen::Index i = j + 1; i < t.rows(); ++i) ASSERT_EQ(t(i, j), Complex(0.0));
  }
}

// ‖Q T Qᴴ − H‖ and ‖Qᴴ Q − I‖ relative to ‖H‖ and 1.
void expect_schur_pair(const Matrix& h, const Matrix& t, const Matrix& q, double tolerance) {
  expect_strictly_upper(t);
  const double scale = std::fmax(h.norm(), 1e-300);
  EXPECT_LE((q * t * q.adjoint() - h).norm() / scale, tolerance);
  EXPECT_LE((q.adjoint() * q - Matrix::Identity(h.rows(), h.cols())).norm(), tolerance);
}

std::vector<Complex> diagonal(const Matrix& t) {
  std::vector<Complex> d;
  for (Eigen::Index i = 0; i < t.rows(); ++i) d.push_back(t(i, i));
  return d;
}

TEST(SchurTest, RandomMatricesReproduceAndMatchLapack) {
  for (const Eigen::Index n : {1, 2, 3, 7, 20, 40, 60}) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
      const Matrix h = random_matrix(n, seed * 97 + static_cast<unsigned>(n));
      auto pair = eigen::schur::qr_iterate(h);
      ASSERT_TRUE(pair.ok()) << pair.error().display();
      // A backward-stable reduction leaves O(n·eps) relative error; 1e-13 covers n up to 60.
      expect_schur_pair(h, pair->t, pair->q, 1e-13);
      // Eigenvalues of a random matrix are well separated: agreement to 1e-12 of ‖H‖.
      EXPECT_LE(match_distance(diagonal(pair->t), lapack_eigenvalues(h)), 1e-12 * h.norm());
    }
  }
}

TEST(SchurTest, TrivialInputsMakeNoSweep) {
  const Matrix empty(0, 0);
  auto pair0 = eigen::schur::qr_iterate(empty);
  ASSERT_TRUE(pair0.ok());
  EXPECT_EQ(pair0->t.rows(), 0);

  Matrix diag = Matrix::Zero(4, 4);
  diag.diagonal() << Complex(1, 2), Complex(-3, 0), Complex(0.5, 0.5), Complex(7, -1);
  auto pair = eigen::schur::qr_iterate(diag);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->t, diag);
  EXPECT_EQ(pair->q, Matrix::Identity(4, 4));

  auto zero = eigen::schur::qr_iterate(Matrix::Zero(5, 5));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->t, Matrix::Zero(5, 5));
  EXPECT_EQ(zero->q, Matrix::Identity(5, 5));
}

TEST(SchurTest, CyclicPermutationNeedsTheExceptionalShift) {
  Matrix p = Matrix::Zero(3, 3);
  p(1, 0) = p(2, 1) = p(0, 2) = 1.0;
  auto pair = eigen::schur::qr_iterate(p);
  ASSERT_TRUE(pair.ok());
  expect_schur_pair(p, pair->t, pair->q, 1e-14);
  std::vector<Complex> roots;
  for (int k = 0; k < 3; ++k) roots.push_back(std::polar(1.0, 2.0 * M_PI * k / 3.0));
  EXPECT_LE(match_distance(diagonal(pair->t), roots), 1e-14);
}

TEST(SchurTest, NonFiniteEntriesAreRefused) {
  for (const Complex bad : {Complex(NAN, 0), Complex(0, INFINITY)}) {
    Matrix h = random_matrix(4, 3);
    h(2, 1) = bad;
    auto pair = eigen::schur::qr_iterate(h);
    ASSERT_FALSE(pair.ok());
    EXPECT_EQ(pair.error().display(), "invalid eigenproblem: the Rayleigh quotient isn't finite");
  }
}

TEST(SchurTest, ReorderPutsLargestModuliFirstAndKeepsThePair) {
  const Matrix h = random_matrix(12, 11);
  auto pair = eigen::schur::qr_iterate(h);
  ASSERT_TRUE(pair.ok());
  const std::vector<Complex> before = diagonal(pair->t);
  eigen::schur::reorder_by_modulus(pair->t, pair->q, 0, 12);
  expect_schur_pair(h, pair->t, pair->q, 1e-13);
  const std::vector<Complex> after = diagonal(pair->t);
  for (std::size_t i = 1; i < after.size(); ++i)
    EXPECT_GE(std::abs(after[i - 1]), std::abs(after[i]));
  // The values move exactly: the same multiset, bit for bit.
  EXPECT_EQ(match_distance(after, before), 0.0);

  // Partial reordering: only the first three positions are settled.
  auto partial = eigen::schur::qr_iterate(h);
  eigen::schur::reorder_by_modulus(partial->t, partial->q, 0, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(partial->t(i, i), after[static_cast<std::size_t>(i)]);
}

TEST(SchurTest, ReorderIsStableOnEqualModuli) {
  // Diagonal entries 1, i, 2, −1: i and −1 share modulus 1 with 1, and keep their order.
  Matrix t = Matrix::Zero(4, 4);
  t.diagonal() << Complex(1, 0), Complex(0, 1), Complex(2, 0), Complex(-1, 0);
  t(0, 1) = 0.3;
  t(1, 2) = Complex(0.1, 0.2);
  t(0, 3) = -0.5;
  const Matrix original = t;
  Matrix q = Matrix::Identity(4, 4);
  eigen::schur::reorder_by_modulus(t, q, 0, 4);
  EXPECT_EQ(diagonal(t), (std::vector<Complex>{{2, 0}, {1, 0}, {0, 1}, {-1, 0}}));
  expect_schur_pair(original, t, q, 1e-15);

  // Exactly equal neighbours are never rotated.
  Matrix same = Matrix::Zero(2, 2);
  same(0, 0) = same(1, 1) = 3.0;
  same(0, 1) = 1.0;
  Matrix q2 = Matrix::Identity(2, 2);
  const Matrix copy = same;
  eigen::schur::reorder_by_modulus(same, q2, 0, 2);
  EXPECT_EQ(same, copy);
  EXPECT_EQ(q2, Matrix::Identity(2, 2));
}

TEST(SchurTest, EigenvectorsOfTheTriangularFactor) {
  const Matrix h = random_matrix(9, 5);
  auto pair = eigen::schur::qr_iterate(h);
  ASSERT_TRUE(pair.ok());
  const Matrix& t = pair->t;
  EXPECT_EQ(eigen::schur::schur_eigen(t, 0), std::vector<Complex>{Complex(1.0)});
  for (std::size_t a = 0; a < 9; ++a) {
    const std::vector<Complex> y = eigen::schur::schur_eigen(t, a);
    ASSERT_EQ(y.size(), a + 1);
    Eigen::VectorXcd x = Eigen::VectorXcd::Zero(9);
    for (std::size_t i = 0; i <= a; ++i) x(static_cast<Eigen::Index>(i)) = y[i];
    EXPECT_NEAR(x.norm(), 1.0, 1e-15);
    const Eigen::Index ai = static_cast<Eigen::Index>(a);
    EXPECT_LE((t * x - t(ai, ai) * x).norm(), 1e-13 * t.norm());
    // And of H through Q.
    EXPECT_LE((h * (pair->q * x) - t(ai, ai) * (pair->q * x)).norm(), 1e-12 * h.norm());
  }
  // A repeated diagonal entry takes the tiny denominator and stays finite.
  Matrix rep = Matrix::Zero(3, 3);
  rep(0, 0) = rep(2, 2) = 2.0;
  rep(1, 1) = 1.0;
  rep(0, 2) = rep(1, 2) = 1.0;
  for (const Complex v : eigen::schur::schur_eigen(rep, 2)) EXPECT_TRUE(std::isfinite(std::abs(v)));
}

}  // namespace

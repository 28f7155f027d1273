// The dense complex Schur form against reconstruction, unitarity and LAPACK's eigenvalues.
#include "eigen/internal/schur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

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

// The Schur form and the reordering in plain loops of library complex arithmetic, step by step as
// the algorithm is stated; the fast routines must give these very bits.
namespace reference {

using Complex = std::complex<double>;
using Index = Eigen::Index;
using eigen::schur::Matrix;

void reduce(Matrix& h, Matrix& q) {
  const Index n = h.rows();
  for (Index m = 0; m + 2 < n; ++m) {
    double t = 0.0;
    for (Index i = m + 2; i < n; ++i) t += std::norm(h(i, m));
    if (t == 0.0) continue;
    const Complex x0 = h(m + 1, m);
    const double norm = std::sqrt(t + std::norm(x0));
    const Complex alpha = x0 == Complex(0.0) ? Complex(norm) : (x0 / std::abs(x0)) * norm;
    const Index len = n - m - 1;
    std::vector<Complex> v(static_cast<std::size_t>(len));
    for (Index i = 0; i < len; ++i) v[static_cast<std::size_t>(i)] = h(m + 1 + i, m);
    v[0] += alpha;
    double v_norm2 = 0.0;
    for (const Complex& vi : v) v_norm2 += std::norm(vi);
    const double tau = 2.0 / v_norm2;
    for (Index j = m; j < n; ++j) {
      Complex c(0.0);
      for (Index i = 0; i < len; ++i)
        c += std::conj(v[static_cast<std::size_t>(i)]) * h(m + 1 + i, j);
      for (Index i = 0; i < len; ++i) h(m + 1 + i, j) -= tau * c * v[static_cast<std::size_t>(i)];
    }
    for (Matrix* target : {&h, &q}) {
      for (Index r = 0; r < n; ++r) {
        Complex c(0.0);
        for (Index i = 0; i < len; ++i)
          c += (*target)(r, m + 1 + i) * v[static_cast<std::size_t>(i)];
        for (Index i = 0; i < len; ++i)
          (*target)(r, m + 1 + i) -= tau * c * std::conj(v[static_cast<std::size_t>(i)]);
      }
    }
    for (Index i = m + 2; i < n; ++i) h(i, m) = Complex(0.0);
  }
}

// Rows (k, l) over columns [from, n) by (conj(c), conj(s); −s, c), then columns (k, l) over rows
// [0, rows) of h and all rows of q by (c, s; −conj(s), conj(c)).
void rotate(Matrix& h, Matrix& q, Index k, Index l, Index from, Index rows, Complex c, Complex s) {
  const Index n = h.rows();
  for (Index j = from; j < n; ++j) {
    const Complex a = h(k, j);
    const Complex b = h(l, j);
    h(k, j) = std::conj(c) * a + std::conj(s) * b;
    h(l, j) = c * b - s * a;
  }
  for (Matrix* target : {&h, &q}) {
    for (Index r = 0; r < (target == &h ? rows : n); ++r) {
      const Complex a = (*target)(r, k);
      const Complex b = (*target)(r, l);
      (*target)(r, k) = c * a + s * b;
      (*target)(r, l) = std::conj(c) * b - std::conj(s) * a;
    }
  }
}

// The Schur pair, or nothing when the iteration fails.
std::optional<eigen::schur::SchurPair> qr_iterate(Matrix h) {
  const Index n = h.rows();
  Matrix q = Matrix::Identity(n, n);
  reduce(h, q);
  double scale = 0.0;
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i < n; ++i) scale = std::fmax(scale, std::abs(h(i, j)));
  }
  Index hi = n - 1;
  std::size_t sweeps = 0;
  std::size_t since_deflation = 1;
  while (hi >= 1) {
    Index lo = 0;
    for (Index v = hi; v >= 1; --v) {
      const double diag = std::abs(h(v - 1, v - 1)) + std::abs(h(v, v));
      if (std::abs(h(v, v - 1)) <= (diag == 0.0 ? 0x1p-52 * scale : 0x1p-52 * diag)) {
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
    if (sweeps >= 100 * static_cast<std::size_t>(n)) return std::nullopt;
    Complex mu;
    if (since_deflation % 10 == 0) {
      mu = h(hi, hi) + 0.75 * std::abs(h(hi, hi - 1));
    } else {
      const Complex h11 = h(hi - 1, hi - 1);
      const Complex h22 = h(hi, hi);
      const Complex half = (h11 - h22) / 2.0;
      const Complex delta = std::sqrt(half * half + h(hi - 1, hi) * h(hi, hi - 1));
      const Complex mean = (h11 + h22) / 2.0;
      mu = std::abs(mean + delta - h22) <= std::abs(mean - delta - h22) ? mean + delta
                                                                        : mean - delta;
    }
    ++sweeps;
    for (Index k = lo; k < hi; ++k) {
      const Complex x = k == lo ? h(lo, lo) - mu : h(k, k - 1);
      const Complex y = k == lo ? h(lo + 1, lo) : h(k + 1, k - 1);
      const double r = std::hypot(std::abs(x), std::abs(y));
      const Complex c = r == 0.0 ? Complex(1.0) : x / r;
      const Complex s = r == 0.0 ? Complex(0.0) : y / r;
      rotate(h, q, k, k + 1, k == lo ? lo : k - 1, std::min(k + 2, hi) + 1, c, s);
      if (k > lo) h(k + 1, k - 1) = Complex(0.0);
    }
    ++since_deflation;
  }
  for (Index j = 0; j < n; ++j) {
    for (Index i = j + 1; i < n; ++i) h(i, j) = Complex(0.0);
  }
  return eigen::schur::SchurPair{.t = std::move(h), .q = std::move(q)};
}

void reorder_by_modulus(Matrix& t, Matrix& q, Index first, Index count) {
  const Index n = t.rows();
  for (Index j = first; j < std::min(n, count); ++j) {
    Index d = j;
    for (Index k = j + 1; k < n; ++k) {
      if (std::abs(t(k, k)) > std::abs(t(d, d))) d = k;
    }
    for (; d > j; --d) {
      const Index e = d - 1;
      const Complex te = t(e, e);
      const Complex td = t(d, d);
      if (te == td) continue;
      const double k = std::hypot(std::abs(t(e, d)), std::abs(td - te));
      const Complex jj = k == 0.0 ? Complex(1.0) : t(e, d) / k;
      const Complex rr = k == 0.0 ? Complex(0.0) : (td - te) / k;
      rotate(t, q, e, d, e, d + 1, jj, rr);
      t(d, e) = Complex(0.0);
      t(e, e) = td;
      t(d, d) = te;
    }
  }
}

}  // namespace reference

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

// Every entry of a and b has the same bits (so −0 differs from +0, and NaN matches NaN).
void expect_same_bits(const Matrix& a, const Matrix& b, const char* what) {
  ASSERT_EQ(a.rows(), b.rows()) << what;
  ASSERT_EQ(a.cols(), b.cols()) << what;
  for (Eigen::Index j = 0; j < a.cols(); ++j) {
    for (Eigen::Index i = 0; i < a.rows(); ++i) {
      for (int part = 0; part < 2; ++part) {
        const double x = part == 0 ? a(i, j).real() : a(i, j).imag();
        const double y = part == 0 ? b(i, j).real() : b(i, j).imag();
        ASSERT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y))
            << what << " (" << i << ", " << j << ") part " << part << ": " << x << " vs " << y;
      }
    }
  }
}

// An upper Hessenberg matrix like a Krylov projection of a lossy operator: a diagonal running from
// 3 to 1 while its imaginary part falls to −0.5, and small random couplings.
Matrix lossy_hessenberg(Eigen::Index n, unsigned seed) {
  const Matrix noise = random_matrix(n, seed);
  Matrix a = Matrix::Zero(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i <= std::min(j + 1, n - 1); ++i) a(i, j) = 0.05 * noise(i, j);
    const double x = static_cast<double>(j) / static_cast<double>(n);
    a(j, j) += Complex(3.0 - 2.0 * x, -0.5 * x * x);
  }
  return a;
}

// U D Uᴴ with U unitary and D triangular with the eigenvalues 1 (three times), 2i (twice) and −1.
Matrix repeated_eigenvalues(unsigned seed) {
  Matrix d = random_matrix(6, seed).triangularView<Eigen::StrictlyUpper>();
  d.diagonal() << 1.0, Complex(0, 2), 1.0, -1.0, Complex(0, 2), 1.0;
  const Matrix u = Eigen::HouseholderQR<Matrix>(random_matrix(6, seed + 1)).householderQ();
  return u * d * u.adjoint();
}

TEST(SchurTest, FastRoutinesGiveTheBitsOfThePlainLoops) {
  Matrix cyclic = Matrix::Zero(3, 3);
  cyclic(1, 0) = cyclic(2, 1) = cyclic(0, 2) = 1.0;
  // Rotating the huge entries right of the leading block overflows into infinities and NaNs while
  // that block converges; the library's products recover infinities that the plain formulas make
  // NaN.
  Matrix overflow = Matrix::Zero(7, 7);
  overflow.topLeftCorner(4, 4) = random_matrix(4, 12);
  overflow(2, 0) = overflow(3, 0) = overflow(3, 1) = 0.0;
  for (Eigen::Index j = 4; j < 7; ++j) {
    for (Eigen::Index i = 0; i < 4; ++i) {
      overflow(i, j) =
          Complex((i + j) % 2 == 0 ? 1.7e308 : -1.7e308, i % 3 == 0 ? 1.7e308 : -1.7e308);
    }
    overflow(j, j) = static_cast<double>(j);
  }
  // A zero subdiagonal entry splits the iteration: the lower block's sweeps start below row 0.
  Matrix split = lossy_hessenberg(30, 13);
  split(15, 14) = 0.0;
  Matrix diagonal_zero_parts = Matrix::Zero(4, 4);
  diagonal_zero_parts.diagonal() << Complex(-0.0, 1), Complex(2, -0.0), Complex(0, 0), 1.0;
  const struct {
    const char* name;
    Matrix h;
  } cases[] = {
      {"random 40", random_matrix(40, 3)},
      {"random 40 (2)", random_matrix(40, 4)},
      {"random 17", random_matrix(17, 5)},
      {"lossy Hessenberg 40", lossy_hessenberg(40, 6)},
      {"split Hessenberg 30", split},
      {"n = 1", random_matrix(1, 7)},
      {"n = 2", random_matrix(2, 8)},
      {"n = 3", random_matrix(3, 9)},
      {"cyclic permutation", cyclic},
      {"repeated eigenvalues", repeated_eigenvalues(10)},
      {"zero", Matrix::Zero(5, 5)},
      {"diagonal with signed zeros", diagonal_zero_parts},
      // Products overflow: the kernels' NaN checks must hand these to the library's arithmetic.
      {"huge entries", random_matrix(8, 11) * 1e307},
      {"overflow above the leading block", overflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fast = eigen::schur::qr_iterate(c.h);
    auto plain = reference::qr_iterate(c.h);
    ASSERT_EQ(fast.ok(), plain.has_value());
    if (!plain) continue;
    expect_same_bits(fast->t, plain->t, "T");
    expect_same_bits(fast->q, plain->q, "Q");
    const Eigen::Index n = c.h.rows();
    eigen::schur::reorder_by_modulus(fast->t, fast->q, 0, static_cast<std::size_t>(n));
    reference::reorder_by_modulus(plain->t, plain->q, 0, n);
    expect_same_bits(fast->t, plain->t, "reordered T");
    expect_same_bits(fast->q, plain->q, "reordered Q");
  }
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

// The library LU: shared COLAMD analysis, factorisation, solves with A and Aᵀ, and its failures.
#include "sparse/library_lu.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <utility>

#include "core/parallel.h"
#include "sparse/support.h"
#include "support/errors.h"

namespace sparse {
namespace {

using test_support::expect_invalid;
using test_support::invalid_reason;
using testing::dense_solve;
using testing::max_relative_difference;
using testing::random_matrix;
using testing::random_vector;
using testing::relative_residual;

TEST(LibraryLuTest, SolvesAgreeWithDenseLapack) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const CscMatrix a = random_matrix(40, 3, 2.0, seed);
    const auto symbolic = colamd_order(a.view()).value();
    const LuFactors lu = lu_factorize(symbolic, a.view()).value();
    EXPECT_GT(lu.factor_entries(), a.row_idx.size() / 2);
    const auto b = random_vector(40, seed + 100);
    for (bool transposed : {false, true}) {
      const auto x = lu.solve(b, transposed ? LuTranspose::kYes : LuTranspose::kNo).value();
      // Backward error of a stable LU: a few ulps times a small growth factor.
      EXPECT_LT(relative_residual(a.view(), x, b, transposed), 1e-14);
      EXPECT_LT(max_relative_difference(x, dense_solve(a.view(), b, transposed)), 1e-11);
    }
  }
}

TEST(LibraryLuTest, TransposedSolveIsNotTheConjugateOne) {
  const std::vector<Triplet> triplets = {
      {0, 0, {2, 1}}, {1, 0, {0, 3}}, {0, 1, {1, -1}}, {1, 1, {4, 2}}};
  const CscMatrix a = from_triplets(2, 2, triplets).value();
  const LuFactors lu = lu_factorize(colamd_order(a.view()).value(), a.view()).value();
  const std::vector<Complex> b = {{1, 0}, {0, 1}};
  const auto x = lu.solve_transposed(b).value();
  // Aᵀ x = b by hand: [[2+i, 3i], [1-i, 4+2i]] x = b.
  const Complex r0 = Complex(2, 1) * x[0] + Complex(0, 3) * x[1] - b[0];
  const Complex r1 = Complex(1, -1) * x[0] + Complex(4, 2) * x[1] - b[1];
  EXPECT_LT(std::abs(r0) + std::abs(r1), 1e-15);
}

TEST(LibraryLuTest, OneAnalysisServesManyFactorisationsOnSeveralThreads) {
  const CscMatrix a = random_matrix(300, 4, 3.0, 7);
  const auto symbolic = colamd_order(a.view()).value();
  std::vector<double> residuals(4, 1.0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < residuals.size(); ++t) {
    threads.emplace_back([&, t] {
      CscMatrix scaled = a;
      for (auto& v : scaled.values) v *= Complex(1.0 + double(t), 0.5);
      const LuFactors lu = lu_factorize(symbolic, scaled.view()).value();
      const auto b = random_vector(300, 11);
      residuals[t] = relative_residual(scaled.view(), lu.solve(b).value(), b);
    });
  }
  for (auto& th : threads) th.join();
  for (double r : residuals) EXPECT_LT(r, 1e-14);
}

// Complex factors lend their solve's work column from one solve to the next: solves after the
// first, and solves on several threads at once on one factorisation, give the first one's values
// bit for bit (a work column left dirty, or shared, would show).
TEST(LibraryLuTest, RepeatedAndConcurrentSolvesAgree) {
  const CscMatrix a = random_matrix(400, 6, 3.0, 9);
  const LuFactors lu = lu_factorize(colamd_order(a.view()).value(), a.view()).value();
  const auto b = random_vector(400, 21);
  const std::vector<Complex> first = lu.solve(b).value();
  EXPECT_LT(relative_residual(a.view(), first, b), 1e-13);
  std::vector<int> same(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int repeat = 0; repeat < 20; ++repeat) same[t] += lu.solve(b).value() == first;
    });
  }
  for (auto& th : threads) th.join();
  for (int s : same) EXPECT_EQ(s, 20);
}

TEST(LibraryLuTest, BlockOfRightHandSides) {
  const CscMatrix a = random_matrix(30, 3, 2.0, 5);
  const LuFactors lu = lu_factorize(colamd_order(a.view()).value(), a.view()).value();
  auto block = random_vector(90, 3);
  const std::vector<Complex> original = block;
  ASSERT_TRUE(lu.solve_in_place(block, LuTranspose::kNo).ok());
  for (std::size_t c = 0; c < 3; ++c) {
    const std::span<const Complex> x(block.data() + 30 * c, 30), b(original.data() + 30 * c, 30);
    EXPECT_LT(relative_residual(a.view(), x, b), 1e-14);
  }
  std::vector<Complex> ragged(31);
  EXPECT_EQ(invalid_reason(lu.solve_in_place(ragged, LuTranspose::kNo)),
            "a right-hand side block of 31 values for a matrix of 30 unknowns");
  EXPECT_EQ(invalid_reason(lu.solve(std::vector<Complex>(29))),
            "a right-hand side of 29 for a matrix of 30 unknowns");
}

TEST(LibraryLuTest, FailuresCarryTheLibrarysDescription) {
  // An empty column: the pattern has no perfect matching, so some pivot is exactly zero.
  const std::vector<Triplet> empty_column = {{0, 0, 1.0}, {1, 0, 2.0}, {1, 2, 1.0}, {2, 2, 1.0}};
  const CscMatrix singular = from_triplets(3, 3, empty_column).value();
  const auto symbolic = colamd_order(singular.view()).value();
  const auto lu = lu_factorize(symbolic, singular.view());
  ASSERT_FALSE(lu.ok());
  expect_invalid(lu, "sparse LU",
                 "the matrix is structurally singular: column 1 can't be matched to a row");

  // Structurally regular but numerically singular: zero pivots.
  const std::vector<Triplet> zeros = {{0, 0, 0.0}, {1, 1, 0.0}};
  const std::vector<Triplet> ones = {{0, 0, 1.0}, {1, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}};
  for (const auto& triplets : {zeros, ones}) {
    const CscMatrix m = from_triplets(2, 2, triplets).value();
    const auto failed = lu_factorize(colamd_order(m.view()).value(), m.view());
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(invalid_reason(failed).starts_with("the matrix is singular: pivot "));
  }

  const CscMatrix rectangular = from_triplets(2, 3, std::span(empty_column).subspan(0, 2)).value();
  EXPECT_EQ(invalid_reason(colamd_order(rectangular.view())), "the matrix is 2 × 3, not square");

  const CscMatrix other = random_matrix(3, 1, 1.0, 9);
  EXPECT_EQ(invalid_reason(lu_factorize(symbolic, other.view())),
            "the matrix's pattern is not the analysed one");
}

TEST(LibraryLuTest, RealFactorsSolveComplexRightHandSides) {
  // A weak diagonal, so rows get pivoted; the denser pattern fills into wide supernodes.
  for (const std::size_t per_column : {3u, 12u}) {
    CscMatrix a = random_matrix(60, per_column, 0.1, 12);
    for (auto& v : a.values) v = v.real();
    const auto symbolic = colamd_order(a.view()).value();
    const LuFactors real = lu_factorize_real(symbolic, a.view()).value();
    const LuFactors complex = lu_factorize(symbolic, a.view()).value();
    EXPECT_TRUE(real.is_real());
    EXPECT_FALSE(complex.is_real());
    EXPECT_EQ(real.factor_entries(), complex.factor_entries());
    for (const LuTranspose transpose : {LuTranspose::kNo, LuTranspose::kYes}) {
      const auto original = random_vector(180, 21);
      auto block = original;
      auto reference = original;
      ASSERT_TRUE(real.solve_in_place(block, transpose).ok());
      ASSERT_TRUE(complex.solve_in_place(reference, transpose).ok());
      const bool transposed = transpose == LuTranspose::kYes;
      for (std::size_t c = 0; c < 3; ++c) {
        const std::span<const Complex> x(block.data() + 60 * c, 60);
        const std::span<const Complex> b(original.data() + 60 * c, 60);
        EXPECT_LT(relative_residual(a.view(), x, b, transposed), 1e-14) << per_column;
      }
      EXPECT_LT(max_relative_difference(block, reference), 1e-12) << per_column;
    }
  }
  const CscMatrix a = [] {
    CscMatrix m = random_matrix(60, 3, 0.1, 12);
    for (auto& v : m.values) v = v.real();
    return m;
  }();
  const auto symbolic = colamd_order(a.view()).value();
  const LuFactors real = lu_factorize_real(symbolic, a.view()).value();
  EXPECT_EQ(invalid_reason(real.solve(std::vector<Complex>(59))),
            "a right-hand side of 59 for a matrix of 60 unknowns");

  const CscMatrix lossy = random_matrix(60, 3, 0.1, 12);
  EXPECT_FALSE(has_real_values(lossy.view()));
  EXPECT_TRUE(has_real_values(a.view()));
  EXPECT_EQ(invalid_reason(lu_factorize_real(symbolic, lossy.view())),
            "a real factorisation was given a value with an imaginary part");
  const std::vector<Triplet> ones = {{0, 0, 1.0}, {1, 0, 1.0}, {0, 1, 1.0}, {1, 1, 1.0}};
  const CscMatrix singular = from_triplets(2, 2, ones).value();
  const auto failed = lu_factorize_real(colamd_order(singular.view()).value(), singular.view());
  EXPECT_TRUE(invalid_reason(failed).starts_with("the matrix is singular: pivot "));
}

TEST(LibraryLuTest, RealFactorsSolveGridsAlikeOnAnyNumberOfThreads) {
  // Grids large enough for independent subtrees, a top of many supernodes and wide ones; an
  // indefinite, nonsymmetric operator, so rows are pivoted.
  for (const auto& [nx, ny] : {std::pair<std::size_t, std::size_t>{90, 90}, {240, 14}}) {
    CscMatrix a = testing::grid_operator(nx, ny, 0.5).matrix;
    for (std::size_t j = 0; j < a.ncols; ++j) {
      for (std::size_t e = a.col_ptr[j]; e < a.col_ptr[j + 1]; ++e) {
        a.values[e] = a.row_idx[e] > j ? 1.3 * a.values[e].real() : a.values[e].real();
      }
    }
    const std::size_t n = a.ncols;
    const auto symbolic = colamd_order(a.view()).value();
    const LuFactors real = lu_factorize_real(symbolic, a.view()).value();
    const LuFactors complex = lu_factorize(symbolic, a.view()).value();
    const auto original = random_vector(2 * n, 5);
    std::vector<Complex> one = original, reference = original;
    parallel::with_threads(1,
                           [&] { ASSERT_TRUE(real.solve_in_place(one, LuTranspose::kNo).ok()); });
    // Several solves on four threads: the order in which the parts of the solve run changes from
    // one solve to the next, and a missing dependency shows in some of them.
    for (int repeat = 0; repeat < 8; ++repeat) {
      std::vector<Complex> several = original;
      parallel::with_threads(
          4, [&] { ASSERT_TRUE(real.solve_in_place(several, LuTranspose::kNo).ok()); });
      EXPECT_TRUE(one == several) << nx << " solve " << repeat;
    }
    ASSERT_TRUE(complex.solve_in_place(reference, LuTranspose::kNo).ok());
    for (std::size_t c = 0; c < 2; ++c) {
      const std::span<const Complex> x(one.data() + n * c, n);
      const std::span<const Complex> b(original.data() + n * c, n);
      EXPECT_LT(relative_residual(a.view(), x, b), 1e-13) << nx;
    }
    EXPECT_LT(max_relative_difference(one, reference), 1e-10) << nx;
  }
}

// ‖A‖∞ ‖A⁻¹‖∞ by a dense inverse.
double condition_number(const CscView& a) {
  const auto n = static_cast<lapack_int>(a.ncols);
  std::vector<Complex> d = testing::dense(a);
  auto norm_inf = [&](const std::vector<Complex>& m) {
    double most = 0.0;
    for (std::size_t i = 0; i < a.nrows; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < a.ncols; ++j) sum += std::abs(m[j * a.nrows + i]);
      most = std::max(most, sum);
    }
    return most;
  };
  const double norm_a = norm_inf(d);
  std::vector<lapack_int> pivots(a.ncols);
  EXPECT_EQ(LAPACKE_zgetrf(LAPACK_COL_MAJOR, n, n, d.data(), n, pivots.data()), 0);
  EXPECT_EQ(LAPACKE_zgetri(LAPACK_COL_MAJOR, n, d.data(), n, pivots.data()), 0);
  return norm_a * norm_inf(d);
}

// A column solved alone (the supernodal plan's one-column kernels) against the same column
// solved in a block (the library's own solve): both are backward stable, so each has a backward
// error of a few dozen ulps, and they differ by at most the condition number times the two.
TEST(LibraryLuTest, OneColumnSolvesAgreeWithTheLibrarysBlockSolve) {
  constexpr double kBackward = 32 * std::numeric_limits<double>::epsilon();
  struct Case {
    const char* name;
    CscMatrix a;
  };
  const Case cases[] = {
      {"strong diagonal", random_matrix(400, 6, 3.0, 9)},
      // A weak diagonal, so rows get pivoted; the denser pattern fills into wide supernodes.
      {"pivoted, wide supernodes", random_matrix(300, 12, 0.1, 12)},
      {"grid", testing::grid_operator(24, 20, 0.5).matrix},
  };
  for (const Case& c : cases) {
    const std::size_t n = c.a.ncols;
    const LuFactors lu = lu_factorize(colamd_order(c.a.view()).value(), c.a.view()).value();
    const auto b = random_vector(n, 31);
    const std::vector<Complex> alone = lu.solve(b).value();
    std::vector<Complex> block(b.begin(), b.end());
    block.insert(block.end(), b.begin(), b.end());
    ASSERT_TRUE(lu.solve_in_place(block, LuTranspose::kNo).ok());
    const std::span<const Complex> library(block.data(), n);
    EXPECT_LT(relative_residual(c.a.view(), alone, b), kBackward) << c.name;
    EXPECT_LT(relative_residual(c.a.view(), library, b), kBackward) << c.name;
    EXPECT_LT(max_relative_difference(alone, library), 2 * condition_number(c.a.view()) * kBackward)
        << c.name;
  }
}

// The complex one-column solve runs its supernodes as tasks of a dependency graph; any thread
// count gives the one-thread values bit for bit.
TEST(LibraryLuTest, ComplexOneColumnSolvesAlikeOnAnyNumberOfThreads) {
  for (const auto& [nx, ny] : {std::pair<std::size_t, std::size_t>{90, 90}, {240, 14}}) {
    const CscMatrix a = testing::grid_operator(nx, ny, 0.5).matrix;
    const LuFactors lu = lu_factorize(colamd_order(a.view()).value(), a.view()).value();
    const auto b = random_vector(a.ncols, 5);
    std::vector<Complex> one;
    parallel::with_threads(1, [&] { one = lu.solve(b).value(); });
    EXPECT_LT(relative_residual(a.view(), one, b), 1e-14) << nx;
    for (int repeat = 0; repeat < 8; ++repeat) {
      std::vector<Complex> several;
      parallel::with_threads(4, [&] { several = lu.solve(b).value(); });
      EXPECT_TRUE(one == several) << nx << " solve " << repeat;
    }
  }
}

TEST(LibraryLuTest, RegularPatternWhoseMatchingNeedsAugmentingPaths) {
  // Column 2 only reaches row 2, which the cheap pass gives to column 1; column 1 moves to row 0,
  // whose column 0 moves to row 1.
  const std::vector<Triplet> triplets = {
      {0, 0, 1.0}, {1, 0, 2.0}, {0, 1, 3.0}, {2, 1, 4.0}, {2, 2, 5.0}};
  const CscMatrix a = from_triplets(3, 3, triplets).value();
  const LuFactors lu = lu_factorize(colamd_order(a.view()).value(), a.view()).value();
  const std::vector<Complex> b = {1.0, 2.0, 3.0};
  EXPECT_LT(relative_residual(a.view(), lu.solve(b).value(), b), 1e-15);
}

TEST(LibraryLuTest, AnalysisReadsThePatternAlone) {
  const CscMatrix a = random_matrix(20, 2, 2.0, 4);
  const CscView pattern{a.nrows, a.ncols, a.col_ptr, a.row_idx, {}};
  const auto symbolic = colamd_order(pattern).value();
  const LuFactors lu = lu_factorize(symbolic, a.view()).value();
  const auto b = random_vector(20, 6);
  EXPECT_LT(relative_residual(a.view(), lu.solve(b).value(), b), 1e-14);
  auto order = symbolic->column_order();
  std::sort(order.begin(), order.end());
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], k);
}

TEST(LibraryLuTest, EmptyMatrix) {
  const CscMatrix empty;
  const LuFactors lu = lu_factorize(colamd_order(empty.view()).value(), empty.view()).value();
  EXPECT_TRUE(lu.solve(std::vector<Complex>{}).value().empty());
}

}  // namespace
}  // namespace sparse

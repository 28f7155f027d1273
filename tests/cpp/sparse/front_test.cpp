// Dense fronts: pivot replacement, pivot choice, panels of the complex-symmetric kind, a front set
// twice, and the small-front kernels against the dense library.
#include "sparse/multifrontal/front.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sparse/internal/blas.h"
#include "sparse/multifrontal/factorize.h"
#include "sparse/multifrontal/internal/small_front.h"
#include "sparse/multifrontal/solve.h"
#include "sparse/support.h"
#include "support/errors.h"

namespace sparse::multifrontal {
namespace {

using test_support::expect_invalid;

// A context for one root supernode holding the whole k × k block (column-major), with the given
// pivot threshold; the complex-symmetric kind keeps the lower triangle.
FactorContext single_front(std::size_t k, const std::vector<Complex>& block, bool symmetric,
                           double threshold) {
  Analysis a;
  a.n = k;
  a.symmetric = symmetric;
  a.supernodes.push_back(Supernode{.rows = {}, .children = {}, .begin = 0, .end = k, .work = 0});
  a.roots = {0};
  FactorContext context;
  context.analysis = std::make_shared<const Analysis>(std::move(a));
  context.lower_entries.offsets.assign(k + 1, 0);
  context.upper_entries.offsets.assign(k + 1, 0);
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t i = 0; i < k; ++i) {
      if (i >= j) {
        context.lower_entries.entries.emplace_back(i, block[j * k + i]);
      } else if (!symmetric) {
        context.upper_entries.entries.emplace_back(j, block[j * k + i]);
      }
    }
    context.lower_entries.offsets[j + 1] = context.lower_entries.entries.size();
  }
  // Upper entries are listed by row: rebuild them in row order.
  if (!symmetric) {
    context.upper_entries.entries.clear();
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = i + 1; j < k; ++j)
        context.upper_entries.entries.emplace_back(j, block[j * k + i]);
      context.upper_entries.offsets[i + 1] = context.upper_entries.entries.size();
    }
  }
  context.front_cells = std::make_unique<FrontCell[]>(1);
  context.storage = std::make_shared<FactorStorage>(*context.analysis);
  context.pivot_threshold = threshold;
  return context;
}

TEST(FrontTest, GeneralPivotsBelowTheThresholdAreReplacedAndTiesGoUp) {
  const double t = 0.5;
  // Library LU gives a zero second pivot: the own procedure takes over, keeps row 0 on the tie of
  // column 0 and replaces the zero pivot by the threshold.
  const auto context = single_front(2, {1.0, 1.0, 1.0, 1.0}, false, t);
  ASSERT_TRUE(assemble_front(context, 0, {}, false).ok());
  const FrontCell& cell = context.front_cells[0];
  EXPECT_EQ(cell.perturbed, 1u);
  EXPECT_EQ(cell.front.pivot_perm, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(cell.front.pivot_columns[3], Complex(t, 0));
  EXPECT_TRUE(cell.front.pivot_rows.empty());

  // A column whose entries are all below the threshold keeps its pivot's argument.
  const auto small = single_front(2, {Complex(0, 0.1), 0.05, 0.0, 1.0}, false, t);
  ASSERT_TRUE(assemble_front(small, 0, {}, false).ok());
  EXPECT_EQ(small.front_cells[0].front.pivot_columns[0], Complex(0, t));

  // Pivots at least the threshold keep the library's row exchanges and count nothing.
  const auto fine = single_front(2, {1.0, 3.0, 2.0, 1.0}, false, 1e-3);
  ASSERT_TRUE(assemble_front(fine, 0, {}, false).ok());
  EXPECT_EQ(fine.front_cells[0].perturbed, 0u);
  EXPECT_EQ(fine.front_cells[0].front.pivot_perm, (std::vector<std::size_t>{1, 0}));
}

TEST(FrontTest, SymmetricPivotsBelowTheThresholdAreReplaced) {
  // A zero pivot becomes the threshold, −1e-20 becomes minus the threshold, 1 stays.
  const double t = 1e-8;
  const auto context = single_front(3, {0.0, 0.0, 0.0, 0.0, -1e-20, 0.0, 0.0, 0.0, 1.0}, true, t);
  ASSERT_TRUE(assemble_front(context, 0, {}, false).ok());
  const FrontCell& cell = context.front_cells[0];
  EXPECT_EQ(cell.perturbed, 2u);
  EXPECT_EQ(cell.front.pivot_columns[0], Complex(t, 0));
  EXPECT_EQ(cell.front.pivot_columns[4], Complex(-t, 0));
  EXPECT_EQ(cell.front.pivot_columns[8], Complex(1, 0));
  EXPECT_TRUE(cell.front.pivot_perm.empty());
}

TEST(FrontTest, SymmetricPanelsOfEveryWidthSolve) {
  // 1, 64, 65 and 130 pivot columns: panels 1; 64; 64 + 1; 64 + 64 + 2.
  for (std::size_t n : {1u, 64u, 65u, 130u}) {
    std::vector<Triplet> triplets;
    const auto values = testing::random_vector(n * n, std::uint32_t(n));
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = j; i < n; ++i) {
        const Complex v = i == j ? values[j * n + i] + Complex(double(n), 0) : values[j * n + i];
        triplets.push_back({i, j, v});
        if (i != j) triplets.push_back({j, i, v});
      }
    }
    const CscMatrix a = from_triplets(n, n, triplets).value();
    const auto analysis = analyse_symmetric(a.view()).value();
    ASSERT_TRUE(analysis.has_value());
    ASSERT_EQ(analysis->supernodes.size(), 1u);
    const auto factors =
        factorize_numeric(std::make_shared<const Analysis>(*analysis), a.view()).value();
    const auto b = testing::random_vector(n, 5);
    EXPECT_LT(testing::relative_residual(a.view(), solve(factors, b), b), 1e-14) << n;
  }
}

TEST(FrontTest, AFrontSetTwiceIsRefused) {
  const auto context = single_front(1, {2.0}, false, 0.0);
  ASSERT_TRUE(assemble_front(context, 0, {}, false).ok());
  const auto again = assemble_front(context, 0, {}, false);
  ASSERT_FALSE(again.ok());
  expect_invalid(again, "the multifrontal LU", "a front: 0 factorized twice");
  EXPECT_EQ(context.front_cells[0].front.pivot_columns[0], Complex(2.0, 0));
}

// Largest |a − b| over the rows × cols blocks, relative to the largest |b|.
double block_difference(const std::vector<Complex>& a, const std::vector<Complex>& b,
                        std::size_t rows, std::size_t cols, std::size_t ld) {
  double diff = 0, scale = 0;
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i) {
      diff = std::max(diff, std::abs(a[j * ld + i] - b[j * ld + i]));
      scale = std::max(scale, std::abs(b[j * ld + i]));
    }
  }
  return diff / std::max(scale, 1e-300);
}

TEST(FrontTest, SmallKernelsAgreeWithTheDenseLibrary) {
  if (!detail::small_kernels_available()) GTEST_SKIP() << "no AVX2 and FMA";
  // Rows m and pivots k cover every tail of the kernels' row blocks (4, 2, 1 rows) and of their
  // column pairs; leading dimensions exceed the blocks, and the padding must stay untouched.
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {2, 2},   {3, 5},   {4, 4},
                                                        {5, 1}, {6, 7},   {7, 3},   {9, 16},
                                                        {0, 3}, {13, 17}, {38, 29}, {65, 64}};
  for (const auto& [m, k] : shapes) {
    SCOPED_TRACE(::testing::Message() << m << " x " << k);
    const std::uint32_t seed = std::uint32_t(100 * m + k);
    // LU of a k × k block: the same row exchanges, the same factors up to round-off.
    const std::size_t lda = k + 3;
    std::vector<Complex> a = testing::random_vector(lda * k, seed), a_library = a;
    std::vector<int> swaps(k), swaps_library(k);
    detail::small_lu(k, a.data(), lda, swaps.data());
    detail::lu_in_place(k, k, a_library.data(), lda, swaps_library.data());
    EXPECT_EQ(swaps, swaps_library);
    EXPECT_LT(block_difference(a, a_library, lda, k, lda), 1e-12);

    // Both triangular solves from the right with those factors, on an m × k block.
    const std::size_t ldb = m + 2;
    const std::vector<Complex> b = testing::random_vector(ldb * k, seed + 1);
    std::vector<Complex> x = b, x_library = b;
    detail::small_solve_unit_lower_transpose_right(m, k, a.data(), lda, x.data(), ldb);
    detail::solve_unit_lower_transpose_right(m, k, a.data(), lda, x_library.data(), ldb);
    EXPECT_LT(block_difference(x, x_library, ldb, k, ldb), 1e-12);
    x = b;
    x_library = b;
    detail::small_solve_upper_right(m, k, a.data(), lda, x.data(), ldb);
    detail::solve_upper_right(m, k, a.data(), lda, x_library.data(), ldb);
    EXPECT_LT(block_difference(x, x_library, ldb, k, ldb), 1e-10);

    // C (m × n) −= A (m × k) Bᵀ with B n × k.
    const std::size_t n = m + 1, ldc = m + 1, ldt = n + 2;
    const std::vector<Complex> t = testing::random_vector(ldt * k, seed + 2);
    std::vector<Complex> c = testing::random_vector(ldc * n, seed + 3), c_library = c;
    detail::small_gemm_minus_transposed(m, n, k, b.data(), ldb, t.data(), ldt, c.data(), ldc);
    detail::gemm_minus(m, n, k, b.data(), ldb, t.data(), ldt, true, c_library.data(), ldc);
    EXPECT_LT(block_difference(c, c_library, ldc, n, ldc), 1e-13);
  }
}

}  // namespace
}  // namespace sparse::multifrontal

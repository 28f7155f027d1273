// Dense fronts: pivot replacement, pivot choice, panels of the complex-symmetric kind, and a front
// set twice.
#include "sparse/multifrontal/front.h"

#include <gtest/gtest.h>

#include "sparse/multifrontal/factorize.h"
#include "sparse/multifrontal/solve.h"
#include "sparse/support.h"

namespace sparse::multifrontal {
namespace {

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
  const auto* e = again.error().get_if<error::InvalidValue>();
  EXPECT_EQ(e->what, "the multifrontal LU");
  EXPECT_EQ(e->reason, "a front: 0 factorized twice");
  EXPECT_EQ(context.front_cells[0].front.pivot_columns[0], Complex(2.0, 0));
}

}  // namespace
}  // namespace sparse::multifrontal

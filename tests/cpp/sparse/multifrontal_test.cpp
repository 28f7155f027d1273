// The multifrontal LU: analysis records, factorisation, solves, static pivoting and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <optional>

#include "core/parallel.h"
#include "sparse/multifrontal/analysis.h"
#include "sparse/multifrontal/factorize.h"
#include "sparse/multifrontal/solve.h"
#include "sparse/support.h"
#include "support/errors.h"

namespace sparse::multifrontal {
namespace {

using test_support::expect_invalid;
using test_support::invalid_reason;
using testing::relative_residual;

// Triplets are {row, column, value}. A position left out is not stored at all, which differs from
// storing a zero; the tests on missing mirrors and empty rows depend on that.
CscMatrix matrix_of(std::size_t n, const std::vector<Triplet>& triplets) {
  return from_triplets(n, n, triplets).value();
}

// The factorisation takes its analysis by shared pointer, so one analysis can serve several
// factorisations. A temporary is moved in; a named analysis is copied and stays usable by the
// test.
std::shared_ptr<const Analysis> shared(Analysis a) {
  return std::make_shared<const Analysis>(std::move(a));
}

// Every supernode's rows lie in its parent's front, and the tree is numbered children first.
void expect_consistent_tree(const Analysis& a) {
  // Running end of the columns covered so far. Each supernode must begin exactly where the one
  // before it ended, so a gap or an overlap between column ranges fails at the supernode where it
  // occurs.
  std::size_t columns = 0;
  for (std::size_t s = 0; s < a.supernodes.size(); ++s) {
    const Supernode& node = a.supernodes[s];
    EXPECT_EQ(node.begin, columns);
    columns = node.end;
    // A child's index below its parent's means that one ascending pass over the supernodes meets
    // the children first.
    for (std::size_t c : node.children) EXPECT_LT(c, s);
    // A supernode with no rows below its own columns is a root, so there is no parent to look up.
    if (node.rows.empty()) continue;
    // The parent is the supernode whose column range holds the first row below this one. With rows
    // {5, 9}, it is the one where begin <= 5 < end.
    const std::size_t parent =
        std::size_t(std::find_if(a.supernodes.begin(), a.supernodes.end(),
                                 [&](const Supernode& p) {
                                   return p.begin <= node.rows[0] && node.rows[0] < p.end;
                                 }) -
                    a.supernodes.begin());
    // A search that finds nothing yields the size of the list, so this has to stop the helper
    // before the index is used.
    ASSERT_LT(parent, a.supernodes.size());
    const Supernode& p = a.supernodes[parent];
    // A row passes if it is one of the parent's own columns or one of the rows below them. The
    // binary search needs the parent's rows in ascending order.
    for (std::size_t r : node.rows) {
      EXPECT_TRUE((r >= p.begin && r < p.end) ||
                  std::binary_search(p.rows.begin(), p.rows.end(), r));
    }
  }
  // Together with the contiguity check in the loop, this shows that the supernodes cover columns 0
  // to n - 1 exactly once.
  EXPECT_EQ(columns, a.n);
}

// Pins the records of matrices small enough to check by hand, so a change in the analysis shows as
// a changed field and not only as a worse residual.
TEST(MultifrontalAnalysisTest, PinnedRecords) {
  for (bool symmetric : {false, true}) {
    const CscMatrix one = matrix_of(1, {{0, 0, Complex(3, 1)}});
    const auto general = analyse(one.view());
    const auto complex_symmetric = analyse_symmetric(one.view());
    ASSERT_TRUE(general.ok() && complex_symmetric.ok()) << general.error().display();
    // The symmetric analysis is wrapped twice, in a result and in an optional, because a matrix
    // can be valid and still not qualify. The general one has only the result to unwrap.
    const Analysis a = symmetric ? complex_symmetric->value() : *general;
    EXPECT_EQ(a.row_perm, std::vector<std::size_t>{0});
    EXPECT_EQ(a.order, std::vector<std::size_t>{0});
    ASSERT_EQ(a.supernodes.size(), 1u);
    EXPECT_EQ(a.supernodes[0].begin, 0u);
    EXPECT_EQ(a.supernodes[0].end, 1u);
    // A single unknown has nothing below its pivot, so its supernode is also the only root and the
    // factors hold one entry.
    EXPECT_TRUE(a.supernodes[0].rows.empty());
    EXPECT_EQ(a.supernodes[0].work, 8.0);
    EXPECT_EQ(a.roots, std::vector<std::size_t>{0});
    EXPECT_EQ(a.factor_entries, 1u);
    EXPECT_EQ(a.symmetric, symmetric);
  }
  // Both scales of 0.5 bring the diagonal to 0.5 · 4 · 0.5 = 1, and the off-diagonal entry, of
  // modulus √5, to about 0.56. Equal row and column scales keep the scaled matrix symmetric.
  const CscMatrix sym = matrix_of(2, {{0, 0, 4.0}, {1, 1, 4.0}, {0, 1, {1, 2}}, {1, 0, {1, 2}}});
  const auto a = analyse_symmetric(sym.view()).value();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->row_scale, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(a->col_scale, (std::vector<double>{0.5, 0.5}));

  // The only nonzeros lie off the diagonal, so the matching must exchange the two rows to put them
  // on it.
  const CscMatrix swap = matrix_of(2, {{0, 1, 1.0}, {1, 0, 1.0}});
  EXPECT_EQ(analyse(swap.view())->row_perm, (std::vector<std::size_t>{1, 0}));
}

// A matrix that does not qualify gives a successful result holding no analysis, not an error. The
// two checks in the loop keep these outcomes apart.
TEST(MultifrontalAnalysisTest, NotComplexSymmetricGivesNoAnalysis) {
  // The first two cases fail on the values or the pattern. The last one is symmetric, but its zero
  // diagonal forces a row exchange, and permuting rows alone would destroy the symmetry.
  const std::vector<std::vector<Triplet>> cases = {
      {{0, 0, 4.0}, {1, 1, 4.0}, {0, 1, {1, 2}}, {1, 0, {1, -2}}},  // conjugate mirror
      {{0, 0, 4.0}, {1, 1, 4.0}, {0, 1, {1, 2}}},                   // mirror not stored
      {{0, 1, 1.0}, {1, 0, 1.0}},                                   // matching exchanges rows
  };
  for (const auto& triplets : cases) {
    const auto a = analyse_symmetric(matrix_of(2, triplets).view());
    ASSERT_TRUE(a.ok());
    EXPECT_FALSE(a->has_value());
  }
}

TEST(MultifrontalAnalysisTest, Failures) {
  // Both entry points must reject the shape with the same words. The first check also pins the
  // name of the stage that reports it, and the second compares the reason alone.
  const CscMatrix rectangular = from_triplets(2, 3, std::vector<Triplet>{{0, 0, 1.0}}).value();
  const auto wide = analyse(rectangular.view());
  expect_invalid(wide, "the multifrontal LU", "the matrix: 2 × 3, not square");
  EXPECT_EQ(invalid_reason(analyse_symmetric(rectangular.view())), "the matrix: 2 × 3, not square");

  // Both entries lie in row 1, so row 0 can't be matched to any column. The error comes from the
  // matching stage, hence the different name.
  const CscMatrix no_row_0 = matrix_of(2, {{1, 0, 1.0}, {1, 1, 1.0}});
  const auto failed = analyse(no_row_0.view());
  expect_invalid(failed, "the matching", "row 0 has no nonzero");

  // The diagonal matrix is valid by itself, which leaves the number of points as the only reason
  // to fail: one point is needed per unknown.
  const std::vector<Point3> two_points(2);
  const CscMatrix three = matrix_of(3, {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}});
  EXPECT_EQ(invalid_reason(analyse(three.view(), two_points)),
            "the coordinates: 2 points for 3 unknowns");
}

TEST(MultifrontalAnalysisTest, CoordinatesGiveTheNestedDissectionOrderAndTreesAreConsistent) {
  // The grid has 50 · 40 = 2000 unknowns, numbered x + 50 y, so an unknown modulo 50 is its x
  // coordinate.
  const auto system = testing::grid_operator(50, 40, 0.3);
  const Analysis with = analyse(system.matrix.view(), system.points).value();
  const Analysis without = analyse(system.matrix.view()).value();
  expect_consistent_tree(with);
  expect_consistent_tree(without);
  // The grid operator's matching is the identity, so B is A and the graph is the grid's; the
  // order is the dissection order up to the post-ordering of its tree, which keeps the last
  // separator (the column x = 24) at the end.
  EXPECT_EQ(with.row_perm[7], 7u);
  // The separator x = 24 has one unknown for each of the 40 values of y, so it fills the last 40
  // places. For example, unknown 1974 = 24 + 50 · 39 belongs to it.
  for (std::size_t k = with.n - 40; k < with.n; ++k) EXPECT_EQ(with.order[k] % 50, 24u);
  // A loose bound on fill: the order from coordinates may cost more than the one found from the
  // graph alone, but less than four times as much.
  EXPECT_LT(with.factor_entries, 4 * without.factor_entries);
}

// Relative residuals of the solves with A and with Aᵀ, and the number of pivots the factorisation
// replaced. With replaced pivots the factors belong to a slightly different matrix, so a caller
// may have to excuse the residuals.
struct Solved {
  double residual, transposed_residual;
  std::size_t perturbed;
};

// Factorises once and uses the same factors for both solves, so the transposed residual also shows
// that the plain solve left the factors usable.
Solved factor_and_solve(const CscMatrix& m, const Analysis& a, std::uint32_t seed) {
  const auto factors = factorize_numeric(shared(a), m.view()).value();
  const auto b = testing::random_vector(m.ncols, seed);
  const auto x = solve(factors, b);
  const auto xt = solve_transposed(factors, b);
  return {relative_residual(m.view(), x, b), relative_residual(m.view(), xt, b, true),
          factors.perturbed_pivots};
}

TEST(MultifrontalSolveTest, ResidualsOfGeneralSymmetricAndGridMatrices) {
  // A backward-stable factorisation leaves residuals of a few hundred ulps at these sizes.
  constexpr double kTolerance = 1e-13;
  // The seed sets the size too: general matrices of 200 to 800 unknowns and symmetric ones of 150
  // to 600.
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    const CscMatrix general = testing::random_matrix(200 * seed, 4, 1.0, seed);
    const auto s = factor_and_solve(general, analyse(general.view()).value(), seed);
    EXPECT_LT(s.residual, kTolerance);
    EXPECT_LT(s.transposed_residual, kTolerance);

    const CscMatrix symmetric = testing::random_symmetric(150 * seed, 3, seed);
    const auto a = analyse_symmetric(symmetric.view()).value();
    // Stops before the dereference below if the analysis did not accept the matrix as symmetric.
    ASSERT_TRUE(a.has_value());
    const auto t = factor_and_solve(symmetric, *a, seed);
    EXPECT_LT(t.residual, kTolerance);
    EXPECT_LT(t.transposed_residual, kTolerance);
  }
  // Rows in scrambled order: the matching has to find the diagonal.
  const CscMatrix scrambled = testing::random_matrix(300, 3, 0.0, 99);
  const auto analysis = analyse(scrambled.view());
  // With no strengthened diagonal a random pattern may have no perfect matching, and then there is
  // nothing to solve.
  if (analysis.ok()) {
    const auto s = factor_and_solve(scrambled, *analysis, 5);
    // Replaced pivots change the matrix being factorised, so the tolerance applies only when there
    // were none.
    if (s.perturbed == 0) {
      EXPECT_LT(s.residual, kTolerance);
    }
  }
  const auto grid = testing::grid_operator(70, 60, 0.4);
  // The tolerance must hold under both orderings, the one from coordinates and the one from the
  // graph alone, and neither may need a replaced pivot.
  for (bool coordinates : {false, true}) {
    const auto a = coordinates ? analyse(grid.matrix.view(), grid.points).value()
                               : analyse(grid.matrix.view()).value();
    const auto s = factor_and_solve(grid.matrix, a, 3);
    EXPECT_LT(s.residual, kTolerance);
    EXPECT_LT(s.transposed_residual, kTolerance);
    EXPECT_EQ(s.perturbed, 0u);
  }
}

TEST(MultifrontalSolveTest, AgreesWithDenseLapackAndTransposeIsNotConjugate) {
  const CscMatrix a = testing::random_matrix(60, 5, 0.5, 17);
  const auto factors = factorize_numeric(shared(analyse(a.view()).value()), a.view()).value();
  const auto b = testing::random_vector(60, 4);
  // This compares solutions, whose error grows with the condition number, so the bound is looser
  // than the ones on residuals.
  EXPECT_LT(testing::max_relative_difference(solve(factors, b), testing::dense_solve(a.view(), b)),
            1e-11);
  EXPECT_LT(testing::max_relative_difference(solve_transposed(factors, b),
                                             testing::dense_solve(a.view(), b, true)),
            1e-11);
  // The conjugate-transposed system has a different solution.
  CscMatrix conjugate = a;
  // Conjugating the values and then solving with the transpose gives the conjugate-transposed
  // system.
  for (auto& v : conjugate.values) v = std::conj(v);
  // A lower bound: it proves that the two systems have clearly different solutions for this data,
  // so the agreement checked above could not come from a conjugating solve.
  EXPECT_GT(testing::max_relative_difference(solve_transposed(factors, b),
                                             testing::dense_solve(conjugate.view(), b, true)),
            1e-3);

  const CscMatrix s = testing::random_symmetric(50, 3, 8);
  const auto sf = factorize_numeric(shared(*analyse_symmetric(s.view()).value()), s.view()).value();
  EXPECT_LT(
      testing::max_relative_difference(solve(sf, b.data() ? std::span(b).first(50) : b),
                                       testing::dense_solve(s.view(), std::span(b).first(50))),
      1e-11);
  // Since A = Aᵀ, symmetric factors must give the same values for both solves, compared exactly
  // and not within a tolerance.
  EXPECT_EQ(solve(sf, std::span(b).first(50)), solve_transposed(sf, std::span(b).first(50)));
}

TEST(MultifrontalSolveTest, BlockSolveEqualsColumnByColumnSolves) {
  const auto grid = testing::grid_operator(40, 30, 0.4);
  const CscMatrix general = testing::random_matrix(300, 4, 1.0, 6);
  const CscMatrix symmetric = testing::random_symmetric(250, 3, 7);
  // The matrix is held by reference and must outlive the case; the analysis is held by value and
  // copied for the factorisation.
  struct Case {
    const char* name;
    const CscMatrix& m;
    Analysis analysis;
  };
  for (const Case& c :
       {Case{"general", general, analyse(general.view()).value()},
        Case{"symmetric", symmetric, *analyse_symmetric(symmetric.view()).value()},
        Case{"grid", grid.matrix, analyse(grid.matrix.view(), grid.points).value()}}) {
    SCOPED_TRACE(c.name);
    const auto factors = factorize_numeric(shared(c.analysis), c.m.view()).value();
    const std::size_t n = c.m.ncols;
    for (std::size_t columns : {1u, 2u, 7u}) {
      std::vector<Complex> b;
      // Each column gets its own seed, so columns that were swapped or mixed up would show in the
      // comparison.
      for (std::size_t k = 0; k < columns; ++k) {
        const auto column = testing::random_vector(n, std::uint32_t(40 + k));
        b.insert(b.end(), column.begin(), column.end());
      }
      const std::vector<Complex> x = solve_block(factors, b, columns);
      ASSERT_EQ(x.size(), n * columns);
      // Columns lie one after another, column k starting at k · n. With n = 250, the last of seven
      // starts at 1500.
      for (std::size_t k = 0; k < columns; ++k) {
        const std::span<const Complex> bk = std::span(b).subspan(k * n, n);
        const std::span<const Complex> xk = std::span(x).subspan(k * n, n);
        // A tolerance and not equality, because a block may be solved with its operations rounded
        // differently from a single column's.
        EXPECT_LT(testing::max_relative_difference(xk, solve(factors, bk)), 1e-12);
        EXPECT_LT(relative_residual(c.m.view(), xk, bk), 1e-13);
      }
    }
    // A block of no columns is valid input and gives an empty solution.
    EXPECT_TRUE(solve_block(factors, {}, 0).empty());
  }
}

TEST(MultifrontalAnalysisTest, SameAnalysisWithOneAndManyThreads) {
  // Large enough for the dissection's halves to be ordered as tasks of their own.
  for (bool symmetric : {false, true}) {
    const auto grid = testing::grid_operator(160, 150, 0.4, symmetric);
    auto run = [&] {
      return symmetric ? analyse_symmetric(grid.matrix.view(), grid.points).value().value()
                       : analyse(grid.matrix.view(), grid.points).value();
    };
    // Optionals let each analysis be built inside its thread scope and still be there for the
    // comparison afterwards.
    std::optional<Analysis> one, many;
    parallel::with_threads(1, [&] { one.emplace(run()); });
    parallel::with_threads(8, [&] { many.emplace(run()); });
    // The comparisons are exact, the floating-point scales included: the thread count may change
    // who does the work but not the result.
    EXPECT_EQ(one->row_perm, many->row_perm);
    EXPECT_EQ(one->row_scale, many->row_scale);
    EXPECT_EQ(one->col_scale, many->col_scale);
    EXPECT_EQ(one->order, many->order);
    EXPECT_EQ(one->order_inv, many->order_inv);
    EXPECT_EQ(one->roots, many->roots);
    EXPECT_EQ(one->factor_entries, many->factor_entries);
    // The loop indexes both lists with one counter, so their lengths have to agree first.
    ASSERT_EQ(one->supernodes.size(), many->supernodes.size());
    for (std::size_t s = 0; s < one->supernodes.size(); ++s) {
      const Supernode &a = one->supernodes[s], &b = many->supernodes[s];
      ASSERT_TRUE(a.begin == b.begin && a.end == b.end && a.rows == b.rows &&
                  a.children == b.children && a.work == b.work)
          << "supernode " << s << (symmetric ? " (symmetric)" : "");
    }
  }
}

TEST(MultifrontalSolveTest, SameFactorsWithOneAndManyThreads) {
  // Large enough for subtrees to fork, so the parallel walk and the chunked kernels are used.
  for (bool symmetric : {false, true}) {
    const auto grid = testing::grid_operator(160, 150, 0.4, symmetric);
    const auto analysis =
        shared(symmetric ? analyse_symmetric(grid.matrix.view(), grid.points).value().value()
                         : analyse(grid.matrix.view(), grid.points).value());
    // Guards the test itself: if the root's work were below the fork threshold, the run on eight
    // threads could stay serial and prove nothing.
    ASSERT_GT(analysis->supernodes[analysis->roots[0]].work, kForkWork);
    const auto b = testing::random_vector(grid.matrix.ncols, 1);
    std::vector<Complex> one, many;
    parallel::with_threads(
        1, [&] { one = solve(factorize_numeric(analysis, grid.matrix.view()).value(), b); });
    parallel::with_threads(
        8, [&] { many = solve(factorize_numeric(analysis, grid.matrix.view()).value(), b); });
    ASSERT_EQ(one.size(), many.size());
    // Comparing bytes is stricter than comparing values, since it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(Complex)), 0) << symmetric;
    EXPECT_LT(relative_residual(grid.matrix.view(), many, b), 1e-13) << symmetric;
  }
}

TEST(MultifrontalFactorizeTest, StopsBetweenFrontsAndLeavesUnstoppedFactorsAlone) {
  // A grid large enough for the parallel walk, on one thread and on many.
  const auto grid = testing::grid_operator(160, 150, 0.4, false);
  const auto analysis = shared(analyse(grid.matrix.view(), grid.points).value());
  const std::size_t fronts = analysis->supernodes.size();
  // Enough fronts that stopping at the tenth leaves most of the walk undone.
  ASSERT_GT(fronts, 100u);
  const auto b = testing::random_vector(grid.matrix.ncols, 3);
  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    parallel::with_threads(threads, [&] {
      const std::vector<Complex> plain =
          solve(factorize_numeric(analysis, grid.matrix.view()).value(), b);
      // Never stopping: asked once per front, and the very same factors.
      std::atomic<std::size_t> asked{0};
      // The callback may be called from several threads at once, so the counter is atomic. Passing
      // it makes the result hold an optional, hence the double dereference below.
      const auto kept = factorize_numeric(analysis, grid.matrix.view(), [&] {
        ++asked;
        return false;
      });
      ASSERT_TRUE(kept.ok() && kept->has_value());
      EXPECT_EQ(asked.load(), fronts);
      const std::vector<Complex> x = solve(**kept, b);
      EXPECT_EQ(std::memcmp(plain.data(), x.data(), x.size() * sizeof(Complex)), 0) << threads;

      // Stopping at the tenth front: nothing comes back, and the walk asks no further.
      asked = 0;
      // The tenth call and any later one answer true, so threads that ask after the stop are
      // stopped as well.
      const auto stopped =
          factorize_numeric(analysis, grid.matrix.view(), [&] { return ++asked >= 10; });
      ASSERT_TRUE(stopped.ok());
      EXPECT_FALSE(stopped->has_value());
      // A thread may already be asking when another gets the first true, so some overshoot is
      // allowed: at most 10 calls on one thread and at most 17 on eight.
      EXPECT_LT(asked.load(), 10 + threads) << threads;
    });
  }
}

TEST(MultifrontalSolveTest, RepeatedEntriesAreAddedInStoredOrderOnAnyThreadCount) {
  // Every entry of a general grid operator stored as three parts, the column's rows in reverse:
  // the parts of an entry are added in the order stored, with one thread as with many.
  const auto grid = testing::grid_operator(160, 150, 0.4, false);
  const CscView g = grid.matrix.view();
  std::vector<std::size_t> col_ptr(g.ncols + 1, 0), rows;
  std::vector<Complex> values;
  for (std::size_t j = 0; j < g.ncols; ++j) {
    // The index is compared before it is decremented, so this unsigned loop runs down to the
    // column's first entry without wrapping: from 5 down to a start of 2 it visits 4, 3, 2.
    for (std::size_t k = g.col_ptr[j + 1]; k-- > g.col_ptr[j];) {
      // The parts sum to 0.3 + 1.1 - 0.4 = 1, so the matrix is unchanged up to rounding.
      // Floating-point addition depends on order, so parts added in another order could change the
      // last bits.
      for (const double part : {0.3, 1.1, -0.4}) {
        rows.push_back(g.row_idx[k]);
        values.push_back(part * g.values[k]);
      }
    }
    col_ptr[j + 1] = rows.size();
  }
  // The view only refers to the three vectors, which must stay alive and unresized while it is
  // used.
  const CscView repeated{g.nrows, g.ncols, col_ptr, rows, values};
  // The analysis is of the grid itself: splitting and reordering entries leaves the set of
  // positions as it was.
  const auto analysis = shared(analyse(g, grid.points).value());
  const auto b = testing::random_vector(g.ncols, 3);
  std::vector<Complex> one, many;
  parallel::with_threads(1, [&] { one = solve(factorize_numeric(analysis, repeated).value(), b); });
  parallel::with_threads(8,
                         [&] { many = solve(factorize_numeric(analysis, repeated).value(), b); });
  EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(Complex)), 0);
  // The residual is taken against the unsplit grid, so the bound leaves room for the rounding of
  // the summed parts.
  EXPECT_LT(relative_residual(g, many, b), 1e-12);
}

TEST(MultifrontalSolveTest, LargePivotBlockIsFactorisedByPanelsAlikeOnAnyThreadCount) {
  // A dense 300 × 300 matrix is one front whose pivot block is factorised panel by panel, with its
  // kernels split over the pool.
  const std::size_t n = 300;
  std::vector<Triplet> triplets;
  const auto values = testing::random_vector(n * n, 21);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) triplets.push_back({i, j, values[j * n + i]});
  }
  const CscMatrix a = matrix_of(n, triplets);
  const auto analysis = shared(analyse(a.view()).value());
  // One supernode confirms that all 300 columns form a single pivot block, which the test needs to
  // reach the panel code.
  ASSERT_EQ(analysis->supernodes.size(), 1u);
  const auto b = testing::random_vector(n, 22);
  std::vector<Complex> one, many;
  parallel::with_threads(1, [&] { one = solve(factorize_numeric(analysis, a.view()).value(), b); });
  parallel::with_threads(8,
                         [&] { many = solve(factorize_numeric(analysis, a.view()).value(), b); });
  EXPECT_EQ(std::memcmp(one.data(), many.data(), n * sizeof(Complex)), 0);
  EXPECT_LT(testing::max_relative_difference(many, testing::dense_solve(a.view(), b)), 1e-10);
  EXPECT_LT(relative_residual(a.view(), many, b), 1e-14);
}

TEST(MultifrontalFactorTest, StaticPivotingAndSingularMatrices) {
  // Eliminating the first pivot leaves 1 - 1 · 1 = 0 for the second, so exactly one pivot has to
  // be replaced.
  const CscMatrix ones = matrix_of(2, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}});
  const auto analysis = shared(analyse(ones.view()).value());
  const auto factors = factorize_numeric(analysis, ones.view());
  ASSERT_TRUE(factors.ok());
  EXPECT_EQ(factors->perturbed_pivots, 1u);
  // Only the length is checked: the matrix is singular, so the system has no unique solution to
  // compare with.
  EXPECT_EQ(solve(*factors, std::vector<Complex>{1.0, 1.0}).size(), 2u);

  // The same pattern with zero values: nothing to scale the threshold by, so the factors would be
  // non-finite; that is reported, not returned.
  CscMatrix zero = ones;
  for (auto& v : zero.values) v = 0.0;
  const auto failed = factorize_numeric(analysis, zero.view());
  ASSERT_FALSE(failed.ok());
  expect_invalid(failed, "the multifrontal LU",
                 "the factors: not finite, the matrix being singular or holding values that are "
                 "not finite");

  // Values that are not finite, in a matrix of the analysed pattern, at the first or last entry.
  const auto grid = testing::grid_operator(12, 10, 0.5);
  const auto grid_analysis = shared(analyse(grid.matrix.view(), grid.points).value());
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    for (const bool first : {true, false}) {
      // A fresh copy for each case, so that one bad value is present at a time.
      CscMatrix m = grid.matrix;
      (first ? m.values.front() : m.values.back()) = Complex(0, bad);
      const auto result = factorize_numeric(grid_analysis, m.view());
      ASSERT_FALSE(result.ok()) << bad << " " << first;
      EXPECT_EQ(invalid_reason(result),
                "the factors: not finite, the matrix being singular or holding values that are "
                "not finite");
    }
  }
}

TEST(MultifrontalFactorTest, StorageOfReleasedFactorsServesTheNextFactorisationAlike) {
  // Factors this large keep their storage when released, for the next factorisation of their size.
  const auto grid = testing::grid_operator(90, 90, 0.4);
  const auto analysis = shared(analyse(grid.matrix.view(), grid.points).value());
  CscMatrix other = grid.matrix;
  // Different values in the same pattern: anything left over from this factorisation would show in
  // the next one's factors.
  for (auto& v : other.values) v *= Complex(2, -1);
  // These factors stay alive to the end of the test, so their own storage can't be the one that is
  // handed on.
  const auto fresh = factorize_numeric(analysis, grid.matrix.view()).value();
  // Kept only to compare addresses; the storage it points to is released at the end of the block
  // below and must not be read through it.
  const Complex* released_storage;
  {
    const auto released = factorize_numeric(analysis, other.view()).value();
    released_storage = released.fronts[0].pivot_columns.data();
  }
  const auto reused = factorize_numeric(analysis, grid.matrix.view()).value();
  // Without the same address, the comparisons below would pass on new storage and say nothing
  // about reuse.
  ASSERT_EQ(reused.fronts[0].pivot_columns.data(), released_storage);
  ASSERT_EQ(reused.fronts.size(), fresh.fronts.size());
  for (std::size_t s = 0; s < fresh.fronts.size(); ++s) {
    const Front &a = fresh.fronts[s], &b = reused.fronts[s];
    // Sizes are compared before the bytes, because the byte comparison reads the first factor's
    // length from both.
    ASSERT_TRUE(a.pivot_perm == b.pivot_perm && a.pivot_columns.size() == b.pivot_columns.size() &&
                a.pivot_rows.size() == b.pivot_rows.size())
        << "front " << s;
    EXPECT_EQ(
        std::memcmp(a.pivot_columns.data(), b.pivot_columns.data(), a.pivot_columns.size_bytes()),
        0)
        << "front " << s;
    EXPECT_EQ(std::memcmp(a.pivot_rows.data(), b.pivot_rows.data(), a.pivot_rows.size_bytes()), 0)
        << "front " << s;
  }
}

TEST(MultifrontalFactorTest, MatricesOfTheWrongSizeFewerEntriesAndRepeats) {
  const CscMatrix a = testing::random_matrix(5, 2, 3.0, 2);
  const auto analysis = shared(analyse(a.view()).value());
  const CscMatrix wrong = from_triplets(3, 4, std::vector<Triplet>{}).value();
  EXPECT_EQ(invalid_reason(factorize_numeric(analysis, wrong.view())),
            "the matrix: 3 × 4, analysed 5 × 5");

  // The diagonal alone lies inside the analysed pattern.
  std::vector<Triplet> diagonal;
  for (std::size_t i = 0; i < 5; ++i) diagonal.push_back({i, i, Complex(2.0 + double(i), 1.0)});
  const CscMatrix d = matrix_of(5, diagonal);
  // Each unknown is the reciprocal of its diagonal value, so their product must be 1. Positions
  // that were analysed but are not stored here have to count as zeros.
  const auto x = solve(factorize_numeric(analysis, d.view()).value(), std::vector<Complex>(5, 1.0));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(std::abs(x[i] * d.values[i] - 1.0), 0, 1e-15);

  // Two stored entries at one position are added.
  const std::vector<std::size_t> col_ptr = {0, 2, 3, 4, 5, 6}, rows = {0, 0, 1, 2, 3, 4};
  // The repeated entry sums to 1 + 1 = 2, which makes the matrix 2I, and a right-hand side of 2
  // gives 1 throughout. If only one part were kept, the first unknown would be 2.
  std::vector<Complex> values = {1.0, 1.0, 2.0, 2.0, 2.0, 2.0};
  const CscView repeated{5, 5, col_ptr, rows, values};
  const auto r = solve(factorize_numeric(analysis, repeated).value(), std::vector<Complex>(5, 2.0));
  for (const Complex& v : r) EXPECT_NEAR(std::abs(v - 1.0), 0, 1e-15);

  // A matrix without unknowns passes through analysis, factorisation and solve as an ordinary
  // case, with no fronts and an empty solution.
  const CscMatrix empty;
  const auto none = factorize_numeric(shared(analyse(empty.view()).value()), empty.view()).value();
  EXPECT_TRUE(none.fronts.empty());
  EXPECT_EQ(none.perturbed_pivots, 0u);
  EXPECT_TRUE(solve(none, std::vector<Complex>{}).empty());
}

}  // namespace
}  // namespace sparse::multifrontal

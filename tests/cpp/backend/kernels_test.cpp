// The own solver running its fronts on a kernel provider: the same factors as on the dense
// library, each provider operation used exactly where the elimination calls for it.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "backend/internal/own.h"
#include "backend/loop_kernels.h"
#include "backend/support.h"
#include "core/parallel.h"
#include "sparse/multifrontal/factorize.h"

namespace backend {
namespace {

using sparse::Complex;
using sparse::multifrontal::NumericFactors;
using testing::LoopKernels;
using testing::system_of;

// A diagonally dominant 5-point operator on a grid (no row exchanges, so the loops and the dense
// library choose the same pivots) with two further blocks: the exactly singular [[1, 1], [1, 1]],
// reaching the grid only through row 0 (its update from there is exactly 0, so its second pivot
// is exactly 0 and replaced), and an independent 2 × 2 block, a second root.
sparse::CscMatrix general_matrix(std::size_t side) {
  const sparse::CscMatrix grid = sparse::testing::grid_operator(side, side, -2.0).matrix;
  const std::size_t n = grid.ncols, a = n, b = n + 1, c = n + 2, d = n + 3;
  std::vector<sparse::Triplet> t;
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = grid.col_ptr[j]; k < grid.col_ptr[j + 1]; ++k)
      t.push_back({grid.row_idx[k], j, grid.values[k]});
  }
  for (const auto& [i, j, v] : std::vector<sparse::Triplet>{{a, a, 1.0},
                                                            {a, b, 1.0},
                                                            {b, a, 1.0},
                                                            {b, b, 1.0},
                                                            {0, a, Complex(0, 0.25)},
                                                            {c, c, Complex(2, 1)},
                                                            {c, d, 1.0},
                                                            {d, c, -1.0},
                                                            {d, d, 3.0}})
    t.push_back({i, j, v});
  return sparse::from_triplets(n + 4, n + 4, t).value();
}

struct Case {
  const char* name;
  sparse::CscMatrix matrix;
  std::vector<sparse::Point3> positions;  // empty: ordered without coordinates
  MatrixKind kind;
};

std::vector<Case> cases() {
  const auto symmetric = sparse::testing::grid_operator(72, 70, -2.0, true);
  std::vector<sparse::Point3> points;
  for (const auto& p : symmetric.points) points.push_back({p[0], p[1], p[2]});
  return {{"general", general_matrix(60), {}, MatrixKind::kGeneral},
          {"complex-symmetric", symmetric.matrix, points, MatrixKind::kComplexSymmetric}};
}

SystemMatrix system_of_case(const Case& c) {
  SystemMatrix m = system_of(c.matrix, c.kind);
  if (!c.positions.empty()) m.positions = c.positions;
  return m;
}

struct Factorised {
  std::unique_ptr<const Factors> factors;
  const OwnFactors* own = nullptr;
};

Factorised factorize_with(std::shared_ptr<const KernelProvider> kernels, const Case& c,
                          std::size_t threads) {
  const OwnSolver solver(std::move(kernels));
  Factorised run;
  parallel::with_threads(threads, [&] {
    const auto analysis = solver.analyse(system_of_case(c)).value();
    run.factors = analysis->factorize(system_of(c.matrix)).value();
  });
  run.own = dynamic_cast<const OwnFactors*>(run.factors.get());
  return run;
}

// The factors a front holds: its pivot columns without the strict upper triangle of the pivot
// block for the complex-symmetric kind (which keeps L and D alone), and its pivot rows.
std::vector<Complex> held(const sparse::multifrontal::Analysis& analysis, std::size_t s,
                          const sparse::multifrontal::Front& front) {
  const auto& node = analysis.supernodes[s];
  const std::size_t k = node.end - node.begin, size = k + node.rows.size();
  std::vector<Complex> values;
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t i = analysis.symmetric ? j : 0; i < size; ++i)
      values.push_back(front.pivot_columns[j * size + i]);
  }
  values.insert(values.end(), front.pivot_rows.begin(), front.pivot_rows.end());
  return values;
}

// Largest difference of the fronts' factors, relative to each front's largest entry.
double factor_difference(const NumericFactors& x, const NumericFactors& y) {
  double worst = 0;
  for (std::size_t s = 0; s < x.fronts.size(); ++s) {
    EXPECT_EQ(x.fronts[s].pivot_perm, y.fronts[s].pivot_perm) << "front " << s;
    worst =
        std::max(worst, sparse::testing::max_relative_difference(
                            held(*x.analysis, s, x.fronts[s]), held(*x.analysis, s, y.fronts[s])));
  }
  return worst;
}

bool same_bits(std::span<const Complex> x, std::span<const Complex> y) {
  return x.size() == y.size() &&
         (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(Complex)) == 0);
}

bool same_bits(const NumericFactors& x, const NumericFactors& y) {
  if (x.fronts.size() != y.fronts.size()) return false;
  for (std::size_t s = 0; s < x.fronts.size(); ++s) {
    const auto& a = x.fronts[s];
    const auto& b = y.fronts[s];
    if (a.pivot_perm != b.pivot_perm || !same_bits(a.pivot_columns, b.pivot_columns) ||
        !same_bits(a.pivot_rows, b.pivot_rows))
      return false;
  }
  return true;
}

// The calls the elimination makes of each operation, from the shapes of the supernodes.
std::array<std::size_t, LoopKernels::kOperations> expected_calls(
    const sparse::multifrontal::Analysis& analysis) {
  std::array<std::size_t, LoopKernels::kOperations> calls{};
  for (const auto& node : analysis.supernodes) {
    const std::size_t k = node.end - node.begin, m = node.rows.size();
    if (!analysis.symmetric) {
      calls[LoopKernels::kLuPartialPivot] += k > 0;
      const bool below = k > 0 && m > 0;
      calls[LoopKernels::kSolveUnitLower] += below;
      calls[LoopKernels::kSolveUpperRight] += below;
      calls[LoopKernels::kMatmul] += below;
      continue;
    }
    for (std::size_t o = 0; o < k; o += sparse::multifrontal::kSymmetricPanel) {
      const std::size_t stop = std::min(k, o + sparse::multifrontal::kSymmetricPanel);
      calls[LoopKernels::kSolveUnitLowerTransposeRight] += stop < k + m;
      if (stop < k) calls[LoopKernels::kMatmul] += 1 + (m > 0);
    }
    calls[LoopKernels::kMatmul] += k > 0 && m > 0;
  }
  return calls;
}

TEST(OwnSolverKernels, SameFactorsAsTheDenseLibraryAndEachKernelWhereItBelongs) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Factorised library = factorize_with(nullptr, c, 8);
    const auto kernels = std::make_shared<const LoopKernels>();
    const Factorised provided = factorize_with(kernels, c, 8);
    const NumericFactors& x = provided.own->numeric();
    const NumericFactors& y = library.own->numeric();
    const auto& analysis = *x.analysis;

    // What the fixtures must hold for the comparison to cover the elimination's branches.
    std::size_t roots = 0, wide = 0;
    for (const auto& node : analysis.supernodes) {
      roots += node.rows.empty();
      wide += node.end - node.begin > sparse::multifrontal::kSymmetricPanel;
    }
    if (analysis.symmetric) {
      EXPECT_GT(wide, 0u);  // several panels
    } else {
      EXPECT_GE(roots, 2u);  // a small root beside the grid's
    }
    double heaviest = 0;
    for (const std::size_t r : analysis.roots) {
      heaviest = std::max(heaviest, analysis.supernodes[r].work);
    }
    ASSERT_GT(heaviest, sparse::multifrontal::kForkWork);  // subtrees fork on several threads
    EXPECT_EQ(x.perturbed_pivots, y.perturbed_pivots);
    EXPECT_EQ(x.perturbed_pivots, analysis.symmetric ? 0u : 1u);

    // Well-conditioned fronts away from the replaced pivot: the loops and the blocked library
    // differ by the order of their sums, a few hundred ulps.
    EXPECT_LT(factor_difference(x, y), 1e-12);
    const auto b = sparse::testing::random_vector(c.matrix.ncols, 3);
    const auto xs = provided.factors->solve(b).value();
    EXPECT_LT(sparse::testing::max_relative_difference(xs, library.factors->solve(b).value()),
              1e-12);
    EXPECT_LT(
        sparse::testing::max_relative_difference(provided.factors->solve_transposed(b).value(),
                                                 library.factors->solve_transposed(b).value()),
        1e-12);

    const auto expected = expected_calls(analysis);
    for (std::size_t op = 0; op < LoopKernels::kOperations; ++op) {
      EXPECT_EQ(kernels->calls(LoopKernels::Operation(op)), expected[op]) << "operation " << op;
    }
    EXPECT_EQ(kernels->shape_faults(), 0u);
    EXPECT_GT(kernels->parallel_calls(), 0u);  // forking fronts hand their flag on
  }
}

TEST(OwnSolverKernels, StridesAndThreadCountsLeaveTheFactorsUnchanged) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto one_kernels = std::make_shared<const LoopKernels>();
    const Factorised one = factorize_with(one_kernels, c, 1);
    EXPECT_EQ(one_kernels->parallel_calls(), 0u);
    const Factorised many = factorize_with(std::make_shared<const LoopKernels>(), c, 8);
    EXPECT_TRUE(same_bits(one.own->numeric(), many.own->numeric()));
    // The same loops over row-major copies of every operand.
    const auto row_major = std::make_shared<const LoopKernels>(true);
    const Factorised copied = factorize_with(row_major, c, 8);
    EXPECT_TRUE(same_bits(copied.own->numeric(), many.own->numeric()));
    EXPECT_EQ(row_major->shape_faults(), 0u);
  }
}

}  // namespace
}  // namespace backend

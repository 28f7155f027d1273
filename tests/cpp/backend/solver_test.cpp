// The solver interface: structure check, names, registry, and the two registered solvers.
#include <gtest/gtest.h>

#include "backend/internal/library.h"
#include "backend/internal/own.h"
#include "backend/loop_kernels.h"
#include "backend/registry.h"
#include "backend/support.h"
#include "support/errors.h"

namespace backend {
namespace {

using sparse::Complex;
using test_support::expect_invalid;
using testing::system_of;

TEST(CheckCsc, AcceptsWellFormedAndNamesTheFirstFault) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> col_ptr;
    std::vector<std::size_t> row_idx;
    std::size_t values;
    std::string reason;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {0, {0}, {}, 0, ""},
      {2, {0, 2, 3}, {0, 1, 1}, 3, ""},
      {2, {0, 1}, {0}, 1, "a matrix of 2 columns needs 3 column starts from 0 to its 1 entries"},
      {2, {1, 1, 1}, {0}, 1, "a matrix of 2 columns needs 3 column starts from 0 to its 1 entries"},
      {1, {0, 1}, {0}, 2, "a matrix of 1 columns needs 2 column starts from 0 to its 2 entries"},
      {1, {0, 2}, {0}, 1, "a matrix of 1 columns needs 2 column starts from 0 to its 1 entries"},
      {3, {0, 2, 1, 2}, {0, 1}, 2, "column 1's entries run from 2 to 1"},
      {2, {0, 3, 2}, {0, 1}, 2, "column 0's entries run from 0 to 3"},
      {4, {0, 0, 2, 2, 2}, {2, 2}, 2, "column 1's rows must be below 4, ascending and distinct"},
      {4, {0, 0, 0, 2, 2}, {3, 1}, 2, "column 2's rows must be below 4, ascending and distinct"},
      {4, {0, 1, 1, 1, 2}, {0, 4}, 2, "column 3's rows must be below 4, ascending and distinct"},
  };
  for (const Case& c : cases) {
    const std::vector<Complex> values(c.values, Complex(1, 0));
    const auto checked = check_csc(c.n, c.col_ptr, c.row_idx, values, MatrixKind::kGeneral);
    if (c.reason.empty()) {
      ASSERT_TRUE(checked.ok()) << checked.error().display();
      EXPECT_EQ(checked->n(), c.n);
      EXPECT_FALSE(checked->positions.has_value());
    } else {
      expect_invalid(checked, "backend", c.reason);
    }
  }
}

TEST(Registry, LooksUpBothSolversAndNamesThemAll) {
  for (const auto& backend : {Backend{Backend::Auto{}}, Backend{Backend::Own{}}}) {
    EXPECT_EQ(registry::lookup(backend).value()->describe().name, "quenlight");
  }
  EXPECT_EQ(registry::lookup(Backend::from_name("superlu").value()).value()->describe().name,
            "superlu");
  expect_invalid(registry::lookup(Backend::from_name("fast-lu_2").value()), "backend",
                 "no direct solver is registered as \"fast-lu_2\": there are auto, quenlight, "
                 "superlu");
  const auto listings = registry::names().value();
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].name, "quenlight");
  EXPECT_EQ(listings[1].name, "superlu");
  EXPECT_EQ(std::get<Descriptor>(listings[1].details), LibrarySolver().describe());
}

TEST(Registry, UnavailableEntries) {
  const registry::Registry r({registry::Available{std::make_shared<const OwnSolver>()},
                              registry::Unavailable{"gpu-lu", "no device was found"}});
  expect_invalid(r.lookup(Backend::from_name("gpu-lu").value()), "backend",
                 "the direct solver \"gpu-lu\" isn't available: no device was found");
  expect_invalid(r.lookup(Backend::from_name("x").value()), "backend",
                 "no direct solver is registered as \"x\": there are auto, quenlight, gpu-lu");
  const auto listings = r.names().value();
  EXPECT_EQ(listings[1].name, "gpu-lu");
  EXPECT_EQ(std::get<std::string>(listings[1].details), "no device was found");
}

const Capabilities kOwnCapabilities{.general = true, .complex_symmetric = true, .parallel = true};

TEST(Describe, RegisteredSolvers) {
  EXPECT_EQ(Descriptor::make("a", "1", "MIT"),
            (Descriptor{"a", "1", "MIT", ThreadUseUnstated{}, {.general = true}}));
  EXPECT_EQ(OwnSolver().describe(), (Descriptor{"quenlight", QUENLIGHT_VERSION, "BSD-3-Clause",
                                                ThreadUseWorkerPool{}, kOwnCapabilities}));
  EXPECT_EQ(LibrarySolver().describe(), (Descriptor{"superlu",
                                                    "5.3.0",
                                                    "BSD-3-Clause",
                                                    ThreadUseWorkerPool{},
                                                    {.general = true, .parallel = true}}));
}

class FakeKernels final : public testing::LoopKernels {
 public:
  FakeKernels(ThreadUse threads, bool general) : threads_(std::move(threads)), general_(general) {}
  Descriptor describe() const override {
    return Descriptor{"gemm9", "2.1", "MIT", threads_, {.general = general_}};
  }

 private:
  ThreadUse threads_;
  bool general_;
};

TEST(Describe, OwnSolverWithKernels) {
  const Descriptor pooled =
      OwnSolver(std::make_shared<const FakeKernels>(ThreadUseUnstated{}, true)).describe();
  EXPECT_EQ(pooled,
            (Descriptor{"quenlight-gemm9", std::string(QUENLIGHT_VERSION) + " with gemm9 2.1",
                        "BSD-3-Clause; gemm9: MIT", ThreadUseWorkerPool{}, kOwnCapabilities}));
  const Descriptor own_threads =
      OwnSolver(std::make_shared<const FakeKernels>(ThreadUseText{"its own 8 threads"}, true))
          .describe();
  EXPECT_EQ(std::get<ThreadUseText>(own_threads.threads).text,
            "fronts on the oneTBB worker pool; its own 8 threads");
}

// Both registered solvers, by name.
std::vector<std::shared_ptr<const DirectSolver>> registered() {
  return {registry::lookup(Backend{Backend::Own{}}).value(),
          registry::lookup(Backend::from_name("superlu").value()).value()};
}

TEST(Solvers, BothSolveTheSameSystemsToRoundOff) {
  // Well-conditioned (diagonal 4 against entries below 1): round-off of the elimination stays
  // within a few hundred ulps, and the two solvers agree to that as well.
  constexpr double kTolerance = 1e-13;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const std::size_t n = 40 + 30 * seed;
    const sparse::CscMatrix a = sparse::testing::random_matrix(n, 3, 4.0, seed);
    const std::vector<Complex> b = sparse::testing::random_vector(n, seed + 100);
    std::vector<std::vector<Complex>> solutions;
    for (const auto& solver : registered()) {
      const auto analysis = solver->analyse(system_of(a)).value();
      ASSERT_NE(analysis, nullptr);
      EXPECT_FALSE(analysis->symmetric());
      const auto factors = analysis->factorize(system_of(a)).value();
      const auto x = factors->solve(b).value();
      const auto xt = factors->solve_transposed(b).value();
      EXPECT_LE(sparse::testing::relative_residual(a.view(), x, b), kTolerance);
      EXPECT_LE(sparse::testing::relative_residual(a.view(), xt, b, true), kTolerance);
      solutions.push_back(x);
    }
    EXPECT_LE(sparse::testing::max_relative_difference(solutions[0], solutions[1]), 1e-12);
  }
}

TEST(Solvers, RightHandSideOfTheWrongLength) {
  const sparse::CscMatrix a = sparse::testing::random_matrix(5, 2, 4.0, 9);
  for (const auto& solver : registered()) {
    const auto factors = solver->analyse(system_of(a)).value()->factorize(system_of(a)).value();
    const std::vector<Complex> b(6);
    expect_invalid(factors->solve(b), "backend",
                   "a right-hand side of 6 for a matrix of 5 unknowns");
    expect_invalid(factors->solve_transposed(std::span(b).first(4)), "backend",
                   "a right-hand side of 4 for a matrix of 5 unknowns");
  }
}

TEST(OwnSolver, ComplexSymmetricKind) {
  const sparse::CscMatrix a = sparse::testing::random_symmetric(60, 3, 5);
  const OwnSolver solver;
  const auto analysis = solver.analyse(system_of(a, MatrixKind::kComplexSymmetric)).value();
  ASSERT_NE(analysis, nullptr);
  EXPECT_TRUE(analysis->symmetric());
  const auto factors = analysis->factorize(system_of(a)).value();
  const std::vector<Complex> b = sparse::testing::random_vector(60, 6);
  const auto x = factors->solve(b).value();
  EXPECT_EQ(x, factors->solve_transposed(b).value());
  EXPECT_LE(sparse::testing::relative_residual(a.view(), x, b), 1e-13);
  const FactorStats stats = factors->stats();
  EXPECT_EQ(stats.factor_entries,
            dynamic_cast<const OwnAnalysis&>(*analysis).record().factor_entries);
  EXPECT_EQ(stats.perturbed_pivots, 0u);

  // One stored entry off its mirror: declined without an error.
  sparse::CscMatrix skewed = a;
  skewed.values[skewed.col_ptr[1]] += Complex(0, 1e-9);
  if (skewed.row_idx[skewed.col_ptr[1]] == 1) skewed.values[skewed.col_ptr[1] + 1] += 1e-9;
  const auto declined = solver.analyse(system_of(skewed, MatrixKind::kComplexSymmetric));
  ASSERT_TRUE(declined.ok());
  EXPECT_EQ(declined.value(), nullptr);
}

TEST(LibrarySolver, RefusalsAndStats) {
  const LibrarySolver solver;
  const sparse::CscMatrix sym = sparse::testing::random_symmetric(8, 2, 1);
  expect_invalid(solver.analyse(system_of(sym, MatrixKind::kComplexSymmetric)), "backend",
                 "superlu's sparse LU takes general matrices only, not complex-symmetric ones");

  const sparse::CscMatrix a = sparse::testing::random_matrix(8, 2, 4.0, 2);
  const sparse::CscMatrix bigger = sparse::testing::random_matrix(9, 2, 4.0, 2);
  const auto analysis = solver.analyse(system_of(a)).value();
  expect_invalid(analysis->factorize(system_of(bigger)), "backend",
                 "a matrix of 9 unknowns, analysed for 8");

  // An empty column: structurally singular.
  const std::vector<sparse::Triplet> t = {{0, 0, 1.0}, {1, 0, 1.0}, {2, 2, 1.0}};
  const sparse::CscMatrix singular = sparse::from_triplets(3, 3, t).value();
  expect_invalid(solver.analyse(system_of(singular)).value()->factorize(system_of(singular)),
                 "backend",
                 "superlu's sparse LU failed: the matrix is structurally singular: column 1 "
                 "can't be matched to a row");

  // The analysis stays usable after the failure above.
  const auto factors = analysis->factorize(system_of(a)).value();
  const FactorStats stats = factors->stats();
  EXPECT_FALSE(stats.factor_entries.has_value());
  EXPECT_EQ(stats.perturbed_pivots, 0u);
  EXPECT_EQ(stats.analyse_seconds, 0.0);
  EXPECT_GT(stats.factorize_seconds, 0.0);
}

TEST(LibrarySolver, TransposedSolveIsNotConjugated) {
  const std::vector<sparse::Triplet> t = {
      {0, 0, Complex(1, 1)}, {0, 1, Complex(0, 2)}, {1, 1, Complex(3, -1)}};
  const sparse::CscMatrix a = sparse::from_triplets(2, 2, t).value();
  const std::vector<Complex> b = {Complex(1, 0), Complex(0, 1)};
  const auto factors =
      LibrarySolver().analyse(system_of(a)).value()->factorize(system_of(a)).value();
  const auto x = factors->solve_transposed(b).value();
  const auto expected = sparse::testing::dense_solve(a.view(), b, true);
  EXPECT_LE(sparse::testing::max_relative_difference(x, expected), 1e-15);
}

}  // namespace
}  // namespace backend

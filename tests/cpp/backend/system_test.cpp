// Factorising frequency-domain systems: the symmetrised and general paths, reuse of the analysis
// across wavelengths, and the solves.
#include "backend/system.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "backend/support.h"
#include "core/parallel.h"
#include "support/errors.h"

namespace backend {
namespace {

using fdfd::krylov::Triplet;
using sparse::Complex;
using test_support::expect_invalid;

// A 2-D frequency-domain operator for Ez on an nx × ny grid of step h: stretched-coordinate PMLs
// on the sides of y (and on the sides of x unless x is periodic), a high-index block in the middle,
// and with periodic x a Bloch phase on the wrapping couplings. Without a phase it is
// complex-symmetric under the diagonal scaling sx·sy, so the symmetrizer finds it; with one it is
// not similar to any complex-symmetric matrix.
struct Operator {
  std::vector<Triplet> triplets;
  std::vector<sparse::Point3> positions;
  sparse::CscMatrix matrix;  // the same operator, for residuals
};

Operator pml_operator(std::size_t nx, std::size_t ny, double wavelength_um, bool periodic_x = false,
                      double bloch_phase = 0) {
  constexpr double kStep = 0.05;  // µm
  constexpr std::size_t kPml = 8;
  const double k0 = 2 * std::numbers::pi / wavelength_um;
  // Stretch at position u (in cells, centres at integers) of an axis of `cells` cells.
  const auto stretch = [&](double u, std::size_t cells, bool absorbing) {
    if (!absorbing) return Complex(1, 0);
    const double depth = std::max({0.0, kPml - u - 0.5, u + 0.5 - double(cells - kPml)}) / kPml;
    return Complex(1, 4 * depth * depth);
  };
  Operator op;
  const auto index = [nx](std::size_t x, std::size_t y) { return std::uint64_t(x + nx * y); };
  const double h2 = kStep * kStep;
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      const Complex sx = stretch(double(x), nx, !periodic_x);
      const Complex sy = stretch(double(y), ny, true);
      const bool core = std::abs(double(y) - ny / 2.0) < 3;
      const double eps = core ? 12.1 : 2.1;
      Complex diagonal = k0 * k0 * eps;
      const auto couple = [&](std::size_t xn, std::size_t yn, Complex value, Complex phase) {
        op.triplets.push_back({index(x, y), index(xn, yn), value * phase});
        diagonal -= value;
      };
      const Complex sx_low = stretch(x - 0.5, nx, !periodic_x);
      const Complex sx_high = stretch(x + 0.5, nx, !periodic_x);
      const Complex sy_low = stretch(y - 0.5, ny, true);
      const Complex sy_high = stretch(y + 0.5, ny, true);
      const Complex wrap_low = std::polar(1.0, -bloch_phase);
      if (x > 0)
        couple(x - 1, y, 1.0 / (h2 * sx * sx_low), 1.0);
      else if (periodic_x)
        couple(nx - 1, y, 1.0 / (h2 * sx * sx_low), wrap_low);
      if (x + 1 < nx)
        couple(x + 1, y, 1.0 / (h2 * sx * sx_high), 1.0);
      else if (periodic_x)
        couple(0, y, 1.0 / (h2 * sx * sx_high), std::conj(wrap_low));
      if (y > 0) couple(x, y - 1, 1.0 / (h2 * sy * sy_low), 1.0);
      if (y + 1 < ny) couple(x, y + 1, 1.0 / (h2 * sy * sy_high), 1.0);
      op.triplets.push_back({index(x, y), index(x, y), diagonal});
      op.positions.push_back({double(x), double(y), 0.0});
    }
  }
  std::vector<sparse::Triplet> t;
  for (const Triplet& e : op.triplets) t.push_back({e.row, e.column, e.value});
  op.matrix = sparse::from_triplets(nx * ny, nx * ny, t).value();
  return op;
}

SolverHandle handle_for(std::string_view name) {
  return resolve(Backend::from_name(name).value(),
                 {.kind = "fdfd2d", .unknowns = 0, .symmetric = true})
      .value();
}

double residual(const Operator& op, std::span<const Complex> x, std::span<const Complex> b) {
  return sparse::testing::relative_residual(op.matrix.view(), x, b);
}

TEST(FactorizeSystem, SymmetrisedPathSolvesAPmlOperator) {
  const Operator op = pml_operator(40, 36, 1.55);
  const std::size_t n = op.positions.size();
  const auto b = sparse::testing::random_vector(n, 4);

  const FactorizedSystem own =
      factorize_system(op.triplets, op.positions, handle_for("quenlight")).value();
  ASSERT_TRUE(own.scaling.has_value());
  EXPECT_EQ(own.scaling->size(), n);
  EXPECT_TRUE(own.analysis->symmetric());
  const auto x = solve_system(own, b).value();

  // The library solver never tries the symmetrised path; its solve passes b to the factors as is.
  SolverHandle library_handle = handle_for("superlu");
  const FactorizedSystem library =
      factorize_system(op.triplets, op.positions, library_handle).value();
  EXPECT_FALSE(library.scaling.has_value());
  EXPECT_FALSE(library.analysis->symmetric());
  const auto y = solve_system(library, b).value();
  EXPECT_EQ(y, library.factors->solve(b).value());

  // Both to round-off of a system whose condition number is near 1e4.
  EXPECT_LE(residual(op, x, b), 1e-13);
  EXPECT_LE(residual(op, y, b), 1e-13);
  EXPECT_LE(sparse::testing::max_relative_difference(x, y), 1e-10);
}

TEST(FactorizeSystem, GeneralPathWhenNotSymmetrisableOrPivotsArePerturbed) {
  // A Bloch phase: no diagonal similarity makes it complex-symmetric.
  const Operator bloch = pml_operator(24, 30, 1.55, true, 0.7);
  const auto b = sparse::testing::random_vector(bloch.positions.size(), 5);
  const auto general =
      factorize_system(bloch.triplets, bloch.positions, handle_for("quenlight")).value();
  EXPECT_FALSE(general.scaling.has_value());
  EXPECT_FALSE(general.analysis->symmetric());
  EXPECT_LE(residual(bloch, solve_system(general, b).value(), b), 1e-13);

  // Complex-symmetric as it stands, but its elimination without row exchanges meets a zero pivot.
  Operator pivots;
  pivots.triplets = {{0, 0, 1.0},  {0, 1, 1.0},  {1, 0, 1.0},  {0, 2, 1.0},
                     {2, 0, 1.0},  {0, 3, 1.0},  {3, 0, 1.0},  {1, 1, -1.0},
                     {1, 2, -1.0}, {2, 1, -1.0}, {1, 3, 1.0},  {3, 1, 1.0},
                     {2, 2, -1.0}, {2, 3, -1.0}, {3, 2, -1.0}, {3, 3, 2.0}};
  pivots.positions.assign(4, {0, 0, 0});
  std::vector<sparse::Triplet> t;
  for (const Triplet& e : pivots.triplets) t.push_back({e.row, e.column, e.value});
  pivots.matrix = sparse::from_triplets(4, 4, t).value();
  {
    // The premise: the symmetric kind is accepted and its factorisation replaces a pivot.
    SystemMatrix m = testing::system_of(pivots.matrix, MatrixKind::kComplexSymmetric);
    m.positions = pivots.positions;
    const auto analysis = handle_for("quenlight").solver->analyse(m).value();
    ASSERT_NE(analysis, nullptr);
    ASSERT_GT(analysis->factorize(m).value()->stats().perturbed_pivots, 0u);
  }
  const auto fallback =
      factorize_system(pivots.triplets, pivots.positions, handle_for("quenlight")).value();
  EXPECT_FALSE(fallback.scaling.has_value());
  EXPECT_FALSE(fallback.analysis->symmetric());
  EXPECT_EQ(fallback.factors->stats().perturbed_pivots, 0u);
  const std::vector<Complex> rhs = {1.0, 2.0, 3.0, 4.0};
  EXPECT_LE(residual(pivots, solve_system(fallback, rhs).value(), rhs), 1e-15);

  // Similar to a complex-symmetric matrix only through scales near 1e-400, below every double:
  // factorised as it stands, never with zero or infinite scales.
  Operator tiny;
  tiny.triplets = {{0, 0, 3.0},    {0, 1, 1e-200}, {1, 0, 1.0}, {1, 1, 3.0},
                   {1, 2, 1e-200}, {2, 1, 1.0},    {2, 2, 3.0}};
  tiny.positions.assign(3, {0, 0, 0});
  std::vector<sparse::Triplet> tt;
  for (const Triplet& e : tiny.triplets) tt.push_back({e.row, e.column, e.value});
  tiny.matrix = sparse::from_triplets(3, 3, tt).value();
  const auto unscaled =
      factorize_system(tiny.triplets, tiny.positions, handle_for("quenlight")).value();
  EXPECT_FALSE(unscaled.scaling.has_value());
  const std::vector<Complex> r3 = {1.0, -1.0, 2.0};
  const auto x3 = solve_system(unscaled, r3).value();
  EXPECT_LE(residual(tiny, x3, r3), 1e-15);
}

TEST(FactorizeSystem, SharedAnalysisKeepsItsKind) {
  // Periodic in x: a phase of 0 can be symmetrised, 0.7 can't; both have one pattern.
  const Operator plain = pml_operator(24, 30, 1.55, true, 0.0);
  const Operator phased = pml_operator(24, 30, 1.50, true, 0.7);
  const auto b = sparse::testing::random_vector(plain.positions.size(), 6);

  // From a general system: the symmetrised path is not tried, and no new analysis is made.
  SolverHandle start = handle_for("quenlight");
  start.note = "chosen for the test";
  const auto first = factorize_system(phased.triplets, phased.positions, start).value();
  const SolverHandle shared = share(first);
  EXPECT_EQ(shared.analysis, first.analysis);
  EXPECT_EQ(shared.solver, first.solver);
  EXPECT_EQ(shared.note, "chosen for the test");
  const auto later = factorize_system(plain.triplets, plain.positions, shared).value();
  EXPECT_FALSE(later.scaling.has_value());
  EXPECT_EQ(later.analysis, first.analysis);
  EXPECT_EQ(later.note, "chosen for the test");
  EXPECT_LE(residual(plain, solve_system(later, b).value(), b), 1e-13);

  // From a symmetrised system, for an operator that can't be symmetrised: the symmetric analysis
  // is dropped and the general path analyses afresh.
  const auto symmetric =
      factorize_system(plain.triplets, plain.positions, handle_for("quenlight")).value();
  ASSERT_TRUE(symmetric.scaling.has_value());
  const auto afresh = factorize_system(phased.triplets, phased.positions, share(symmetric)).value();
  EXPECT_FALSE(afresh.scaling.has_value());
  EXPECT_NE(afresh.analysis, symmetric.analysis);
  EXPECT_FALSE(afresh.analysis->symmetric());
  EXPECT_LE(residual(phased, solve_system(afresh, b).value(), b), 1e-13);
}

TEST(FactorizeSystem, RefusesEntriesOutsideTheMatrixAndRightHandSidesOfTheWrongLength) {
  const Operator op = pml_operator(20, 20, 1.55);
  const std::size_t n = op.positions.size();
  for (const std::string_view name : {"quenlight", "superlu"}) {
    std::vector<Triplet> outside = op.triplets;
    outside.push_back({3, n, 1.0});
    expect_invalid(
        factorize_system(outside, op.positions, handle_for(name)), "backend",
        "can't assemble the matrix: the entry (3, 400) lies outside the 400 × 400 matrix");

    // With a scaling (own) and without (library) alike, never cut short.
    const auto system = factorize_system(op.triplets, op.positions, handle_for(name)).value();
    EXPECT_EQ(system.scaling.has_value(), name == "quenlight");
    expect_invalid(solve_system(system, std::vector<Complex>(n + 1)), "backend",
                   "a right-hand side of 401 for a matrix of 400 unknowns");
    expect_invalid(solve_system(system, std::vector<Complex>(n - 1)), "backend",
                   "a right-hand side of 399 for a matrix of 400 unknowns");
  }
}

TEST(FactorizeSystem, EightWavelengthsShareOneAnalysisAndFactoriseInParallel) {
  constexpr std::size_t kWavelengths = 8;
  std::vector<Operator> ops;
  for (std::size_t w = 0; w < kWavelengths; ++w)
    ops.push_back(pml_operator(36, 40, 1.50 + 0.01 * w));
  const auto b = sparse::testing::random_vector(ops[0].positions.size(), 8);

  for (const std::string_view name : {"quenlight", "superlu"}) {
    const auto sweep = [&] {
      std::vector<FactorizedSystem> systems(kWavelengths);
      systems[0] = factorize_system(ops[0].triplets, ops[0].positions, handle_for(name)).value();
      const SolverHandle first = share(systems[0]);
      parallel::for_each(kWavelengths - 1, [&](std::size_t k) {
        systems[k + 1] = factorize_system(ops[k + 1].triplets, ops[k + 1].positions, first).value();
      });
      std::vector<std::vector<Complex>> x(kWavelengths);
      parallel::for_each(kWavelengths,
                         [&](std::size_t w) { x[w] = solve_system(systems[w], b).value(); });
      for (std::size_t w = 0; w < kWavelengths; ++w) {
        EXPECT_EQ(systems[w].analysis, systems[0].analysis) << name << " " << w;
        EXPECT_LE(residual(ops[w], x[w], b), 1e-13) << name << " " << w;
      }
      return x;
    };
    std::vector<std::vector<Complex>> one, many;
    parallel::with_threads(1, [&] { one = sweep(); });
    parallel::with_threads(4, [&] { many = sweep(); });
    for (std::size_t w = 0; w < kWavelengths; ++w) {
      EXPECT_EQ(std::memcmp(one[w].data(), many[w].data(), one[w].size() * sizeof(Complex)), 0)
          << name << " " << w;
    }
  }
}

}  // namespace
}  // namespace backend

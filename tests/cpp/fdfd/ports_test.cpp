// Tests of port modes, TF/SF port sources and S-matrices against closed forms and conservation
// laws.
#include "fdfd/ports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "core/parallel.h"
#include "fdfd/support.h"
#include "support/errors.h"
#include "support/tolerance.h"

namespace fdfd::ports {
namespace {

using fdfd::testing::solver;
using test_support::expect_invalid;

Problem uniform_problem(Polarization polarization, Boundaries boundaries, double eps = 2.25,
                        std::uint64_t ny = 12) {
  const Grid2d grid{.nx = 20, .ny = ny, .dx = 0.05, .dy = 0.08};
  return Problem::build(
             grid, polarization, 1.55, [eps](double, double) { return eps; }, boundaries, solver())
      .value();
}

// Between walls m rows apart, the transverse operator's eigenvalues are known in closed form:
// β₀² = k0²ε − (4/dy²)·sin²(q·π / (2(m + 1))), with profile sin(q·π·(k + 1)/(m + 1)).
TEST(PortMode, ParallelPlateModesMatchTheClosedForm) {
  const double eps = 2.25;
  for (const Polarization polarization : {Polarization::kEAlongZ, Polarization::kHAlongZ}) {
    SCOPED_TRACE(polarization == Polarization::kEAlongZ ? "E along z" : "H along z");
    // y PMLs of 2 cells: the window's rows 3 … 26 lie outside them; three modes propagate.
    const Problem problem =
        uniform_problem(polarization, Boundaries{Pml{4, 4}, Pml{2, 2}}, eps, 30);
    const auto modes = port_mode(problem, 8, 3, 27, 3).value();
    ASSERT_EQ(modes.size(), 3u);
    const double k0 = problem.k0();
    const double dx = 0.05;
    const double dy = 0.08;
    const int m = 24;
    for (int q = 1; q <= 3; ++q) {
      const PortMode& mode = modes[q - 1];
      const double s = std::sin(q * std::numbers::pi / (2.0 * (m + 1)));
      const double beta0_squared = k0 * k0 * eps - 4.0 / (dy * dy) * s * s;
      // The five-point relation along x gives back β₀² from beta.
      const Complex sine = std::sin(mode.beta * dx / 2.0);
      const Complex back = 4.0 / (dx * dx) * sine * sine;
      EXPECT_NEAR(back.real(), beta0_squared, 1e-9 * beta0_squared);
      EXPECT_NEAR(back.imag(), 0, 1e-9 * beta0_squared);
      EXPECT_GT(mode.beta.real(), 0);
      EXPECT_NEAR(mode.beta.imag(), 0, 1e-9);

      const double weight = polarization == Polarization::kEAlongZ ? 1.0 : 1.0 / eps;
      Complex norm{0, 0};
      std::size_t largest = 0;
      for (std::size_t i = 0; i < 30; ++i) {
        const bool inside = i >= 3 && i < 27;
        if (inside) {
          EXPECT_NEAR(std::abs(mode.weights[i] - weight), 0, 1e-15) << i;
          // The closed-form shape, to the eigensolver's tolerance.
          const double shape = std::sin(q * std::numbers::pi * double(i - 2) / (m + 1));
          const double scale = std::sqrt(weight * (m + 1) / 2.0);
          EXPECT_NEAR(std::abs(mode.profile[i]) * scale, std::abs(shape), 1e-8) << i;
          EXPECT_NEAR(mode.profile[i].imag(), 0, 1e-8);
        } else {
          EXPECT_EQ(mode.weights[i], Complex{});
          EXPECT_EQ(mode.profile[i], Complex{});
        }
        norm += mode.weights[i] * mode.profile[i] * mode.profile[i];
        if (std::abs(mode.profile[i]) >= std::abs(mode.profile[largest])) largest = i;
      }
      EXPECT_NEAR(std::abs(norm - 1.0), 0, 1e-13);
      EXPECT_GT(mode.profile[largest].real(), 0);
      EXPECT_EQ(mode.column, 8u);
      EXPECT_EQ(mode.polarization, polarization);
    }
  }
}

TEST(PortMode, RefusesWindowsSidesAndColumnsOffLimits) {
  const Problem problem = uniform_problem(Polarization::kEAlongZ, Boundaries{Pml{4, 3}, Pml{}});
  struct Case {
    std::uint64_t column, r0, r1;
    std::string reason;  // empty: accepted
  };
  const std::string column_reason =
      " must be two cells clear of the PMLs (4 and 3 cells) and "
      "the ends of 20 columns";
  const std::vector<Case> cases = {
      {8, 2, 5, ""},
      {8, 2, 4, "the window, rows 2 to 4, must have 3 rows or more on the grid's 12"},
      {8, 10, 13, "the window, rows 10 to 13, must have 3 rows or more on the grid's 12"},
      {8, 6, 2, "the window, rows 6 to 2, must have 3 rows or more on the grid's 12"},
      {5, 0, 12, "column 5" + column_reason},
      {6, 0, 12, ""},
      {14, 0, 12, ""},
      {15, 0, 12, "column 15" + column_reason},
      {1000, 0, 12, "column 1000" + column_reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const auto result = port_mode(problem, c.column, c.r0, c.r1, 1);
    if (c.reason.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
      expect_invalid(result, "fdfd port", c.reason);
    }
  }
  const Problem periodic_y =
      uniform_problem(Polarization::kEAlongZ, Boundaries{Pml{4, 3}, Bloch{0.0}});
  expect_invalid(port_mode(periodic_y, 8, 2, 5, 1), "fdfd port",
                 "a port needs PMLs or walls along y, not Bloch-periodic sides");
  // A periodic x side leaves two columns at each end of the grid.
  const Problem periodic_x = uniform_problem(Polarization::kEAlongZ, Boundaries{Bloch{0.3}, Pml{}});
  EXPECT_TRUE(port_mode(periodic_x, 2, 0, 12, 1).ok());
  EXPECT_TRUE(port_mode(periodic_x, 17, 0, 12, 1).ok());
  expect_invalid(port_mode(periodic_x, 1, 0, 12, 1), "fdfd port",
                 "column 1 must be two cells clear of the PMLs (0 and 0 cells) and the ends of "
                 "20 columns");
}

// A silicon-like slab along x, cladding 2.1, in a PML-bounded window.
PermittivityFunction slab(double half_width) {
  return [half_width](double, double y) { return std::abs(y - 1.2) < half_width ? 12.0 : 2.1; };
}
// Two slabs butted at x = 2.4: narrow on the left, wide on the right.
const PermittivityFunction kStep = [](double x, double y) {
  return std::abs(y - 1.2) < (x < 2.4 ? 0.11 : 0.3) ? 12.0 : 2.1;
};
const Grid2d kGuideGrid{.nx = 120, .ny = 60, .dx = 0.04, .dy = 0.04};
const Boundaries kGuidePml{Pml{15, 15}, Pml{12, 12}};

std::vector<Port> two_ports(const Problem& problem) {
  PortMode left = port_mode(problem, 20, 12, 48, 1).value().at(0);
  PortMode right = port_mode(problem, 120 - 23, 12, 48, 1).value().at(0);
  return {Port{std::move(left), PortSide::kLeft}, Port{std::move(right), PortSide::kRight}};
}

TEST(SMatrix, StraightGuideTransmitsEverythingReciprocally) {
  for (const Polarization polarization : {Polarization::kEAlongZ, Polarization::kHAlongZ}) {
    SCOPED_TRACE(polarization == Polarization::kEAlongZ ? "E along z" : "H along z");
    const Problem problem =
        Problem::build(kGuideGrid, polarization, 1.55, slab(0.15), kGuidePml, solver()).value();
    const auto s = s_matrix(problem, two_ports(problem)).value();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_GE(std::abs(s[1][0]), 0.999);
    EXPECT_LE(std::abs(s[0][0]), 1e-3);
    EXPECT_LE(std::abs(s[1][1]), 1e-3);
    EXPECT_LE(std::abs(s[0][1] - s[1][0]), 1e-6);
    // Lossless and guided: the power launched arrives.
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(std::norm(s[0][j]) + std::norm(s[1][j]), 1.0, 1e-3);
    }
  }
}

TEST(SMatrix, StepIsReciprocalAndRadiatesNoGain) {
  for (const Polarization polarization : {Polarization::kEAlongZ, Polarization::kHAlongZ}) {
    SCOPED_TRACE(polarization == Polarization::kEAlongZ ? "E along z" : "H along z");
    const Problem problem =
        Problem::build(kGuideGrid, polarization, 1.55, kStep, kGuidePml, solver()).value();
    const auto s = s_matrix(problem, two_ports(problem)).value();
    // Reciprocal up to the radiation the step sends into the y PMLs, which the window's modes
    // (walled at the window's edges) don't describe exactly: measured 3e-5 (E) and 2e-4 (H).
    EXPECT_LE(std::abs(s[0][1] - s[1][0]), 1e-3 * std::abs(s[1][0]));
    EXPECT_GT(std::abs(s[0][0]), 1e-3);  // the step does reflect
    for (int j = 0; j < 2; ++j) EXPECT_LE(std::norm(s[0][j]) + std::norm(s[1][j]), 1.0 + 1e-3);
  }
}

TEST(SMatrix, OnePortGivesItsReflectionAndThreadsChangeNothing) {
  const Problem problem =
      Problem::build(kGuideGrid, Polarization::kEAlongZ, 1.55, kStep, kGuidePml, solver()).value();
  const std::vector<Port> ports = two_ports(problem);
  std::vector<std::vector<Complex>> one;
  std::vector<std::vector<Complex>> several;
  parallel::with_threads(1, [&] { one = s_matrix(problem, ports).value(); });
  parallel::with_threads(4, [&] { several = s_matrix(problem, ports).value(); });
  EXPECT_EQ(one, several);
  // One port alone: its reflection O/I, close to the two-port S11 (the second port only corrects
  // the launch for the little radiation the step sends back).
  const auto alone = s_matrix(problem, std::span<const Port>(ports).first(1)).value();
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(alone[0].size(), 1u);
  EXPECT_TRUE(test_support::near_relative(alone[0][0], one[0][0], 1e-3, 0.0));
  EXPECT_TRUE(s_matrix(problem, {}).value().empty());
}

TEST(SMatrix, RefusesForeignModesAndDependentExcitations) {
  const Problem problem =
      Problem::build(kGuideGrid, Polarization::kEAlongZ, 1.55, slab(0.15), kGuidePml, solver())
          .value();
  std::vector<Port> ports = two_ports(problem);
  const Problem other_polarization =
      Problem::build(kGuideGrid, Polarization::kHAlongZ, 1.55, slab(0.15), kGuidePml, solver())
          .value();
  expect_invalid(s_matrix(other_polarization, ports), "fdfd port",
                 "a port's mode must come from this problem's port_modes");
  std::vector<Port> shorter = ports;
  shorter[1].mode.profile.pop_back();
  expect_invalid(s_matrix(problem, shorter), "fdfd port",
                 "a port's mode must come from this problem's port_modes");
  // The same port twice launches the same wave twice: the S-matrix is undetermined.
  const std::vector<Port> twice = {ports[0], ports[0]};
  expect_invalid(s_matrix(problem, twice), "fdfd port",
                 "the ports' incoming waves must be independent, but their 2 x 2 matrix has "
                 "rank 1");
  // A mode that carries no power (beta = 0) gives no incoming wave at all.
  std::vector<Port> dead = ports;
  dead[1].mode.beta = Complex{0, 0};
  const auto result = s_matrix(problem, dead);
  ASSERT_FALSE(result.ok());
  const auto* invalid = result.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << result.error().debug();
  EXPECT_EQ(invalid->what, "fdfd port");
}

TEST(PortSource, LivesOnTheTwoColumnsAtTheCut) {
  for (const Polarization polarization : {Polarization::kEAlongZ, Polarization::kHAlongZ}) {
    const Problem problem =
        Problem::build(kGuideGrid, polarization, 1.55, kStep, kGuidePml, solver()).value();
    const std::vector<Port> ports = two_ports(problem);
    for (const Port& port : ports) {
      const Direction direction =
          port.side == PortSide::kLeft ? Direction::kForward : Direction::kBackward;
      const auto b = port_source(problem, port, direction);
      const std::uint64_t a = port.mode.column;
      const std::uint64_t first = direction == Direction::kForward ? a - 1 : a + 1;
      std::vector<double> column_norm(kGuideGrid.nx);
      for (std::uint64_t p = 0; p < b.size(); ++p)
        column_norm[p % kGuideGrid.nx] += std::norm(b[p]);
      for (std::uint64_t ix = 0; ix < kGuideGrid.nx; ++ix) {
        if (ix == first || ix == first + 1) {
          EXPECT_GT(column_norm[ix], 0) << ix;
        } else {
          EXPECT_EQ(column_norm[ix], 0) << ix;
        }
      }
    }
  }
}

}  // namespace
}  // namespace fdfd::ports

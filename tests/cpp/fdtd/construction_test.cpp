// Building a simulation: the checks in their order with their messages, the Courant sum and time
// step, the varying axes, the size checks and the conductor faces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fdtd/simulation.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using testing::boundaries;
using testing::build;
using testing::grid;
using testing::refused_with;
using testing::standard_cpml;
using testing::uniform;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to everything, itself included, so the rows that use it can only be checked
// through the text NaN in the reason.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// No axis has CPML cells here, so a row or test that uses it can be refused only for its grid,
// Courant number or permittivity.
const Boundaries kClosed = boundaries(Closed{}, Closed{}, Closed{});

// Takes the parameters by position so that a table row can push one of them out of range. An empty
// sigma means that the conductivity is derived from the reflection; it prints as None.
Cpml cpml_with(double reflection, std::optional<double> sigma, double order, double kappa,
               double alpha) {
  return Cpml{
      .reflection = reflection, .sigma = sigma, .order = order, .kappa = kappa, .alpha = alpha};
}

// One refused set of arguments for Simulation::create. The name only labels a failing row and
// takes no part in the check.
struct Refusal {
  const char* name;
  Grid3d grid;
  Boundaries boundaries;
  double courant;
  Permittivity permittivity;
  std::string reason;
};

// A row with several bad values pins the order of the checks, so correcting its other values would
// lose that. The first row also has a bad CPML and Courant number, yet the grid is named; the
// third has a good grid and Courant number 2, yet the CPML is named.
TEST(ConstructionTest, RefusalsComeInCheckOrderWithTheirMessages) {
  Grid3d no_cells = grid(0, 1, 1);
  Grid3d bad_step = grid(4, 4, 4);
  bad_step.dy = kNan;
  // R = 1 is just outside the open interval (0, 1). The axes have no CPML cells, which shows that
  // the parameters are checked even when no layer would use them.
  const Boundaries bad_cpml = boundaries(Closed{}, Closed{}, Closed{}, cpml_with(1, 2.0, 3, 1, 0));
  const std::string grid_debug =
      "Grid3d { nx: 0, ny: 1, nz: 1, dx: 0.05, dy: 0.05, dz: 0.05, x0: 0.0, y0: 0.0, z0: 0.0 }";
  const std::string cpml_reason =
      "the CPML needs R in (0, 1), an order >= 0, kappa >= 1, alpha >= 0 and sigma >= 0, got ";
  // Some values sit exactly on an edge. 1.0000000000000002 is the next double above 1. The widest
  // CPML has 2^64 − 1 cells: adding the other 2 in 64 bits would wrap to 1, which is less than 6,
  // so a plain sum of the two would let it through. Single numbers print as 0 or -2 in a reason,
  // but as 0.0 inside a record.
  const Refusal cases[] = {
      // The grid is checked first: a bad CPML and Courant number as well don't change the reason.
      {"no cells", no_cells, bad_cpml, 2, uniform(1),
       "the grid needs cells and positive steps, got " + grid_debug},
      {"NaN step", bad_step, kClosed, 0.5, uniform(1),
       "the grid needs cells and positive steps, got Grid3d { nx: 4, ny: 4, nz: 4, dx: 0.05, "
       "dy: NaN, dz: 0.05, x0: 0.0, y0: 0.0, z0: 0.0 }"},
      {"R = 1 without any CPML cells", grid(4, 4, 4), bad_cpml, 2, uniform(1),
       cpml_reason +
           "Cpml { reflection: 1.0, sigma: Some(2.0), order: 3.0, kappa: 1.0, alpha: 0.0 }"},
      {"R = 0", grid(4, 4, 4), boundaries(Closed{}, Closed{}, Closed{}, cpml_with(0, {}, 3, 1, 0)),
       0.5, uniform(1),
       cpml_reason + "Cpml { reflection: 0.0, sigma: None, order: 3.0, kappa: 1.0, alpha: 0.0 }"},
      {"kappa below 1", grid(4, 4, 4),
       boundaries(Closed{}, Closed{}, Closed{}, cpml_with(1e-8, {}, 3, 0.5, 0)), 0.5, uniform(1),
       cpml_reason + "Cpml { reflection: 1e-8, sigma: None, order: 3.0, kappa: 0.5, alpha: 0.0 }"},
      {"infinite alpha", grid(4, 4, 4),
       boundaries(Closed{}, Closed{}, Closed{}, cpml_with(1e-8, {}, 3, 1, kInf)), 0.5, uniform(1),
       cpml_reason + "Cpml { reflection: 1e-8, sigma: None, order: 3.0, kappa: 1.0, alpha: inf }"},
      {"negative sigma", grid(4, 4, 4),
       boundaries(Closed{}, Closed{}, Closed{}, cpml_with(1e-8, -1.0, 3, 1, 0)), 0.5, uniform(1),
       cpml_reason +
           "Cpml { reflection: 1e-8, sigma: Some(-1.0), order: 3.0, kappa: 1.0, alpha: 0.0 }"},
      {"negative order", grid(4, 4, 4),
       boundaries(Closed{}, Closed{}, Closed{}, cpml_with(1e-8, {}, -1, 1, 0)), 0.5, uniform(1),
       cpml_reason + "Cpml { reflection: 1e-8, sigma: None, order: -1.0, kappa: 1.0, alpha: 0.0 }"},
      // Axes in the order x, y, z: y's CPML is reported although z's Bloch wavenumber is bad too.
      {"CPML filling the axis", grid(4, 6, 4), boundaries(Closed{}, Closed{3, 3}, Periodic{kInf}),
       0.5, uniform(1), "CPMLs of 3 and 3 cells leave nothing of 6 cells"},
      {"CPML wider than the axis", grid(4, 6, 4),
       boundaries(Closed{}, Closed{std::numeric_limits<std::uint64_t>::max(), 2}, Closed{}), 0.5,
       uniform(1), "CPMLs of 18446744073709551615 and 2 cells leave nothing of 6 cells"},
      {"infinite Bloch wavenumber", grid(4, 4, 4), boundaries(Closed{}, Closed{}, Periodic{-kInf}),
       0.5, uniform(1), "the Bloch wavenumber must be finite, got -inf"},
      {"Courant number 0", grid(4, 4, 4), kClosed, 0, uniform(1),
       "the Courant number must be in (0, 1], got 0"},
      {"Courant number above 1", grid(4, 4, 4), kClosed, 1.0000000000000002, uniform(1),
       "the Courant number must be in (0, 1], got 1.0000000000000002"},
      {"Courant number NaN", grid(4, 4, 4), kClosed, kNan, uniform(1),
       "the Courant number must be in (0, 1], got NaN"},
      {"no varying axis", grid(1, 1, 1), boundaries(Periodic{}, Periodic{}, Periodic{}), 0.5,
       uniform(1), "the field varies along no axis"},
      {"zero permittivity", grid(3, 3, 3), kClosed, 0.5, uniform(0),
       "the permittivity must be finite and positive, got NaN"},
      {"negative permittivity", grid(3, 3, 3), kClosed, 0.5, uniform(-2),
       "the permittivity must be finite and positive, got -2"},
  };
  for (const Refusal& c : cases) {
    EXPECT_TRUE(
        refused_with(Simulation::create(c.grid, c.permittivity, c.boundaries, c.courant), c.reason))
        << c.name;
  }
}

TEST(ConstructionTest, SizeProductsThatOverflowAreRefused) {
  // 2^32 · 2^32 = 2^64 wraps to 0 in 64 bits, so the product can't be judged after it has been
  // multiplied out. The second grid below has 2^32 · 2^26 = 2^58 cells.
  const std::uint64_t big = std::uint64_t{1} << 32;
  EXPECT_TRUE(refused_with(Simulation::create(grid(big, big, 1), uniform(1), kClosed, 0.5),
                           "a grid of 4294967296 x 4294967296 x 1 cells is too large to hold"));
  // The cells fit in 64 bits, but not the bytes of their arrays.
  EXPECT_TRUE(refused_with(cell_count(grid(big, big / 64, 1)),
                           "a grid of 4294967296 x 67108864 x 1 cells is too large to hold"));
  EXPECT_EQ(cell_count(grid(7, 5, 3)).value(), 105u);
}

// Several values lie on an inclusive bound at once: sigma 0, kappa 1, alpha 0 and the Courant
// number 1. Making any of these comparisons strict would break the test.
TEST(ConstructionTest, EdgesOfTheAcceptedValues) {
  // low + high = n − 1 leaves one cell; −0 as the order and a negative Bloch wavenumber pass.
  const auto ok = Simulation::create(
      grid(5, 4, 3), uniform(1),
      boundaries(Closed{2, 2}, Periodic{-3.5}, Closed{}, cpml_with(0.5, 0.0, -0.0, 1, 0)), 1);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  // A subnormal step passes the grid check.
  Grid3d tiny = grid(2, 2, 2);
  // The smallest positive double. 1/dz² is beyond the range of a double, and creation must still
  // succeed.
  tiny.dz = std::numeric_limits<double>::denorm_min();
  EXPECT_TRUE(Simulation::create(tiny, uniform(1), kClosed, 0.5).ok());
}

TEST(ConstructionTest, CourantSumAndTimeStep) {
  // A 2-D grid: one periodic z cell with k = 0 contributes nothing.
  const Grid3d flat{
      .nx = 8, .ny = 6, .nz = 1, .dx = 0.05, .dy = 0.04, .dz = 0.3, .x0 = 0, .y0 = 0, .z0 = 0};
  const Boundaries flat_b = boundaries(Closed{}, Closed{}, Periodic{0});
  // 400 + 625 = 1025, so dt = 1/√1025 ≈ 0.0312 at Courant number 1. The comparisons are exact, so
  // the form and order of this sum matter. Had z counted, its step of 0.3 would have added about
  // 11.
  const double k2d = 1 / (0.05 * 0.05) + 1 / (0.04 * 0.04);
  EXPECT_EQ(courant_sum(flat, flat_b), k2d);
  EXPECT_EQ(varies_along(flat, flat_b), (std::array<bool, 3>{true, true, false}));
  const Simulation sim = build(flat, uniform(1), flat_b, 1);
  EXPECT_EQ(sim.dt, 1 / std::sqrt(k2d));
  EXPECT_EQ(sim.varies_along, (std::array<bool, 3>{true, true, false}));

  // All three axes one periodic cell: only the one with a Bloch wavenumber contributes.
  const Grid3d point = grid(1, 1, 1, 0.2);
  const Boundaries bloch = boundaries(Periodic{}, Periodic{2.0}, Periodic{});
  // A one-cell periodic axis contributes (sin(k·d/2)/d)²: sin(0.2) ≈ 0.1987 gives about 0.987, and
  // dt ≈ 0.503 at Courant number 0.5.
  const double s = std::sin(2.0 * 0.2 / 2);
  EXPECT_EQ(courant_sum(point, bloch), s * s / (0.2 * 0.2));
  // No axis varies, yet the build below succeeds, because the Courant sum isn't zero. The same
  // single cell without a wavenumber is refused in the table above.
  EXPECT_EQ(varies_along(point, bloch), (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(build(point, uniform(1), bloch, 0.5).dt, 0.5 / std::sqrt(s * s / (0.2 * 0.2)));

  // A one-cell closed axis still contributes 1/d² and varies.
  const Boundaries closed_z = boundaries(Periodic{}, Periodic{}, Closed{});
  // Each axis adds 1/0.5² = 4. The two periodic axes have four cells, so they count in full
  // without a wavenumber.
  EXPECT_EQ(courant_sum(grid(4, 4, 1, 0.5), closed_z), 12.0);
  EXPECT_EQ(varies_along(grid(4, 4, 1, 0.5), closed_z), (std::array<bool, 3>{true, true, true}));
}

TEST(ConstructionTest, FreshSimulationState) {
  const Simulation sim =
      build(grid(6, 5, 4), uniform(4), boundaries(Closed{1, 2}, Periodic{}, Closed{}), 0.5);
  EXPECT_EQ(sim.steps, 0u);
  EXPECT_FALSE(sim.reference_kernel);
  EXPECT_EQ(sim.kernel.tag, KernelTag::Auto);
  EXPECT_TRUE(sim.probes.empty());
  EXPECT_TRUE(sim.dipoles.empty());
  for (int c = 0; c < 3; ++c) {
    // Fatal on a wrong size, since the loop below indexes all 120 = 6 · 5 · 4 cells.
    ASSERT_EQ(sim.e[c].size(), 120u);
    ASSERT_EQ(sim.h[c].size(), 120u);
    for (std::size_t cell = 0; cell < 120; ++cell) {
      EXPECT_EQ(sim.e[c][cell], 0);
      EXPECT_EQ(sim.h[c][cell], 0);
    }
  }
  // dt/ε away from the conductor faces.
  EXPECT_EQ(sim.coefficients.gain()[0][1 + 6 * (1 + 5 * 1)], sim.dt / 4);
  EXPECT_EQ(sim.coefficients.decay()[0][1 + 6 * (1 + 5 * 1)], 1.0);
}

TEST(ConstructionTest, LowFacesOfClosedAxesAreConductors) {
  // x and z closed, y periodic: on i = 0 Ey and Ez are held, on k = 0 Ex and Ey; nothing on y.
  const Grid3d g = grid(5, 4, 3);
  Simulation sim = build(g, uniform(2), boundaries(Closed{}, Periodic{}, Closed{}), 0.7);
  for (std::uint64_t k = 0; k < 3; ++k) {
    for (std::uint64_t j = 0; j < 4; ++j) {
      for (std::uint64_t i = 0; i < 5; ++i) {
        const std::uint64_t cell = i + 5 * (j + 4 * k);
        // In the order Ex, Ey, Ez. A conductor holds the components tangential to its face, so Ex
        // is free on i = 0 and Ez on k = 0, while Ey is held on both.
        const bool held[3] = {k == 0, i == 0 || k == 0, i == 0};
        for (int c = 0; c < 3; ++c) {
          // Decay and gain are both 0 for a held component, so an update keeps neither the old
          // value nor the curl. Elsewhere the decay is 1 and the gain dt/ε with ε = 2.
          EXPECT_EQ(sim.coefficients.decay()[c][cell], held[c] ? 0.0 : 1.0) << c << " " << cell;
          EXPECT_EQ(sim.coefficients.gain()[c][cell], held[c] ? 0.0 : sim.dt / 2)
              << c << " " << cell;
        }
      }
    }
  }
  // Driven by random fields, the held components stay 0 however long the simulation runs.
  testing::randomise(sim, 7);
  // The random fill doesn't have to respect the conductors, so held components are cleared first.
  // A gain of exactly 0 identifies them, as the loop above has checked.
  for (int c = 0; c < 3; ++c) {
    for (std::size_t cell = 0; cell < sim.e[c].size(); ++cell) {
      if (sim.coefficients.gain()[c][cell] == 0) sim.e[c][cell] = 0;
    }
  }
  for (int n = 0; n < 50; ++n) sim.step();
  for (std::uint64_t k = 0; k < 3; ++k) {
    for (std::uint64_t j = 0; j < 4; ++j) {
      // i = 0 drops out of the index, so this walks the whole low x face.
      EXPECT_EQ(sim.e[1][5 * (j + 4 * k)], 0);
      EXPECT_EQ(sim.e[2][5 * (j + 4 * k)], 0);
    }
  }
  // Guards against a hollow pass: if every field had died or never been set, the zeros on the face
  // would prove nothing.
  double interior = 0;
  for (double v : sim.e[1]) interior += std::fabs(v);
  EXPECT_GT(interior, 0);
}

// The debug form keeps a decimal point on whole numbers, as in 2.0, and turns to an exponent for
// very small and very large ones, as in 1e-5 and 1e16. The refusal messages embed this form, so a
// change here alters them too.
TEST(ConstructionTest, DebugForms) {
  EXPECT_EQ(debug(Grid3d{.nx = 2,
                         .ny = 3,
                         .nz = 4,
                         .dx = 0.25,
                         .dy = 1e-5,
                         .dz = 2,
                         .x0 = -1.5,
                         .y0 = 1e16,
                         .z0 = 0}),
            "Grid3d { nx: 2, ny: 3, nz: 4, dx: 0.25, dy: 1e-5, dz: 2.0, x0: -1.5, y0: 1e16, "
            "z0: 0.0 }");
  EXPECT_EQ(display(Frequency{0.65}), "0.65 c/um");
  EXPECT_EQ(debug(Frequency{2}), "Frequency(2.0)");
  EXPECT_EQ(debug(Field::E), "E");
  EXPECT_EQ(debug(Axis::Z), "Z");
}

}  // namespace
}  // namespace fdtd

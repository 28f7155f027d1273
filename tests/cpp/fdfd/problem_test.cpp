// Tests of the 2-D frequency-domain problem: checks, sampling, operator, factorisation and solves.
#include "fdfd/problem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "fdfd/support.h"
#include "support/errors.h"

namespace fdfd {
namespace {

using test_support::expect_invalid;
using testing::entry_at;
using testing::pml;
using testing::solver;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

const PermittivityFunction kVacuum = [](double, double) { return 1.0; };

// Each case spoils one thing in an otherwise good input, so the expected message can come from
// that fault alone. The defaults left in place, a reflection of 1e-8 and an order of 3, show up in
// the messages of the PML cases.
TEST(CheckGridAndBoundaries, RefusesTheFirstFaultWithItsValues) {
  const Grid2d good{.nx = 10, .ny = 10, .dx = 0.1, .dy = 0.2};
  struct Case {
    Grid2d grid;
    Boundaries boundaries;
    std::string_view what;
    std::string reason;
  };
  // Changes a copy of the good grid, so no case inherits the fault of an earlier one.
  const auto with = [&](auto change) {
    Grid2d g = good;
    change(g);
    return g;
  };
  // Order matters inside a check, not between rows: a row with Bloch sides on both axes and order
  // -1 is still refused, so the PML settings are checked even where no PML is used.
  const std::vector<Case> cases = {
      {with([](Grid2d& g) { g.nx = 0; }), pml(1, 1), "fdfd grid",
       "needs cells and positive steps, got 0 x 10 cells of 0.1 x 0.2 um"},
      {with([](Grid2d& g) { g.ny = 0; }), pml(1, 1), "fdfd grid",
       "needs cells and positive steps, got 10 x 0 cells of 0.1 x 0.2 um"},
      {with([](Grid2d& g) { g.dx = 0; }), pml(1, 1), "fdfd grid",
       "needs cells and positive steps, got 10 x 10 cells of 0 x 0.2 um"},
      {with([](Grid2d& g) { g.dy = -0.5; }), pml(1, 1), "fdfd grid",
       "needs cells and positive steps, got 10 x 10 cells of 0.1 x -0.5 um"},
      {with([](Grid2d& g) { g.dx = kInf; }), pml(1, 1), "fdfd grid",
       "needs cells and positive steps, got 10 x 10 cells of inf x 0.2 um"},
      {with([](Grid2d& g) { g.dy = kNan; }), pml(1, 1), "fdfd grid",
       "needs cells and positive steps, got 10 x 10 cells of 0.1 x NaN um"},
      {with([](Grid2d& g) { g.x0 = kNan; }), pml(1, 1), "fdfd grid", "its corner must be finite"},
      {with([](Grid2d& g) { g.y0 = -kInf; }), pml(1, 1), "fdfd grid", "its corner must be finite"},
      {good, Boundaries{.x = Pml{}, .y = Pml{}, .reflection = 1}, "fdfd boundaries",
       "the PML needs a target reflection in (0, 1) and an order >= 0, got 1 and 3"},
      {good, Boundaries{.x = Pml{}, .y = Pml{}, .reflection = 0}, "fdfd boundaries",
       "the PML needs a target reflection in (0, 1) and an order >= 0, got 0 and 3"},
      {good, Boundaries{.x = Bloch{}, .y = Bloch{}, .order = -1}, "fdfd boundaries",
       "the PML needs a target reflection in (0, 1) and an order >= 0, got 0.00000001 and -1"},
      {good, Boundaries{.x = Pml{}, .y = Pml{}, .order = kNan}, "fdfd boundaries",
       "the PML needs a target reflection in (0, 1) and an order >= 0, got 0.00000001 and NaN"},
      {good, Boundaries{.x = Pml{5, 5}, .y = Pml{}}, "fdfd boundaries",
       "PMLs of 5 and 5 cells leave nothing of 10 cells"},
      {good, Boundaries{.x = Pml{}, .y = Pml{0, 10}}, "fdfd boundaries",
       "PMLs of 0 and 10 cells leave nothing of 10 cells"},
      // A count so large that a plain sum would wrap round to a small number.
      {good, Boundaries{.x = Pml{3, std::numeric_limits<std::uint64_t>::max()}, .y = Pml{}},
       "fdfd boundaries", "PMLs of 3 and 18446744073709551615 cells leave nothing of 10 cells"},
      {good, Boundaries{.x = Bloch{kInf}, .y = Pml{}}, "fdfd boundaries",
       "the Bloch wavenumber must be finite"},
      {good, Boundaries{.x = Pml{}, .y = Bloch{kNan}}, "fdfd boundaries",
       "the Bloch wavenumber must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    expect_invalid(check_grid_and_boundaries(c.grid, c.boundaries), c.what, c.reason);
  }
  // The limits themselves pass: 5 + 4 of 10 cells, order 0 (and -0), a subnormal step.
  EXPECT_TRUE(check_grid_and_boundaries(good, Boundaries{.x = Pml{5, 4}, .y = Pml{}}).ok());
  EXPECT_TRUE(
      check_grid_and_boundaries(good, Boundaries{.x = Pml{}, .y = Pml{}, .order = -0.0}).ok());
  // 5e-324 is the smallest positive double, so a step needs only to be above 0 and finite.
  EXPECT_TRUE(check_grid_and_boundaries(with([](Grid2d& g) { g.dx = 5e-324; }),
                                        Boundaries{.x = Bloch{0}, .y = Bloch{0}})
                  .ok());
}

// The expected profile is strength / L x (d / L)^order, where L is the layer's thickness and d the
// depth measured from its inner edge. The strength follows from the target reflection, so a
// thinner layer absorbs more strongly.
TEST(PmlSigma, GradesFromTheEdgeInwardsAndIsConstantAtOrderZero) {
  const double k0 = 2 * std::numbers::pi / 1.5;
  const double r = 1e-8;
  // At 0.5 µm a cell, 4 cells make a low layer 2 µm thick and 2 cells a high layer 1 µm thick.
  const Side side = Pml{4, 2};
  // Axis of 20 cells of 0.5 µm from -1: low layer [-1, 1], high layer [8, 9].
  const double strength = -(3 + 1) * std::log(r) / (2 * k0);
  // The outer end of the low layer has d / L = 1 and so the full strength / 2.
  EXPECT_NEAR(pml_sigma(side, -1.0, -1.0, 0.5, 20, k0, r, 3), strength / 2.0, 1e-12);
  // x = 0 is halfway into the layer, and 0.5 cubed is 0.125.
  EXPECT_NEAR(pml_sigma(side, 0.0, -1.0, 0.5, 20, k0, r, 3), strength / 2.0 * 0.125, 1e-12);
  // At the inner edge and in the interior the result must be exactly 0, so these two compare
  // without a tolerance.
  EXPECT_EQ(pml_sigma(side, 1.0, -1.0, 0.5, 20, k0, r, 3), 0.0);
  EXPECT_EQ(pml_sigma(side, 5.0, -1.0, 0.5, 20, k0, r, 3), 0.0);
  // 8.75 lies 0.75 µm into the 1 µm high layer, and 0.75 cubed is 0.421875.
  EXPECT_NEAR(pml_sigma(side, 8.75, -1.0, 0.5, 20, k0, r, 3), strength / 1.0 * 0.421875, 1e-12);
  // Order 0: the full strength all through the layer, even at its inner edge's limit.
  const double flat = -(0 + 1) * std::log(r) / (2 * k0) / 2.0;
  EXPECT_DOUBLE_EQ(pml_sigma(side, 0.999, -1.0, 0.5, 20, k0, r, 0), flat);
  EXPECT_DOUBLE_EQ(pml_sigma(side, -0.9, -1.0, 0.5, 20, k0, r, 0), flat);
  // A Bloch side has no absorbing layer, so even the outermost point gives 0.
  EXPECT_EQ(pml_sigma(Bloch{1.0}, -1.0, -1.0, 0.5, 20, k0, r, 3), 0.0);
}

// With E along z the sampling yields one arithmetic mean per cell. With H along z it yields values
// on the faces between cells instead: harmonic along the face, then arithmetic across it.
TEST(Sampling, AveragesCellsAndTakesHarmonicMeansAcrossFaces) {
  const Grid2d grid{.nx = 4, .ny = 4, .dx = 0.2, .dy = 0.1, .x0 = -0.4, .y0 = 1.0};
  const Permittivity uniform =
      sample_permittivity(grid, Polarization::kEAlongZ, [](double, double) { return 2.25; });
  // The array that a polarization doesn't use stays empty, so code that reads a Permittivity has
  // to know which polarization made it.
  ASSERT_EQ(uniform.cells.size(), 16u);
  EXPECT_TRUE(uniform.x_faces.empty() && uniform.y_faces.empty());
  for (const Complex& v : uniform.cells) EXPECT_NEAR(std::abs(v - Complex{2.25, 0}), 0, 1e-15);

  // Horizontal interface through the centres of row 1 (y = 1.15), vertical one through the
  // centres of column 2 (x = 0.1): ε = 2 below/left, 8 above/right.
  const auto above = [](double, double y) { return y < 1.15 ? 2.0 : 8.0; };
  const auto right = [](double x, double) { return x < 0.1 ? 2.0 : 8.0; };
  // 2 / (0.5 + 0.125) = 3.2, far enough from the arithmetic mean of 5 to tell the two rules apart.
  const double harmonic = 2.0 / (1.0 / 2.0 + 1.0 / 8.0);
  const Permittivity e = sample_permittivity(grid, Polarization::kEAlongZ, above);
  // Index 2 + 4 x 1 is column 2 of row 1, which spans y = 1.1 to 1.2. The interface at 1.15 halves
  // it, so the mean is (2 + 8) / 2 = 5.
  EXPECT_NEAR(e.cells[2 + 4 * 1].real(), 5.0, 1e-14);  // half of each
  EXPECT_NEAR(e.cells[2 + 4 * 3].real(), 8.0, 1e-14);

  const Permittivity h_rows = sample_permittivity(grid, Polarization::kHAlongZ, above);
  // There is one more face than cells along the normal: 5 x 4 faces across x and 4 x 5 across y.
  // The row stride is thus 5 for x_faces and 4 for y_faces.
  ASSERT_EQ(h_rows.x_faces.size(), 5u * 4u);
  ASSERT_EQ(h_rows.y_faces.size(), 4u * 5u);
  EXPECT_TRUE(h_rows.cells.empty());
  // An x-face cut along its length: the harmonic mean across the interface.
  EXPECT_NEAR(std::abs(h_rows.x_faces[3 + 5 * 1] - harmonic), 0, 1e-14);
  const Permittivity h_columns = sample_permittivity(grid, Polarization::kHAlongZ, right);
  // A y-face cut along its length: likewise; an x-face there lies wholly on one side.
  EXPECT_NEAR(std::abs(h_columns.y_faces[2 + 4 * 2] - harmonic), 0, 1e-14);
  // This face lies on the grid's left edge, and its sampling box reaches half a cell beyond it, to
  // x = -0.5. A permittivity function must therefore give values slightly outside the grid too.
  EXPECT_NEAR(std::abs(h_columns.x_faces[0 + 5 * 2] - 2.0), 0, 1e-14);
  // A face whose normal crosses the interface: the arithmetic mean of the two sides.
  const Permittivity h_on_face = sample_permittivity(
      grid, Polarization::kHAlongZ, [](double, double y) { return y < 1.2 ? 2.0 : 8.0; });
  // The face at y = 1.2 has four sub-rows in each material, giving (2 + 8) / 2 = 5. The face below
  // it, at y = 1.1, has a box that ends at 1.15 and sees only the 2.
  EXPECT_NEAR(std::abs(h_on_face.y_faces[1 + 4 * 2] - 5.0), 0, 1e-14);
  EXPECT_NEAR(std::abs(h_on_face.y_faces[1 + 4 * 1] - 2.0), 0, 1e-14);
}

// The face means are the complex quotients 1/((Σ 1/ε)/8) of the plain formula in every bit,
// for values of both signs, tiny and huge ones, zero and NaN.
TEST(Sampling, FaceMeansAreThePlainComplexQuotientsBitForBit) {
  // The grid is centred on the origin, so the special regions below fall in two opposite corners
  // and leave ordinary values between them.
  const Grid2d grid{.nx = 9, .ny = 7, .dx = 0.1, .dy = 0.1, .x0 = -0.45, .y0 = -0.35};
  const auto eps = [](double x, double y) {
    // The exponent runs from -300 to 300, so magnitudes range from about 1e-130 to 1e130, and the
    // sine gives both signs.
    const double v = std::sin(37 * x + 11 * y) * std::exp(std::cos(53 * y - 7 * x) * 300);
    if (x > 0.3 && y > 0.2) return 0.0;
    if (x < -0.35 && y < -0.25) return std::numeric_limits<double>::quiet_NaN();
    return v;
  };
  const Permittivity h = sample_permittivity(grid, Polarization::kHAlongZ, eps);
  const Complex one{1.0, 0.0};
  // Bytes are compared because == would call a NaN different from itself and would miss a
  // difference between 0 and -0.
  auto same_bits = [](Complex a, Complex b) { return std::memcmp(&a, &b, sizeof(Complex)) == 0; };
  std::size_t compared = 0;
  for (const bool along_x : {true, false}) {
    // The loops cover x-faces on one pass and y-faces on the other. These counts serve both as
    // limits and, for nx, as the row stride of the array checked.
    const std::uint64_t nx = along_x ? grid.nx + 1 : grid.nx;
    const std::uint64_t ny = along_x ? grid.ny : grid.ny + 1;
    for (std::uint64_t iy = 0; iy < ny; ++iy) {
      for (std::uint64_t ix = 0; ix < nx; ++ix) {
        // An x-face sits on a cell edge in x and at a cell centre in y, and a y-face the other way
        // round, hence the offsets 0 and 0.5.
        const double cx = grid.x0 + (static_cast<double>(ix) + (along_x ? 0.0 : 0.5)) * grid.dx;
        const double cy = grid.y0 + (static_cast<double>(iy) + (along_x ? 0.5 : 0.0)) * grid.dy;
        Complex sum{0.0, 0.0};
        // The outer index steps along the face's normal and is averaged arithmetically; the inner
        // one steps along the face and is averaged through reciprocals. Bit equality also depends
        // on adding the terms in this order.
        for (int outer = 0; outer < 8; ++outer) {
          Complex inverse_mean{0.0, 0.0};
          for (int inner = 0; inner < 8; ++inner) {
            // The sub-points are the centres of eight equal strips, at -0.4375 to 0.4375 of a cell
            // from the face's centre.
            const double ox = ((along_x ? outer : inner) + 0.5) / 8.0 - 0.5;
            const double oy = ((along_x ? inner : outer) + 0.5) / 8.0 - 0.5;
            // volatile: the general library quotient, not one the compiler narrowed to reals.
            volatile double zero = 0.0;
            inverse_mean += one / Complex{eps(cx + ox * grid.dx, cy + oy * grid.dy), zero};
          }
          volatile double eighth = 0.125;
          sum += one / (inverse_mean * static_cast<double>(eighth));
        }
        const Complex got = along_x ? h.x_faces[ix + nx * iy] : h.y_faces[ix + nx * iy];
        EXPECT_TRUE(same_bits(got, sum * 0.125)) << along_x << " " << ix << " " << iy;
        ++compared;
      }
    }
  }
  // Shows that all 70 x-faces and 72 y-faces were compared, so the loops can't have passed by
  // running empty.
  EXPECT_EQ(compared, 10u * 7u + 9u * 8u);
}

TEST(Sampling, StopsBeforeARowWhenAsked) {
  const Grid2d grid{.nx = 40, .ny = 30, .dx = 0.05, .dy = 0.05};
  for (const Polarization polarization : {Polarization::kEAlongZ, Polarization::kHAlongZ}) {
    std::size_t samples = 0;
    const PermittivityFunction counted = [&](double, double) {
      ++samples;
      return 2.25;
    };
    // Without a stop function the result is a plain Permittivity; with one it is an optional that
    // is empty after a stop.
    const Permittivity whole = sample_permittivity(grid, polarization, counted);
    // Never stopping: the same values.
    const auto kept = sample_permittivity(grid, polarization, counted, [] { return false; });
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->cells, whole.cells);
    EXPECT_EQ(kept->x_faces, whole.x_faces);
    EXPECT_EQ(kept->y_faces, whole.y_faces);
    // Stopping before the third row: nothing, and only two rows of 8 × 8 sub-points were sampled.
    samples = 0;
    // The third question gets the first yes. Since the question comes before its row, the rows of
    // the first two are already sampled.
    std::size_t asked = 0;
    const auto stopped =
        sample_permittivity(grid, polarization, counted, [&] { return ++asked >= 3; });
    EXPECT_FALSE(stopped.has_value());
    // With H along z the x-faces are sampled first, and a row has 41 of them against 40 cells. Two
    // rows take 5120 samples for E and 5248 for H.
    const std::size_t per_row = (polarization == Polarization::kEAlongZ ? 40 : 41) * 64;
    EXPECT_EQ(samples, 2 * per_row);
  }
}

TEST(Problem, StopsInItsSamplingAndInItsFactorisation) {
  const Grid2d grid{.nx = 40, .ny = 30, .dx = 0.05, .dy = 0.05};
  std::size_t asked = 0;
  // The sampling asks once per row (30 rows); the 31st answer comes from the factorisation, on
  // one thread so that no other front asks at the same time.
  parallel::with_threads(1, [&] {
    // Stopping at 1 ends the build before any row is sampled; stopping at 31 lets the sampling
    // finish.
    for (const std::size_t stop_at : {std::size_t{1}, std::size_t{31}}) {
      asked = 0;
      const auto stopped = Problem::build(grid, Polarization::kEAlongZ, 1.55, kVacuum, pml(4, 4),
                                          solver(), [&] { return ++asked >= stop_at; });
      ASSERT_FALSE(stopped.ok()) << stop_at;
      // A stop arrives as an error of its own kind, so a caller can tell it from a refused input.
      EXPECT_TRUE(backend::is_stopped(stopped.error())) << stopped.error().display();
      // Equality means nobody asks again after the first yes.
      EXPECT_EQ(asked, stop_at);
    }
  });
  // Never stopping: the build succeeds after asking more than once per row.
  asked = 0;
  // The counter starts at 0 and is raised before the comparison, so the answer stays no while the
  // questions are counted.
  const auto built = Problem::build(grid, Polarization::kEAlongZ, 1.55, kVacuum, pml(4, 4),
                                    solver(), [&] { return ++asked == 0; });
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_GT(asked, 30u);
}

// Checks the five-point stencil in vacuum: each row holds k0² less twice both inverse squared
// steps on the diagonal, and an inverse squared step for each neighbour. Pml{} has no cells, which
// leaves plain walls.
TEST(Operator, VacuumRowsAndWallsWithoutPmls) {
  const Grid2d grid{.nx = 5, .ny = 4, .dx = 0.1, .dy = 0.125};
  const double k0 = 2 * std::numbers::pi / 1.55;
  const Permittivity eps = sample_permittivity(grid, Polarization::kEAlongZ, kVacuum);
  const auto triplets =
      assemble_operator(grid, Polarization::kEAlongZ, k0, eps, Boundaries{Pml{}, Pml{}});
  // With these steps this is about 16.4 - 200 - 128 = -311.6.
  const Complex diagonal{k0 * k0 - 2 / (0.1 * 0.1) - 2 / (0.125 * 0.125), 0};
  // Cell (2, 1) touches no wall, so all four neighbours exist, at p ± 1 along x and p ± 5 along y.
  const std::uint64_t p = 2 + 5 * 1;
  EXPECT_NEAR(std::abs(entry_at(triplets, p, p) - diagonal), 0, 1e-10);
  EXPECT_NEAR(std::abs(entry_at(triplets, p, p - 1) - 1 / (0.1 * 0.1)), 0, 1e-12);
  EXPECT_NEAR(std::abs(entry_at(triplets, p, p + 1) - 1 / (0.1 * 0.1)), 0, 1e-12);
  EXPECT_NEAR(std::abs(entry_at(triplets, p, p - 5) - 1 / (0.125 * 0.125)), 0, 1e-12);
  EXPECT_NEAR(std::abs(entry_at(triplets, p, p + 5) - 1 / (0.125 * 0.125)), 0, 1e-12);
  // A corner cell keeps the full -2/h² on its diagonal: the field is 0 beyond the walls.
  EXPECT_NEAR(std::abs(entry_at(triplets, 0, 0) - diagonal), 0, 1e-10);
  std::size_t at_corner = 0;
  for (const Triplet& t : triplets) at_corner += t.row == 0 ? 1 : 0;
  // A neighbour beyond a wall has no triplet at all, not even one with value 0.
  EXPECT_EQ(at_corner, 3u);  // two neighbours and the diagonal
  // Five entries for each of the 20 cells is the upper limit, and cells at the walls stay below
  // it.
  EXPECT_LE(triplets.size(), 5u * 20u);
}

TEST(Operator, BlochSidesWrapWithTheirPhase) {
  const double k0 = 2 * std::numbers::pi / 1.3;
  const double kx = 0.7;
  const double h = 0.1;
  // One cell along the Bloch axis: both neighbours land on the diagonal.
  {
    // With a single cell along x, its left and right neighbours are the cell itself, one period
    // away.
    const Grid2d grid{.nx = 1, .ny = 3, .dx = h, .dy = h};
    const Permittivity eps{.cells = std::vector<Complex>(3, Complex{2.0, 0})};
    const auto t = assemble_operator(grid, Polarization::kEAlongZ, k0, eps,
                                     Boundaries{.x = Bloch{kx}, .y = Pml{}});
    // The square steps make both axes share the factor 1 / 0.01 = 100.
    const double c = 1 / (h * h);
    // Row 0 also loses c for its (absent) lower neighbour along y and for its upper one.
    const Complex expected =
        k0 * k0 * 2.0 - 2 * c - 2 * c + c * (std::polar(1.0, kx * h) + std::polar(1.0, -kx * h));
    EXPECT_NEAR(std::abs(entry_at(t, 0, 0) - expected), 0, 1e-9);
    // The y axis has walls here, so this neighbour carries the bare factor without a phase.
    EXPECT_NEAR(std::abs(entry_at(t, 0, 1) - c), 0, 1e-12);
  }
  // Several cells: the wrapped neighbours carry e^(∓i·k·n·h); k = 0 gives unit phase.
  for (const double k : {kx, 0.0}) {
    const Grid2d grid{.nx = 6, .ny = 2, .dx = h, .dy = h};
    const Permittivity eps{.cells = std::vector<Complex>(12, Complex{1.0, 0})};
    const auto t = assemble_operator(grid, Polarization::kEAlongZ, k0, eps,
                                     Boundaries{.x = Bloch{k}, .y = Pml{}});
    const double c = 1 / (h * h);
    // Cell 6 starts the second row, and its left neighbour wraps round to cell 11 at the row's
    // end. The phase covers the whole period, 6 x 0.1 µm, which is 0.42 rad for k = 0.7.
    EXPECT_NEAR(std::abs(entry_at(t, 6, 11) - c * std::polar(1.0, -k * 6 * h)), 0, 1e-10);
    // The way back has the opposite phase, so the two wrapped entries are complex conjugates.
    EXPECT_NEAR(std::abs(entry_at(t, 11, 6) - c * std::polar(1.0, k * 6 * h)), 0, 1e-10);
  }
}

// With H along z each coupling is 1 / (ε h²), where ε belongs to the face between the two cells.
// Building the faces by hand lets one of them differ without going through the sampling.
TEST(Operator, HAlongZWeighsNeighboursByTheirFaces) {
  const Grid2d grid{.nx = 3, .ny = 3, .dx = 0.2, .dy = 0.1};
  const double k0 = 3.0;
  Permittivity eps{.x_faces = std::vector<Complex>(12, Complex{2.0, 0}),
                   .y_faces = std::vector<Complex>(12, Complex{4.0, 0})};
  // x-faces have a stride of 4 here, so index 2 + 4 x 1 is the face between columns 1 and 2 in the
  // middle row.
  eps.x_faces[2 + 4 * 1] = Complex{5.0, 0};  // the right face of the centre cell
  const auto t = assemble_operator(grid, Polarization::kHAlongZ, k0, eps, Boundaries{Pml{}, Pml{}});
  const std::uint64_t p = 1 + 3 * 1;
  // 1 / (5 x 0.04) = 5 across the changed face, against 12.5 on the left and 25 upwards. Using one
  // value for the whole cell would make left and right equal.
  EXPECT_NEAR(std::abs(entry_at(t, p, p + 1) - 1 / (5.0 * 0.04)), 0, 1e-12);
  EXPECT_NEAR(std::abs(entry_at(t, p, p - 1) - 1 / (2.0 * 0.04)), 0, 1e-12);
  EXPECT_NEAR(std::abs(entry_at(t, p, p + 3) - 1 / (4.0 * 0.01)), 0, 1e-12);
  // The diagonal is k0² less the four couplings, 9 - 5 - 12.5 - 50 = -58.5. Here k0² isn't
  // multiplied by a permittivity.
  const double diagonal = 9.0 - 1 / (5.0 * 0.04) - 1 / (2.0 * 0.04) - 2 / (4.0 * 0.01);
  EXPECT_NEAR(std::abs(entry_at(t, p, p) - diagonal), 0, 1e-10);
}

TEST(Problem, RefusesBadWavelengthsAndPermittivities) {
  const Grid2d grid{.nx = 4, .ny = 4, .dx = 0.1, .dy = 0.1};
  for (const double wavelength : {0.0, -1.0, kInf, kNan}) {
    // The expected text uses the same number formatter, so infinity and NaN need no spelling of
    // their own here.
    expect_invalid(
        Problem::build(grid, Polarization::kEAlongZ, wavelength, kVacuum, pml(1, 1), solver()),
        "wavelength", "must be positive and finite, got " + numbers::plain(wavelength) + " um");
  }
  // Grid checks come before any sampling.
  expect_invalid(Problem::build(Grid2d{.nx = 4, .ny = 4, .dx = 0.1, .dy = 0},
                                Polarization::kEAlongZ, 1.55, kVacuum, pml(1, 1), solver()),
                 "fdfd grid", "needs cells and positive steps, got 4 x 4 cells of 0.1 x 0 um");
  // Only part of the grid is infinite, so one bad region is enough for the refusal.
  expect_invalid(Problem::build(
                     grid, Polarization::kEAlongZ, 1.55,
                     [](double x, double) { return x > 0.2 ? kInf : 1.0; }, pml(1, 1), solver()),
                 "fdfd permittivity", "every value must be finite");
  // A 4 x 4 grid has 5 x 4 = 20 faces of each kind. The values go straight to factor, which must
  // make its own check because no sampling precedes it.
  Permittivity zero_face{.x_faces = std::vector<Complex>(20, Complex{1.0, 0}),
                         .y_faces = std::vector<Complex>(20, Complex{1.0, 0})};
  // The operator divides by face values, so a single 0 would put an infinite coupling into the
  // matrix.
  zero_face.y_faces[7] = Complex{0.0, 0.0};
  expect_invalid(Problem::factor(grid, Polarization::kHAlongZ, 4.0, pml(1, 1), zero_face, solver()),
                 "fdfd permittivity",
                 "with H along z, the permittivity on a face between cells can't be 0");
  // An unknown name is accepted when the choice is made and refused only when a problem is built
  // with it.
  expect_invalid(
      Problem::with_backend_choice(grid, Polarization::kEAlongZ, 1.55, kVacuum, pml(1, 1),
                                   backend::Backend::from_name("nope").value()),
      "backend", "no direct solver is registered as \"nope\": there are auto, quenlight, superlu");
}

// A slab waveguide across a PML-bounded window: a non-Hermitian, non-trivial operator.
const PermittivityFunction kSlab = [](double, double y) {
  // The guiding layer is 0.5 µm thick around y = 1.0, close to the middle of a window 30 x 0.0666
  // = 1.998 µm high.
  return std::abs(y - 1.0) < 0.25 ? 12.0 : 2.1;
};
const Grid2d kSlabGrid{.nx = 40, .ny = 30, .dx = 0.05, .dy = 0.0666};

// Makes the same values for the same seed, each part in [-0.5, 0.5), so a failure can be repeated.
// The unsigned state wraps round on overflow, which the generator relies on.
std::vector<Complex> pseudo_random(std::size_t n, std::uint32_t seed) {
  std::vector<Complex> v(n);
  std::uint64_t state = seed;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53.
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  // Braces fix the order of the two calls, real part first. In parentheses the order would be
  // unspecified and the values could differ between compilers.
  for (Complex& z : v) z = Complex{next(), next()};
  return v;
}

// Two independent solvers check each other: each field must satisfy its own system, and the two
// must agree. The identical inputs leave the solver as the only difference.
TEST(Solve, SolvesWithBothSolversToTheSameField) {
  for (const Polarization polarization : {Polarization::kEAlongZ, Polarization::kHAlongZ}) {
    const auto own =
        Problem::build(kSlabGrid, polarization, 1.55, kSlab, pml(8, 6), solver("quenlight"));
    const auto library =
        Problem::build(kSlabGrid, polarization, 1.55, kSlab, pml(8, 6), solver("superlu"));
    ASSERT_TRUE(own.ok() && library.ok());
    const auto b = pseudo_random(40 * 30, 7);
    // The copy shows that solving leaves the right-hand side as it was.
    const std::vector<Complex> b_before = b;
    const Field u = own.value().solve(b).value();
    const Field v = library.value().solve(b).value();
    EXPECT_EQ(b, b_before);
    EXPECT_LT(own.value().residual(u, b).value(), 1e-12);
    EXPECT_LT(library.value().residual(v, b).value(), 1e-12);
    double difference = 0;
    double norm = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      difference = std::max(difference, std::abs(u.values[i] - v.values[i]));
      norm = std::max(norm, std::abs(u.values[i]));
    }
    // The limit is looser than that on the residuals, because a small misfit can stand for a
    // larger error in the field when the matrix is badly conditioned.
    EXPECT_LT(difference, 1e-10 * norm);
    // The field carries the permittivity on the x-faces along with its values; for E along z both
    // sides are empty.
    EXPECT_EQ(u.x_faces, own.value().permittivity().x_faces);
    EXPECT_EQ(u.polarization, polarization);
  }
}

TEST(Solve, RefusesBadRightHandSidesAndHandlesAZeroOne) {
  const Problem problem =
      Problem::build(kSlabGrid, Polarization::kEAlongZ, 1.55, kSlab, pml(8, 6), solver()).value();
  // 40 x 30 cells make 1200 values, all zero to begin with.
  std::vector<Complex> b(1200);
  const Field zero = problem.solve(b).value();
  for (const Complex& v : zero.values) ASSERT_EQ(v, Complex{});
  // The residual is relative to the norm of b, so b = 0 needs its own case: it must give 0, not
  // the NaN of 0 / 0.
  EXPECT_EQ(problem.residual(zero, b).value(), 0.0);

  expect_invalid(problem.solve(std::vector<Complex>(1199)), "fdfd source",
                 "needs 1200 values, one per cell, got 1199");
  // The real part stays finite, so this fails only if the imaginary part is checked too.
  b[17] = Complex{0, kNan};
  expect_invalid(problem.solve(b), "fdfd source", "every value must be finite");
  expect_invalid(problem.residual(zero, std::vector<Complex>(1201)), "fdfd residual",
                 "needs 1200 values, one per cell");
  // The field's grid still says 1200 cells, so the length of the values themselves has to be
  // checked.
  Field short_field = zero;
  short_field.values.pop_back();
  expect_invalid(problem.residual(short_field, std::vector<Complex>(1200)), "fdfd residual",
                 "needs 1200 values, one per cell");
}

TEST(Solve, ResidualIsTheRelativeNormOfTheMisfit) {
  const Problem problem =
      Problem::build(kSlabGrid, Polarization::kEAlongZ, 1.55, kSlab, pml(8, 6), solver()).value();
  const auto x = pseudo_random(1200, 3);
  const auto ax = Problem::apply(problem.triplets(), x);
  // The field is made from chosen values instead of a solve, so its misfit is known beforehand and
  // doesn't depend on a solver's accuracy.
  const Field field{.values = x, .grid = kSlabGrid};
  // b = A·x + e with ‖e‖ = 1: the residual is 1/‖b‖.
  std::vector<Complex> b = ax;
  // 0.6² + 0.8² = 1, so the misfit b - A·x has norm 1 although only one entry changed.
  b[5] += Complex{0.6, 0.8};
  double norm = 0;
  for (const Complex& v : b) norm += std::norm(v);
  // The tolerance is scaled by the expected value itself, which makes it a relative one of 1e-12.
  EXPECT_NEAR(problem.residual(field, b).value(), 1 / std::sqrt(norm), 1e-12 / std::sqrt(norm));
}

TEST(Field, IntensityRunsOverTheWindowByRows) {
  Field field{.grid = Grid2d{.nx = 3, .ny = 2, .dx = 1, .dy = 1}};
  // Value i is i + 1j, so its intensity is i² + 1 and identifies the cell it came from.
  for (int i = 0; i < 6; ++i) field.values.emplace_back(i, 1);
  // Column 1 of row 1 is index 1 + 3 x 1 = 4, which gives 16 + 1 = 17.
  EXPECT_EQ(field.intensity({.col0 = 1, .row0 = 1, .width = 1, .height = 1}),
            std::vector<double>{17});
  // The window covers indices 1, 2, 4 and 5: x runs fastest, and index 3, left of the window, is
  // skipped.
  EXPECT_EQ(field.intensity({.col0 = 1, .row0 = 0, .width = 2, .height = 2}),
            (std::vector<double>{2, 5, 17, 26}));
}

TEST(WithBackend, SharesTheAnalysisAndMatchesOneAtATimeWhenConcurrent) {
  const std::vector<double> wavelengths = {1.5, 1.55, 1.6, 1.65};
  // The starting problem has a wavelength outside the list, so all four solves go through
  // with_backend.
  const Problem first = Problem::with_backend_choice(kSlabGrid, Polarization::kEAlongZ, 1.45, kSlab,
                                                     pml(8, 6), backend::Backend{})
                            .value();
  const auto b = pseudo_random(1200, 11);
  const auto solve_at = [&](double wavelength) {
    const Problem p = Problem::with_backend(first, wavelength, kSlab).value();
    // A new wavelength changes the matrix values but must keep the first problem's analysis
    // instead of making another.
    EXPECT_EQ(p.system().analysis, first.system().analysis);
    EXPECT_EQ(p.k0(), 2 * std::numbers::pi / wavelength);
    return p.solve(b).value().values;
  };
  std::vector<std::vector<Complex>> sequential;
  // The reference run uses one thread and takes the wavelengths one after another.
  parallel::with_threads(1, [&] {
    for (const double w : wavelengths) sequential.push_back(solve_at(w));
  });
  // The slots exist before the threads start, so each thread writes only its own and the outer
  // vector never moves.
  std::vector<std::vector<Complex>> concurrent(wavelengths.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < wavelengths.size(); ++i) {
    // The index is captured by value, since the loop changes i while the threads run. The first
    // problem is shared by reference and has to outlive them.
    threads.emplace_back([&, i] { concurrent[i] = solve_at(wavelengths[i]); });
  }
  // All threads must have finished before their results are read.
  for (std::thread& t : threads) t.join();
  // The comparison is exact: solving at the same time may not change even the last bit.
  EXPECT_EQ(concurrent, sequential);
  // A fresh analysis gives the same field as the shared one, to the solves' rounding.
  const Problem fresh = Problem::with_backend_choice(kSlabGrid, Polarization::kEAlongZ, 1.6, kSlab,
                                                     pml(8, 6), backend::Backend{})
                            .value();
  const auto fresh_values = fresh.solve(b).value().values;
  double difference = 0;
  double norm = 0;
  for (std::size_t i = 0; i < fresh_values.size(); ++i) {
    // Index 2 is the 1.6 µm entry of the list, the wavelength of the fresh problem.
    difference = std::max(difference, std::abs(fresh_values[i] - sequential[2][i]));
    norm = std::max(norm, std::abs(fresh_values[i]));
  }
  EXPECT_LT(difference, 1e-10 * norm);
}

}  // namespace
}  // namespace fdfd

// Plane modes of the 3-D Yee grid: checks, the transverse eigenproblem against the hollow
// conducting guide, normalisation, power, fields of the twins and mode amplitudes.
#include "fdtd/modes/plane_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/assert.h"
#include "core/error.h"
#include "core/run_control.h"
#include "mode/cross_section.h"
#include "mode/vector_search.h"

namespace fdfd::three {
namespace {

constexpr double kPi = 3.141592653589793;

// The default step of 0.1 is what gives the literals further down: 2/d = 20 and (2/d)² = 400 in
// the discrete dispersion relation, and d³ = 0.001 in the normalisation. Changing it breaks those
// expected values.
fdtd::Grid3d grid_of(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double d = 0.1) {
  return fdtd::Grid3d{
      .nx = nx, .ny = ny, .nz = nz, .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
}

// Closed ends without PML cells on the three axes, so a port may sit as near as two cells to an
// end. Tests that need PMLs or periodic ends overwrite one axis of a copy.
Boundaries closed_walls() {
  return Boundaries{.x = fdtd::Closed{},
                    .y = fdtd::Closed{},
                    .z = fdtd::Closed{},
                    .reflection = 1e-4,
                    .order = 2,
                    .stretch = 0};
}

// std::get throws if the error holds another alternative, so an error of the wrong kind fails the
// test instead of comparing an unrelated text.
std::string reason_of(const error::Error& e) {
  return std::get<error::InvalidValue>(e.variant()).reason;
}

// On 8 cells without PMLs the accepted planes are 2 to 5: plane 2 leaves cells 0 and 1 below it,
// plane 5 leaves cells 6 and 7 above it. The table tries both sides of each limit, and compares
// full texts so that a refusal for a different reason does not pass.
TEST(PortChecks, RefusalsAndAcceptedEdges) {
  const fdtd::Grid3d g = grid_of(5, 4, 8);
  const StretchedGrid walls = stretch_factors(g, closed_walls(), 5.0);
  Boundaries b = closed_walls();
  b.z = fdtd::Periodic{};
  const StretchedGrid periodic_normal = stretch_factors(g, b, 5.0);
  // Start again from plain walls, otherwise the periodic Z set above would stay and the cases for
  // X would be refused for their normal instead.
  b = closed_walls();
  b.x = fdtd::Periodic{.bloch = 0.1};
  const StretchedGrid bloch_u = stretch_factors(g, b, 5.0);
  // Negative zero must count as k = 0, so the test for a plain periodic axis has to compare by
  // value and not by sign bit.
  b.x = fdtd::Periodic{.bloch = -0.0};
  const StretchedGrid periodic_u = stretch_factors(g, b, 5.0);
  const Window whole{0, 5, 0, 4};
  struct Case {
    // Points at the grids built above, so several cases share one grid; those locals must outlive
    // the table.
    const StretchedGrid* grid;
    std::uint64_t plane;
    Window window;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {&periodic_normal, 3, whole,
       "a port normal to Z needs PMLs along it, not Bloch-periodic ends"},
      {&walls, 1, whole,
       "plane 1 must be two cells clear of the PMLs (0 and 0 cells) and the ends of 8 cells along "
       "Z"},
      {&walls, 2, whole, nullptr},
      {&walls, 5, whole, nullptr},
      {&walls, 6, whole,
       "plane 6 must be two cells clear of the PMLs (0 and 0 cells) and the ends of 8 cells along "
       "Z"},
      {&walls, 3, Window{1, 3, 0, 4},
       "the window along X, cells 1 to 3, must have 3 cells or more on the grid's 5"},
      {&walls, 3, Window{2, 5, 0, 4}, nullptr},
      {&walls, 3, Window{3, 6, 0, 4},
       "the window along X, cells 3 to 6, must have 3 cells or more on the grid's 5"},
      {&walls, 3, Window{0, 5, 2, 2},
       "the window along Y, cells 2 to 2, must have 3 cells or more on the grid's 4"},
      {&bloch_u, 3, whole,
       "a Bloch-periodic X must be periodic (k = 0) and the window whole along it"},
      {&periodic_u, 3, Window{1, 5, 0, 4},
       "a Bloch-periodic X must be periodic (k = 0) and the window whole along it"},
      {&periodic_u, 3, whole, nullptr},
  };
  for (const Case& c : cases) {
    auto r = check_port(*c.grid, fdtd::Axis::Z, c.plane, c.window);
    if (c.reason == nullptr) {
      EXPECT_TRUE(r.ok()) << c.plane;
    } else {
      // Stops the test here when a bad port is accepted, because the lines below read the error,
      // which exists just for a refused one.
      ASSERT_FALSE(r.ok()) << c.reason;
      EXPECT_EQ(std::get<error::InvalidValue>(r.error().variant()).what, "fdfd port");
      EXPECT_EQ(reason_of(r.error()), c.reason);
    }
  }
  // The PML cells along the normal count: plane 3 with 2 PML cells below is too close.
  b = closed_walls();
  // Two PML cells plus two clear cells put the lowest accepted plane at 2 + 2 = 4, hence 3 fails
  // and 4 passes.
  b.z = fdtd::Closed{.low = 2, .high = 0};
  EXPECT_FALSE(check_port(stretch_factors(g, b, 5.0), fdtd::Axis::Z, 3, whole).ok());
  EXPECT_TRUE(check_port(stretch_factors(g, b, 5.0), fdtd::Axis::Z, 4, whole).ok());
}

// Tangential E on the window's edge is no unknown, whether the edge is a grid wall or lies inside
// the grid. In the second case u has 4 cells and v has 5, so E_u has 4 cells × 4 inner nodes = 16
// unknowns and E_v has 3 inner nodes × 5 cells = 15, 31 together. Unequal sides expose a swap of u
// and v.
TEST(PortNumbering, WindowEdgesActAsWalls) {
  const fdtd::Grid3d g = grid_of(6, 5, 8);
  const StretchedGrid walls = stretch_factors(g, closed_walls(), 5.0);
  // 3 × 3 cells: E_u on 3 cells × 2 inner nodes, E_v likewise.
  EXPECT_EQ(number_plane(walls, fdtd::Axis::Z, 3, Window{1, 4, 1, 4}).count, 12u);
  // Normal Y: u = Z, v = X.
  EXPECT_EQ(number_plane(stretch_factors(grid_of(5, 8, 4), closed_walls(), 5.0), fdtd::Axis::Y, 3,
                         Window{0, 4, 0, 5})
                .count,
            4u * 4u + 3u * 5u);
}

TEST(PortModes, BetaSignsAndOrder) {
  // The principal square root jumps across the negative real axis: √(−4 + 0i) = 2i but √(−4 − 0i)
  // = −2i. Both signs of zero must give +2i, since −2i would grow along the forward direction
  // instead of decaying.
  for (const Complex lambda : {Complex(-4, 0.0), Complex(-4, -0.0)}) {
    const Complex beta = propagation_constant(lambda);
    EXPECT_EQ(beta.real(), 0.0);
    EXPECT_EQ(beta.imag(), 2.0);
  }
  EXPECT_EQ(propagation_constant(Complex(9, 0)), Complex(3, 0));
  // A lossy mode that mostly propagates keeps its principal root (Re β > 0).
  EXPECT_GT(propagation_constant(Complex(9, -1)).real(), 0.0);

  std::vector<PlaneMode> modes(4);
  modes[0].k = Complex(0.5, 3);   // evanescent
  modes[1].k = Complex(2, 0.5);   // propagating
  modes[2].k = Complex(2, -0.5);  // same |Re k|, smaller Im k
  modes[3].k = Complex(1.5, 0);
  // Order is falling |Re k|, with ties broken by rising Im k. The strongly evanescent mode starts
  // first and must end last, and the pair with Re k = 2 must swap.
  sort_modes(modes);
  EXPECT_EQ(modes[0].k, Complex(2, -0.5));
  EXPECT_EQ(modes[1].k, Complex(2, 0.5));
  EXPECT_EQ(modes[2].k, Complex(1.5, 0));
  EXPECT_EQ(modes[3].k, Complex(0.5, 3));
}

// The transverse vector holds the nu·nv values of E_u, then those of E_v. With 2 × 2 cells, entry
// 0 belongs to E_u and entry 6 to E_v, so the shares of |E|² are 1/5 and 4/5.
TEST(Polarization, ShareOfTheChosenComponent) {
  PlaneMode mode{.transverse = {1, 0, 0, 0, 0, 0, 2, 0},
                 .normal = {0, 0, 0, 0},
                 .plane = 0,
                 .nu = 2,
                 .nv = 2,
                 .window = {},
                 .k0 = 1,
                 .step = 1,
                 .k = 1,
                 .power = 1,
                 .axis = fdtd::Axis::Z};
  // A mode without any field has no defined share (0/0). The calls below fix what happens to it:
  // dropped when a share above one half is asked for, kept when the opposite is asked for.
  PlaneMode zero = mode;
  std::fill(zero.transverse.begin(), zero.transverse.end(), Complex(0, 0));
  using fdtd::Axis;
  // E_v (Y) holds 4 of 5: above one half.
  EXPECT_EQ(ports::keep_polarization({mode, zero}, 2, 2, Axis::X, Axis::Y, Axis::Y, true).size(),
            1u);
  auto below = ports::keep_polarization({mode, zero}, 2, 2, Axis::X, Axis::Y, Axis::X, false);
  // The first mode stays because its X share of 1/5 is not above one half, the second because a
  // zero field does not pass as above it either.
  ASSERT_EQ(below.size(), 2u);
  EXPECT_EQ(below[1].transverse[6], Complex(0, 0));
}

// The hollow conducting guide of 6 × 4 cells along Z, vacuum, λ = 0.8 µm.
struct HollowGuide : ::testing::Test {
  // Members are initialised in the order declared, and each one uses those before it: the operator
  // needs the grid, the modes need the operator. Reordering them would read members not yet built.
  fdtd::Grid3d g = grid_of(6, 4, 8);
  Operator op = *setup_operator(g, 0.8, [](double, double, double) { return 1.0; }, closed_walls());
  std::vector<PlaneMode> modes =
      *port_modes(op.grid, op.permittivity, fdtd::Axis::Z, 3, Window{0, 6, 0, 4}, 4);

  // Adapts a mode to the flat-index callable that plane_product and mode_amplitudes take: the
  // index is split into component and cell, then the mode is evaluated there.
  Complex field(const PlaneMode& m, std::uint64_t index, Direction direction) const {
    const Unknown c = unknown_at(g, index);
    return ports::window_field(m, static_cast<fdtd::Axis>(c.component), c, direction);
  }
};

TEST_F(HollowGuide, PropagationConstantsOfTheDiscreteGuide) {
  ASSERT_EQ(modes.size(), 4u);
  const double k0 = 2 * kPi / 0.8;
  // The transverse eigenvalue of the discrete guide, (2/d)²·(sin² + sin²), with half-angles
  // mπ/(2·6) and nπ/(2·4). With k0² ≈ 61.69, mode (1,0) gives 61.69 − 26.79 ≈ 34.89, (0,1) gives
  // 61.69 − 58.58 ≈ 3.11, and (1,1) gives 61.69 − 85.37 ≈ −23.69, so two modes propagate and two
  // decay.
  auto kt2 = [](int m, int n) {
    return 400 * (std::pow(std::sin(m * kPi / 12), 2) + std::pow(std::sin(n * kPi / 8), 2));
  };
  // TE10, TE01, then TE11 and TM11 (degenerate, evanescent).
  const double expected[] = {k0 * k0 - kt2(1, 0), k0 * k0 - kt2(0, 1), k0 * k0 - kt2(1, 1),
                             k0 * k0 - kt2(1, 1)};
  for (std::size_t m = 0; m < 4; ++m) {
    // k is the wavenumber of the phase e^(ikd) per cell, while the eigenvalue belongs to the
    // differenced field, so k goes through (2/d)·sin(kd/2) first. Squares are compared because β
    // is imaginary for the last two modes.
    const Complex beta = 20.0 * std::sin(modes[m].k * 0.1 / 2.0);
    const Complex beta2 = beta * beta;
    EXPECT_NEAR(beta2.real(), expected[m], 1e-9 * std::abs(expected[m])) << m;
    EXPECT_NEAR(beta2.imag(), 0.0, 1e-9 * std::abs(expected[m])) << m;
  }
  // Propagating first with real k and positive power; the evanescent ones decay towards +z.
  for (std::size_t m = 0; m < 2; ++m) {
    EXPECT_GT(modes[m].k.real(), 0.0);
    // A propagating mode must keep its size from one plane to the next, so the phase factor per
    // cell has modulus one.
    EXPECT_NEAR(std::abs(std::exp(Complex(0, 1) * modes[m].k * 0.1)), 1.0, 1e-12);
    EXPECT_GT(modes[m].power, 0.0);
  }
  for (std::size_t m = 2; m < 4; ++m) EXPECT_GT(modes[m].k.imag(), 0.0);
  // TE10 varies along x, so its field is E_y: nothing of E_x, E_z.
  double ex = 0;
  double ey = 0;
  // There are 6 × 4 = 24 cells in the window, so E_x fills entries 0 to 23 and E_y entries 24 to
  // 47.
  for (std::size_t p = 0; p < 24; ++p) {
    ex += std::norm(modes[0].transverse[p]);
    ey += std::norm(modes[0].transverse[24 + p]);
  }
  // These are sums of squares: a ratio of 1e-12 bounds the stray amplitude at about 1e-6 of the
  // main one.
  EXPECT_LT(ex, 1e-12 * ey);
}

TEST_F(HollowGuide, NormalisedAgainstItsTwinAndAmplitudesRecovered) {
  // The factor d³/(4·k0) with d = 0.1. Together with −i it turns the product of a forward field
  // with its own backward twin into exactly the unit norm tested below.
  const double scale = 0.001 / (4 * op.grid.k0);
  for (const PlaneMode& m : modes) {
    auto f = [&](std::uint64_t i) { return field(m, i, Direction::kForward); };
    auto b = [&](std::uint64_t i) { return field(m, i, Direction::kBackward); };
    const Complex u = Complex(0, -scale) * plane_product(op.grid, fdtd::Axis::Z, 3, f, b);
    EXPECT_NEAR(std::abs(u - 1.0), 0.0, 1e-9);
    // Antisymmetric.
    EXPECT_NEAR(std::abs(plane_product(op.grid, fdtd::Axis::Z, 3, f, f)), 0.0, 1e-6);
    // The norm is quadratic in the field, so it leaves the overall sign open. The sign is settled
    // by the entry of largest modulus having a real part that is not negative; >= makes the last
    // of equal entries decide.
    std::size_t largest = 0;
    for (std::size_t e = 0; e < m.transverse.size(); ++e) {
      if (std::abs(m.transverse[e]) >= std::abs(m.transverse[largest])) largest = e;
    }
    EXPECT_GE(m.transverse[largest].real(), 0.0);
  }
  // α·F + γ·B of the first mode, plus a share of the second that must not leak in.
  const Complex alpha(0.7, -0.2);
  const Complex gamma(-0.1, 0.4);
  auto mixed = [&](std::uint64_t i) {
    return alpha * field(modes[0], i, Direction::kForward) +
           gamma * field(modes[0], i, Direction::kBackward) +
           0.5 * field(modes[1], i, Direction::kForward);
  };
  const auto [forward, backward] = mode_amplitudes(op.grid, modes[0], mixed);
  EXPECT_NEAR(std::abs(forward - alpha), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(backward - gamma), 0.0, 1e-9);
  // The twins of an evanescent mode, whose normal component counts, separate as well.
  auto twins = [&](std::uint64_t i) {
    return alpha * field(modes[2], i, Direction::kForward) +
           gamma * field(modes[2], i, Direction::kBackward);
  };
  // Modes 2 and 3 share one eigenvalue, so this mixture is built from the twins of a single mode
  // and tests the split by direction alone.
  const auto [f2, b2] = mode_amplitudes(op.grid, modes[2], twins);
  EXPECT_NEAR(std::abs(f2 - alpha), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(b2 - gamma), 0.0, 1e-9);
}

// The amplitudes are the two reciprocity products with the mode's own window fields, bit for bit
// (propagating and evanescent modes, whose normal component and complex k count).
TEST_F(HollowGuide, AmplitudesAreTheProductsWithTheWindowFields) {
  // The results are compared with EXPECT_EQ, so even the order of these factors matters: grouping
  // them differently may change the last bit.
  const Complex scale = Complex(0, 1) * g.dx * g.dy * g.dz / (4 * op.grid.k0);
  auto mixed = [&](std::uint64_t i) {
    return Complex(0.7, -0.2) * field(modes[0], i, Direction::kForward) +
           Complex(-0.1, 0.4) * field(modes[2], i, Direction::kBackward) +
           0.5 * field(modes[3], i, Direction::kForward);
  };
  for (const PlaneMode& m : modes) {
    auto f = [&](std::uint64_t i) { return field(m, i, Direction::kForward); };
    auto b = [&](std::uint64_t i) { return field(m, i, Direction::kBackward); };
    const auto [forward, backward] = mode_amplitudes(op.grid, m, mixed);
    // Testing against the backward twin picks out the forward amplitude, since the product of a
    // field with itself vanishes. The other line swaps the twins, and its sign flips because the
    // product is antisymmetric.
    EXPECT_EQ(forward, -scale * plane_product(op.grid, fdtd::Axis::Z, 3, mixed, b));
    EXPECT_EQ(backward, scale * plane_product(op.grid, fdtd::Axis::Z, 3, mixed, f));
  }
}

TEST_F(HollowGuide, MonitorReadsTheTransformBoxes) {
  // One box per E component over planes 3 and 4, holding α·F + γ·B of the first mode.
  const Complex alpha(0.3, 0.9);
  const Complex gamma(-1.2, 0.1);
  fdtd::monitors::Transform transform{.frequencies = {0.5}, .boxes = {}};
  for (const fdtd::Axis c : {fdtd::Axis::X, fdtd::Axis::Y, fdtd::Axis::Z}) {
    // Ranges are half-open: {3, 5} covers planes 3 and 4, the port plane and the next one, both of
    // which the monitor needs.
    fdtd::monitors::TransformBox box =
        fdtd::monitors::zero_box(fdtd::Field::E, c, {0, 6}, {0, 4}, {3, 5}, 1);
    for (std::uint64_t k = 3; k < 5; ++k) {
      for (std::uint64_t j = 0; j < 4; ++j) {
        for (std::uint64_t i = 0; i < 6; ++i) {
          const Unknown cell{static_cast<int>(c), i, j, k};
          box.values[box.index(0, i, j, k)] =
              alpha * ports::window_field(modes[0], c, cell, Direction::kForward) +
              gamma * ports::window_field(modes[0], c, cell, Direction::kBackward);
        }
      }
    }
    transform.boxes.push_back(std::move(box));
  }
  const auto [forward, backward] = mode_monitor(op.grid, modes[0], transform);
  EXPECT_NEAR(std::abs(forward - alpha), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(backward - gamma), 0.0, 1e-9);
  // A transform that misses the next plane breaks the monitor's invariant.
  for (auto& box : transform.boxes) box.z = {3, 4};
  // The stored values are unchanged; narrowing the range to plane 3 is enough to trigger the
  // failure.
  EXPECT_THROW(mode_monitor(op.grid, modes[0], transform), core::InvariantFailure);
}

TEST_F(HollowGuide, ForwardFieldsObeyGaussLaw) {
  // ∇·(εE) = 0 at every node of the planes around the port, the normal component included.
  for (const PlaneMode& m : modes) {
    // The tolerance scales with the mode's largest transverse value, and with 1/0.1 because a
    // divergence divides by the cell size.
    double largest = 0;
    for (const Complex v : m.transverse) largest = std::max(largest, std::abs(v));
    for (std::uint64_t plane : {3u, 4u}) {
      // Starts at 1 to skip the nodes on the conducting walls, where surface charge lets the
      // divergence differ from zero.
      for (std::uint64_t j = 1; j < 4; ++j) {
        for (std::uint64_t i = 1; i < 6; ++i) {
          Complex div(0, 0);
          for (const Entry& e : divergence(op.grid, index_of(g, Unknown{0, i, j, plane}))) {
            div += e.value * op.permittivity[e.index] * field(m, e.index, Direction::kForward);
          }
          EXPECT_NEAR(std::abs(div), 0.0, 1e-9 * largest / 0.1) << plane << " " << i << " " << j;
        }
      }
    }
  }
}

// Cell (2, 1) is entry 2 + 6·1 = 8 of the window. On the port plane the twins agree in their
// transverse part, while the normal part changes sign. E_z sits half a cell further on, so its
// forward phase e^(ikd/2) must become e^(−ikd/2), which is the factor e^(−ikd) below.
TEST_F(HollowGuide, TwinFieldsAndDiscreteWavenumbers) {
  const PlaneMode& m = modes[1];
  const Unknown on_plane{2, 2, 1, 3};
  const Unknown transverse{0, 2, 1, 3};
  EXPECT_EQ(ports::window_field(m, fdtd::Axis::X, transverse, Direction::kForward),
            m.transverse[2 + 6 * 1]);
  EXPECT_EQ(ports::window_field(m, fdtd::Axis::X, transverse, Direction::kBackward),
            m.transverse[2 + 6 * 1]);
  EXPECT_EQ(ports::window_field(m, fdtd::Axis::Z, on_plane, Direction::kBackward),
            -m.normal[2 + 6 * 1] * std::exp(Complex(0, -1) * m.k * 0.1));
  // β·d/2 = 1 gives k = π/d; beyond it Re k stays π/d.
  const PlaneNumbering numbering = number_plane(op.grid, fdtd::Axis::Z, 3, Window{0, 6, 0, 4});
  // k follows from β alone, so an arbitrary nonzero vector will do in place of a real eigenvector.
  std::vector<Complex> x(numbering.count, Complex(1, 0));
  const ModeInput input{.grid = op.grid,
                        .permittivity = op.permittivity,
                        .axis = fdtd::Axis::Z,
                        .plane = 3,
                        .window = Window{0, 6, 0, 4},
                        .numbering = numbering,
                        .eigenvector = x};
  // The arcsine is vertical at 1, so a rounding error there grows to about its square root; hence
  // a looser bound than on the next check.
  EXPECT_NEAR(std::abs(complete_mode(input, Complex(20, 0)).k - kPi / 0.1), 0.0, 1e-6);
  // Here β·d/2 = 1.25, beyond the range of a real sine: the arcsine keeps the real part π/2 and
  // gains an imaginary part of size acosh(1.25) ≈ 0.693, or about 13.9 in k. Its sign is left open
  // by this test.
  const Complex past = complete_mode(input, Complex(25, 0)).k;
  EXPECT_NEAR(past.real(), kPi / 0.1, 1e-9);
  EXPECT_NE(past.imag(), 0.0);
}

TEST(PortModes, TheGuideAlongEveryAxis) {
  // The same 6 × 4 guide with its normal along X, Y and Z (u and v follow the normal).
  const double k0 = 2 * kPi / 0.8;
  const double te10 = k0 * k0 - 400 * std::pow(std::sin(kPi / 12), 2);
  for (const fdtd::Axis axis : {fdtd::Axis::X, fdtd::Axis::Y, fdtd::Axis::Z}) {
    const int a = static_cast<int>(axis);
    std::array<std::uint64_t, 3> n{};
    n[a] = 8;
    // u and v follow the normal cyclically: for normal Y, u is Z with 6 cells and v is X with 4.
    // The window can then stay the same for the three directions.
    n[(a + 1) % 3] = 6;
    n[(a + 2) % 3] = 4;
    const Operator op = *setup_operator(
        grid_of(n[0], n[1], n[2]), 0.8, [](double, double, double) { return 1.0; }, closed_walls());
    const auto modes = *port_modes(op.grid, op.permittivity, axis, 3, Window{0, 6, 0, 4}, 1);
    ASSERT_EQ(modes.size(), 1u);
    const Complex beta = 20.0 * std::sin(modes[0].k * 0.1 / 2.0);
    EXPECT_NEAR((beta * beta).real(), te10, 1e-9 * te10) << a;
    EXPECT_GT(modes[0].power, 0.0);
    EXPECT_EQ(modes[0].axis, axis);
  }
}

TEST(StretchWeight, ProductOfTheFactors) {
  const fdtd::Grid3d g = grid_of(6, 6, 6);
  Boundaries b = closed_walls();
  // PML cells on the low side of X alone, so the factors along Y and Z are one and the expected
  // product reduces to the X factor.
  b.x = fdtd::Closed{.low = 2, .high = 0};
  const StretchedGrid sg = stretch_factors(g, b, 5.0);
  const fdtd::Axis all[] = {fdtd::Axis::X, fdtd::Axis::Y, fdtd::Axis::Z};
  EXPECT_EQ(stretch_weight(sg, all, fdtd::Axis::Y, Unknown{1, 3, 1, 1}, 1.0), Complex(1, 0));
  // E_x lies midway between nodes along X and takes the half-node factor; E_y lies on the nodes
  // along X and takes the node factor. The prefactor 2 checks that the given value is multiplied
  // in.
  EXPECT_EQ(stretch_weight(sg, all, fdtd::Axis::X, Unknown{0, 1, 1, 1}, 2.0),
            2.0 * sg.half_nodes[0][1]);
  EXPECT_EQ(stretch_weight(sg, all, fdtd::Axis::Y, Unknown{1, 1, 1, 1}, 1.0), sg.nodes[0][1]);
}

// A silicon strip of 0.5 × 0.25 µm in oxide: the plane mode of the 3-D grid against the
// full-vector mode solver of the same cross-section on the same nodes.
TEST(StripMode, AgreesWithTheCrossSectionSolver) {
  constexpr double kD = 0.05;
  constexpr double kWavelength = 1.55;
  auto eps = [](double x, double y) {
    return (std::abs(x) < 0.25 && y > 0 && y < 0.25) ? 12.1 : 2.085;
  };
  // The origin puts the strip's edges on grid nodes: x = ±0.25 at nodes 10 and 20, y = 0 and 0.25
  // at nodes 12 and 17. Both solvers thus see a strip of 10 × 5 cells.
  const fdtd::Grid3d g{
      .nx = 30, .ny = 30, .nz = 8, .dx = kD, .dy = kD, .dz = kD, .x0 = -0.75, .y0 = -0.6, .z0 = 0};
  const Operator op = *setup_operator(
      g, kWavelength, [&](double x, double y, double) { return eps(x, y); }, closed_walls());
  const auto modes =
      *port_modes(op.grid, op.permittivity, fdtd::Axis::Z, 3, Window{0, 30, 0, 30}, 2);
  ASSERT_FALSE(modes.empty());
  // Removes the dispersion of the grid along z, which the cross-section solver does not have. At
  // an index near 2.5, k exceeds β by about 1 %, as much as the tolerance of the comparison.
  const double beta_3d = (2 / kD) * std::sin(modes[0].k.real() * kD / 2);
  const double n_3d = beta_3d / op.grid.k0;

  std::vector<double> nodes_x;
  std::vector<double> nodes_y;
  for (int t = 0; t <= 30; ++t) {
    nodes_x.push_back(-0.75 + t * kD);
    nodes_y.push_back(-0.6 + t * kD);
  }
  std::vector<mode::vector::Cell> cells;
  // Cells are listed with y running fastest. As both sides have 30 cells, swapped loops would give
  // the same count, so the size cannot reveal the mistake.
  for (int ix = 0; ix < 30; ++ix) {
    for (int iy = 0; iy < 30; ++iy) {
      const Complex e = eps(-0.75 + (ix + 0.5) * kD, -0.6 + (iy + 0.5) * kD);
      cells.push_back(mode::vector::Cell{.xx = e, .xy = 0, .yx = 0, .yy = e, .zz = e});
    }
  }
  auto section = mode::vector::check_cross_section(nodes_x, nodes_y, cells);
  ASSERT_TRUE(section.ok());
  // Electric walls match the closed conducting edges of the 3-D window; other walls would pose a
  // different problem.
  const mode::vector::Wall electric = mode::vector::Wall::kElectric;
  auto walled = mode::vector::check_walls(
      *section, {.west = electric, .east = electric, .south = electric, .north = electric});
  ASSERT_TRUE(walled.ok());
  auto found =
      mode::vector::search_near(*walled, kWavelength, 2, std::nullopt, run::RunControl::make());
  ASSERT_TRUE(found.ok());
  // The result wraps an optional, so success and presence are asserted separately before the
  // double dereference.
  ASSERT_TRUE(found->has_value());
  auto reference = **found;
  mode::vector::sort_by_effective_index(reference);
  const double n_2d = mode::vector::effective_index(reference[0]).real();
  RecordProperty("n_3d", std::to_string(n_3d));
  RecordProperty("n_2d", std::to_string(n_2d));
  // Oxide has an index of about 1.44 and silicon about 3.48, so a value above 2 shows a mode held
  // by the strip and not one spread through the oxide.
  EXPECT_GT(n_3d, 2.0);
  EXPECT_NEAR(n_3d, n_2d, 0.01 * n_2d);
  EXPECT_GT(modes[0].power, 0.0);
  // The fundamental strip mode is polarised along the strip's width (x).
  auto kept = ports::keep_polarization({modes[0]}, 30, 30, fdtd::Axis::X, fdtd::Axis::Y,
                                       fdtd::Axis::X, true);
  EXPECT_EQ(kept.size(), 1u);

  // The eigensolver's factorisation may use the pool: one thread gives the same records.
  std::vector<PlaneMode> single;
  parallel::with_threads(1, [&] {
    single = *port_modes(op.grid, op.permittivity, fdtd::Axis::Z, 3, Window{0, 30, 0, 30}, 2);
  });
  // Equal sizes must be certain before the loop indexes both lists.
  ASSERT_EQ(single.size(), modes.size());
  for (std::size_t m = 0; m < modes.size(); ++m) {
    EXPECT_EQ(single[m].k, modes[m].k);
    EXPECT_EQ(single[m].transverse, modes[m].transverse);
    EXPECT_EQ(single[m].power, modes[m].power);
  }
}

TEST(Normalisation, AZeroFieldHasNoNorm) {
  const fdtd::Grid3d g = grid_of(5, 5, 8);
  const Operator op =
      *setup_operator(g, 1.0, [](double, double, double) { return 1.0; }, closed_walls());
  const Window w{0, 5, 0, 5};
  const PlaneNumbering numbering = number_plane(op.grid, fdtd::Axis::Z, 3, w);
  const std::vector<Complex> x(numbering.count, Complex(0, 0));
  // Starts away from zero so that the final check proves that complete_mode wrote the value.
  Complex norm_product(1, 0);
  complete_mode(ModeInput{.grid = op.grid,
                          .permittivity = op.permittivity,
                          .axis = fdtd::Axis::Z,
                          .plane = 3,
                          .window = w,
                          .numbering = numbering,
                          .eigenvector = x},
                Complex(3, 0), norm_product);
  EXPECT_EQ(norm_product, Complex(0, 0));
}

}  // namespace
}  // namespace fdfd::three

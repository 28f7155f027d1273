// CPML grading against the closed forms, the slabs' order and layout, the 1/κ profiles and the
// neighbour tables of both fields.
#include "fdtd/cpml.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fdtd/support.h"
#include "support/tolerance.h"

namespace fdtd {
namespace {

using test_support::near_relative;
using testing::boundaries;
using testing::build;
using testing::grid;
using testing::uniform;

AxisProfile profile(std::uint64_t low, std::uint64_t high, std::uint64_t n, Cpml cpml,
                    double dt = 0.025) {
  return AxisProfile{.low = low, .high = high, .n = n, .d = 0.05, .cpml = cpml, .dt = dt};
}

TEST(CpmlTest, GradingFollowsThePolynomialProfile) {
  const AxisProfile p = profile(10, 6, 40, testing::standard_cpml());
  // σ_max = −(m + 1)·ln R / (2·D) with D = 10 cells of 0.05.
  const double sigma_max = 73.68272297580947;
  EXPECT_EQ(cpml_grade(p, 0).sigma, sigma_max);
  EXPECT_EQ(cpml_grade(p, 5).sigma, sigma_max * 0.125);  // g = 0.5³
  EXPECT_EQ(cpml_grade(p, 10).sigma, 0);                 // the inner edge lies outside
  EXPECT_EQ(cpml_grade(p, 10).kappa, 1);
  EXPECT_EQ(cpml_grade(p, 34).sigma, 0);  // n − high, outside as well
  // The high layer is 6 cells thick: its own σ_max, full depth at t = n.
  const double high_max = -4 * std::log(1e-8) / (2 * 0.05 * 6);
  EXPECT_EQ(cpml_grade(p, 40).sigma, high_max);
  EXPECT_TRUE(near_relative(cpml_grade(p, 37).sigma, high_max * 0.125, 1e-15));

  // A given σ replaces the derived one; κ grades like σ.
  Cpml stretched = testing::standard_cpml();
  stretched.sigma = 20.0;
  stretched.kappa = 5;
  const CpmlGrade half = cpml_grade(profile(10, 0, 40, stretched), 5);
  EXPECT_EQ(half.sigma, 20 * 0.125);
  EXPECT_EQ(half.kappa, 1 + 4 * 0.125);

  // Order 0: uniform across the layer, up to just inside its inner edge.
  Cpml flat = testing::standard_cpml();
  flat.order = 0;
  EXPECT_EQ(cpml_grade(profile(10, 0, 40, flat), 9.5).sigma, -std::log(1e-8) / (2 * 0.5));
  EXPECT_EQ(cpml_grade(profile(10, 0, 40, flat), 0.0).sigma, -std::log(1e-8) / (2 * 0.5));
  EXPECT_EQ(cpml_grade(profile(10, 0, 40, flat), 10.0).sigma, 0);
}

TEST(CpmlTest, RecursionCoefficients) {
  // With a shift and a stretch: b = exp(−(σ/κ + α)·dt), c = σ·(b − 1)/(κ·(σ + κ·α)).
  Cpml cpml = testing::standard_cpml();
  cpml.kappa = 3;
  cpml.alpha = 0.4;
  const AxisProfile p = profile(8, 8, 30, cpml, 0.02);
  const CpmlGrade g = cpml_grade(p, 2.5);
  const auto [b, c] = cpml_coefficients(p, 0.5, 2);
  EXPECT_EQ(b, std::exp(-(g.sigma / g.kappa + 0.4) * 0.02));
  EXPECT_TRUE(near_relative(c, g.sigma * (b - 1) / (g.kappa * (g.sigma + g.kappa * 0.4)), 1e-15));
  EXPECT_LT(c, 0);
  // No conductivity and no shift: no correction at all.
  Cpml none = testing::standard_cpml();
  none.sigma = 0.0;
  const auto [b0, c0] = cpml_coefficients(profile(8, 0, 30, none), 0, 3);
  EXPECT_EQ(b0, 1);
  EXPECT_EQ(c0, 0);
  // Outside the layer σ = 0 gives c = 0 whatever α is, and b = exp(−α·dt).
  const auto [b1, c1] = cpml_coefficients(p, 0, 15);
  EXPECT_EQ(b1, std::exp(-0.4 * 0.02));
  EXPECT_EQ(c1, 0);
}

TEST(CpmlTest, SlabsComeInTheirOrderWithTheirBoxes) {
  const Grid3d g = grid(20, 12, 9);
  const Simulation sim =
      build(g, uniform(1), boundaries(Closed{3, 0}, Periodic{}, Closed{2, 4}), 0.5);
  struct Expected {
    std::uint64_t start, count;
    Field field;
    int component;
    Axis axis;
  };
  const Expected expected[] = {
      {0, 3, Field::E, 1, Axis::X}, {0, 3, Field::E, 2, Axis::X}, {0, 3, Field::H, 1, Axis::X},
      {0, 3, Field::H, 2, Axis::X}, {0, 2, Field::E, 0, Axis::Z}, {0, 2, Field::E, 1, Axis::Z},
      {0, 2, Field::H, 0, Axis::Z}, {0, 2, Field::H, 1, Axis::Z}, {5, 4, Field::E, 0, Axis::Z},
      {5, 4, Field::E, 1, Axis::Z}, {5, 4, Field::H, 0, Axis::Z}, {5, 4, Field::H, 1, Axis::Z},
  };
  ASSERT_EQ(sim.cpml_slabs.size(), std::size(expected));
  for (std::size_t s = 0; s < std::size(expected); ++s) {
    const CpmlSlab& slab = sim.cpml_slabs[s];
    const Expected& e = expected[s];
    EXPECT_EQ(slab.start, e.start) << s;
    EXPECT_EQ(slab.count, e.count) << s;
    EXPECT_EQ(slab.field, e.field) << s;
    EXPECT_EQ(slab.component, e.component) << s;
    EXPECT_EQ(slab.axis, e.axis) << s;
    const std::uint64_t across = 20 * 12 * 9 / g.n(static_cast<int>(e.axis));
    EXPECT_EQ(slab.psi.size(), across * e.count) << s;
    ASSERT_EQ(slab.b.size(), e.count);
    // b and c at the slab's positions: integers for E, half-integers for H.
    const int a = static_cast<int>(e.axis);
    const auto* closed = std::get_if<Closed>(&sim.boundaries.axis(a));
    ASSERT_NE(closed, nullptr) << s;
    const AxisProfile p{.low = closed->low,
                        .high = closed->high,
                        .n = g.n(a),
                        .d = g.d(a),
                        .cpml = sim.boundaries.cpml,
                        .dt = sim.dt};
    for (std::uint64_t l = 0; l < e.count; ++l) {
      const auto [b, c] = cpml_coefficients(p, e.field == Field::E ? 0.0 : 0.5, e.start + l);
      EXPECT_EQ(slab.b[l], b);
      EXPECT_EQ(slab.c[l], c);
    }
  }
  // 1/κ stays 1 with κ_max = 1; a stretched CPML grades it at both kinds of position.
  Cpml stretched = testing::standard_cpml();
  stretched.kappa = 4;
  const Simulation k =
      build(g, uniform(1), boundaries(Closed{3, 0}, Periodic{}, Closed{}, stretched), 0.5);
  const AxisProfile px{.low = 3, .high = 0, .n = 20, .d = 0.05, .cpml = stretched, .dt = k.dt};
  for (std::uint64_t j = 0; j < 20; ++j) {
    EXPECT_EQ(k.inv_kappa_e[0][j], 1 / cpml_grade(px, static_cast<double>(j)).kappa);
    EXPECT_EQ(k.inv_kappa_h[0][j], 1 / cpml_grade(px, j + 0.5).kappa);
    EXPECT_EQ(k.cpml_state.h.inv_steps[0][j], k.inv_kappa_h[0][j] / 0.05);
  }
  EXPECT_EQ(k.inv_kappa_e[0][0], 0.25);
  EXPECT_EQ(k.inv_kappa_e[0][3], 1);
  for (const double v : k.inv_kappa_e[1]) EXPECT_EQ(v, 1);  // periodic: untouched
}

TEST(CpmlTest, NoCpmlCellsNoSlabs) {
  const Simulation sim =
      build(grid(6, 6, 6), uniform(1), boundaries(Closed{}, Closed{}, Closed{}), 0.5);
  EXPECT_TRUE(sim.cpml_slabs.empty());
  for (int a = 0; a < 3; ++a) {
    for (const double v : sim.inv_kappa_e[a]) EXPECT_EQ(v, 1);
    EXPECT_FALSE(sim.cpml_state.h.neighbours[a][5].has_value());
    EXPECT_FALSE(sim.cpml_state.e.neighbours[a][0].has_value());
  }
  EXPECT_EQ(sim.cpml_state.h.row, std::vector<double>(6, 0.0));
}

TEST(CpmlTest, NeighbourTables) {
  const Grid3d g = grid(4, 3, 1);
  const Boundaries b = boundaries(Closed{}, Periodic{}, Periodic{});
  using Table = std::vector<std::optional<std::int64_t>>;
  const NeighbourTables h = neighbour_offsets(g, b, Field::H);
  const NeighbourTables e = neighbour_offsets(g, b, Field::E);
  EXPECT_EQ(h[0], (Table{1, 1, 1, std::nullopt}));
  EXPECT_EQ(e[0], (Table{std::nullopt, -1, -1, -1}));
  EXPECT_EQ(h[1], (Table{4, 4, -8}));  // periodic y: the last wraps to the first
  EXPECT_EQ(e[1], (Table{8, -4, -4}));
  EXPECT_EQ(h[2], (Table{0}));  // one periodic cell: its own neighbour
  EXPECT_EQ(e[2], (Table{0}));
}

}  // namespace
}  // namespace fdtd

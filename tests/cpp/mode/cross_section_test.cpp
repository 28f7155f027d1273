// Checks of cross-sections, walls and PMLs, the clamped cell lookup and graded nodes.
#include "mode/cross_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mode/grids.h"
#include "support/errors.h"

namespace {

using mode::testing::isotropic;
using mode::vector::Cell;
using mode::vector::Complex;
using mode::vector::Pml;
using mode::vector::Wall;
using mode::vector::Walls;
using test_support::expect_invalid;

const double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<Cell> cells(std::size_t count) { return std::vector<Cell>(count, isotropic(2.0)); }

TEST(CrossSectionTest, CheckReportsTheFirstFault) {
  Cell bad = isotropic(2.0);
  bad.zz = Complex(1.0, INFINITY);
  struct Case {
    std::vector<double> x, y;
    std::vector<Cell> cells;
    const char* reason;
  };
  const Case cases[] = {
      {{0, 1}, {0, 1, 2}, cells(2), "needs at least 3 nodes along x, got 2"},
      {{0, 1, 1}, {0, 1, 2}, cells(4), "the x nodes must be finite and strictly increasing"},
      {{0, kNan, 2}, {0, 1}, cells(4), "the x nodes must be finite and strictly increasing"},
      {{0, 1, 2}, {0, 1}, cells(2), "needs at least 3 nodes along y, got 2"},
      {{0, 1, 2}, {2, 1, 0}, cells(4), "the y nodes must be finite and strictly increasing"},
      {{0, 1, 2}, {0, 1, 2, 3}, cells(5), "needs 6 cells, got 5"},
      {{0, 1, 2},
       {0, 1, 2},
       {isotropic(1), isotropic(1), bad, isotropic(1)},
       "every permittivity must be finite"},
  };
  for (const Case& c : cases) {
    const auto cs = mode::vector::check_cross_section(c.x, c.y, c.cells);
    ASSERT_FALSE(cs.ok()) << c.reason;
    expect_invalid(cs.error(), "cross-section", c.reason);
  }
  const auto good = mode::vector::check_cross_section({0, 1, 2}, {0, 1, 2, 3}, cells(6));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->walls.west, Wall::kZero);
  EXPECT_EQ(good->pml.strength, 0.0);
}

TEST(CrossSectionTest, MirrorWallsNeedDiagonalCellsBesideThem) {
  // 4 × 4 nodes: 3 × 3 cells, cell (ix, iy) at 3·ix + iy.
  std::vector<Cell> c = cells(9);
  c[1].xy = 1e-300;  // west column (ix = 0)
  c[7].yx = 0.5;     // east column (ix = 2), middle row
  std::vector<Cell> interior = cells(9);
  interior[4].yx = 1.0;  // the centre cell touches no side
  const auto base = mode::vector::check_cross_section({0, 1, 2, 3}, {0, 1, 2, 3}, c);
  const auto plain = mode::vector::check_cross_section({0, 1, 2, 3}, {0, 1, 2, 3}, interior);
  ASSERT_TRUE(base.ok() && plain.ok());
  struct Case {
    Walls walls;
    const char* side;  // nullptr: accepted
  };
  // The rows: south is iy = 0 (cells 0, 3, 6), north iy = 2 (cells 2, 5, 8); neither is touched.
  for (const Case& c2 :
       {Case{{.west = Wall::kElectric}, "west"}, Case{{.east = Wall::kMagnetic}, "east"},
        Case{{.west = Wall::kMagnetic, .east = Wall::kElectric}, "west"},
        Case{{.south = Wall::kElectric, .north = Wall::kMagnetic}, nullptr},
        Case{{.west = Wall::kZero}, nullptr}}) {
    const auto walled = mode::vector::check_walls(*base, c2.walls);
    if (c2.side == nullptr) {
      EXPECT_TRUE(walled.ok());
      continue;
    }
    ASSERT_FALSE(walled.ok());
    expect_invalid(walled.error(), "cross-section",
                   std::string("a wall on the ") + c2.side +
                       " edge needs the cells beside it to have ε_xy = ε_yx = 0");
  }
  EXPECT_TRUE(mode::vector::check_walls(
                  *plain, {Wall::kElectric, Wall::kElectric, Wall::kMagnetic, Wall::kMagnetic})
                  .ok());
}

TEST(CrossSectionTest, PmlChecks) {
  const auto cs = mode::vector::check_cross_section({0, 0.5, 1}, {0, 1, 2}, cells(4));
  ASSERT_TRUE(cs.ok());
  const auto north_magnetic = mode::vector::check_walls(*cs, {.north = Wall::kMagnetic});
  ASSERT_TRUE(north_magnetic.ok());
  struct Case {
    Pml pml;
    bool magnetic_north;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {{.west = 0.5, .east = 0.5}, false, "the layers are thicker than the window"},
      {{.west = 0.49, .east = 0.5}, false, nullptr},
      {{.south = 1.0, .north = 1.0}, false, "the layers are thicker than the window"},
      {{.west = -0.0}, false, nullptr},
      {{.west = -1e-300}, false, "thicknesses and strength must be finite and not negative"},
      {{.strength = kNan}, false, "thicknesses and strength must be finite and not negative"},
      {{.east = INFINITY}, false, "thicknesses and strength must be finite and not negative"},
      {{.north = 0.0, .strength = 3.0}, true, nullptr},
      {{.north = 0.1}, true, "the north edge has a mirror wall; a PML needs it open"},
  };
  for (const Case& c : cases) {
    const auto out = mode::vector::check_pml(c.magnetic_north ? *north_magnetic : *cs, c.pml);
    if (c.reason == nullptr) {
      EXPECT_TRUE(out.ok());
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.reason;
    expect_invalid(out.error(), "PML", c.reason);
  }
}

TEST(CrossSectionTest, CellLookupClampsToTheEdges) {
  std::vector<Cell> c;
  for (int i = 0; i < 6; ++i) c.push_back(isotropic(static_cast<double>(i)));
  const auto cs = mode::vector::check_cross_section({0, 1, 2, 3}, {0, 1, 2}, c);  // 3 × 2 cells
  ASSERT_TRUE(cs.ok());
  EXPECT_EQ(mode::vector::cell_at(*cs, -1, -1).zz, Complex(0.0));
  EXPECT_EQ(mode::vector::cell_at(*cs, 4, 3).zz, Complex(5.0));  // (nx, ny) → (nx − 2, ny − 2)
  EXPECT_EQ(mode::vector::cell_at(*cs, 1, 1).zz, Complex(3.0));
  EXPECT_EQ(mode::vector::cell_at(*cs, 2, -7).zz, Complex(4.0));
}

TEST(GradedNodesTest, UniformStepsFixedPointsAndEvenedEnds) {
  struct Case {
    double h;
    std::vector<double> fixed;
    std::vector<double> nodes;
  };
  const Case cases[] = {
      {0.3, {}, {0, 0.3, 0.6, 0.8, 1}},
      {0.3, {0.5}, {0, 0.3, 0.5, 0.8, 1}},
      {0.25, {}, {0, 0.25, 0.5, 0.75, 1}},
      {0.25, {0.5, 0.5 + 1e-13, 2.0, -1.0}, {0, 0.25, 0.5, 0.75, 1}},
  };
  for (const Case& c : cases) {
    const auto nodes = mode::vector::graded_nodes(0, 1, 0, 1, c.h, 0, c.h, c.fixed);
    ASSERT_TRUE(nodes.ok());
    ASSERT_EQ(nodes->size(), c.nodes.size());
    for (std::size_t i = 0; i < c.nodes.size(); ++i) EXPECT_NEAR((*nodes)[i], c.nodes[i], 1e-15);
  }
  // A fixed point within 1e-12 of another: the first (smaller) is kept exactly.
  const std::vector<double> close = {0.4, 0.4 + 5e-13};
  const auto kept = mode::vector::graded_nodes(0, 1, 0, 1, 0.25, 0, 0.25, close);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(std::count(kept->begin(), kept->end(), 0.4), 1);
  EXPECT_EQ(std::count(kept->begin(), kept->end(), 0.4 + 5e-13), 0);
}

TEST(GradedNodesTest, StepsGrowAwayFromTheBox) {
  const auto nodes = mode::vector::graded_nodes(-3, 3, -0.5, 0.5, 0.1, 0.5, 0.4, {});
  ASSERT_TRUE(nodes.ok());
  EXPECT_EQ(nodes->front(), -3.0);
  EXPECT_EQ(nodes->back(), 3.0);
  for (std::size_t i = 1; i < nodes->size(); ++i) {
    const double step = (*nodes)[i] - (*nodes)[i - 1];
    EXPECT_GT(step, 0.0);
    EXPECT_LE(step, 0.4 + 1e-12);
    const double mid = ((*nodes)[i] + (*nodes)[i - 1]) / 2;
    if (std::fabs(mid) < 0.45) {
      EXPECT_NEAR(step, 0.1, 1e-12);
    }
  }
}

TEST(GradedNodesTest, InputsThatCannotMakeAGridAreErrors) {
  struct Case {
    double a, b, h, growth, maximum;
    const char* reason;
  };
  const Case cases[] = {
      {1, 1, 0.1, 0, 0.1, "graded nodes need finite ends a < b, got 1 and 1"},
      {0, INFINITY, 0.1, 0, 0.1, "graded nodes need finite ends a < b, got 0 and inf"},
      {0, 1, 0, 0, 0.1,
       "graded nodes need a positive, finite spacing h and a finite growth of at least 0, got h = "
       "0 and growth = 0"},
      {0, 1, 0.1, -1, 0.1,
       "graded nodes need a positive, finite spacing h and a finite growth of at least 0, got h = "
       "0.1 and growth = -1"},
      {0, 1, 0.1, 0, kNan, "graded nodes need a maximum, a box and fixed points that are numbers"},
      {0, 1, 1e-9, 0, 1e-9, "a step of 0.000000001 um across 1 um makes more than 1000000 nodes"},
      {1e9, 1e9 + 1e-6, 1e-12, 0, 1e-12,
       "a step of 0.000000000001 um no longer moves past 1000000000 um"},
  };
  for (const Case& c : cases) {
    const auto nodes = mode::vector::graded_nodes(c.a, c.b, c.a, c.b, c.h, c.growth, c.maximum, {});
    ASSERT_FALSE(nodes.ok()) << c.reason;
    expect_invalid(nodes.error(), "grid", c.reason);
  }
}

}  // namespace

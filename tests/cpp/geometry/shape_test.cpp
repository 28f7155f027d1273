// Shapes: containment on and off edges (NaN included), boxes, the polygon checks, pieces and
// outlines of the plain kinds.
#include "geometry/shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "geometry/primitives.h"

namespace {

using geometry::Bounds;
using geometry::Point;
using geometry::Polygon;
using geometry::Shape;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Shape rectangle(double w, double h, Point c) { return Shape::Rectangle{w, h, c}; }
Shape circle(double r, Point c) { return Shape::Circle{r, c}; }
Shape ring(double ri, double ro, Point c) { return Shape::Ring{ri, ro, c}; }
Shape polygon(std::vector<Point> v) { return Shape::Polygon{Polygon{std::move(v)}}; }
Shape unit_square() { return polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}); }

struct ContainsCase {
  std::string name;
  Shape shape;
  Point point;
  bool inside;
};

TEST(ShapeTest, ContainmentFollowsTheEdgeRules) {
  // A circle of radius 0.5 about (0.25, 0.75): (0.5, 0.75) lies on it, since 0.25² is exact.
  const std::vector<ContainsCase> cases = {
      {"rectangle centre", rectangle(2, 1, {0, 0}), {0, 0}, true},
      {"rectangle right edge", rectangle(2, 1, {0, 0}), {1, 0.2}, true},
      {"rectangle left edge", rectangle(2, 1, {0, 0}), {-1, 0.2}, true},
      {"rectangle top right corner", rectangle(2, 1, {0, 0}), {1, 0.5}, true},
      {"rectangle just outside", rectangle(2, 1, {0, 0}), {std::nextafter(1.0, 2.0), 0}, false},
      {"rectangle NaN x", rectangle(2, 1, {0, 0}), {kNan, 0}, false},
      {"rectangle NaN y", rectangle(2, 1, {0, 0}), {0, kNan}, false},
      {"zero-width rectangle on its line", rectangle(0, 2, {1, 0}), {1, 0.7}, true},
      {"zero-width rectangle beside its line", rectangle(0, 2, {1, 0}), {1.0000001, 0}, false},
      {"NaN rectangle", rectangle(kNan, 1, {0, 0}), {0, 0}, false},
      {"circle on its line", circle(0.5, {0.25, 0.75}), {0.75, 0.75}, true},
      {"circle on its line below", circle(0.5, {0.25, 0.75}), {0.25, 0.25}, true},
      {"circle just outside", circle(0.5, {0.25, 0.75}), {0.25, 0.25 - 1e-12}, false},
      {"circle NaN", circle(0.5, {0, 0}), {kNan, kNan}, false},
      {"zero circle centre", circle(0, {3, 4}), {3, 4}, true},
      {"zero circle beside centre", circle(0, {3, 4}), {3, 4.000001}, false},
      {"ring on inner circle", ring(1, 2, {0, 0}), {1, 0}, true},
      {"ring on outer circle", ring(1, 2, {0, 0}), {0, -2}, true},
      {"ring hole", ring(1, 2, {0, 0}), {0.5, 0}, false},
      {"ring beyond", ring(1, 2, {0, 0}), {2, 0.001}, false},
      {"ring between", ring(1, 2, {0, 0}), {1.5, 0}, true},
      {"thin ring at its radius", ring(1, 1, {0, 0}), {0, 1}, true},
      {"thin ring off its radius", ring(1, 1, {0, 0}), {0, 0.999}, false},
      {"ring NaN", ring(1, 2, {0, 0}), {kNan, 1.5}, false},
      {"square centre", unit_square(), {0.5, 0.5}, true},
      {"square left edge", unit_square(), {0, 0.5}, true},
      {"square bottom edge", unit_square(), {0.5, 0}, true},
      {"square right edge", unit_square(), {1, 0.5}, false},
      {"square top edge", unit_square(), {0.5, 1}, false},
      {"square lower left corner", unit_square(), {0, 0}, true},
      {"square upper right corner", unit_square(), {1, 1}, false},
      {"square NaN", unit_square(), {kNan, 0.5}, false},
      {"square beside", unit_square(), {-0.5, 0.5}, false},
      {"clockwise square left edge", polygon({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), {0, 0.5}, true},
      {"empty polygon", polygon({}), {0, 0}, false},
      // A bow tie: the even-odd rule leaves the crossing's neighbourhood in both lobes.
      {"bow tie left lobe", polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), {0.2, 1}, true},
      {"bow tie middle column", polygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), {1, 0.2}, false},
  };
  for (const ContainsCase& c : cases) {
    EXPECT_EQ(c.shape.contains(c.point.x, c.point.y), c.inside) << c.name;
  }
}

TEST(ShapeTest, BoundsByKind) {
  EXPECT_EQ(rectangle(2, 1, {1, 1}).bounds(), (Bounds{0, 0.5, 2, 1.5}));
  EXPECT_EQ(circle(1, {1, -1}).bounds(), (Bounds{0, -2, 2, 0}));
  EXPECT_EQ(ring(1, 3, {0, 0}).bounds(), (Bounds{-3, -3, 3, 3}));
  EXPECT_EQ(polygon({}).bounds(), (Bounds{kInf, kInf, -kInf, -kInf}));
  // A NaN coordinate is passed over; the other vertices decide.
  EXPECT_EQ(polygon({{kNan, 5}, {1, kNan}, {-2, 3}, {4, -1}}).bounds(), (Bounds{-2, -1, 4, 5}));
  const Bounds nan_box = circle(kNan, {0, 0}).bounds();
  EXPECT_TRUE(std::isnan(nan_box.min_x) && std::isnan(nan_box.max_y));
}

TEST(ShapeTest, CopiesAreIndependentEqualValues) {
  const Shape original = polygon({{0, 0}, {1, 0}, {0, 1}});
  Shape copy = original.copy();
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.kind(), 2u);
  copy = circle(1, {0, 0});
  EXPECT_EQ(std::get<Shape::Polygon>(original.record()).vertices.vertices.size(), 3u);
}

struct ValidateCase {
  std::vector<Point> input;
  std::vector<Point> expected;  // empty: an error with `message`
  std::string message;
};

TEST(ShapeTest, ValidatePolygon) {
  const std::vector<ValidateCase> cases = {
      {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {{0, 0}, {1, 0}, {0, 1}}, ""},
      {{{0, 0}, {0, 1}, {1, 0}}, {{1, 0}, {0, 1}, {0, 0}}, ""},
      // Only one closing vertex is dropped; the next repeat is two equal neighbours.
      {{{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 0}}, {}, "has two consecutive equal vertices"},
      {{{0, 0}, {0, 0}}, {}, "needs at least 3 vertices, got 1"},
      {{}, {}, "needs at least 3 vertices, got 0"},
      {{{0, 0}, {1, 0}, {2, 0}}, {}, "has zero area"},
      {{{0, 0}, {1, 0}, {1, 0}, {0, 1}}, {}, "has two consecutive equal vertices"},
      {{{0, 0}, {kNan, 2}, {1, kInf}, {0, 1}}, {}, "vertex (NaN um, 2 um) isn't finite"},
      {{{0, 0}, {1, -kInf}, {0, 1}}, {}, "vertex (1 um, -inf um) isn't finite"},
      // Non-finite vertices are reported before equal neighbours.
      {{{kNan, 0}, {kNan, 0}, {1, 1}}, {}, "vertex (NaN um, 0 um) isn't finite"},
  };
  for (const ValidateCase& c : cases) {
    auto result = geometry::primitives::validate_polygon(c.input);
    if (c.expected.empty()) {
      ASSERT_FALSE(result.ok()) << c.message;
      const auto* invalid = result.error().get_if<error::InvalidValue>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->what, "polygon");
      EXPECT_EQ(invalid->reason, c.message);
    } else {
      ASSERT_TRUE(result.ok()) << result.error().display();
      EXPECT_EQ(result->vertices, c.expected);
    }
  }
}

TEST(ShapeTest, PiecesOfThePlainKinds) {
  const auto rect = rectangle(2, 1, {0, 0}).pieces();
  ASSERT_EQ(rect.size(), 1u);
  ASSERT_EQ(rect[0].size(), 4u);
  const auto& first = std::get<geometry::Segment>(rect[0][0]);
  EXPECT_EQ(first.from, (Point{-1, -0.5}));
  EXPECT_EQ(first.to, (Point{1, -0.5}));
  EXPECT_EQ(std::get<geometry::Segment>(rect[0][3]).to, (Point{-1, -0.5}));

  const auto rings = ring(1, 2, {0, 0}).pieces();
  ASSERT_EQ(rings.size(), 2u);
  const auto& outer = std::get<geometry::Arc>(rings[0][0]);
  const auto& inner = std::get<geometry::Arc>(rings[1][0]);
  EXPECT_EQ(outer.radius_x_um, 2);
  EXPECT_LT(outer.start_rad, outer.end_rad);  // counter-clockwise
  EXPECT_EQ(inner.radius_x_um, 1);
  EXPECT_GT(inner.start_rad, inner.end_rad);  // clockwise: a hole
}

TEST(ShapeTest, OutlinesOfThePlainKinds) {
  const auto disc = circle(1, {0, 0}).outline(0.001, 0.001);
  ASSERT_TRUE(disc.ok());
  ASSERT_EQ(disc->polygons.size(), 1u);
  EXPECT_TRUE(disc->polygons[0].holes.empty());

  const auto annulus = ring(1, 2, {5, 5}).outline(0.001, 0.001);
  ASSERT_TRUE(annulus.ok());
  ASSERT_EQ(annulus->polygons.size(), 1u);
  ASSERT_EQ(annulus->polygons[0].holes.size(), 1u);
  // Every outline vertex lies within the reported error of its circle.
  for (const Point& p : annulus->polygons[0].outer) {
    EXPECT_LE(std::fabs(std::hypot(p.x - 5, p.y - 5) - 2), annulus->error_um);
  }
  for (const Point& p : annulus->polygons[0].holes[0]) {
    EXPECT_LE(std::fabs(std::hypot(p.x - 5, p.y - 5) - 1), annulus->error_um);
  }

  // A polygon's outline is its vertex list snapped to the grid.
  const auto tri = polygon({{0.00049, 0}, {1.0004, 0}, {0, 1.0006}}).outline(0.001, 0.001);
  ASSERT_TRUE(tri.ok());
  ASSERT_EQ(tri->polygons.size(), 1u);
  EXPECT_EQ(tri->polygons[0].outer, (std::vector<Point>{{0, 0}, {1, 0}, {0, 1001 * 0.001}}));
  EXPECT_DOUBLE_EQ(tri->error_um, 0.0007071067811865476);

  // A degenerate shape has an outline without polygons.
  const auto dot = circle(0, {1, 1}).outline(0.001, 0.001);
  ASSERT_TRUE(dot.ok());
  EXPECT_TRUE(dot->polygons.empty());
  const auto flat = rectangle(0, 1, {0, 0}).outline(0.001, 0);
  ASSERT_TRUE(flat.ok());
  EXPECT_TRUE(flat->polygons.empty());
}

TEST(ShapeTest, OutlineRefusesBadGridSteps) {
  for (const double grid : {-0.001, kNan, kInf}) {
    for (const Shape& shape : {circle(1, {0, 0}), unit_square()}) {
      const auto result = shape.outline(0.001, grid);
      ASSERT_FALSE(result.ok());
      const auto* invalid = result.error().get_if<error::InvalidValue>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->what, "outline");
      EXPECT_EQ(invalid->reason, "the grid step must be zero or positive and finite, got " +
                                     numbers::plain(grid) + " um");
    }
  }
}

}  // namespace

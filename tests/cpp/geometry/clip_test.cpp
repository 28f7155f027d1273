// Clipping loops to half planes and the exact area of a shape inside a box: the quick answers,
// grids whose cells add up to the whole area, and agreement with shapely's polygon clipper on a
// stored fixture (tests/data/geometry, made by make_cell_areas.py there).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/boundary.h"
#include "geometry/primitives.h"
#include "geometry/shape.h"
#include "support/tolerance.h"

namespace {

using geometry::Arc;
using geometry::Bounds;
using geometry::PieceLoop;
using geometry::Point;
using geometry::Segment;
using geometry::Shape;
using geometry::boundary::area_in_box;
using geometry::boundary::clip_half_plane;
using namespace geometry::primitives;
using test_support::near_relative;

constexpr double kPi = 3.141592653589793;

Arc circle(Point c, double r, double start, double end) {
  return {.centre = c,
          .radius_x_um = r,
          .radius_y_um = r,
          .cos_rotation = 1,
          .sin_rotation = 0,
          .start_rad = start,
          .end_rad = end};
}

// The shapes of the fixture, built by the same parameters as make_cell_areas.py.
std::map<std::string, Shape> fixture_shapes() {
  std::map<std::string, Shape> out;
  out.emplace("ellipse", Ellipse::make({0.3, -0.2}, 0.7, 2.0, 0.8).value());
  out.emplace("sector", AnnularSector::make({0.1, 0.2}, 0.6, 1.7, 0.4, 4.2).value());
  out.emplace("wedge", AnnularSector::make({0, 0}, 0, 1.3, -0.5, 1.2).value());
  out.emplace("rounded", RoundedRectangle::make({0.2, -0.1}, 0.35, 3.2, 1.4, 0.4).value());
  out.emplace("regular", RegularPolygon::make({-0.2, 0.3}, 1.5, 9, 0.1).value());
  out.emplace("superellipse", Superellipse::make({0.1, 0.1}, 0.25, 1.6, 1.0, 3.5).value());
  out.emplace("star", Superellipse::make({-0.1, 0.2}, -0.4, 1.2, 0.9, 0.7).value());
  out.emplace("polygon",
              Shape::Polygon{geometry::Polygon{
                  {{0, 0}, {2, 0}, {2, 0.5}, {0.7, 0.5}, {0.7, 1.5}, {1.6, 2.1}, {0, 2}}}});
  return out;
}

// Area in a box and the whole area of any kind that has them: the table-driven records, and the
// plain polygon through its vertex list.
double shape_area_in_box(const Shape& shape, const Bounds& box) {
  if (const auto* p = std::get_if<Shape::Polygon>(&shape.record()))
    return p->vertices.area_in_box(box);
  return std::visit(
      [&](const auto& r) -> double {
        if constexpr (geometry::ShapeMethods<std::decay_t<decltype(r)>>) {
          return r.area_in_box(box);
        } else {
          ADD_FAILURE() << "no area in a box for this kind";
          return 0;
        }
      },
      shape.record());
}

double shape_area(const Shape& shape) {
  if (const auto* p = std::get_if<Shape::Polygon>(&shape.record()))
    return p->vertices.signed_area();
  return std::visit(
      [&](const auto& r) -> double {
        if constexpr (geometry::ShapeMethods<std::decay_t<decltype(r)>>) {
          return r.area();
        } else {
          return 0;
        }
      },
      shape.record());
}

TEST(ClipTest, UnitCircleInAQuadrantBox) {
  const std::vector<PieceLoop> loops = {{circle({0, 0}, 1, 0, 2 * kPi)}};
  const double area = area_in_box(loops, {-1, -1, 1, 1}, kPi, {0, 0, 2, 2});
  EXPECT_TRUE(near_relative(area, kPi / 4, 4e-16));  // a few roundings of the closed form
  // The same through the clipped loop: two crossings, one quarter arc, two segments on the box.
  const PieceLoop clipped = clip_half_plane(clip_half_plane(loops[0], 0, 0, true), 1, 0, true);
  ASSERT_EQ(clipped.size(), 3u);
  const Arc& quarter = std::get<Arc>(clipped[0]);
  EXPECT_NEAR(quarter.start_rad, 0, 1e-15);
  EXPECT_TRUE(near_relative(quarter.end_rad, kPi / 2, 1e-15));
}

TEST(ClipTest, QuickAnswersAndDegenerateBoxes) {
  const std::vector<PieceLoop> loops = {{circle({0, 0}, 1, 0, 2 * kPi)}};
  const Bounds bounds{-1, -1, 1, 1};
  // A box that holds the bounds returns the area passed in, whatever it is.
  EXPECT_EQ(area_in_box(loops, bounds, 123.0, {-1, -1, 1, 1}), 123.0);
  EXPECT_EQ(area_in_box(loops, bounds, 123.0, {1.5, 0, 2, 1}), 0.0);
  // Touching along an edge: the zero-width overlap is clipped and integrates to 0.
  EXPECT_EQ(area_in_box(loops, bounds, kPi, {1, -1, 2, 1}), 0.0);
  EXPECT_EQ(area_in_box(loops, bounds, kPi, {-1, 0, 1, 0}), 0.0);
  // No loops but a box that cuts the bounds: the empty sum, -0.
  const double empty = area_in_box({}, bounds, kPi, {0, 0, 2, 2});
  EXPECT_EQ(empty, 0.0);
  EXPECT_TRUE(std::signbit(empty));
}

TEST(ClipTest, HalfPlaneClipsKeepOrDropWholeLoops) {
  const PieceLoop square = Shape(Shape::Rectangle{2, 2, {0, 0}}).pieces()[0];
  // Wholly on the kept side, touching the line along an edge: the same loop back.
  const PieceLoop kept = clip_half_plane(square, 0, -1, true);
  ASSERT_EQ(kept.size(), square.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(std::get<Segment>(kept[i]).from, std::get<Segment>(square[i]).from);
  }
  EXPECT_TRUE(clip_half_plane(square, 1, 1.5, true).empty());
  // The edge on the line is kept from below too: it and its return along the line enclose nothing.
  const PieceLoop edge = clip_half_plane(square, 0, -1, false);
  ASSERT_EQ(edge.size(), 2u);
  EXPECT_EQ(std::get<Segment>(edge[0]).from, (Point{-1, 1}));
  EXPECT_EQ(std::get<Segment>(edge[0]).to, (Point{-1, -1}));
  EXPECT_EQ(std::get<Segment>(edge[1]).to, (Point{-1, 1}));
  // A cut through the middle closes along the line, starting after a dropped piece.
  const PieceLoop half = clip_half_plane(square, 0, 0, true);
  ASSERT_EQ(half.size(), 4u);
  EXPECT_EQ(std::get<Segment>(half[0]).from, (Point{0, -1}));
  EXPECT_EQ(std::get<Segment>(half.back()).from, (Point{0, 1}));
  EXPECT_EQ(std::get<Segment>(half.back()).to, (Point{0, -1}));
}

TEST(ClipTest, ArcsCrossingALineSeveralTimes) {
  // An arc sweeping two turns crosses x = 0.5 four times; its clipped halves add up.
  const PieceLoop spiral = {circle({0, 0}, 1, -kPi, 3 * kPi), Segment{{-1, 0}, {-1, 0}}};
  const PieceLoop right = clip_half_plane(spiral, 0, 0.5, true);
  const PieceLoop left = clip_half_plane(spiral, 0, 0.5, false);
  // Bounds claimed wider than the box, so that the box neither misses nor holds them and the
  // loop is integrated as it is.
  const auto integral = [](const PieceLoop& loop) {
    return area_in_box({loop}, {-3, -3, 3, 3}, 0, {-2, -2, 2, 2});
  };
  EXPECT_TRUE(near_relative(integral(right) + integral(left), 2 * kPi, 1e-14));
  // Each turn's cap right of x = 0.5: r²(θ − sin θ)/2 with θ = 2π/3.
  const double cap = (2 * kPi / 3 - std::sin(2 * kPi / 3)) / 2;
  EXPECT_TRUE(near_relative(integral(right), 2 * cap, 1e-14));
}

// Cells of a grid add up to the shape's area, with grid lines through the centre, along straight
// edges and rays, and through the bounds' own edges.
TEST(ClipTest, GridCellsAddUpToTheArea) {
  std::map<std::string, Shape> shapes = fixture_shapes();
  shapes.emplace("axis box", RoundedRectangle::make({0, 0}, 0, 2, 1, 0).value());
  shapes.emplace("quarter sector", AnnularSector::make({0, 0}, 0.5, 1, 0, kPi / 2).value());
  shapes.emplace("diamond", Superellipse::make({0, 0}, 0, 1, 1, 1).value());
  for (const auto& [name, shape] : shapes) {
    const Bounds b = shape.bounds();
    for (const int cells : {1, 2, 3, 8}) {
      for (const double pad : {0.0, 0.25}) {
        const double x0 = b.min_x - pad;
        const double y0 = b.min_y - pad;
        const double dx = (b.max_x + pad - x0) / cells;
        const double dy = (b.max_y + pad - y0) / cells;
        double sum = 0;
        for (int i = 0; i < cells; ++i) {
          for (int j = 0; j < cells; ++j) {
            const Bounds box{x0 + i * dx, y0 + j * dy,
                             i + 1 == cells ? b.max_x + pad : x0 + (i + 1) * dx,
                             j + 1 == cells ? b.max_y + pad : y0 + (j + 1) * dy};
            const double area = shape_area_in_box(shape, box);
            EXPECT_GE(area, -1e-15) << name;
            sum += area;
          }
        }
        // Roundings at the crossings only, except where a superellipse's cached polygon (exact in
        // area to about 1e-14) stands out of the exact bounds by up to its 1e-7 tolerance: a grid
        // that ends at the bounds cuts off slivers of about 1e-11 there.
        const double tolerance =
            std::holds_alternative<Superellipse>(shape.record()) ? 1e-10 : 1e-12;
        EXPECT_TRUE(near_relative(sum, shape_area(shape), tolerance)) << name << " " << cells;
      }
    }
    // Grid lines through the centre of the box, where rays and axes of symmetry lie.
    const double cx = (b.min_x + b.max_x) / 2;
    const double cy = (b.min_y + b.max_y) / 2;
    double quarters = 0;
    for (const Bounds& box : {Bounds{b.min_x, b.min_y, cx, cy}, Bounds{cx, b.min_y, b.max_x, cy},
                              Bounds{b.min_x, cy, cx, b.max_y}, Bounds{cx, cy, b.max_x, b.max_y}}) {
      quarters += shape_area_in_box(shape, box);
    }
    const double tolerance = std::holds_alternative<Superellipse>(shape.record()) ? 1e-10 : 1e-12;
    EXPECT_TRUE(near_relative(quarters, shape_area(shape), tolerance)) << name;
  }
}

struct FixtureRow {
  std::string shape;
  Bounds box;
  double area;
};

double parse_number(const std::string& token) {
  double value = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  EXPECT_TRUE(ec == std::errc{} && end == token.data() + token.size()) << token;
  return value;
}

std::vector<FixtureRow> read_fixture() {
  std::ifstream in(std::string(QUENLIGHT_TEST_DATA) + "/geometry/cell_areas.txt");
  std::vector<FixtureRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    std::string t[5];
    words >> name >> t[0] >> t[1] >> t[2] >> t[3] >> t[4];
    rows.push_back(
        {name,
         {parse_number(t[0]), parse_number(t[1]), parse_number(t[2]), parse_number(t[3])},
         parse_number(t[4])});
  }
  return rows;
}

// shapely clipped polygons of 400 000 vertices on each exact outline (60 boxes per shape: a 7 × 5
// grid and 25 random boxes). Their areas hold the curved shapes to about 1e-10 of the shape's
// area; straight-edged shapes agree to roundings.
TEST(ClipTest, AgreesWithAnIndependentPolygonClipper) {
  const std::map<std::string, Shape> shapes = fixture_shapes();
  const std::vector<FixtureRow> rows = read_fixture();
  ASSERT_EQ(rows.size(), 480u);
  std::map<std::string, int> seen;
  for (const FixtureRow& row : rows) {
    const auto it = shapes.find(row.shape);
    ASSERT_NE(it, shapes.end()) << row.shape;
    ++seen[row.shape];
    const double whole = shape_area(it->second);
    const bool straight = row.shape == "regular" || row.shape == "polygon";
    const double tolerance = (straight ? 1e-14 : 1e-9) * whole;
    EXPECT_NEAR(shape_area_in_box(it->second, row.box), row.area, tolerance)
        << row.shape << " box " << row.box.min_x << " " << row.box.min_y << " " << row.box.max_x
        << " " << row.box.max_y;
  }
  EXPECT_EQ(seen.size(), shapes.size());
}

}  // namespace

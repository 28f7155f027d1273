// Exact outline pieces: distances and nearest points against dense sampling, arc flattening
// (chord counts, area preservation, the error bound measured on the curve), snapping, and the
// refusals of inputs that cannot be flattened.
#include "geometry/boundary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/tolerance.h"

namespace {

using geometry::Arc;
using geometry::circle_arc;
using geometry::Point;
using geometry::Segment;
namespace boundary = geometry::boundary;
using test_support::near_relative;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.141592653589793;

Point arc_point(const Arc& a, double angle) {
  const double u = a.radius_x_um * std::cos(angle);
  const double v = a.radius_y_um * std::sin(angle);
  return {a.centre.x + a.cos_rotation * u - a.sin_rotation * v,
          a.centre.y + a.sin_rotation * u + a.cos_rotation * v};
}

double distance_to_segment(Point p, Point a, Point b) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  const double l2 = ex * ex + ey * ey;
  double t = l2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / l2 : 0;
  t = std::fmin(std::fmax(t, 0.0), 1.0);
  return std::hypot(p.x - (a.x + t * ex), p.y - (a.y + t * ey));
}

double distance_to_polyline(Point p, const std::vector<Point>& line) {
  double best = INFINITY;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    best = std::fmin(best, distance_to_segment(p, line[i], line[i + 1]));
  }
  return best;
}

double signed_area(const std::vector<Point>& ring) {
  double sum = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % ring.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2;
}

TEST(BoundaryTest, DistanceToSegments) {
  const Segment s{{0, 0}, {2, 0}};
  struct Case {
    Point p;
    Point nearest;
    double distance;
  };
  const std::vector<Case> cases = {
      {{1, 1}, {1, 0}, 1},                 // beside the middle
      {{3, 1}, {2, 0}, std::sqrt(2.0)},    // beyond the end: the end point
      {{-1, -1}, {0, 0}, std::sqrt(2.0)},  // before the start: clamped to it
      {{1.5, 0}, {1.5, 0}, 0},             // on it
  };
  for (const Case& c : cases) {
    const geometry::PieceDistance d = boundary::distance_to_piece(s, c.p.x, c.p.y);
    EXPECT_EQ(d.nearest, c.nearest);
    EXPECT_DOUBLE_EQ(d.distance_um, c.distance);
    EXPECT_EQ(d.normal, (Point{0, -1}));  // right-hand normal of travel along +x
  }
  const geometry::PieceDistance zero = boundary::distance_to_piece(Segment{{1, 1}, {1, 1}}, 4, 5);
  EXPECT_EQ(zero.nearest, (Point{1, 1}));
  EXPECT_EQ(zero.distance_um, 5);
  EXPECT_EQ(zero.normal, (Point{1, 0}));
}

TEST(BoundaryTest, DistanceToCircleArcs) {
  const Arc quarter = circle_arc({0, 0}, 1, 0, kPi / 2);
  // From the centre every point is equally near: the start point is chosen.
  geometry::PieceDistance d = boundary::distance_to_piece(quarter, 0, 0);
  EXPECT_EQ(d.nearest, (Point{1, 0}));
  EXPECT_EQ(d.distance_um, 1);
  // Inside the sweep: the radial projection, normal outward.
  d = boundary::distance_to_piece(quarter, 2, 2);
  EXPECT_TRUE(near_relative(d.nearest.x, std::sqrt(0.5), 1e-15));
  EXPECT_TRUE(near_relative(d.distance_um, 2 * std::sqrt(2.0) - 1, 1e-15));
  EXPECT_TRUE(near_relative(d.normal.y, std::sqrt(0.5), 1e-15));
  // Outside the sweep: the nearer end.
  d = boundary::distance_to_piece(quarter, -1, -0.1);
  EXPECT_EQ(d.nearest, arc_point(quarter, kPi / 2));
  d = boundary::distance_to_piece(quarter, 1, -3);
  EXPECT_EQ(d.nearest, arc_point(quarter, 0));
  // A clockwise arc (a hole) has its outward normal towards the centre.
  const Arc hole = circle_arc({0, 0}, 1, 2 * kPi, 0);
  d = boundary::distance_to_piece(hole, 0, 3);
  EXPECT_TRUE(near_relative(d.normal.y, -1, 1e-15));
  EXPECT_TRUE(near_relative(d.distance_um, 2, 1e-15));
}

// Distances to a rotated full ellipse and to a partial circle arc against a dense sampling of the
// curve: never further than the sampled minimum, and at most the sampling's resolution nearer.
// (The nearest point is sought on the whole curve and then among the ends, which is exact for
// these; a partial arc of an ellipse may hide a second local minimum, and no shape makes one.)
TEST(BoundaryTest, DistanceToArcsMatchesSampling) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(-4, 4);
  const double angle = 0.4;
  const std::vector<Arc> arcs = {
      Arc{{0.5, -0.25}, 2.5, 0.8, std::cos(angle), std::sin(angle), -1.0, -1.0 + 2 * kPi},
      circle_arc({0.5, -0.25}, 2.5, 2.0, -1.2)};
  constexpr int kSamples = 200000;
  for (const Arc& arc : arcs) {
    for (int trial = 0; trial < 100; ++trial) {
      const Point p{coordinate(random), coordinate(random)};
      double sampled = INFINITY;
      for (int k = 0; k <= kSamples; ++k) {
        const Point q =
            arc_point(arc, arc.start_rad + (arc.end_rad - arc.start_rad) * k / kSamples);
        sampled = std::fmin(sampled, std::hypot(p.x - q.x, p.y - q.y));
      }
      const geometry::PieceDistance d = boundary::distance_to_piece(arc, p.x, p.y);
      // Samples lie at most 2π · 2.5 µm / 2e5 < 1e-4 µm apart; a minimum between two of them is
      // at most that much below the sampled one.
      EXPECT_LE(d.distance_um, sampled + 1e-12) << trial;
      EXPECT_GE(d.distance_um, sampled - 1e-4) << trial;
      EXPECT_TRUE(near_relative(std::hypot(d.normal.x, d.normal.y), 1, 1e-15));
    }
  }
}

TEST(BoundaryTest, ClosestPointOnEllipseMatchesSampling) {
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  for (const auto& [a, b] : {std::pair{2.0, 1.0}, std::pair{0.5, 1.5}, std::pair{1.0, 1.0}}) {
    for (int trial = 0; trial < 100; ++trial) {
      // Include points on the axes, where the bisection has its special cases.
      Point p{coordinate(random), coordinate(random)};
      if (trial % 10 == 0) p.y = 0;
      if (trial % 10 == 1) p.x = 0;
      const Point q = boundary::closest_point_on_ellipse(a, b, p.x, p.y);
      EXPECT_TRUE(near_relative((q.x / a) * (q.x / a) + (q.y / b) * (q.y / b), 1, 1e-12));
      double sampled = INFINITY;
      for (int k = 0; k < 100000; ++k) {
        const double t = 2 * kPi * k / 100000;
        sampled = std::fmin(sampled, std::hypot(p.x - a * std::cos(t), p.y - b * std::sin(t)));
      }
      const double found = std::hypot(p.x - q.x, p.y - q.y);
      EXPECT_LE(found, sampled + 1e-12) << a << " " << b << " " << p.x << " " << p.y;
      EXPECT_GE(found, sampled - 1e-4);
    }
  }
}

TEST(BoundaryTest, UnitCircleTakesNineteenChordsAtOneHundredth) {
  const auto flat = boundary::flatten_arc(circle_arc({0, 0}, 1, 0, 2 * kPi), 0.01, true);
  ASSERT_TRUE(flat.ok());
  ASSERT_EQ(flat->points.size(), 19u);
  EXPECT_GT(flat->error_um, 0.0091);
  EXPECT_LE(flat->error_um, 0.01);
  // The vertices lie on one circle of radius k > 1, chosen so the polygon keeps the disc's area.
  const double k = std::hypot(flat->points[0].x, flat->points[0].y);
  EXPECT_GT(k, 1);
  for (const Point& p : flat->points) EXPECT_TRUE(near_relative(std::hypot(p.x, p.y), k, 1e-15));
  EXPECT_TRUE(near_relative(signed_area(flat->points), kPi, 1e-14));
}

// The reported error bounds the distance between the curve and the polyline, both ways, measured
// on dense samples; open arcs keep the area of their sector.
TEST(BoundaryTest, FlatteningErrorHoldsOnTheCurve) {
  const double angle = -0.7;
  const std::vector<std::pair<Arc, bool>> arcs = {
      {circle_arc({1, 2}, 3, 0, 2 * kPi), true},
      {circle_arc({1, 2}, 3, 0.3, 2.0), false},
      {circle_arc({0, 0}, 0.5, 2.0, -9.0), false},  // clockwise, more than a turn
      {Arc{{0, 0}, 4, 1, std::cos(angle), std::sin(angle), 0, 2 * kPi}, true},
      {Arc{{0, 0}, 1, 3, std::cos(angle), std::sin(angle), 1, 4}, false},
  };
  for (const double tolerance : {0.1, 0.01, 0.0003}) {
    for (const auto& [arc, closed] : arcs) {
      const auto flat = boundary::flatten_arc(arc, tolerance, closed);
      ASSERT_TRUE(flat.ok());
      EXPECT_LE(flat->error_um, tolerance);
      std::vector<Point> line = flat->points;
      line.push_back(closed ? flat->points.front() : arc_point(arc, arc.end_rad));
      const double slack = 1e-12 * (1 + arc.radius_x_um);
      for (int k = 0; k <= 20000; ++k) {
        const Point q = arc_point(arc, arc.start_rad + (arc.end_rad - arc.start_rad) * k / 20000);
        EXPECT_LE(distance_to_polyline(q, line), flat->error_um + slack);
      }
      if (!closed && arc.radius_x_um == arc.radius_y_um) {
        std::vector<Point> sector = line;
        sector.insert(sector.begin(), arc.centre);
        const double sweep = arc.end_rad - arc.start_rad;
        EXPECT_TRUE(near_relative(signed_area(sector),
                                  sweep * arc.radius_x_um * arc.radius_x_um / 2, 1e-12));
      }
    }
  }
}

TEST(BoundaryTest, LoopsAndOutlines) {
  // A rectangle's loop flattens to its four corners, error 0.
  const geometry::PieceLoop square = {Segment{{0, 0}, {1, 0}}, Segment{{1, 0}, {1, 1}},
                                      Segment{{1, 1}, {0, 1}}, Segment{{0, 1}, {0, 0}}};
  auto ring = boundary::flatten_loop(square, 0.01);
  ASSERT_TRUE(ring.ok());
  EXPECT_EQ(ring->points, (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(ring->error_um, 0);
  ring = boundary::flatten_loop({}, 0.01);
  ASSERT_TRUE(ring.ok());
  EXPECT_TRUE(ring->points.empty());

  // With a grid, arcs are flattened at the tolerance less half a cell's diagonal, and the error
  // adds that allowance back.
  const double allowance = 0.7071067811865476 * 0.001;
  const Arc unit = circle_arc({0, 0}, 1, 0, 2 * kPi);
  const auto direct = boundary::flatten_arc(unit, 0.001 - allowance, true);
  const auto outline = boundary::flatten_outline({{unit}}, 0.001, 0.001);
  ASSERT_TRUE(direct.ok() && outline.ok());
  EXPECT_EQ(outline->error_um, allowance + direct->error_um);
  EXPECT_EQ(outline->tolerance_um, 0.001);
  EXPECT_EQ(outline->grid_um, 0.001);
  ASSERT_EQ(outline->polygons.size(), 1u);
  EXPECT_EQ(outline->polygons[0].outer.size(), direct->points.size());
  for (const Point& p : outline->polygons[0].outer) {
    EXPECT_EQ(p.x, std::round(p.x / 0.001) * 0.001);
  }

  // Without loops there is no polygon; a hole that collapses goes alone, a collapsing outer ring
  // takes its holes along.
  const auto none = boundary::flatten_outline({}, 0.01, 0.001);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->polygons.empty());
  const Arc tiny = circle_arc({0, 0}, 0.0001, 2 * kPi, 0);
  const auto no_hole = boundary::flatten_outline({{unit}, {tiny}}, 0.01, 0.001);
  ASSERT_TRUE(no_hole.ok());
  ASSERT_EQ(no_hole->polygons.size(), 1u);
  EXPECT_TRUE(no_hole->polygons[0].holes.empty());
  const auto gone = boundary::flatten_outline({{tiny}, {tiny}}, 0.01, 0.001);
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(gone->polygons.empty());
}

TEST(BoundaryTest, SnapRing) {
  struct Case {
    std::vector<Point> ring;
    double grid;
    std::optional<std::vector<Point>> expected;
  };
  const std::vector<Case> cases = {
      {{{0.1, 0.1}, {1.9, 0.2}, {2.2, 1.6}, {0.2, 0.4}}, 1, {{{0, 0}, {2, 0}, {2, 2}}}},
      // The closing vertex disappears when the ring ends on its first vertex.
      {{{0, 0}, {2, 0}, {2, 2}, {0.1, -0.1}}, 1, {{{0, 0}, {2, 0}, {2, 2}}}},
      // Halves round away from zero.
      {{{0.5, 0}, {-0.5, 0}, {0, 2.5}}, 1, {{{1, 0}, {-1, 0}, {0, 3}}}},
      {{{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.3}}, 1, std::nullopt},    // one cell
      {{{0, 0}, {1, 0}, {2, 0}}, 0, std::nullopt},                // zero area
      {{{0, 0}, {1, 0}, {0, 1}}, 0, {{{0, 0}, {1, 0}, {0, 1}}}},  // no grid
      {{}, 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(boundary::snap_ring(c.ring, c.grid), c.expected);
}

TEST(BoundaryTest, RefusesWhatCannotBeFlattened) {
  struct Case {
    geometry::PieceLoop loop;
    double tolerance;
    double grid;
    std::string reason;
  };
  const Arc unit = circle_arc({0, 0}, 1, 0, 2 * kPi);
  const std::vector<Case> cases = {
      {{circle_arc({0, 0}, 1, 0, 1048576 * kPi)},
       0.01,
       0,
       "an arc must sweep less than 1048576 pi rad, got 3294198.658330571 rad"},
      {{circle_arc({0, 0}, 1, 0, kNan)},
       0.01,
       0,
       "an arc must sweep less than 1048576 pi rad, got NaN rad"},
      {{unit}, 0, 0, "the flattening tolerance must be positive, got 0 um"},
      {{unit},
       0.001,
       0.002,
       "the flattening tolerance must be positive, got -0.0004142135623730952 um"},
      {{unit}, 0.01, -1, "the grid step must be zero or positive and finite, got -1 um"},
  };
  for (const Case& c : cases) {
    const auto result = boundary::flatten_outline({c.loop}, c.tolerance, c.grid);
    ASSERT_FALSE(result.ok()) << c.reason;
    const auto* invalid = result.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "outline");
    EXPECT_EQ(invalid->reason, c.reason);
  }
  // A long open arc below the limit is flattened with at least one chord per half turn, however
  // loose the tolerance.
  const auto long_arc = boundary::flatten_arc(circle_arc({0, 0}, 1, 0, 100.5 * kPi), 1e6, false);
  ASSERT_TRUE(long_arc.ok());
  EXPECT_EQ(long_arc->points.size(), 101u);
}

}  // namespace

// The table-driven shape kinds: classification on and off their outlines, boxes, areas and
// perimeters against closed forms and dense sampling, signed distances against sampling, outline
// error bounds measured on the curve, the constructors' refusals, and the superellipse's cached
// polygon (made lazily, once, under racing threads).
#include "geometry/primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/assert.h"
#include "geometry/shape.h"
#include "support/tolerance.h"

namespace {

using geometry::Bounds;
using geometry::Classification;
using geometry::Point;
using geometry::Shape;
using geometry::primitives::AnnularSector;
using geometry::primitives::Ellipse;
using geometry::primitives::RegularPolygon;
using geometry::primitives::RoundedRectangle;
using geometry::primitives::Superellipse;
using test_support::near_relative;

constexpr double kPi = 3.141592653589793;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Ellipse ellipse(Point c, double rotation, double a, double b) {
  return Ellipse::make(c, rotation, a, b).value();
}
AnnularSector sector(Point c, double r1, double r2, double start, double sweep) {
  return AnnularSector::make(c, r1, r2, start, sweep).value();
}
RegularPolygon regular(Point c, double r, std::uint64_t n, double rotation) {
  return RegularPolygon::make(c, r, n, rotation).value();
}
RoundedRectangle rounded(Point c, double rotation, double w, double h, double r) {
  return RoundedRectangle::make(c, rotation, w, h, r).value();
}
Superellipse superellipse(Point c, double rotation, double a, double b, double n) {
  return Superellipse::make(c, rotation, a, b, n).value();
}

// The regular polygon of 4 sides and circumradius 1 with its corners on the axes, its vertices
// exact (the operations use the stored list; make() would give cos(π/2) ≠ 0).
RegularPolygon exact_diamond() {
  return {.vertices = geometry::Polygon{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}},
          .circumradius_um = 1,
          .sides = 4};
}

// A shape of each kind, as a Shape and with its exact outline as a parametrised closed curve
// (counter-clockwise, t in [0, 1)) for sampling.
struct KindCase {
  std::string name;
  Shape shape;
  std::function<Point(double)> curve;
  // For superellipses, the curve once more by polar angle: the parameter t crowds its samples
  // into the corners and leaves the flat sides of large exponents bare.
  std::function<Point(double)> polar = nullptr;
};

Point turn(Point c, double angle, Point local) {
  return {c.x + std::cos(angle) * local.x - std::sin(angle) * local.y,
          c.y + std::sin(angle) * local.x + std::cos(angle) * local.y};
}

// Walks the sector's outline: start ray out, outer arc, end ray in, inner arc back, each a
// quarter of t.
Point sector_curve(const AnnularSector& s, double t) {
  const double end = s.start_rad + s.sweep_rad;
  const auto at = [&](double r, double angle) {
    return Point{s.centre.x + r * std::cos(angle), s.centre.y + r * std::sin(angle)};
  };
  const double q = 4 * t;
  if (q < 1)
    return at(s.inner_radius_um + q * (s.outer_radius_um - s.inner_radius_um), s.start_rad);
  if (q < 2) return at(s.outer_radius_um, s.start_rad + (q - 1) * s.sweep_rad);
  if (q < 3) return at(s.outer_radius_um + (q - 2) * (s.inner_radius_um - s.outer_radius_um), end);
  return at(s.inner_radius_um, end - (q - 3) * s.sweep_rad);
}

// The rounded rectangle's outline as the points at distance r outside its inner (w − 2r) ×
// (h − 2r) box, by the direction from the box: a closed curve parametrised by angle is not
// uniform here, so the curve is walked by arc length instead.
Point rounded_curve(const RoundedRectangle& r, double angle_w, double t) {
  const double a = r.width_um / 2 - r.corner_radius_um;
  const double b = r.height_um / 2 - r.corner_radius_um;
  const double rr = r.corner_radius_um;
  const double quarter = kPi / 2 * rr;
  const double total = 4 * a + 4 * b + 4 * quarter;
  double s = t * total;
  const double lengths[] = {2 * a, quarter, 2 * b, quarter, 2 * a, quarter, 2 * b, quarter};
  int piece = 0;
  while (piece < 7 && s > lengths[piece]) s -= lengths[piece++];
  Point local{};
  switch (piece) {
    case 0:
      local = {-a + s, -b - rr};
      break;
    case 1:
      local = {a + rr * std::sin(s / rr), -b - rr * std::cos(s / rr)};
      break;
    case 2:
      local = {a + rr, -b + s};
      break;
    case 3:
      local = {a + rr * std::cos(s / rr), b + rr * std::sin(s / rr)};
      break;
    case 4:
      local = {a - s, b + rr};
      break;
    case 5:
      local = {-a - rr * std::sin(s / rr), b + rr * std::cos(s / rr)};
      break;
    case 6:
      local = {-a - rr, b - s};
      break;
    default:
      local = {-a - rr * std::cos(s / rr), -b - rr * std::sin(s / rr)};
      break;
  }
  return turn(r.centre, angle_w, local);
}

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> out;
  const Ellipse e = ellipse({0.5, -0.25}, 0.4, 2, 0.75);
  out.push_back({"ellipse", e, [=](double t) {
                   return turn(e.centre, 0.4,
                               {2 * std::cos(2 * kPi * t), 0.75 * std::sin(2 * kPi * t)});
                 }});
  const AnnularSector s = sector({0.2, 0.1}, 0.5, 1.5, 0.3, 4);
  out.push_back({"annular sector", s, [=](double t) { return sector_curve(s, t); }});
  const AnnularSector w = sector({0, 0}, 0, 1.25, -1, 1.5);
  out.push_back({"wedge", w, [=](double t) { return sector_curve(w, t); }});
  const RegularPolygon p = regular({-0.3, 0.4}, 1.1, 7, 0.2);
  out.push_back({"regular polygon", p, [=](double t) {
                   const double side = t * 7;
                   const auto k = static_cast<std::size_t>(side);
                   const Point a = p.vertices.vertices[k];
                   const Point b = p.vertices.vertices[(k + 1) % 7];
                   const double f = side - static_cast<double>(k);
                   return Point{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
                 }});
  const RoundedRectangle r = rounded({0.1, 0.2}, 0.7, 3, 1.6, 0.45);
  out.push_back({"rounded rectangle", r, [=](double t) { return rounded_curve(r, 0.7, t); }});
  for (const double n : {0.6, 1.0, 2.5, 4.0, 12.0}) {
    const Superellipse q = superellipse({0.3, -0.2}, 0.5, 1.7, 0.9, n);
    out.push_back({"superellipse n=" + std::to_string(n), q,
                   [=](double t) {
                     const double c = std::cos(2 * kPi * t);
                     const double s = std::sin(2 * kPi * t);
                     const Point l{1.7 * std::copysign(std::pow(std::fabs(c), 2 / n), c),
                                   0.9 * std::copysign(std::pow(std::fabs(s), 2 / n), s)};
                     return turn(q.centre, 0.5, l);
                   },
                   [=](double t) {
                     const double c = std::cos(2 * kPi * t);
                     const double s = std::sin(2 * kPi * t);
                     const double r = std::pow(
                         std::pow(std::fabs(c) / 1.7, n) + std::pow(std::fabs(s) / 0.9, n), -1 / n);
                     return turn(q.centre, 0.5, {r * c, r * s});
                   }});
  }
  return out;
}

// Sum of |cross| / 2 and the polyline length over `count` samples of a closed curve.
struct Sampled {
  double area;
  double length;
};

Sampled sample_curve(const std::function<Point(double)>& curve, int count) {
  double area = 0;
  double length = 0;
  Point prev = curve(0);
  for (int k = 1; k <= count; ++k) {
    const Point p = curve(k == count ? 0.0 : static_cast<double>(k) / count);
    area += prev.x * p.y - p.x * prev.y;
    length += std::hypot(p.x - prev.x, p.y - prev.y);
    prev = p;
  }
  return {area / 2, length};
}

// The table-driven record behind a Shape, handed to `f`.
template <class F>
auto with_record(const Shape& shape, F&& f) {
  using Out = decltype(f(std::declval<const Ellipse&>()));
  const Shape::Record& r = shape.record();
  if (const auto* e = std::get_if<Ellipse>(&r)) return f(*e);
  if (const auto* s = std::get_if<AnnularSector>(&r)) return f(*s);
  if (const auto* p = std::get_if<RegularPolygon>(&r)) return f(*p);
  if (const auto* q = std::get_if<Superellipse>(&r)) return f(*q);
  if (const auto* rr = std::get_if<RoundedRectangle>(&r)) return f(*rr);
  ADD_FAILURE() << "not a table-driven kind";
  return Out{};
}

TEST(PrimitivesTest, KindNumbersFollowTheRecords) {
  EXPECT_EQ(Shape(ellipse({0, 0}, 0, 1, 1)).kind(), 4u);
  EXPECT_EQ(Shape(sector({0, 0}, 0, 1, 0, 1)).kind(), 5u);
  EXPECT_EQ(Shape(regular({0, 0}, 1, 3, 0)).kind(), 6u);
  EXPECT_EQ(Shape(superellipse({0, 0}, 0, 1, 1, 3)).kind(), 7u);
  EXPECT_EQ(Shape(rounded({0, 0}, 0, 2, 1, 0.2)).kind(), 8u);
}

struct ClassifyCase {
  std::string name;
  Shape shape;
  Point point;
  Classification expected;
};

TEST(PrimitivesTest, ClassificationOnAndOffTheOutline) {
  using C = Classification;
  const Shape unit_ellipse = ellipse({3, 4}, 0, 1, 1);
  const Shape quarter = sector({0, 0}, 1, 2, 0, kPi / 2);
  const Shape three_quarters = sector({0, 0}, 1, 2, 0, 3 * kPi / 2);
  const Shape wedge = sector({0, 0}, 0, 2, 0, kPi / 2);
  const Shape diamond = exact_diamond();
  const Shape pill = rounded({0, 0}, 0, 4, 2, 0.5);
  const Shape large_pill = rounded({0, 0}, 0, 40, 20, 5);  // corner centre (15, 5), 3² + 4² = 5²
  const Shape squircle = superellipse({0, 0}, 0, 1, 1, 4);
  const std::vector<ClassifyCase> cases = {
      {"ellipse on its curve", unit_ellipse, {4, 4}, C::Boundary},
      {"ellipse inside", unit_ellipse, {3.5, 4}, C::Inside},
      {"ellipse outside", unit_ellipse, {3, 5.001}, C::Outside},
      {"ellipse NaN", unit_ellipse, {kNan, 4}, C::Outside},
      {"ellipse negative NaN", unit_ellipse, {-kNan, 4}, C::Outside},
      {"sector on its start ray", quarter, {1.5, 0}, C::Boundary},
      {"sector on its end ray", quarter, {0, 1.5}, C::Boundary},
      {"sector inside", quarter, {1, 1}, C::Inside},
      {"sector on its outer arc", quarter, {0, 2}, C::Boundary},
      {"sector on its inner arc", quarter, {1, 0}, C::Boundary},
      {"sector beyond its start ray", quarter, {-1.5, 0}, C::Outside},
      {"sector in its hole", quarter, {0.5, 0.5}, C::Outside},
      {"sector below its start ray", quarter, {1.5, -0.01}, C::Outside},
      {"reflex sector across the centre", three_quarters, {-1.5, 0}, C::Inside},
      {"reflex sector in its gap", three_quarters, {1, -1}, C::Outside},
      {"reflex sector on its end ray", three_quarters, {0, -1.5}, C::Boundary},
      {"wedge at its tip", wedge, {0, 0}, C::Boundary},
      {"regular polygon on an upper right edge", diamond, {0.5, 0.5}, C::Boundary},
      {"regular polygon on an upper left edge", diamond, {-0.5, 0.5}, C::Boundary},
      {"regular polygon at a corner", diamond, {0, -1}, C::Boundary},
      {"regular polygon inside", diamond, {0.2, 0.2}, C::Inside},
      {"regular polygon outside", diamond, {0.5, 0.5000001}, C::Outside},
      {"rounded rectangle on a side", pill, {0, -1}, C::Boundary},
      {"rounded rectangle on a corner arc", large_pill, {18, 9}, C::Boundary},
      {"rounded rectangle just off a corner arc",
       large_pill,
       {18, std::nextafter(9.0, 10.0)},
       C::Outside},
      {"rounded rectangle in a corner square", pill, {1.8, 0.8}, C::Inside},
      {"rounded rectangle at the cut corner", pill, {2, 1}, C::Outside},
      {"rounded rectangle inside", pill, {1.9, 0}, C::Inside},
      {"squircle on its curve", squircle, {1, 0}, C::Boundary},
      {"squircle inside", squircle, {0.8, 0.8}, C::Inside},
      {"squircle outside", squircle, {0.9, 0.9}, C::Outside},
  };
  for (const ClassifyCase& c : cases) {
    const Classification got =
        with_record(c.shape, [&](const auto& r) { return r.classify(c.point.x, c.point.y); });
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(c.shape.contains(c.point.x, c.point.y), c.expected != C::Outside) << c.name;
  }
}

TEST(PrimitivesTest, RegularPolygonHoldsItsEdgesUnlikeAPlainPolygon) {
  const RegularPolygon diamond = exact_diamond();
  const Shape plain = Shape::Polygon{diamond.vertices};
  // An upper right edge: the even-odd rule leaves right and top edges out.
  EXPECT_TRUE(Shape(diamond).contains(0.5, 0.5));
  EXPECT_FALSE(plain.contains(0.5, 0.5));
}

TEST(PrimitivesTest, ClosedFormMeasures) {
  // The ellipse perimeter to the last digit of the published series value; the squircle area from
  // 4Γ(5/4)²/Γ(3/2).
  EXPECT_EQ(*ellipse({0, 0}, 0, 2, 1).perimeter(), 9.688448220547675);
  EXPECT_TRUE(near_relative(*ellipse({0, 0}, 0, 1, 2).perimeter(), 9.688448220547675, 1e-15));
  EXPECT_TRUE(near_relative(*ellipse({0, 0}, 0, 1, 1).perimeter(), 2 * kPi, 1e-16));
  EXPECT_TRUE(near_relative(ellipse({0, 0}, 0, 1, 1).area(), kPi, 1e-16));
  EXPECT_TRUE(near_relative(superellipse({0, 0}, 0, 1, 1, 4).area(), 3.708149354602745, 1e-15));
  // n = 2, a = b: the circle, within the Lanczos approximation's accuracy (about 1e-15).
  EXPECT_TRUE(near_relative(superellipse({0, 0}, 0, 1.5, 1.5, 2).area(), kPi * 2.25, 1e-14));
  EXPECT_TRUE(near_relative(*superellipse({0, 0}, 0, 1.5, 1.5, 2).perimeter(), 3 * kPi, 1e-12));
  // n = 1: the diamond of side √(a² + b²).
  EXPECT_TRUE(near_relative(superellipse({0, 0}, 0, 3, 4, 1).area(), 24, 1e-14));
  EXPECT_TRUE(near_relative(*superellipse({0, 0}, 0, 3, 4, 1).perimeter(), 20, 1e-12));

  EXPECT_TRUE(near_relative(sector({0, 0}, 1, 2, 0, kPi / 2).area(), 3 * kPi / 4, 1e-16));
  EXPECT_TRUE(near_relative(*sector({0, 0}, 1, 2, 0, kPi / 2).perimeter(), 2 + 1.5 * kPi, 1e-16));
  EXPECT_TRUE(near_relative(regular({0, 0}, 1, 6, 0).area(), 1.5 * std::sqrt(3.0), 1e-15));
  EXPECT_TRUE(near_relative(*regular({0, 0}, 1, 6, 0).perimeter(), 6, 1e-15));
  EXPECT_EQ(rounded({0, 0}, 0, 4, 2, 0.5).area(), 8 - 0.25 * (4 - kPi));
  EXPECT_TRUE(near_relative(*rounded({0, 0}, 0, 4, 2, 0.5).perimeter(), 12 - 4 + kPi, 1e-16));
}

// Areas and perimeters against the shoelace area and the length of a polyline through 400 008
// samples of the exact curve (a multiple of the 4 and 7 pieces, so corners are sampled): the
// polyline errs by about (length·step²·curvature)/12, far below the 1e-8 asked (the sharp corners
// of n = 12 and n = 0.6 are the worst).
TEST(PrimitivesTest, AreasAndPerimetersMatchDenseSampling) {
  for (const KindCase& c : kind_cases()) {
    const Sampled sampled = sample_curve(c.curve, 400008);
    const double area = with_record(c.shape, [](const auto& r) { return r.area(); });
    const double perimeter = with_record(c.shape, [](const auto& r) { return *r.perimeter(); });
    EXPECT_TRUE(near_relative(area, sampled.area, 1e-8)) << c.name;
    EXPECT_TRUE(near_relative(perimeter, sampled.length, 1e-8)) << c.name;
  }
}

// Boxes hold every sample of the curve and are reached by it: the largest sampled extent falls
// short by at most the sampling's resolution.
TEST(PrimitivesTest, BoundsAreTheCurvesExtent) {
  for (const KindCase& c : kind_cases()) {
    const Bounds box = c.shape.bounds();
    Bounds seen = Bounds::empty();
    for (int k = 0; k < 200004; ++k) {
      const Point p = c.curve(k / 200004.0);
      seen = {std::fmin(seen.min_x, p.x), std::fmin(seen.min_y, p.y), std::fmax(seen.max_x, p.x),
              std::fmax(seen.max_y, p.y)};
    }
    const double slack = 1e-12;
    EXPECT_LE(box.min_x, seen.min_x + slack) << c.name;
    EXPECT_LE(box.min_y, seen.min_y + slack) << c.name;
    EXPECT_GE(box.max_x, seen.max_x - slack) << c.name;
    EXPECT_GE(box.max_y, seen.max_y - slack) << c.name;
    const double reach = 1e-6;
    EXPECT_LE(seen.min_x - box.min_x, reach) << c.name;
    EXPECT_LE(seen.min_y - box.min_y, reach) << c.name;
    EXPECT_LE(box.max_x - seen.max_x, reach) << c.name;
    EXPECT_LE(box.max_y - seen.max_y, reach) << c.name;
  }
  // Exact boxes named for their special cases.
  EXPECT_TRUE(near_relative(ellipse({0, 0}, kPi / 2, 2, 1).bounds().max_x, 1, 1e-16));
  EXPECT_TRUE(near_relative(ellipse({0, 0}, kPi / 2, 2, 1).bounds().max_y, 2, 1e-16));
  EXPECT_EQ(superellipse({1, 1}, 0, 2, 2, 2).bounds(), (Bounds{-1, -1, 3, 3}));
  // A diamond turned by 30°: each half extent is the larger support value.
  const Bounds diamond = superellipse({0, 0}, kPi / 6, 3, 1, 1).bounds();
  EXPECT_EQ(diamond.max_x, std::fabs(std::cos(kPi / 6) * 3));
  EXPECT_EQ(diamond.max_y, std::fmax(std::fabs(std::sin(kPi / 6) * 3), std::cos(kPi / 6)));
}

// Signed distances against the nearest of 100 000 curve samples, at points inside, outside and
// far away: never further than the samples and at most their spacing nearer; the sign follows
// containment and the normal points from the nearest point towards the point (outside) or away.
TEST(PrimitivesTest, SignedDistanceMatchesSampling) {
  const Point probes[] = {{0.1, 0.05}, {1.9, 0.3}, {-2.5, 1.7}, {0.4, -0.9}, {5, -3}, {0.6, 0.6}};
  for (const KindCase& c : kind_cases()) {
    std::vector<Point> samples;
    for (int k = 0; k < 100000; ++k) {
      samples.push_back(c.curve(k / 100000.0));
      if (c.polar) samples.push_back(c.polar(k / 100000.0));
    }
    for (const Point& p : probes) {
      double nearest = kInf;
      for (const Point& q : samples) nearest = std::fmin(nearest, std::hypot(p.x - q.x, p.y - q.y));
      const geometry::SignedDistance d =
          with_record(c.shape, [&](const auto& r) { return r.signed_distance(p.x, p.y); });
      const bool inside = c.shape.contains(p.x, p.y);
      EXPECT_EQ(d.distance_um < 0, inside) << c.name;
      EXPECT_LE(std::fabs(d.distance_um), nearest + 1e-12) << c.name;
      EXPECT_GE(std::fabs(d.distance_um), nearest - 2e-4) << c.name;
      EXPECT_TRUE(near_relative(std::hypot(d.normal.x, d.normal.y), 1, 1e-14)) << c.name;
      // One step along the normal changes the distance by about that step.
      const double h = 1e-6;
      const geometry::SignedDistance moved = with_record(c.shape, [&](const auto& r) {
        return r.signed_distance(p.x + h * d.normal.x, p.y + h * d.normal.y);
      });
      EXPECT_NEAR(moved.distance_um - d.distance_um, h, 1e-8) << c.name;
    }
  }
}

TEST(PrimitivesTest, SignedDistanceOnTheOutlineIsZeroWithTheOutwardNormal) {
  const Ellipse e = ellipse({1, 1}, kPi / 2, 2, 1);  // long axis along y
  const geometry::SignedDistance top = e.signed_distance(1, 3);
  EXPECT_EQ(top.distance_um, 0);
  EXPECT_TRUE(near_relative(top.normal.y, 1, 1e-15));
  const RoundedRectangle pill = rounded({0, 0}, 0, 4, 2, 0.5);
  const geometry::SignedDistance side = pill.signed_distance(0, 1);
  EXPECT_EQ(side.distance_um, 0);
  EXPECT_TRUE(near_relative(side.normal.y, 1, 1e-16));
  // The tip of a superellipse, which the scan hits exactly: the normal is the axis.
  const Superellipse q = superellipse({0, 0}, 0, 1.7, 0.9, 12);
  const geometry::SignedDistance tip = q.signed_distance(1.7, 0);
  EXPECT_EQ(tip.distance_um, 0);
  EXPECT_EQ(tip.normal, (Point{1, 0}));
  // Just beyond that tip, where the curve's parameter is steepest.
  EXPECT_TRUE(near_relative(q.signed_distance(1.70016, 0).distance_um, 0.00016, 1e-9));
}

// Each outline's reported error bounds what is measured: the distance from the true curve (40 000
// samples) to the flattened ring, and from the ring's vertices to the curve; and the error stays
// within the tolerance asked for.
TEST(PrimitivesTest, OutlineErrorBoundsTheMeasuredDistance) {
  for (const double tolerance : {0.01, 0.001}) {
    for (const double grid : {0.0, 0.0005}) {
      for (const KindCase& c : kind_cases()) {
        core::Result<geometry::Outline> outline = c.shape.outline(tolerance, grid);
        ASSERT_TRUE(outline.ok()) << c.name;
        ASSERT_EQ(outline->polygons.size(), 1u) << c.name;
        EXPECT_TRUE(outline->polygons[0].holes.empty());
        EXPECT_LE(outline->error_um, tolerance) << c.name;
        const geometry::VertexRing& ring = outline->polygons[0].outer;
        const geometry::PieceLoop edges = geometry::Polygon{ring}.pieces();
        double worst = 0;
        for (int k = 0; k < 40000; ++k) {
          const Point q = c.curve(k / 40000.0);
          double nearest = kInf;
          for (const geometry::OutlinePiece& e : edges) {
            nearest =
                std::fmin(nearest, geometry::boundary::distance_to_piece(e, q.x, q.y).distance_um);
          }
          worst = std::fmax(worst, nearest);
        }
        for (const Point& v : ring) {
          const double d = with_record(c.shape, [&](const auto& r) {
                             return r.signed_distance(v.x, v.y);
                           }).distance_um;
          worst = std::fmax(worst, std::fabs(d));
        }
        EXPECT_LE(worst, tolerance) << c.name << " at " << tolerance;
        if (c.polar) {
          // The superellipse reports the largest distance found at eight points of each edge, an
          // estimate that the true largest distance between those points exceeds by a little.
          EXPECT_LE(worst, outline->error_um * 1.01 + 1e-15) << c.name << " at " << tolerance;
        } else {
          EXPECT_LE(worst, outline->error_um * (1 + 1e-9) + 1e-15) << c.name << " at " << tolerance;
        }
      }
    }
  }
}

TEST(PrimitivesTest, PiecesOfTheCornerCases) {
  EXPECT_EQ(sector({0, 0}, 1, 2, 0, kPi / 2).pieces().size(), 4u);
  EXPECT_EQ(sector({0, 0}, 0, 2, 0, kPi / 2).pieces().size(), 3u);
  EXPECT_EQ(rounded({0, 0}, 0.3, 4, 2, 0.5).pieces().size(), 8u);
  // r = h/2: the left and right sides shrink to nothing.
  EXPECT_EQ(rounded({0, 0}, 0.3, 4, 2, 1).pieces().size(), 6u);
  const geometry::PieceLoop box = rounded({0, 0}, 0, 4, 2, 0).pieces();
  ASSERT_EQ(box.size(), 4u);
  for (const auto& piece : box) EXPECT_TRUE(std::holds_alternative<geometry::Segment>(piece));
  // Consecutive pieces meet: each ends where the next starts.
  for (const double r : {0.0, 0.5, 1.0}) {
    const RoundedRectangle shape = rounded({0.5, -1}, 0.3, 4, 2, r);
    const geometry::Outline o = shape.outline(1e-4, 0).value();
    EXPECT_TRUE(
        near_relative(geometry::Polygon{o.polygons[0].outer}.signed_area(), shape.area(), 1e-6));
  }
}

struct RefusalCase {
  std::string name;
  std::function<core::Result<void>()> make;
  std::string reason;
};

template <class T>
core::Result<void> status_of(core::Result<T> r) {
  if (r.ok()) return {};
  return r.error();
}

TEST(PrimitivesTest, ConstructorsRefuseUnboundedOrDegenerateFields) {
  const std::vector<RefusalCase> cases = {
      {"ellipse zero axis", [] { return status_of(Ellipse::make({0, 0}, 0, 0, 1)); },
       "the semi-axis a must be positive and finite, got 0 um"},
      {"ellipse NaN axis", [] { return status_of(Ellipse::make({0, 0}, 0, 1, kNan)); },
       "the semi-axis b must be positive and finite, got NaN um"},
      {"ellipse infinite centre", [] { return status_of(Ellipse::make({kInf, 0}, 0, 1, 1)); },
       "the centre (inf um, 0 um) isn't finite"},
      {"ellipse NaN rotation", [] { return status_of(Ellipse::make({0, 0}, kNan, 1, 1)); },
       "the angle must be finite, got NaN rad"},
      {"sector inner above outer",
       [] { return status_of(AnnularSector::make({0, 0}, 2, 1, 0, 1)); },
       "the inner radius must be from 0 to the outer radius 1 um, got 2 um"},
      {"sector negative inner", [] { return status_of(AnnularSector::make({0, 0}, -1, 1, 0, 1)); },
       "the inner radius must be from 0 to the outer radius 1 um, got -1 um"},
      {"sector zero sweep", [] { return status_of(AnnularSector::make({0, 0}, 0, 1, 0, 0)); },
       "the sweep must be above 0 and at most 2 pi rad, got 0 rad"},
      {"sector sweep beyond a turn",
       [] { return status_of(AnnularSector::make({0, 0}, 0, 1, 0, 7)); },
       "the sweep must be above 0 and at most 2 pi rad, got 7 rad"},
      {"sector infinite start",
       [] { return status_of(AnnularSector::make({0, 0}, 0, 1, kInf, 1)); },
       "the angle must be finite, got inf rad"},
      {"regular polygon of two sides",
       [] { return status_of(RegularPolygon::make({0, 0}, 1, 2, 0)); },
       "a regular polygon has 3 to 1048576 sides, got 2"},
      {"regular polygon of too many sides",
       [] { return status_of(RegularPolygon::make({0, 0}, 1, std::uint64_t{1} << 40, 0)); },
       "a regular polygon has 3 to 1048576 sides, got 1099511627776"},
      {"regular polygon zero radius",
       [] { return status_of(RegularPolygon::make({0, 0}, 0, 5, 0)); },
       "the circumradius must be positive and finite, got 0 um"},
      {"rounded rectangle corner too large",
       [] { return status_of(RoundedRectangle::make({0, 0}, 0, 4, 2, 1.5)); },
       "the corner radius must be from 0 to half the smaller side 1 um, got 1.5 um"},
      {"rounded rectangle infinite width",
       [] { return status_of(RoundedRectangle::make({0, 0}, 0, kInf, 2, 0)); },
       "the width must be positive and finite, got inf um"},
      {"superellipse exponent zero",
       [] { return status_of(Superellipse::make({0, 0}, 0, 1, 1, 0)); },
       "the exponent must be from 0.05 to 1000, got 0"},
      {"superellipse exponent NaN",
       [] { return status_of(Superellipse::make({0, 0}, 0, 1, 1, kNan)); },
       "the exponent must be from 0.05 to 1000, got NaN"},
      {"superellipse exponent too large",
       [] { return status_of(Superellipse::make({0, 0}, 0, 1, 1, 1e6)); },
       "the exponent must be from 0.05 to 1000, got 1000000"},
      {"superellipse overflowing",
       [] { return status_of(Superellipse::make({0, 0}, 0, 1e300, 1e300, 2)); },
       "a superellipse with semi-axes 1" + std::string(300, '0') + " um and 1" +
           std::string(300, '0') + " um at (0 um, 0 um) cannot be drawn in double precision"},
      {"superellipse tiny far from the origin",
       [] { return status_of(Superellipse::make({1e6, 0}, 0, 1e-12, 1e-12, 4)); },
       "a superellipse with semi-axes 0.000000000001 um and 0.000000000001 um at (1000000 um, 0 "
       "um) cannot be drawn in double precision"},
  };
  for (const RefusalCase& c : cases) {
    const core::Result<void> status = c.make();
    ASSERT_FALSE(status.ok()) << c.name;
    const auto* invalid = status.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr) << c.name;
    EXPECT_EQ(invalid->what, "shape") << c.name;
    EXPECT_EQ(invalid->reason, c.reason) << c.name;
  }
}

TEST(PrimitivesTest, SuperellipseOutlineRefusesToleranceItCannotMeet) {
  const Superellipse q = superellipse({0, 0}, 0, 2, 1, 4);
  const core::Result<geometry::Outline> zero = q.outline(0.0005, 0.001);
  ASSERT_FALSE(zero.ok());
  const auto* invalid = zero.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << zero.error().debug();
  EXPECT_EQ(invalid->what, "outline");
  EXPECT_EQ(invalid->reason,
            "the flattening tolerance must be at least 0.000000002 um (a billionth of the larger "
            "semi-axis), got -0.0002071067811865476 um");
  EXPECT_FALSE(q.outline(kNan, 0).ok());
  EXPECT_FALSE(q.outline(0.01, -1).ok());
  EXPECT_TRUE(q.outline(2e-9, 0).ok());
}

// The extremes of the accepted exponents still make valid polygons, at several aspect ratios:
// make() would have refused them otherwise, and the cached polygon is built without failing.
TEST(PrimitivesTest, ExtremeExponentsMakeValidPolygons) {
  for (const double n : {0.05, 0.3, 1.0, 100.0, 1000.0}) {
    for (const double b : {1.0, 1e-3, 1e3}) {
      const core::Result<Superellipse> q = Superellipse::make({2, -1}, 0.7, 1, b, n);
      ASSERT_TRUE(q.ok()) << n << " " << b;
      const geometry::Polygon& polygon = geometry::primitives::superellipse_polygon(*q);
      EXPECT_TRUE(near_relative(polygon.signed_area(), q->area(), 1e-9)) << n << " " << b;
    }
  }
}

TEST(PrimitivesTest, SuperellipsePolygonRunsCounterClockwiseFromTheLocalAxis) {
  const Superellipse q = superellipse({1, 2}, 0.3, 2, 1, 3);
  for (const double tolerance : {1e-2, 1e-4, 1e-7}) {
    const geometry::Flattened f = q.polygon(tolerance);
    EXPECT_LE(f.error_um, tolerance);
    const geometry::Polygon polygon{f.points};
    EXPECT_TRUE(near_relative(polygon.signed_area(), q.area(), 1e-12));
    const double c = std::cos(0.3);
    const double s = std::sin(0.3);
    const double v0 = c * (f.points[0].y - 2) - s * (f.points[0].x - 1);
    EXPECT_NEAR(v0, 0, 1e-15);
    EXPECT_GT(c * (f.points[0].x - 1) + s * (f.points[0].y - 2), 0);
  }
}

TEST(PrimitivesTest, SuperellipsePolygonIsMadeOnlyWhenABoxCutsTheShape) {
  const Superellipse q = superellipse({0, 0}, 0.2, 2, 1, 4);
  const Bounds b = q.bounds();
  EXPECT_EQ(q.area_in_box({b.max_x + 1, 0, b.max_x + 2, 1}), 0);
  EXPECT_EQ(q.area_in_box({b.min_x - 1, b.min_y, b.max_x, b.max_y + 1}), q.area());
  EXPECT_EQ(q.cached_polygon.computed(), nullptr);
  const Superellipse before = q;
  const double half = q.area_in_box({0, -5, 5, 5});
  const geometry::Polygon* made = q.cached_polygon.computed();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(near_relative(half, q.area() / 2, 1e-12));  // symmetric about the centre
  q.area_in_box({-5, 0, 5, 5});
  EXPECT_EQ(q.cached_polygon.computed(), made);
  EXPECT_EQ(before.cached_polygon.computed(), nullptr);
  const Superellipse after = q;
  ASSERT_NE(after.cached_polygon.computed(), nullptr);
  EXPECT_NE(after.cached_polygon.computed(), made);
  EXPECT_EQ(*after.cached_polygon.computed(), *made);
  const Shape copied = Shape(q).copy();
  EXPECT_EQ(copied, Shape(q));
}

// A record built around make() with a zero semi-axis breaks the invariant: every request fails
// with the invariant's sentence, and the cell stays empty.
TEST(PrimitivesTest, ABrokenSuperellipseFailsEveryPolygonRequest) {
  const Superellipse broken{.centre = {0, 0},
                            .cos_rotation = 1,
                            .sin_rotation = 0,
                            .cached_polygon = {},
                            .a_um = 0,
                            .b_um = 1,
                            .exponent = 2};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      (void)geometry::primitives::superellipse_polygon(broken);
      ADD_FAILURE() << "the polygon of a zero superellipse was accepted";
    } catch (const core::InvariantFailure& failure) {
      EXPECT_STREQ(failure.what(), "a superellipse's polygon is a polygon");
    }
    EXPECT_EQ(broken.cached_polygon.computed(), nullptr);
  }
}

TEST(PrimitivesTest, RacingThreadsBuildTheSuperellipsePolygonOnce) {
  for (int round = 0; round < 3; ++round) {
    const Superellipse q = superellipse({0.5, 0.5}, 0.1, 1.5, 1, 5);
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const geometry::Polygon*> seen(kThreads);
    std::vector<double> areas(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        areas[static_cast<std::size_t>(t)] = q.area_in_box({0, 0, 1, 1});
        seen[static_cast<std::size_t>(t)] = &geometry::primitives::superellipse_polygon(q);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[static_cast<std::size_t>(t)], q.cached_polygon.computed());
      EXPECT_EQ(areas[static_cast<std::size_t>(t)], areas[0]);
    }
  }
}

}  // namespace

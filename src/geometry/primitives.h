// The checked constructor of polygons and the table-driven shape kinds: ellipse, annular sector,
// regular polygon, superellipse and rounded rectangle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.h"
#include "geometry/boundary.h"
#include "geometry/point.h"
#include "geometry/polygon.h"
#include "geometry/shape_methods.h"

namespace geometry::primitives {

// Checks a vertex list and makes it a polygon: a repeated closing vertex is dropped, the order is
// made counter-clockwise. Errors: InvalidValue "polygon" for fewer than 3 vertices, a vertex that
// isn't finite (the first one in order), two consecutive equal vertices (the last and the first
// included) or a zero area.
core::Result<Polygon> validate_polygon(std::vector<Point> vertices);

// The rotated kinds keep their rotation as a cosine and sine. A point (x, y) has the local
// coordinates u = c·dx + s·dy, v = c·dy − s·dx with (dx, dy) = (x − cx, y − cy).

// Kind 4: the region (u/a)² + (v/b)² <= 1. Invariant: a, b > 0.
struct Ellipse {
  Point centre;
  double cos_rotation;
  double sin_rotation;
  double a_um;  // semi-axis along local u
  double b_um;  // semi-axis along local v

  friend bool operator==(const Ellipse&, const Ellipse&) = default;

  // Errors: InvalidValue "shape" for a centre or rotation that isn't finite, or a semi-axis that
  // isn't positive and finite.
  static core::Result<Ellipse> make(Point centre, double rotation_rad, double a_um, double b_um);

  Classification classify(double x, double y) const;
  bool contains(double x, double y) const;
  SignedDistance signed_distance(double x, double y) const;
  Bounds bounds() const;
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;
  double area() const;
  // By the arithmetic–geometric mean series (at most 64 steps).
  std::optional<double> perimeter() const;
  double area_in_box(const Bounds& box) const;
  // One full arc from 0 to 2π.
  PieceLoop pieces() const;
};

// Kind 5: the part of the annulus r1 <= ρ <= r2 swept counter-clockwise from `start_rad` through
// `sweep_rad`. r1 = 0 is a wedge with its tip at the centre. Invariants: 0 <= r1 <= r2,
// 0 < sweep <= 2π.
struct AnnularSector {
  Point centre;
  double inner_radius_um;
  double outer_radius_um;
  double start_rad;
  double sweep_rad;

  friend bool operator==(const AnnularSector&, const AnnularSector&) = default;

  // Errors: InvalidValue "shape" for fields that aren't finite, radii outside 0 <= r1 <= r2 with
  // r2 > 0, or a sweep outside (0, 2π].
  static core::Result<AnnularSector> make(Point centre, double inner_radius_um,
                                          double outer_radius_um, double start_rad,
                                          double sweep_rad);

  Classification classify(double x, double y) const;
  bool contains(double x, double y) const;
  SignedDistance signed_distance(double x, double y) const;
  Bounds bounds() const;
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;
  double area() const;
  std::optional<double> perimeter() const;
  double area_in_box(const Bounds& box) const;
  // Counter-clockwise: the start ray outwards, the outer arc, the end ray inwards, the inner arc
  // back (left out when r1 = 0, the rays then meeting at the centre).
  PieceLoop pieces() const;
};

// Kind 6: the regular polygon of `sides` corners on the circle of `circumradius_um`, kept as its
// counter-clockwise vertex list. Area and perimeter come from the radius and the side count, every
// other operation from the vertex list; points on an edge are inside.
struct RegularPolygon {
  Polygon vertices;
  double circumradius_um;
  std::uint64_t sides;

  friend bool operator==(const RegularPolygon&, const RegularPolygon&) = default;

  // The first corner at angle `rotation_rad` from the centre. Errors: InvalidValue "shape" for a
  // centre or rotation that isn't finite, a radius that isn't positive and finite, or a side count
  // outside 3 .. kMaxRegularPolygonSides.
  static core::Result<RegularPolygon> make(Point centre, double circumradius_um,
                                           std::uint64_t sides, double rotation_rad);

  Classification classify(double x, double y) const;
  bool contains(double x, double y) const;
  SignedDistance signed_distance(double x, double y) const;
  Bounds bounds() const;
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;
  double area() const;
  std::optional<double> perimeter() const;
  double area_in_box(const Bounds& box) const;
};

// The largest side count a regular polygon is built with.
inline constexpr std::uint64_t kMaxRegularPolygonSides = std::uint64_t{1} << 20;

// Kind 8: a w × h rectangle about the centre, rotated, its corners rounded by quarter circles of
// radius r. Invariants: w, h > 0, 0 <= r <= min(w, h)/2.
struct RoundedRectangle {
  Point centre;
  double cos_rotation;
  double sin_rotation;
  double width_um;
  double height_um;
  double corner_radius_um;

  friend bool operator==(const RoundedRectangle&, const RoundedRectangle&) = default;

  // Errors: InvalidValue "shape" for a centre or rotation that isn't finite, sizes that aren't
  // positive and finite, or a corner radius outside 0 .. min(w, h)/2.
  static core::Result<RoundedRectangle> make(Point centre, double rotation_rad, double width_um,
                                             double height_um, double corner_radius_um);

  Classification classify(double x, double y) const;
  bool contains(double x, double y) const;
  SignedDistance signed_distance(double x, double y) const;
  Bounds bounds() const;
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;
  double area() const;
  std::optional<double> perimeter() const;
  double area_in_box(const Bounds& box) const;
  // Counter-clockwise from the bottom side: four sides and four quarter arcs, sides of zero length
  // and arcs of zero radius left out.
  PieceLoop pieces() const;
};

// A polygon computed once, on first use, by whichever thread asks first; others wait for it.
// Copies carry a computed polygon along and start empty otherwise. A computation that fails its
// invariant leaves the cell empty, so every later request fails the same way.
class PolygonCell {
 public:
  PolygonCell() = default;
  PolygonCell(const PolygonCell& other);
  PolygonCell& operator=(const PolygonCell& other);
  ~PolygonCell();

  template <class Make>
  const Polygon& get(Make&& make) const {
    if (const Polygon* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mutex_);
    if (const Polygon* ready = ready_.load(std::memory_order_relaxed)) return *ready;
    owned_ = std::make_unique<const Polygon>(std::forward<Make>(make)());
    ready_.store(owned_.get(), std::memory_order_release);
    return *owned_;
  }

  // The polygon if it has been computed.
  const Polygon* computed() const { return ready_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  mutable std::unique_ptr<const Polygon> owned_;
  mutable std::atomic<const Polygon*> ready_{nullptr};
};

// Kind 7: the region |u/a|^n + |v/b|^n <= 1, whose outline is the curve
// P(t) = (a·sgn(cos t)|cos t|^(2/n), b·sgn(sin t)|sin t|^(2/n)), counter-clockwise. It has no exact
// pieces, so outlines and areas in a box go through an adaptively refined polygon corrected to the
// exact area; the one used for areas in a box is made at tolerance max(a, b)·1e-7 on first need and
// kept. Invariants: a, b > 0, n > 0.
struct Superellipse {
  Point centre;
  double cos_rotation;
  double sin_rotation;
  PolygonCell cached_polygon;
  double a_um;
  double b_um;
  double exponent;

  // Two superellipses are equal when their parameters are; the cache is not compared.
  friend bool operator==(const Superellipse& l, const Superellipse& r) {
    return l.centre == r.centre && l.cos_rotation == r.cos_rotation &&
           l.sin_rotation == r.sin_rotation && l.a_um == r.a_um && l.b_um == r.b_um &&
           l.exponent == r.exponent;
  }

  // Errors: InvalidValue "shape" for a centre or rotation that isn't finite, a semi-axis that isn't
  // positive and finite, an exponent outside kSuperellipseSmallestExponent ..
  // kSuperellipseLargestExponent, or parameters whose polygon doubles cannot hold (vertices that
  // collapse onto each other when the shape is tiny against its distance from the origin).
  static core::Result<Superellipse> make(Point centre, double rotation_rad, double a_um,
                                         double b_um, double exponent);

  Classification classify(double x, double y) const;
  bool contains(double x, double y) const;
  SignedDistance signed_distance(double x, double y) const;
  Bounds bounds() const;
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;
  // 4ab·Γ(1 + 1/n)²/Γ(1 + 2/n), Γ by the Lanczos approximation.
  double area() const;
  // By a composite Gauss–Legendre rule over each half of a quarter.
  std::optional<double> perimeter() const;
  double area_in_box(const Bounds& box) const;

  // The area-corrected polygon in plane coordinates (counter-clockwise, its first vertex on the
  // local u axis) and the largest distance found between it and the curve (at eight points of each
  // edge: an estimate, which the true largest distance can exceed by a little). Never fails. The
  // work grows as the tolerance shrinks, up to splitting every piece to the depth limit (2^46
  // pieces) when it is not positive, so callers keep it at or above 1e-9 of the larger semi-axis,
  // as outline() does.
  Flattened polygon(double tolerance_um) const;

  // The length of y = s_y·(1 − (x/s_x)^n)^(1/n) for x from 0 to x_e.
  static double arc_length(double x_e, double s_x, double s_y, double n);

  // The curve point P(t) in local coordinates.
  Point curve_point(double t) const;
  // |u/a|^n + |v/b|^n of a local point: below 1 inside, 1 on the curve.
  double level(Point local) const;
  // The unit outward normal at a local point of the curve; on an axis, the axis direction.
  Point outward_normal(Point local) const;
};

// Exponents a superellipse is built with: below the smallest, Γ(1 + 2/n) overflows.
inline constexpr double kSuperellipseSmallestExponent = 0.05;
inline constexpr double kSuperellipseLargestExponent = 1000;

// The superellipse's cached polygon, computing it first if need be. It is checked as a polygon;
// failing the check breaks the invariant "a superellipse's polygon is a polygon".
const Polygon& superellipse_polygon(const Superellipse& shape);

}  // namespace geometry::primitives

// The ellipse, annular sector, regular polygon and rounded rectangle kinds.
#include <cmath>
#include <string>

#include "core/numbers.h"
#include "geometry/internal/kind_helpers.h"
#include "geometry/primitives.h"

namespace geometry::primitives {

static_assert(ShapeMethods<Ellipse> && ShapeMethods<AnnularSector> &&
              ShapeMethods<RegularPolygon> && ShapeMethods<Superellipse> &&
              ShapeMethods<RoundedRectangle>);

using internal::classify_by_total_order;
using internal::kPi;
using internal::kTwoPi;

// --- Ellipse ---

core::Result<Ellipse> Ellipse::make(Point centre, double rotation_rad, double a_um, double b_um) {
  QL_TRY(internal::check_placement(centre, rotation_rad));
  QL_TRY(internal::check_length("the semi-axis a", a_um));
  QL_TRY(internal::check_length("the semi-axis b", b_um));
  return Ellipse{.centre = centre,
                 .cos_rotation = std::cos(rotation_rad),
                 .sin_rotation = std::sin(rotation_rad),
                 .a_um = a_um,
                 .b_um = b_um};
}

Classification Ellipse::classify(double x, double y) const {
  const Point l = internal::to_local(centre, cos_rotation, sin_rotation, x, y);
  const double su = l.x / a_um;
  const double sv = l.y / b_um;
  return classify_by_total_order(su * su + sv * sv, 1.0);
}

bool Ellipse::contains(double x, double y) const {
  return classify(x, y) != Classification::Outside;
}

SignedDistance Ellipse::signed_distance(double x, double y) const {
  const Point l = internal::to_local(centre, cos_rotation, sin_rotation, x, y);
  const Point q = boundary::closest_point_on_ellipse(a_um, b_um, l.x, l.y);
  const Point closest = internal::to_plane(centre, cos_rotation, sin_rotation, q);
  const double d = std::hypot(x - closest.x, y - closest.y);
  if (d > 0) {
    const Point normal{(x - closest.x) / d, (y - closest.y) / d};
    if (contains(x, y)) return {.normal = {-normal.x, -normal.y}, .distance_um = -d};
    return {.normal = normal, .distance_um = d};
  }
  const Point g = internal::unit_or_x(q.x / (a_um * a_um), q.y / (b_um * b_um));
  return {.normal = internal::rotate(cos_rotation, sin_rotation, g), .distance_um = 0};
}

Bounds Ellipse::bounds() const {
  const double hx = std::hypot(a_um * cos_rotation, b_um * sin_rotation);
  const double hy = std::hypot(a_um * sin_rotation, b_um * cos_rotation);
  return {centre.x - hx, centre.y - hy, centre.x + hx, centre.y + hy};
}

PieceLoop Ellipse::pieces() const {
  return {Arc{.centre = centre,
              .radius_x_um = a_um,
              .radius_y_um = b_um,
              .cos_rotation = cos_rotation,
              .sin_rotation = sin_rotation,
              .start_rad = 0,
              .end_rad = kTwoPi}};
}

core::Result<Outline> Ellipse::outline(double tolerance_um, double grid_um) const {
  return boundary::flatten_outline({pieces()}, tolerance_um, grid_um);
}

double Ellipse::area() const { return a_um * kPi * b_um; }

std::optional<double> Ellipse::perimeter() const {
  double alpha = std::fmax(a_um, b_um);
  double gamma = std::fmin(a_um, b_um);
  const double alpha0 = alpha;
  double sum = (alpha * alpha - gamma * gamma) / 2;
  double power = 0.5;
  for (int step = 0; step < 64; ++step) {
    const double delta = (alpha - gamma) / 2;
    if (delta == 0) break;
    const double next_gamma = std::sqrt(alpha * gamma);
    alpha = (alpha + gamma) / 2;
    gamma = next_gamma;
    power *= 2;
    sum += power * delta * delta;
  }
  return kTwoPi * (alpha0 * alpha0 - sum) / alpha;
}

double Ellipse::area_in_box(const Bounds& box) const {
  return boundary::area_in_box({pieces()}, bounds(), area(), box);
}

// --- Annular sector ---

namespace {

// cos and sin of an angle, exact at whole multiples of π/2.
Point direction(double angle) {
  const double quarters = angle / (kPi / 2);
  if (quarters == std::round(quarters) && std::fabs(quarters) < 1e15) {
    static constexpr Point kAxes[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const auto index = static_cast<long long>(quarters) % 4;
    return kAxes[(index + 4) % 4];
  }
  return {std::cos(angle), std::sin(angle)};
}

}  // namespace

core::Result<AnnularSector> AnnularSector::make(Point centre, double inner_radius_um,
                                                double outer_radius_um, double start_rad,
                                                double sweep_rad) {
  QL_TRY(internal::check_placement(centre, start_rad));
  QL_TRY(internal::check_length("the outer radius", outer_radius_um));
  if (!(inner_radius_um >= 0 && inner_radius_um <= outer_radius_um)) {
    return internal::shape_error("the inner radius must be from 0 to the outer radius " +
                                 internal::um(outer_radius_um) + ", got " +
                                 internal::um(inner_radius_um));
  }
  if (!(sweep_rad > 0 && sweep_rad <= kTwoPi)) {
    return internal::shape_error("the sweep must be above 0 and at most 2 pi rad, got " +
                                 numbers::plain(sweep_rad) + " rad");
  }
  return AnnularSector{.centre = centre,
                       .inner_radius_um = inner_radius_um,
                       .outer_radius_um = outer_radius_um,
                       .start_rad = start_rad,
                       .sweep_rad = sweep_rad};
}

Classification AnnularSector::classify(double x, double y) const {
  const double dx = x - centre.x;
  const double dy = y - centre.y;
  const double rho2 = dx * dx + dy * dy;
  const double r1 = inner_radius_um * inner_radius_um;
  const double r2 = outer_radius_um * outer_radius_um;
  // NaN points fail every test below and fall out here.
  if (!(rho2 >= r1 && rho2 <= r2)) return Classification::Outside;
  const Point d0 = direction(start_rad);
  const Point d1 = direction(start_rad + sweep_rad);
  const double w0 = dy * d0.x - dx * d0.y;
  const double w1 = dx * d1.y - dy * d1.x;
  if (sweep_rad <= kPi) {
    if (!(w0 >= 0 && w1 >= 0)) return Classification::Outside;
  } else if (w0 < 0 && w1 < 0) {
    return Classification::Outside;
  }
  const bool on_circle = rho2 == r1 || rho2 == r2;
  if (w0 == 0 && dx * d0.x + dy * d0.y >= 0) return Classification::Boundary;
  if (w1 == 0) {
    if (on_circle || dx * d1.x + dy * d1.y >= 0) return Classification::Boundary;
    return Classification::Inside;
  }
  return on_circle ? Classification::Boundary : Classification::Inside;
}

bool AnnularSector::contains(double x, double y) const {
  return classify(x, y) != Classification::Outside;
}

SignedDistance AnnularSector::signed_distance(double x, double y) const {
  return boundary::signed_distance_by_pieces(pieces(), x, y, contains(x, y));
}

Bounds AnnularSector::bounds() const {
  const double end = start_rad + sweep_rad;
  const Point d0 = direction(start_rad);
  const Point d1 = direction(end);
  const double r1 = inner_radius_um;
  const double r2 = outer_radius_um;
  Polygon points{{{centre.x + r2 * d0.x, centre.y + r2 * d0.y},
                  {centre.x + r2 * d1.x, centre.y + r2 * d1.y},
                  {centre.x + r1 * d0.x, centre.y + r1 * d0.y},
                  {centre.x + r1 * d1.x, centre.y + r1 * d1.y}}};
  for (int k = 0; k < 4; ++k) {
    const double axis = k * (kPi / 2);
    const double phi = axis + kTwoPi * std::ceil((start_rad - axis) / kTwoPi);
    if (end >= phi) {
      const Point d = direction(axis);
      points.vertices.push_back({centre.x + r2 * d.x, centre.y + r2 * d.y});
    }
  }
  return points.bounds();
}

PieceLoop AnnularSector::pieces() const {
  const double end = start_rad + sweep_rad;
  const Point d0 = direction(start_rad);
  const Point d1 = direction(end);
  const double r1 = inner_radius_um;
  const double r2 = outer_radius_um;
  const Point outer0{centre.x + r2 * d0.x, centre.y + r2 * d0.y};
  const Point outer1{centre.x + r2 * d1.x, centre.y + r2 * d1.y};
  if (r1 == 0) {
    return {Segment{centre, outer0}, circle_arc(centre, r2, start_rad, end),
            Segment{outer1, centre}};
  }
  const Point inner0{centre.x + r1 * d0.x, centre.y + r1 * d0.y};
  const Point inner1{centre.x + r1 * d1.x, centre.y + r1 * d1.y};
  return {Segment{inner0, outer0}, circle_arc(centre, r2, start_rad, end), Segment{outer1, inner1},
          circle_arc(centre, r1, end, start_rad)};
}

core::Result<Outline> AnnularSector::outline(double tolerance_um, double grid_um) const {
  return boundary::flatten_outline({pieces()}, tolerance_um, grid_um);
}

double AnnularSector::area() const {
  return (outer_radius_um * outer_radius_um - inner_radius_um * inner_radius_um) * sweep_rad / 2;
}

std::optional<double> AnnularSector::perimeter() const {
  return 2 * (outer_radius_um - inner_radius_um) + (inner_radius_um + outer_radius_um) * sweep_rad;
}

double AnnularSector::area_in_box(const Bounds& box) const {
  return boundary::area_in_box({pieces()}, bounds(), area(), box);
}

// --- Regular polygon ---

core::Result<RegularPolygon> RegularPolygon::make(Point centre, double circumradius_um,
                                                  std::uint64_t sides, double rotation_rad) {
  QL_TRY(internal::check_placement(centre, rotation_rad));
  QL_TRY(internal::check_length("the circumradius", circumradius_um));
  if (sides < 3 || sides > kMaxRegularPolygonSides) {
    return internal::shape_error("a regular polygon has 3 to 1048576 sides, got " +
                                 numbers::integer(sides));
  }
  RegularPolygon out{.vertices = {}, .circumradius_um = circumradius_um, .sides = sides};
  out.vertices.vertices.reserve(sides);
  for (std::uint64_t k = 0; k < sides; ++k) {
    const double angle =
        rotation_rad + kTwoPi * static_cast<double>(k) / static_cast<double>(sides);
    out.vertices.vertices.push_back({centre.x + circumradius_um * std::cos(angle),
                                     centre.y + circumradius_um * std::sin(angle)});
  }
  return out;
}

Classification RegularPolygon::classify(double x, double y) const {
  return vertices.classify(x, y);
}

bool RegularPolygon::contains(double x, double y) const {
  return classify(x, y) != Classification::Outside;
}

SignedDistance RegularPolygon::signed_distance(double x, double y) const {
  return vertices.signed_distance(x, y);
}

Bounds RegularPolygon::bounds() const { return vertices.bounds(); }

core::Result<Outline> RegularPolygon::outline(double tolerance_um, double grid_um) const {
  return vertices.outline(tolerance_um, grid_um);
}

double RegularPolygon::area() const {
  const auto n = static_cast<double>(sides);
  return 0.5 * n * circumradius_um * circumradius_um * std::sin(kTwoPi / n);
}

std::optional<double> RegularPolygon::perimeter() const {
  const auto n = static_cast<double>(sides);
  return 2 * n * circumradius_um * std::sin(kPi / n);
}

double RegularPolygon::area_in_box(const Bounds& box) const { return vertices.area_in_box(box); }

// --- Rounded rectangle ---

core::Result<RoundedRectangle> RoundedRectangle::make(Point centre, double rotation_rad,
                                                      double width_um, double height_um,
                                                      double corner_radius_um) {
  QL_TRY(internal::check_placement(centre, rotation_rad));
  QL_TRY(internal::check_length("the width", width_um));
  QL_TRY(internal::check_length("the height", height_um));
  const double largest = std::fmin(width_um, height_um) / 2;
  if (!(corner_radius_um >= 0 && corner_radius_um <= largest)) {
    return internal::shape_error("the corner radius must be from 0 to half the smaller side " +
                                 internal::um(largest) + ", got " + internal::um(corner_radius_um));
  }
  return RoundedRectangle{.centre = centre,
                          .cos_rotation = std::cos(rotation_rad),
                          .sin_rotation = std::sin(rotation_rad),
                          .width_um = width_um,
                          .height_um = height_um,
                          .corner_radius_um = corner_radius_um};
}

Classification RoundedRectangle::classify(double x, double y) const {
  const Point l = internal::to_local(centre, cos_rotation, sin_rotation, x, y);
  const double au = std::fabs(l.x);
  const double av = std::fabs(l.y);
  const double half_w = width_um / 2;
  const double half_h = height_um / 2;
  const double r = corner_radius_um;
  if (!(au <= half_w && av <= half_h)) return Classification::Outside;
  const double eu = r - half_w + au;
  const double ev = r - half_h + av;
  if (eu > 0 && ev > 0) return classify_by_total_order(eu * eu + ev * ev, r * r);
  return (au == half_w || av == half_h) ? Classification::Boundary : Classification::Inside;
}

bool RoundedRectangle::contains(double x, double y) const {
  return classify(x, y) != Classification::Outside;
}

SignedDistance RoundedRectangle::signed_distance(double x, double y) const {
  return boundary::signed_distance_by_pieces(pieces(), x, y, contains(x, y));
}

Bounds RoundedRectangle::bounds() const {
  const double half_w = width_um / 2;
  const double half_h = height_um / 2;
  const double r = corner_radius_um;
  const double c = std::fabs(cos_rotation);
  const double s = std::fabs(sin_rotation);
  const double hx = c * (half_w - r) + s * (half_h - r) + r;
  const double hy = s * (half_w - r) + c * (half_h - r) + r;
  return {centre.x - hx, centre.y - hy, centre.x + hx, centre.y + hy};
}

PieceLoop RoundedRectangle::pieces() const {
  const double half_w = width_um / 2;
  const double half_h = height_um / 2;
  const double r = corner_radius_um;
  const double a = half_w - r;
  const double b = half_h - r;
  const auto plane = [&](double u, double v) {
    return internal::to_plane(centre, cos_rotation, sin_rotation, {u, v});
  };
  PieceLoop loop;
  loop.reserve(8);
  const auto side = [&](Point from, Point to) {
    if (!(from == to)) loop.push_back(Segment{plane(from.x, from.y), plane(to.x, to.y)});
  };
  const auto corner = [&](double u, double v, double start) {
    if (r > 0) {
      loop.push_back(Arc{.centre = plane(u, v),
                         .radius_x_um = r,
                         .radius_y_um = r,
                         .cos_rotation = cos_rotation,
                         .sin_rotation = sin_rotation,
                         .start_rad = start,
                         .end_rad = start + kPi / 2});
    }
  };
  side({-a, -half_h}, {a, -half_h});
  corner(a, -b, -kPi / 2);
  side({half_w, -b}, {half_w, b});
  corner(a, b, 0);
  side({a, half_h}, {-a, half_h});
  corner(-a, b, kPi / 2);
  side({-half_w, b}, {-half_w, -b});
  corner(-a, -b, kPi);
  return loop;
}

core::Result<Outline> RoundedRectangle::outline(double tolerance_um, double grid_um) const {
  return boundary::flatten_outline({pieces()}, tolerance_um, grid_um);
}

double RoundedRectangle::area() const {
  return width_um * height_um - 0.8584073464102069 * corner_radius_um * corner_radius_um;
}

std::optional<double> RoundedRectangle::perimeter() const {
  const double r = corner_radius_um;
  return 2 * (width_um + height_um) - 8 * r + kTwoPi * r;
}

double RoundedRectangle::area_in_box(const Bounds& box) const {
  return boundary::area_in_box({pieces()}, bounds(), area(), box);
}

}  // namespace geometry::primitives

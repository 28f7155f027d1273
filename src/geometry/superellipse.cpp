// The superellipse kind: exact area and perimeter, numeric distance, and its area-corrected
// polygon.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/numbers.h"
#include "geometry/internal/kind_helpers.h"
#include "geometry/primitives.h"

namespace geometry::primitives {
namespace {

using internal::kTwoPi;

// sgn(x)·|x|^p, with sgn(0) = 0.
double signed_power(double x, double p) {
  if (x == 0) return 0;
  return std::copysign(std::pow(std::fabs(x), p), x);
}

// One component of the gradient of |u/a|^n + |v/b|^n (up to the factor n): zero on the axis, so
// that the tips of a concave curve (n < 1) keep the axis direction.
double gradient_component(double x, double scale, double n) {
  if (x == 0) return 0;
  return std::copysign(std::pow(std::fabs(x / scale), n - 1) / scale, x);
}

// Γ(1 + x) by the Lanczos approximation with g = 7 and nine coefficients.
double gamma_one_plus(double x) {
  static constexpr std::array<double, 9> kC = {
      0.9999999999998099,   676.5203681218851,    -1259.1392167224028,
      771.3234287776531,    -176.6150291621406,   12.507343278686905,
      -0.13857109526572012, 9.984369578019572e-6, 1.5056327351493116e-7};
  const double z = (1 + x) - 1;
  const double w = z + 7.5;
  double sum = kC[0];
  for (int k = 1; k <= 8; ++k) sum += kC[static_cast<std::size_t>(k)] / (z + k);
  return std::sqrt(kTwoPi) * std::pow(w, z + 0.5) * std::exp(-w) * sum;
}

// Nodes and weights of the 20-point Gauss–Legendre rule on [-1, 1], by Newton's method on P_20.
struct GaussLegendre {
  std::array<double, 20> nodes;
  std::array<double, 20> weights;
};

const GaussLegendre& gauss_legendre_20() {
  static const GaussLegendre rule = [] {
    constexpr int kN = 20;
    GaussLegendre out{};
    for (int i = 0; i < kN / 2; ++i) {
      double x = std::cos(internal::kPi * (i + 0.75) / (kN + 0.5));
      double derivative = 0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        double p0 = 1;
        double p1 = x;
        for (int k = 2; k <= kN; ++k) {
          const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        derivative = kN * (x * p1 - p0) / (x * x - 1);
        const double step = p1 / derivative;
        x -= step;
        if (std::fabs(step) <= 1e-16) break;
      }
      const double weight = 2 / ((1 - x * x) * derivative * derivative);
      const auto lo = static_cast<std::size_t>(i);
      const auto hi = static_cast<std::size_t>(kN - 1 - i);
      out.nodes[lo] = -x;
      out.nodes[hi] = x;
      out.weights[lo] = weight;
      out.weights[hi] = weight;
    }
    return out;
  }();
  return rule;
}

double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

struct Interval {
  double t0;
  double t1;
  int depth;
};

}  // namespace

core::Result<Superellipse> Superellipse::make(Point centre, double rotation_rad, double a_um,
                                              double b_um, double exponent) {
  QL_TRY(internal::check_placement(centre, rotation_rad));
  QL_TRY(internal::check_length("the semi-axis a", a_um));
  QL_TRY(internal::check_length("the semi-axis b", b_um));
  if (!(exponent >= kSuperellipseSmallestExponent && exponent <= kSuperellipseLargestExponent)) {
    return internal::shape_error("the exponent must be from 0.05 to 1000, got " +
                                 numbers::plain(exponent));
  }
  Superellipse out{.centre = centre,
                   .cos_rotation = std::cos(rotation_rad),
                   .sin_rotation = std::sin(rotation_rad),
                   .cached_polygon = {},
                   .a_um = a_um,
                   .b_um = b_um,
                   .exponent = exponent};
  // The cached polygon is made later, on first need, where failing its checks is an invariant
  // violation. It is deterministic, so making it once here refuses every shape whose polygon the
  // doubles cannot hold (too large, or too small for its distance from the origin).
  const double area = out.area();
  const bool drawable = std::isfinite(area) && area > 0 &&
                        validate_polygon(out.polygon(std::fmax(a_um, b_um) * 1e-7).points).ok();
  if (!drawable) {
    return internal::shape_error("a superellipse with semi-axes " + internal::um(a_um) + " and " +
                                 internal::um(b_um) + " at (" + internal::um(centre.x) + ", " +
                                 internal::um(centre.y) + ") cannot be drawn in double precision");
  }
  return out;
}

Point Superellipse::curve_point(double t) const {
  const double p = 2 / exponent;
  return {a_um * signed_power(std::cos(t), p), b_um * signed_power(std::sin(t), p)};
}

double Superellipse::level(Point local) const {
  return std::pow(std::fabs(local.x / a_um), exponent) +
         std::pow(std::fabs(local.y / b_um), exponent);
}

Point Superellipse::outward_normal(Point local) const {
  return internal::unit_or_x(gradient_component(local.x, a_um, exponent),
                             gradient_component(local.y, b_um, exponent));
}

Classification Superellipse::classify(double x, double y) const {
  return internal::classify_by_total_order(
      level(internal::to_local(centre, cos_rotation, sin_rotation, x, y)), 1.0);
}

bool Superellipse::contains(double x, double y) const {
  return classify(x, y) != Classification::Outside;
}

SignedDistance Superellipse::signed_distance(double x, double y) const {
  const Point l = internal::to_local(centre, cos_rotation, sin_rotation, x, y);
  const auto squared = [&](double t) {
    const Point p = curve_point(t);
    return (p.x - l.x) * (p.x - l.x) + (p.y - l.y) * (p.y - l.y);
  };
  constexpr double kStep = kTwoPi / 512;
  double best_t = 0;
  double best = squared(0);
  for (int k = 1; k < 512; ++k) {
    const double t = k * kStep;
    if (const double d = squared(t); total_order_key(d) < total_order_key(best)) {
      best = d;
      best_t = t;
    }
  }
  constexpr double kRatio = 0.6180339887498949;
  double lo = best_t - kStep;
  double hi = best_t + kStep;
  const double width = (best_t + 1) * 1e-15;
  for (int step = 0; step < 200 && hi - lo > width; ++step) {
    const double x1 = hi - kRatio * (hi - lo);
    const double x2 = lo + kRatio * (hi - lo);
    if (squared(x1) < squared(x2)) {
      hi = x2;
    } else {
      lo = x1;
    }
  }
  // Near the tips of a large exponent the curve moves a long way for a tiny step of t (|sin
  // t|^(2/n) has an infinite slope at 0), so the bracket's midpoint can land far from a tip that
  // the scan hit exactly: keep whichever of the two is nearer.
  double closest_t = (lo + hi) / 2;
  if (total_order_key(best) < total_order_key(squared(closest_t))) closest_t = best_t;
  const Point local_closest = curve_point(closest_t);
  const Point closest = internal::to_plane(centre, cos_rotation, sin_rotation, local_closest);
  const double d = std::hypot(x - closest.x, y - closest.y);
  if (d > 0) {
    const Point normal{(x - closest.x) / d, (y - closest.y) / d};
    if (contains(x, y)) return {.normal = {-normal.x, -normal.y}, .distance_um = -d};
    return {.normal = normal, .distance_um = d};
  }
  return {.normal = internal::rotate(cos_rotation, sin_rotation, outward_normal(local_closest)),
          .distance_um = 0};
}

Bounds Superellipse::bounds() const {
  const auto half_extent = [&](double p, double q) {
    const double m = std::fmax(p, q);
    // A concave curve (n < 1) reaches no further than its four tips.
    if (exponent <= 1) return m;
    if (m == 0) return 0.0;
    const double k = exponent / (exponent - 1);
    return m * std::pow(std::pow(p / m, k) + std::pow(q / m, k), 1 / k);
  };
  const double hx = half_extent(std::fabs(cos_rotation * a_um), std::fabs(sin_rotation * b_um));
  const double hy = half_extent(std::fabs(sin_rotation * a_um), std::fabs(cos_rotation * b_um));
  return {centre.x - hx, centre.y - hy, centre.x + hx, centre.y + hy};
}

core::Result<Outline> Superellipse::outline(double tolerance_um, double grid_um) const {
  QL_TRY(boundary::check_grid(grid_um));
  const double allowance = boundary::snapping_allowance(grid_um);
  const double flattening = tolerance_um - allowance;
  const double finest = std::fmax(a_um, b_um) * 1e-9;
  if (!(flattening >= finest)) {
    return error::Error{error::InvalidValue{
        "outline", "the flattening tolerance must be at least " + internal::um(finest) +
                       " (a billionth of the larger semi-axis), got " + internal::um(flattening)}};
  }
  Flattened polygon = this->polygon(flattening);
  Outline out{.polygons = {},
              .tolerance_um = tolerance_um,
              .grid_um = grid_um,
              .error_um = allowance + polygon.error_um};
  if (std::optional<VertexRing> ring = boundary::snap_ring(polygon.points, grid_um)) {
    out.polygons.push_back({.outer = std::move(*ring), .holes = {}});
  }
  return out;
}

double Superellipse::area() const {
  const double g1 = gamma_one_plus(1 / exponent);
  return 4 * a_um * b_um * g1 * g1 / gamma_one_plus(2 / exponent);
}

std::optional<double> Superellipse::perimeter() const {
  const double half = std::pow(2.0, -1 / exponent);
  return 4 * (arc_length(b_um * half, b_um, a_um, exponent) +
              arc_length(a_um * half, a_um, b_um, exponent));
}

double Superellipse::arc_length(double x_e, double s_x, double s_y, double n) {
  // x = x_e·ξ⁴ clusters the nodes towards the axis, where the curve turns fastest for n < 2.
  const GaussLegendre& rule = gauss_legendre_20();
  constexpr int kPanels = 64;
  constexpr double kWidth = 1.0 / kPanels;
  double total = 0;
  for (int panel = 0; panel < kPanels; ++panel) {
    const double mid = (panel + 0.5) * kWidth;
    double sum = 0;
    for (std::size_t i = 0; i < rule.nodes.size(); ++i) {
      const double xi = mid + 0.5 * kWidth * rule.nodes[i];
      const double xi2 = xi * xi;
      const double xi4 = xi2 * xi2;
      const double beta = (x_e / s_x) * xi4;
      const double g =
          (s_y / s_x) * std::pow(beta, n - 1) * std::pow(1 - std::pow(beta, n), 1 / n - 1);
      sum += rule.weights[i] * 4 * x_e * xi2 * xi * std::sqrt(1 + g * g);
    }
    total += 0.5 * kWidth * sum;
  }
  return total;
}

double Superellipse::area_in_box(const Bounds& box) const {
  const Bounds b = bounds();
  if (box.max_x < b.min_x || b.max_x < box.min_x || box.max_y < b.min_y || b.max_y < box.min_y) {
    return 0;
  }
  if (b.min_x >= box.min_x && box.max_x >= b.max_x && b.min_y >= box.min_y &&
      box.max_y >= b.max_y) {
    return area();
  }
  return superellipse_polygon(*this).area_in_box(box);
}

Flattened Superellipse::polygon(double tolerance_um) const {
  const double exact_area = area();
  std::vector<Interval> work;
  std::vector<double> starts;
  std::vector<double> bulges;
  std::vector<Point> vertices;
  std::vector<Point> shifts;
  double budget = 0.75;
  while (true) {
    // Split each interval until the curve stays within the budget of its chord.
    work.clear();
    starts.clear();
    bulges.clear();
    for (int k = 63; k >= 0; --k) {
      work.push_back({kTwoPi * k / 64, kTwoPi * (k + 1) / 64, 0});
    }
    while (!work.empty()) {
      const Interval in = work.back();
      work.pop_back();
      const Point p0 = curve_point(in.t0);
      const Point p1 = curve_point(in.t1);
      const Point chord{p1.x - p0.x, p1.y - p0.y};
      const double length = std::hypot(chord.x, chord.y);
      double bulge = 0;
      for (int k = 1; k <= 7; ++k) {
        const Point p = curve_point(in.t0 + k * (in.t1 - in.t0) / 8);
        const double e = cross({p.x - p0.x, p.y - p0.y}, chord) / length;
        if (std::fabs(e) > std::fabs(bulge)) bulge = e;
      }
      if (in.depth >= 40 || std::fabs(bulge) <= budget * tolerance_um) {
        starts.push_back(in.t0);
        bulges.push_back(bulge);
        continue;
      }
      const double mid = (in.t0 + in.t1) / 2;
      work.push_back({mid, in.t1, in.depth + 1});
      work.push_back({in.t0, mid, in.depth + 1});
    }

    // Move each vertex along the normal by its share of the neighbouring bulges, scaled so that
    // the polygon encloses the exact area.
    const std::size_t n = starts.size();
    vertices.resize(n);
    shifts.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      vertices[i] = curve_point(starts[i]);
      const double share = (bulges[i] + bulges[(i + n - 1) % n]) / 2;
      const Point normal = outward_normal(vertices[i]);
      shifts[i] = {share * normal.x, share * normal.y};
    }
    double a0 = 0;
    double a1 = 0;
    double a2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t prev = (i + n - 1) % n;
      a0 += cross(vertices[prev], vertices[i]);
      a1 += cross(shifts[prev], vertices[i]) + cross(vertices[prev], shifts[i]);
      a2 += cross(shifts[prev], shifts[i]);
    }
    a0 *= 0.5;
    a1 *= 0.5;
    a2 *= 0.5;
    const double missing = exact_area - a0;
    double lambda = 0;
    if (std::fabs(a1) <= 2.2250738585072014e-308) {
      lambda = 0;
    } else if (std::fabs(a2) <= 1e-300) {
      lambda = missing / a1;
    } else {
      const double q = std::fmax(a1 * a1 + 4 * a2 * missing, 0.0);
      const double root = (std::sqrt(q) - a1) / (2 * a2);
      const double other = (-a1 - std::sqrt(q)) / (2 * a2);
      constexpr double kTwoThirds = 0.6666666666666666;
      lambda = std::fabs(other - kTwoThirds) < std::fabs(root - kTwoThirds) ? other : root;
    }
    for (std::size_t i = 0; i < n; ++i) {
      vertices[i] = {vertices[i].x + lambda * shifts[i].x, vertices[i].y + lambda * shifts[i].y};
    }

    double error = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t0 = starts[i];
      const double t1 = i + 1 < n ? starts[i + 1] : kTwoPi;
      const Segment edge{vertices[i], vertices[(i + 1) % n]};
      for (int k = 0; k < 8; ++k) {
        const Point p = curve_point(t0 + k * (t1 - t0) / 8);
        error = std::fmax(error, boundary::distance_to_piece(edge, p.x, p.y).distance_um);
      }
    }

    if (error <= tolerance_um || budget < 0.001) {
      Flattened out{.points = {}, .error_um = error};
      out.points.reserve(n);
      for (const Point& v : vertices) {
        out.points.push_back(internal::to_plane(centre, cos_rotation, sin_rotation, v));
      }
      return out;
    }
    budget /= 2;
  }
}

const Polygon& superellipse_polygon(const Superellipse& shape) {
  return shape.cached_polygon.get([&] {
    core::Result<Polygon> checked =
        validate_polygon(shape.polygon(std::fmax(shape.a_um, shape.b_um) * 1e-7).points);
    QL_ASSERT(checked.ok(), "a superellipse's polygon is a polygon");
    return std::move(*checked);
  });
}

PolygonCell::PolygonCell(const PolygonCell& other) {
  if (const Polygon* ready = other.computed()) {
    owned_ = std::make_unique<const Polygon>(*ready);
    ready_.store(owned_.get(), std::memory_order_release);
  }
}

// Out of line: inlined into the variant of shape kinds, it drew a false maybe-uninitialized
// warning from gcc 12 wherever a shape is reassigned.
PolygonCell::~PolygonCell() = default;

PolygonCell& PolygonCell::operator=(const PolygonCell& other) {
  if (this != &other) {
    std::unique_ptr<const Polygon> copy;
    if (const Polygon* ready = other.computed()) copy = std::make_unique<const Polygon>(*ready);
    ready_.store(copy.get(), std::memory_order_release);
    owned_ = std::move(copy);
  }
  return *this;
}

}  // namespace geometry::primitives

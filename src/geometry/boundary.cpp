// Distance to outline pieces and the flattening of loops of pieces into snapped polygons.
#include "geometry/boundary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/constants.h"
#include "core/numbers.h"
#include "core/overloaded.h"
#include "geometry/shape_methods.h"

namespace geometry::boundary {
namespace {

error::Error invalid(std::string reason) {
  return error::InvalidValue{"outline", std::move(reason)};
}

using core::kPi;
using core::kTwoPi;
// Half the diagonal of a unit square, √2/2; multiplied by the grid step it gives the furthest a
// snapped vertex moves.
constexpr double kHalfDiagonal = 0.7071067811865476;

// The angle is the ellipse's parameter, not the polar angle: radii 2 and 1 at π/4 give (1.414,
// 0.707) before rotation. The scale multiplies both radii, so it moves points along rays from the
// centre.
Point arc_point(const Arc& arc, double scale, double angle) {
  const double u = arc.radius_x_um * scale * std::cos(angle);
  const double v = arc.radius_y_um * scale * std::sin(angle);
  return {arc.centre.x + (arc.cos_rotation * u - arc.sin_rotation * v),
          arc.centre.y + (arc.sin_rotation * u + arc.cos_rotation * v)};
}

// The size of the sweep without its direction; callers that need the direction compare end_rad
// with start_rad themselves.
double sweep_of(const Arc& arc) { return std::fabs(arc.end_rad - arc.start_rad); }

// Projects p on the segment and clamps to its ends. From (0, 0) to (4, 0) with p = (1, 3), t =
// 4/16 = 0.25, so the nearest point is (1, 0), the distance 3 and the normal (0, -1).
PieceDistance to_segment(const Segment& segment, Point p) {
  const Point a = segment.from;
  const Point b = segment.to;
  const double ex = b.x - a.x;
  const double ey = b.y - a.y;
  const double length2 = ex * ex + ey * ey;
  Point nearest = a;
  if (length2 > 0) {
    const double t = std::max(((p.x - a.x) * ex + (p.y - a.y) * ey) / length2, 0.0);
    // From t = 1 on, the end point itself is returned, so no rounding in a + t·e can shift it.
    nearest = t >= 1 ? b : Point{a.x + t * ex, a.y + t * ey};
  }
  Point normal{1, 0};
  if (length2 > 0) {
    const double length = std::sqrt(length2);
    normal = {ey / length, -ex / length};
  }
  return {nearest, std::hypot(p.x - nearest.x, p.y - nearest.y), normal};
}

PieceDistance to_arc(const Arc& arc, Point p) {
  const double dx = p.x - arc.centre.x;
  const double dy = p.y - arc.centre.y;
  const double c = arc.cos_rotation;
  const double s = arc.sin_rotation;
  // Undoes the arc's rotation, so that u and v lie along the ellipse's own axes.
  const double u = c * dx + s * dy;
  const double v = c * dy - s * dx;
  const double rx = arc.radius_x_um;
  const double ry = arc.radius_y_um;

  double tau;
  if (rx != ry) {
    const Point q = closest_point_on_ellipse(rx, ry, u, v);
    // Dividing by the radii turns the nearest point into its parameter angle, the same measure as
    // start_rad and end_rad.
    tau = std::atan2(q.y / ry, q.x / rx);
  } else {
    // All points of a circle are equally far from its centre, so the start angle stands in for an
    // undefined direction.
    tau = (u == 0 && v == 0) ? arc.start_rad : std::atan2(v, u);
  }
  const double lo = std::min(arc.start_rad, arc.end_rad);
  const double hi = std::max(arc.start_rad, arc.end_rad);
  // Moves tau by whole turns to its first equivalent at or above lo. With lo = π and tau = -π/2,
  // the ceiling of 0.75 is 1 and tau_in becomes 3π/2, which can then be compared with hi.
  const double tau_in = tau + kTwoPi * std::ceil((lo - tau) / kTwoPi);
  const double sigma = arc.end_rad > arc.start_rad ? 1.0 : -1.0;

  const auto distance_at = [&](double angle) {
    const Point q = arc_point(arc, 1.0, angle);
    return std::hypot(p.x - q.x, p.y - q.y);
  };
  double best_angle = arc.start_rad;
  double best = distance_at(arc.start_rad);
  if (const double d = distance_at(arc.end_rad); d < best) {
    best = d;
    best_angle = arc.end_rad;
  }
  if (tau_in <= hi) {
    // The interior candidate wins ties against the end points, while the start wins a tie against
    // the end because that test is strict.
    if (const double d = distance_at(tau_in); d <= best) {
      best = d;
      best_angle = tau_in;
    }
  }
  // The gradient of the ellipse's equation, with its sign set by the direction of travel: it
  // points away from the centre on a counter-clockwise arc and towards it on a clockwise one, such
  // as a hole.
  const double nu = sigma * std::cos(best_angle) / rx;
  const double nv = sigma * std::sin(best_angle) / ry;
  const double length = std::hypot(nu, nv);
  const double lu = nu / length;
  const double lv = nv / length;
  return {arc_point(arc, 1.0, best_angle), best, {c * lu - s * lv, s * lu + c * lv}};
}

// The flattening error of n chords on an arc of radius 1 sweeping `sweep` (see flatten_arc), and
// the scale of the vertices that keeps the enclosed area.
struct ChordModel {
  double error;
  double scale;
};

// Finds the vertex scale at which the triangles from the centre to the chords have the sector's
// area, then the largest distance this leaves. It needs 0 < phi < π, so that sin(phi) is positive.
ChordModel chord_model(double sweep, std::uint64_t n, bool closed) {
  const double count = static_cast<double>(n);
  const double phi = sweep / count;
  if (closed) {
    // Solves n·k²·sin(phi) = sweep. For a full turn with n = 4, k = √(2π/4) = 1.253: the vertices
    // lie 0.253 outside the circle and the chord middles 0.114 inside, so the error is 0.253.
    const double k = std::sqrt(sweep / (count * std::sin(phi)));
    return {std::fmax(k - 1, 1 - std::cos(phi / 2) * k), k};
  }
  // The ends of an open arc stay at radius 1 and only the interior vertices move to t, so the
  // areas give (n - 2)·t² + 2t = sweep / sin(phi). With n = 2 the square term vanishes and the
  // general formula would divide by zero.
  const double t = n == 2 ? sweep / (2 * std::sin(phi))
                          : (std::sqrt(1 + (count - 2) * sweep / std::sin(phi)) - 1) / (count - 2);
  // A chord between two scaled vertices exists only from three chords on.
  const double inner = n >= 3 ? 1 - std::cos(phi / 2) * t : 0.0;
  const double end_chord = std::sqrt(t * t + 1 - 2 * t * std::cos(phi));
  // Where the perpendicular from the centre meets an end chord, measured from the vertex at radius
  // 1. If it falls outside the chord, the chord's closest point to the centre is one of its ends.
  const double p = (1 - t * std::cos(phi)) / end_chord;
  const double m = (p > end_chord || p < 0) ? std::min(t, 1.0) : t * std::sin(phi) / end_chord;
  return {std::fmax(std::fmax(t - 1, 1 - m), inner), t};
}

// ceil(value) as an unsigned count, saturating: NaN and negatives give 0.
std::uint64_t saturating_count(double value) {
  const double c = std::ceil(value);
  // Written as a negation so that NaN lands here too.
  if (!(c > 0)) return 0;
  // Converting a double of 2^64 or more to the unsigned type is undefined, so it is caught before
  // the cast.
  if (c >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(c);
}

std::string um(double value) { return numbers::plain(value) + " um"; }

// The signed area, positive for a counter-clockwise ring. The index wraps, so the closing edge
// counts although the first vertex isn't repeated.
double shoelace(const VertexRing& ring) {
  double sum = 0;
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = ring[i];
    const Point& b = ring[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

}  // namespace

PieceDistance distance_to_piece(const OutlinePiece& piece, double x, double y) {
  return std::visit(core::Overloaded{[&](const Segment& s) { return to_segment(s, {x, y}); },
                                     [&](const Arc& a) { return to_arc(a, {x, y}); }},
                    piece);
}

Point closest_point_on_ellipse(double a, double b, double y0, double y1) {
  // Swaps the axes so that the code below can rely on a >= b. The swapped call has a > b, so it
  // never recurses again.
  if (a < b) {
    const Point swapped = closest_point_on_ellipse(b, a, y1, y0);
    return {swapped.y, swapped.x};
  }
  // Solves in the first quadrant and puts the signs back at the end, which the ellipse's symmetry
  // allows.
  const double py0 = std::fabs(y0);
  const double py1 = std::fabs(y1);
  Point r;
  if (py1 == 0) {
    const double a2 = a * a;
    const double d = a2 - b * b;
    // Near the centre of the long axis the nearest point lies off that axis. With a = 2, b = 1, y0
    // = 1, d = 3 exceeds 2 and gives (1.333, 0.745); with y0 = 1.8, 3.6 exceeds 3 and the tip (2,
    // 0) is nearest.
    if (d > a * py0) {
      const double x0 = a2 * py0 / d;
      r = {x0, b * std::sqrt(std::max(0.0, 1 - (x0 / a) * (x0 / a)))};
    } else {
      r = {a, 0};
    }
  } else if (py0 == 0) {
    r = {0, b};
  } else {
    const double z0 = py0 / a;
    const double z1 = py1 / b;
    const double g0 = z0 * z0 + z1 * z1 - 1;
    if (g0 == 0) {
      r = {py0, py1};
    } else {
      const double ratio = (a / b) * (a / b);
      // The bracket for the root of g below, which falls as s grows: at s0 the second term alone
      // is 1, so g is positive, and at s1 it is not. A point inside the ellipse has a negative
      // root.
      double s0 = z1 - 1;
      double s1 = g0 < 0 ? 0.0 : std::hypot(ratio * z0, z1) - 1;
      double s = s0;
      for (int i = 0; i < 1100; ++i) {
        s = (s0 + s1) / 2;
        // Once the midpoint equals an end, no double lies between the two and further halving
        // can't improve s.
        if (s == s0 || s == s1) break;
        const double q0 = ratio * z0 / (s + ratio);
        const double q1 = z1 / (s + 1);
        const double g = q0 * q0 + q1 * q1 - 1;
        if (g > 0) {
          s0 = s;
        } else if (g < 0) {
          s1 = s;
        } else {
          break;
        }
      }
      r = {ratio * py0 / (s + ratio), py1 / (s + 1)};
    }
  }
  return {std::copysign(r.x, y0), std::copysign(r.y, y1)};
}

core::Result<Flattened> flatten_arc(const Arc& arc, double tolerance_um, bool closed) {
  // The negated test also refuses NaN.
  if (!(tolerance_um > 0)) {
    return invalid("the flattening tolerance must be positive, got " + um(tolerance_um));
  }
  const double sweep = sweep_of(arc);
  // Every chord of an open arc spans less than half a turn, so a sweep of 2^20 π or more cannot be
  // drawn with the largest chord count.
  if (!std::isfinite(sweep) || (!closed && sweep / kPi >= static_cast<double>(kMaxArcChords))) {
    return invalid("an arc must sweep less than 1048576 pi rad, got " + numbers::plain(sweep) +
                   " rad");
  }
  // Errors are worked out on a unit circle. Stretching it into the ellipse lengthens no distance
  // by more than the larger radius, so scaling by that radius gives a bound.
  const double radius = std::max(arc.radius_x_um, arc.radius_y_um);
  const double relative = tolerance_um / radius;
  // Keeps each chord of an open arc below half a turn: a sweep of exactly π gives 2.
  const std::uint64_t smallest =
      closed ? 3 : std::max<std::uint64_t>(2, static_cast<std::uint64_t>(sweep / kPi) + 1);
  // For small phi the error is about phi²/12, which gives this first guess. A full circle of
  // radius 5 with tolerance 0.01 has relative = 0.002 and 6.283 / 0.155 = 40.6, so 41 chords; the
  // loops below then adjust it by the exact model.
  std::uint64_t n = std::clamp<std::uint64_t>(saturating_count(sweep / std::sqrt(12 * relative)),
                                              smallest, kMaxArcChords);
  while (n > smallest && chord_model(sweep, n - 1, closed).error <= relative) --n;
  while (chord_model(sweep, n, closed).error > relative) {
    if (n + n / 8 + 1 < kMaxArcChords) {
      n += n / 8 + 1;
    } else {
      n = kMaxArcChords;
      break;
    }
  }
  const ChordModel model = chord_model(sweep, n, closed);
  const double sigma = arc.end_rad > arc.start_rad ? 1.0 : -1.0;
  const double phi = sweep / static_cast<double>(n);

  Flattened out{.points = {}, .error_um = radius * model.error};
  out.points.reserve(n);
  if (closed) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const double angle = arc.start_rad + static_cast<double>(j) * sigma * phi;
      out.points.push_back(arc_point(arc, model.scale, angle));
    }
  } else {
    // The start stays unscaled so that it meets the end of the piece before. The arc's end is left
    // out because the next piece supplies it as its own start.
    out.points.push_back(arc_point(arc, 1.0, arc.start_rad));
    for (std::uint64_t j = 1; j < n; ++j) {
      const double angle = arc.start_rad + static_cast<double>(j) * sigma * phi;
      out.points.push_back(arc_point(arc, model.scale, angle));
    }
  }
  return out;
}

core::Result<Flattened> flatten_loop(const PieceLoop& loop, double tolerance_um) {
  // Only a lone arc of a full turn is treated as closed, with all its vertices scaled alike; any
  // other arc must keep its start point in place.
  if (loop.size() == 1) {
    if (const Arc* arc = std::get_if<Arc>(&loop.front());
        arc != nullptr && std::fabs(sweep_of(*arc) - kTwoPi) < 1e-12) {
      return flatten_arc(*arc, tolerance_um, true);
    }
  }
  Flattened out{.points = {}, .error_um = 0};
  for (const OutlinePiece& piece : loop) {
    if (const Segment* segment = std::get_if<Segment>(&piece)) {
      out.points.push_back(segment->from);
      continue;
    }
    QL_ASSIGN_OR_RETURN(Flattened part, flatten_arc(std::get<Arc>(piece), tolerance_um, false));
    out.points.insert(out.points.end(), part.points.begin(), part.points.end());
    out.error_um = std::fmax(out.error_um, part.error_um);
  }
  return out;
}

core::Result<void> check_grid(double grid_um) {
  if (grid_um >= 0 && std::isfinite(grid_um)) return {};
  return invalid("the grid step must be zero or positive and finite, got " + um(grid_um));
}

double snapping_allowance(double grid_um) { return grid_um > 0 ? kHalfDiagonal * grid_um : 0.0; }

core::Result<Outline> flatten_outline(const std::vector<PieceLoop>& loops, double tolerance_um,
                                      double grid_um) {
  QL_TRY(check_grid(grid_um));
  const double allowance = kHalfDiagonal * grid_um;
  Outline outline{.polygons = {}, .tolerance_um = tolerance_um, .grid_um = grid_um, .error_um = 0};
  double largest = 0;
  std::vector<VertexRing> rings;
  rings.reserve(loops.size());
  for (const PieceLoop& loop : loops) {
    // Snapping uses up part of the tolerance: 0.01 with a grid of 0.001 leaves 0.0093 for
    // flattening. If nothing is left, any arc makes the call fail, while loops of segments alone
    // still pass.
    QL_ASSIGN_OR_RETURN(Flattened ring, flatten_loop(loop, tolerance_um - allowance));
    largest = std::fmax(largest, ring.error_um);
    rings.push_back(std::move(ring.points));
  }
  if (!rings.empty()) {
    if (std::optional<VertexRing> outer = snap_ring(rings.front(), grid_um)) {
      OutlinePolygon polygon{.outer = std::move(*outer), .holes = {}};
      for (std::size_t i = 1; i < rings.size(); ++i) {
        if (std::optional<VertexRing> hole = snap_ring(rings[i], grid_um)) {
          polygon.holes.push_back(std::move(*hole));
        }
      }
      outline.polygons.push_back(std::move(polygon));
    }
  }
  outline.error_um = snapping_allowance(grid_um) + largest;
  return outline;
}

std::optional<VertexRing> snap_ring(const VertexRing& ring, double grid_um) {
  VertexRing out;
  out.reserve(ring.size());
  for (Point p : ring) {
    if (grid_um > 0) {
      // Halves round away from zero. Neighbours that land on the same grid point are merged by the
      // next test.
      p = {std::round(p.x / grid_um) * grid_um, std::round(p.y / grid_um) * grid_um};
    }
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  }
  while (out.size() > 1 && out.back() == out.front()) out.pop_back();
  // Also drops a ring whose vertices have all fallen on one line.
  if (out.size() < 3 || shoelace(out) == 0) return std::nullopt;
  return out;
}

// The caller decides `inside`; it only sets the sign here.
SignedDistance signed_distance_by_pieces(const PieceLoop& loop, double x, double y, bool inside) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  PieceDistance best{.nearest = {x, y}, .distance_um = kInf, .normal = {1, 0}};
  for (const OutlinePiece& piece : loop) {
    if (PieceDistance d = distance_to_piece(piece, x, y); d.distance_um < best.distance_um) {
      best = d;
    }
  }
  // On the outline the direction from the nearest point has zero length, so the piece's own normal
  // is used.
  if (best.distance_um == 0) return {.normal = best.normal, .distance_um = 0};
  const double d = best.distance_um;
  Point normal{(x - best.nearest.x) / d, (y - best.nearest.y) / d};
  if (!inside) return {.normal = normal, .distance_um = d};
  // Inside, the direction from the outline to the point faces inwards, so it is turned round to
  // keep the normal outward.
  return {.normal = {-normal.x, -normal.y}, .distance_um = -d};
}

}  // namespace geometry::boundary

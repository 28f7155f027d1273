// Clipping loops of segments and arcs to half planes, and their exact area inside a box.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/constants.h"
#include "core/overloaded.h"
#include "geometry/boundary.h"

namespace geometry::boundary {
namespace {

using core::kTwoPi;

double coordinate(Point p, int axis) { return axis == 0 ? p.x : p.y; }

Point arc_point(const Arc& arc, double angle) {
  const double u = arc.radius_x_um * std::cos(angle);
  const double v = arc.radius_y_um * std::sin(angle);
  return {arc.centre.x + (arc.cos_rotation * u - arc.sin_rotation * v),
          arc.centre.y + (arc.sin_rotation * u + arc.cos_rotation * v)};
}

// An arc's ends are computed from its angles. Two parts cut at one fraction share the same angle
// and so give identical points, which the exact comparisons in clip_half_plane rely on.
Point start_of(const OutlinePiece& piece) {
  return std::visit(core::Overloaded{[](const Segment& s) { return s.from; },
                                     [](const Arc& a) { return arc_point(a, a.start_rad); }},
                    piece);
}

Point end_of(const OutlinePiece& piece) {
  return std::visit(core::Overloaded{[](const Segment& s) { return s.to; },
                                     [](const Arc& a) { return arc_point(a, a.end_rad); }},
                    piece);
}

// Fractions in (0, 1) at which a segment crosses the line.
void segment_crossings(const Segment& s, int axis, double line, std::vector<double>& out) {
  const double from = coordinate(s.from, axis);
  const double d = coordinate(s.to, axis) - from;
  // A segment parallel to the line has no single crossing, even when it lies on the line.
  if (d == 0) return;
  const double f = (line - from) / d;
  // A segment that only touches the line with an end isn't cut. From 1 to 5 with the line at 2, f
  // = 0.25.
  if (0 < f && f < 1) out.push_back(f);
}

// Fractions in (0, 1) at which an arc crosses the line. Along the axis the arc's coordinate is
// O + v0·cos α + v1·sin α = O + ρ·cos(α − φ), which meets the line at α = φ ± β (mod 2π).
void arc_crossings(const Arc& a, int axis, double line, std::vector<double>& out) {
  const double v0 = axis == 0 ? a.radius_x_um * a.cos_rotation : a.radius_x_um * a.sin_rotation;
  const double v1 = axis == 0 ? -a.radius_y_um * a.sin_rotation : a.radius_y_um * a.cos_rotation;
  const double rho = std::hypot(v0, v1);
  if (rho == 0) return;
  const double ratio = (line - coordinate(a.centre, axis)) / rho;
  // The line passes beyond the ellipse's extent along this axis; the negated test also stops NaN
  // before acos.
  if (!(std::fabs(ratio) <= 1)) return;
  const double phi = std::atan2(v1, v0);
  const double beta = std::acos(ratio);
  const double lo = std::min(a.start_rad, a.end_rad);
  const double hi = std::max(a.start_rad, a.end_rad);
  const std::size_t first = out.size();
  // A full unit circle cut at x = 0.5 has phi = 0 and beta = π/3, so the families give π/3 and
  // 5π/3, fractions 1/6 and 5/6. Stepping by whole turns finds the repeated crossings of a sweep
  // longer than one turn.
  for (const double family : {phi + beta, phi - beta}) {
    for (double angle = family + kTwoPi * std::ceil((lo - family) / kTwoPi); angle < hi;
         angle += kTwoPi) {
      if (!(angle > lo)) continue;
      // For a clockwise arc both differences are negative, so the fraction still grows from its
      // start to its end.
      const double f = (angle - a.start_rad) / (a.end_rad - a.start_rad);
      if (!(0 < f && f < 1)) continue;
      // Where the line is tangent, beta is 0 and both families give the same angle; it is recorded
      // once.
      if (std::find(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), f) == out.end()) {
        out.push_back(f);
      }
    }
  }
}

// Crossings arrive grouped by family rather than in order along the piece. Short lists, the usual
// case of a few crossings, are sorted in place by insertion.
void sort_fractions(std::vector<double>& fractions) {
  const auto less = [](double a, double b) { return total_order_key(a) < total_order_key(b); };
  if (fractions.size() <= 20) {
    for (std::size_t i = 1; i < fractions.size(); ++i) {
      const double value = fractions[i];
      std::size_t j = i;
      for (; j > 0 && less(value, fractions[j - 1]); --j) fractions[j] = fractions[j - 1];
      fractions[j] = value;
    }
  } else {
    std::stable_sort(fractions.begin(), fractions.end(), less);
  }
}

// The part of a piece between two fractions of it; a fraction of exactly 1 is the piece's end.
OutlinePiece sub_piece(const OutlinePiece& piece, double from, double to) {
  return std::visit(core::Overloaded{[&](const Segment& s) -> OutlinePiece {
                                       const auto at = [&](double f) {
                                         // Fractions 0 and 1 return the stored ends untouched, so
                                         // that a cut piece still meets its uncut neighbours
                                         // exactly.
                                         if (f == 1) return s.to;
                                         if (f == 0) return s.from;
                                         return Point{s.from.x + f * (s.to.x - s.from.x),
                                                      s.from.y + f * (s.to.y - s.from.y)};
                                       };
                                       return Segment{at(from), at(to)};
                                     },
                                     [&](const Arc& a) -> OutlinePiece {
                                       const auto at = [&](double f) {
                                         if (f == 1) return a.end_rad;
                                         if (f == 0) return a.start_rad;
                                         return a.start_rad + f * (a.end_rad - a.start_rad);
                                       };
                                       // Copies the centre, radii and rotation and changes only
                                       // the angles, so the part keeps the arc's direction.
                                       Arc part = a;
                                       part.start_rad = at(from);
                                       part.end_rad = at(to);
                                       return part;
                                     }},
                    piece);
}

// The point at a fraction of a piece, to decide which side a sub-piece lies on.
Point point_at(const OutlinePiece& piece, double f) {
  return std::visit(
      core::Overloaded{
          [&](const Segment& s) {
            return Point{s.from.x + (s.to.x - s.from.x) * f, s.from.y + (s.to.y - s.from.y) * f};
          },
          [&](const Arc& a) { return arc_point(a, a.start_rad + (a.end_rad - a.start_rad) * f); }},
      piece);
}

struct SubPiece {
  OutlinePiece piece;
  // Decided by the middle of the part, since its ends may lie on the line itself.
  bool kept;
};

// ∮ x dy along one piece, in closed form.
double x_dy(const OutlinePiece& piece) {
  return std::visit(
      core::Overloaded{
          [](const Segment& s) { return (s.to.y - s.from.y) * (s.from.x + s.to.x) / 2; },
          [](const Arc& a) {
            const double c = a.cos_rotation;
            const double s = a.sin_rotation;
            const double rx = a.radius_x_um;
            const double ry = a.radius_y_um;
            const double t0 = a.start_rad;
            const double t1 = a.end_rad;
            const double sin0 = std::sin(t0);
            const double sin1 = std::sin(t1);
            const double half_sweep = (t1 - t0) / 2;
            const double quarter_sin2 = (std::sin(2 * t1) - std::sin(2 * t0)) / 4;
            // Integrates x·y' over the angle, term by term: the centre's share, the product left
            // by the rotation, and the cos² and sin² parts. A full counter-clockwise unit circle
            // about the origin leaves only half_sweep = π; a clockwise one gives -π.
            return a.centre.x * (rx * s * (std::cos(t1) - std::cos(t0)) + ry * c * (sin1 - sin0)) -
                   c * s * (rx * rx + ry * ry) * (sin1 * sin1 - sin0 * sin0) / 2 +
                   rx * ry *
                       (c * c * (half_sweep + quarter_sin2) + s * s * (half_sweep - quarter_sin2));
          }},
      piece);
}

}  // namespace

// Cuts each piece where it crosses the line, marks the parts by side, then joins the kept ones
// with segments along the line. The unit square from (0, 0), kept at x <= 0.5, gives half the top,
// the left side, half the bottom and a closing segment from (0.5, 0) to (0.5, 1).
PieceLoop clip_half_plane(const PieceLoop& loop, int axis, double line_um, bool keep_upper) {
  const auto kept_at = [&](Point p) {
    const double value = coordinate(p, axis);
    return keep_upper ? value >= line_um : value <= line_um;
  };

  std::vector<SubPiece> parts;
  parts.reserve(loop.size() + 4);
  std::vector<double> fractions;
  for (const OutlinePiece& piece : loop) {
    fractions.clear();
    std::visit(
        core::Overloaded{[&](const Segment& s) { segment_crossings(s, axis, line_um, fractions); },
                         [&](const Arc& a) { arc_crossings(a, axis, line_um, fractions); }},
        piece);
    if (fractions.empty()) {
      parts.push_back({piece, kept_at(point_at(piece, 0.5))});
      continue;
    }
    sort_fractions(fractions);
    // Adds the piece's end as the last cut, so the loop below also emits the part after the final
    // crossing.
    fractions.push_back(1);
    double prev = 0;
    for (const double f : fractions) {
      // Skips a repeated fraction, which would make an empty part.
      if (f <= prev) continue;
      parts.push_back({sub_piece(piece, prev, f), kept_at(point_at(piece, (prev + f) / 2))});
      prev = f;
    }
  }

  const std::size_t n = parts.size();
  const auto kept_count = static_cast<std::size_t>(
      std::count_if(parts.begin(), parts.end(), [](const SubPiece& p) { return p.kept; }));
  // This also returns an empty loop, where n is 0, before the code below takes a remainder by n.
  if (kept_count == n) return loop;
  if (kept_count == 0) return {};

  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Starts at a kept part that follows a dropped one, so a kept run that passes the end of the
    // list isn't split. One exists because both kinds are present here.
    if (parts[i].kept && !parts[(i + n - 1) % n].kept) {
      start = i;
      break;
    }
  }
  PieceLoop out;
  out.reserve(kept_count * 2 + 1);
  bool any = false;
  Point first_start{};
  Point last_end{};
  for (std::size_t k = 0; k < n; ++k) {
    const SubPiece& part = parts[(start + k) % n];
    if (!part.kept) continue;
    const Point from = start_of(part.piece);
    if (!any) {
      first_start = from;
      any = true;
    } else if (!(last_end == from)) {
      // The outline left the kept side at last_end and came back at `from`, both on the line, so
      // the gap is bridged along it.
      out.push_back(Segment{last_end, from});
    }
    out.push_back(part.piece);
    last_end = end_of(part.piece);
  }
  if (!(last_end == first_start)) out.push_back(Segment{last_end, first_start});
  return out;
}

double area_in_box(const std::vector<PieceLoop>& loops, const Bounds& shape_bounds,
                   double shape_area, const Bounds& box) {
  // The tests are strict, so a box that merely touches the bounds goes on to the later steps.
  if (box.max_x < shape_bounds.min_x || shape_bounds.max_x < box.min_x ||
      box.max_y < shape_bounds.min_y || shape_bounds.max_y < box.min_y) {
    return 0;
  }
  if (shape_bounds.min_x >= box.min_x && box.max_x >= shape_bounds.max_x &&
      shape_bounds.min_y >= box.min_y && box.max_y >= shape_bounds.max_y) {
    return shape_area;
  }
  // Adding to -0.0 leaves every value unchanged, even a negative zero, which starting from +0.0
  // would not.
  double sum = -0.0;
  for (const PieceLoop& loop : loops) {
    // Each cut works on the result of the one before, so after four of them only the part within
    // the box is left. A loop that has become empty passes through the remaining cuts and adds
    // nothing.
    PieceLoop clipped = clip_half_plane(loop, 0, box.min_x, true);
    clipped = clip_half_plane(clipped, 0, box.max_x, false);
    clipped = clip_half_plane(clipped, 1, box.min_y, true);
    clipped = clip_half_plane(clipped, 1, box.max_y, false);
    for (const OutlinePiece& piece : clipped) sum += x_dy(piece);
  }
  return sum;
}

}  // namespace geometry::boundary

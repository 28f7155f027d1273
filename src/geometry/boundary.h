// Exact outlines as loops of segments and elliptic arcs: the distance from a point to a piece,
// flattening loops into polygons with holes within a tolerance, snapped to a grid, and the exact
// area of loops inside a box.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "core/result.h"
#include "geometry/point.h"

namespace geometry {
struct SignedDistance;
}

namespace geometry {

// A straight piece of outline from `from` to `to`.
struct Segment {
  Point from;
  Point to;
};

// The elliptic arc O + rot(rx·cos α, ry·sin α) for α from `start_rad` to `end_rad` (increasing when
// end > start, else decreasing), where rot(u, v) = (c·u − s·v, s·u + c·v) with c = `cos_rotation`
// and s = `sin_rotation`. A circle has rx = ry and rotation (1, 0).
struct Arc {
  Point centre;
  double radius_x_um;
  double radius_y_um;
  double cos_rotation;
  double sin_rotation;
  double start_rad;
  double end_rad;
};

// The circular arc about `centre` of radius `radius_um` from `start_rad` to `end_rad`.
inline Arc circle_arc(Point centre, double radius_um, double start_rad, double end_rad) {
  return {.centre = centre,
          .radius_x_um = radius_um,
          .radius_y_um = radius_um,
          .cos_rotation = 1,
          .sin_rotation = 0,
          .start_rad = start_rad,
          .end_rad = end_rad};
}

// One piece of an exact outline: a segment (index 0) or an elliptic arc (index 1).
using OutlinePiece = std::variant<Segment, Arc>;

// A closed chain of pieces, each ending where the next begins. Outer loops run counter-clockwise,
// holes clockwise: the interior lies to the left of the direction of travel.
using PieceLoop = std::vector<OutlinePiece>;

// A closed polygon as its vertices, without a repeated closing vertex.
using VertexRing = std::vector<Point>;

struct OutlinePolygon {
  VertexRing outer;
  std::vector<VertexRing> holes;
};

// A shape's outline as polygons, with the tolerance and grid step asked for and a bound on the
// distance between the true outline and the polygons (flattening error plus snapping allowance).
struct Outline {
  std::vector<OutlinePolygon> polygons;  // at most one; empty when the outline degenerates
  double tolerance_um;
  double grid_um;  // 0: no snapping
  double error_um;
};

// A vertex list made from exact pieces, and the largest distance between it and the curve.
struct Flattened {
  std::vector<Point> points;
  double error_um;
};

// The nearest point of a piece to a point, their distance, and the piece's unit outward normal
// at the nearest point (the right-hand normal of the direction of travel).
struct PieceDistance {
  Point nearest;
  double distance_um;
  Point normal;
};

// An arc is flattened into at most this many chords.
inline constexpr std::size_t kMaxArcChords = std::size_t{1} << 20;

namespace boundary {

// The nearest point of `piece` to (x, y), with its distance and the outward normal there. A
// zero-length segment has the normal (1, 0). Never fails.
PieceDistance distance_to_piece(const OutlinePiece& piece, double x, double y);

// The point of the ellipse (u/a)² + (v/b)² = 1 nearest to the local point (y0, y1), by a robust
// bisection (at most 1100 halvings). Never fails; a, b > 0 are assumed.
Point closest_point_on_ellipse(double a, double b, double y0, double y1);

// An arc as the fewest chords whose vertices lie within `tolerance_um` of the curve (scaled about
// the centre so that a circle keeps its area). A closed curve gives all its vertices; an open arc
// gives its exact start point and the interior vertices, not its end point. Errors: InvalidValue
// "outline" for a tolerance that is not positive, or a sweep that is not finite or needs more than
// kMaxArcChords chords (2^20 π rad or more).
core::Result<Flattened> flatten_arc(const Arc& arc, double tolerance_um, bool closed);

// A loop as one vertex ring: a full ellipse as a closed curve, otherwise each segment's start
// point and each arc's open flattening, in loop order; the error is the largest arc error.
// Errors: those of flatten_arc.
core::Result<Flattened> flatten_loop(const PieceLoop& loop, double tolerance_um);

// The first loop as the outer ring of one polygon and the others as its holes, flattened within
// `tolerance_um` less the snapping allowance (half a grid cell's diagonal) and snapped to the grid
// (`grid_um` 0: no snapping). A ring that collapses under snapping is dropped; with its outer ring
// the whole polygon goes. Errors: InvalidValue "outline" for a grid step that is negative or not
// finite, and those of flatten_arc.
core::Result<Outline> flatten_outline(const std::vector<PieceLoop>& loops, double tolerance_um,
                                      double grid_um);

// Vertices moved to the nearest multiples of `grid_um` (when it is positive), repeats and closing
// vertices dropped; nothing when fewer than 3 vertices remain or the ring encloses zero area.
std::optional<VertexRing> snap_ring(const VertexRing& ring, double grid_um);

// The grid check shared by every outline: a grid step is zero (no snapping) or positive and
// finite. Errors: InvalidValue "outline".
core::Result<void> check_grid(double grid_um);

// Half the diagonal of a grid cell: the furthest a vertex moves when it is snapped.
double snapping_allowance(double grid_um);

// The signed distance from a loop's outline: the nearest of its pieces (the first of equally near
// ones), negated with its normal when `inside`; on the outline the piece's outward normal. An
// empty loop gives an infinite distance.
SignedDistance signed_distance_by_pieces(const PieceLoop& loop, double x, double y, bool inside);

// The part of `loop` on one side of the line coordinate = `line_um` along `axis` (0: x, 1: y):
// coordinate >= line (`keep_upper`) or <= line, closed by segments along the line. Points on the
// line are kept on both sides. A loop wholly on the kept side comes back unchanged, one wholly on
// the other side as an empty loop. Never fails.
PieceLoop clip_half_plane(const PieceLoop& loop, int axis, double line_um, bool keep_upper);

// The area (µm²) of the region bounded by `loops` inside `box`, exactly from the segments and arcs
// (counter-clockwise loops add, clockwise holes subtract). A box that misses `shape_bounds` gives
// 0, one that holds them `shape_area`; otherwise the loops are clipped to the box and the area is
// the line integral of x dy around what remains. Never fails.
double area_in_box(const std::vector<PieceLoop>& loops, const Bounds& shape_bounds,
                   double shape_area, const Bounds& box);

}  // namespace boundary
}  // namespace geometry

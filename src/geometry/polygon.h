// Vertex lists: the polygon value with its box, its even-odd containment, its pieces and outline.
#pragma once

#include <vector>

#include "core/result.h"
#include "geometry/boundary.h"
#include "geometry/point.h"
#include "geometry/shape_methods.h"

namespace geometry {

// A polygon as its vertex list, read as closed (no repeated closing vertex). A list that went
// through primitives::validate_polygon has at least 3 finite vertices, no two consecutive equal,
// a non-zero area and counter-clockwise order; other lists are accepted by every operation here.
struct Polygon {
  std::vector<Point> vertices;

  friend bool operator==(const Polygon&, const Polygon&) = default;

  // The smallest and largest x and y over the vertices; a NaN coordinate is passed over, and no
  // vertices give Bounds::empty().
  Bounds bounds() const;

  // The even-odd rule with strict comparisons: a point on a left or bottom edge is inside, on a
  // right or top edge outside. A NaN point and a polygon without vertices hold nothing.
  bool contains_even_odd(double x, double y) const;

  // Boundary when the point lies exactly on an edge (by an exact cross product), else the even-odd
  // rule: Inside or Outside. No vertices: Outside.
  Classification classify(double x, double y) const;

  // The distance to the nearest edge, negative inside by the even-odd rule.
  SignedDistance signed_distance(double x, double y) const;

  // The area of the polygon inside `box`, exactly, by clipping its edges to the box.
  double area_in_box(const Bounds& box) const;

  // The signed shoelace area: positive for counter-clockwise vertices, -0 for none.
  double signed_area() const;

  // One loop of the edges v_i -> v_(i+1 mod n) as segments.
  PieceLoop pieces() const;

  // The vertex list as the outer ring of one polygon, snapped to the grid (`grid_um` 0: none); the
  // vertices count as exact, so the error bound is the snapping allowance alone. Errors: the grid
  // check of boundary::check_grid.
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;
};

}  // namespace geometry

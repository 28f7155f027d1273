// The checked constructor of polygons; the table-driven shape kinds will live here too.
#pragma once

#include <vector>

#include "core/result.h"
#include "geometry/point.h"
#include "geometry/polygon.h"

namespace geometry::primitives {

// Checks a vertex list and makes it a polygon: a repeated closing vertex is dropped, the order is
// made counter-clockwise. Errors: InvalidValue "polygon" for fewer than 3 vertices, a vertex that
// isn't finite (the first one in order), two consecutive equal vertices (the last and the first
// included) or a zero area.
core::Result<Polygon> validate_polygon(std::vector<Point> vertices);

}  // namespace geometry::primitives

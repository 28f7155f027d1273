// The polygon checks.
#include "geometry/primitives.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/numbers.h"

namespace geometry::primitives {
namespace {

std::string um(double value) { return numbers::plain(value) + " um"; }

error::Error polygon_error(std::string reason) {
  return error::InvalidValue{"polygon", std::move(reason)};
}

}  // namespace

core::Result<Polygon> validate_polygon(std::vector<Point> vertices) {
  if (vertices.size() >= 2 && vertices.back() == vertices.front()) vertices.pop_back();
  const std::size_t n = vertices.size();
  if (n < 3) return polygon_error("needs at least 3 vertices, got " + numbers::integer(n));
  for (const Point& v : vertices) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
      return polygon_error("vertex (" + um(v.x) + ", " + um(v.y) + ") isn't finite");
    }
  }
  for (std::size_t i = 1; i <= n; ++i) {
    if (vertices[i - 1] == vertices[i % n]) {
      return polygon_error("has two consecutive equal vertices");
    }
  }
  double twice_area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = vertices[i];
    const Point& b = vertices[(i + 1) % n];
    twice_area += a.x * b.y - b.x * a.y;
  }
  const double area = 0.5 * twice_area;
  if (area == 0) return polygon_error("has zero area");
  if (area < 0) std::reverse(vertices.begin(), vertices.end());
  return Polygon{std::move(vertices)};
}

}  // namespace geometry::primitives

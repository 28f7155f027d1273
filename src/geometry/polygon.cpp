// Vertex-list operations of polygons.
#include "geometry/polygon.h"

#include <cmath>
#include <optional>

namespace geometry {

Bounds Polygon::bounds() const {
  Bounds box = Bounds::empty();
  for (const Point& v : vertices) {
    box.min_x = std::fmin(box.min_x, v.x);
    box.min_y = std::fmin(box.min_y, v.y);
    box.max_x = std::fmax(box.max_x, v.x);
    box.max_y = std::fmax(box.max_y, v.y);
  }
  return box;
}

bool Polygon::contains_even_odd(double x, double y) const {
  const std::size_t n = vertices.size();
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& vi = vertices[i];
    const Point& vj = vertices[i == 0 ? n - 1 : i - 1];
    if ((y < vi.y) != (y < vj.y) && x < vi.x + (y - vi.y) * (vj.x - vi.x) / (vj.y - vi.y)) {
      inside = !inside;
    }
  }
  return inside;
}

Classification Polygon::classify(double x, double y) const {
  const std::size_t n = vertices.size();
  for (std::size_t i = 1; i <= n; ++i) {
    const Point& a = vertices[i - 1];
    const Point& b = vertices[i % n];
    if (std::fmin(a.y, b.y) <= y && y <= std::fmax(a.y, b.y) && std::fmin(a.x, b.x) <= x &&
        x <= std::fmax(a.x, b.x) && (y - a.y) * (b.x - a.x) - (x - a.x) * (b.y - a.y) == 0) {
      return Classification::Boundary;
    }
  }
  if (n == 0) return Classification::Outside;
  return contains_even_odd(x, y) ? Classification::Inside : Classification::Outside;
}

SignedDistance Polygon::signed_distance(double x, double y) const {
  return boundary::signed_distance_by_pieces(pieces(), x, y, contains_even_odd(x, y));
}

double Polygon::signed_area() const {
  const std::size_t n = vertices.size();
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const Point& a = vertices[i];
    const Point& b = vertices[(i + 1) % n];
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

double Polygon::area_in_box(const Bounds& box) const {
  return boundary::area_in_box({pieces()}, bounds(), signed_area(), box);
}

PieceLoop Polygon::pieces() const {
  PieceLoop loop;
  const std::size_t n = vertices.size();
  loop.reserve(n);
  for (std::size_t i = 0; i < n; ++i) loop.push_back(Segment{vertices[i], vertices[(i + 1) % n]});
  return loop;
}

core::Result<Outline> Polygon::outline(double tolerance_um, double grid_um) const {
  QL_TRY(boundary::check_grid(grid_um));
  Outline out{.polygons = {},
              .tolerance_um = tolerance_um,
              .grid_um = grid_um,
              .error_um = boundary::snapping_allowance(grid_um)};
  if (std::optional<VertexRing> outer = boundary::snap_ring(vertices, grid_um)) {
    out.polygons.push_back({.outer = std::move(*outer), .holes = {}});
  }
  return out;
}

}  // namespace geometry

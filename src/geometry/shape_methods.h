// What the table-driven shape kinds answer: where a point lies, its signed distance, and the
// operations every such record offers.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

#include "core/result.h"
#include "geometry/boundary.h"
#include "geometry/point.h"

namespace geometry {

// Where a point lies relative to a shape: a quantity below its limit is inside, equal on the
// boundary, above outside.
enum class Classification : std::uint8_t { Inside = 0, Boundary = 1, Outside = 2 };

// The signed distance from a shape's outline (negative inside, zero on it, positive outside) and
// the unit direction in which it grows.
struct SignedDistance {
  Point normal;
  double distance_um;
};

// The operations of a table-driven shape record (the ellipse, annular sector, regular polygon,
// superellipse and rounded rectangle kinds): classify, contains, signed distance, bounds, outline,
// area, perimeter and the area inside a box. Such a record joins Shape::Record after the plain
// kinds, and the shape value forwards bounds, contains and outline to it.
template <class R>
concept ShapeMethods = requires(const R& r, double x, double y, const Bounds& box) {
  { r.classify(x, y) } -> std::same_as<Classification>;
  { r.contains(x, y) } -> std::same_as<bool>;
  { r.signed_distance(x, y) } -> std::same_as<SignedDistance>;
  { r.bounds() } -> std::same_as<Bounds>;
  { r.outline(x, y) } -> std::same_as<core::Result<Outline>>;
  { r.area() } -> std::same_as<double>;
  { r.perimeter() } -> std::same_as<std::optional<double>>;
  { r.area_in_box(box) } -> std::same_as<double>;
};

}  // namespace geometry

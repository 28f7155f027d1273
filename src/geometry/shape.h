// geometry::Shape: one plane figure on a layer (rectangle, circle, polygon, ring or one of the
// table-driven kinds), with its box, containment, copy, exact outline pieces and flattened outline.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "geometry/boundary.h"
#include "geometry/point.h"
#include "geometry/polygon.h"
#include "geometry/primitives.h"
#include "geometry/shape_methods.h"

namespace geometry {

// A shape: the record of one kind, held by value. Shapes are values: copying one copies its
// vertex lists, and nothing is shared between shapes. Immutable once built, so any number of
// threads may read one at once. Lengths in µm.
class Shape {
 public:
  // Kind 0: a w × h box centred on `centre`; its edges belong to it.
  struct Rectangle {
    double width_um;
    double height_um;
    Point centre;

    friend bool operator==(const Rectangle&, const Rectangle&) = default;
  };
  // Kind 1: the disc of `radius_um` about `centre`, its circle included.
  struct Circle {
    double radius_um;
    Point centre;

    friend bool operator==(const Circle&, const Circle&) = default;
  };
  // Kind 2: the even-odd interior of a vertex list.
  struct Polygon {
    geometry::Polygon vertices;

    friend bool operator==(const Polygon&, const Polygon&) = default;
  };
  // Kind 3: the annulus between two circles about `centre`, both included; inner <= outer.
  struct Ring {
    double inner_radius_um;
    double outer_radius_um;
    Point centre;

    friend bool operator==(const Ring&, const Ring&) = default;
  };
  // The kinds in their numbered order: the plain four, then the table-driven records.
  using Record = std::variant<Rectangle, Circle, Polygon, Ring, primitives::Ellipse,
                              primitives::AnnularSector, primitives::RegularPolygon,
                              primitives::Superellipse, primitives::RoundedRectangle>;

  template <class R>
    requires std::is_constructible_v<Record, R&&>
  Shape(R&& record) : record_(std::forward<R>(record)) {}  // NOLINT: implicit from any kind

  // The kind number: the record's position in Record.
  std::uint64_t kind() const { return record_.index(); }
  const Record& record() const { return record_; }

  // The axis-aligned box of the shape. Never fails; degenerate fields give degenerate boxes.
  Bounds bounds() const;
  // Whether the shape holds (x, y), by exact comparisons: rectangles, circles and rings include
  // their edges, polygons follow the even-odd rule. A NaN point is never inside.
  bool contains(double x, double y) const;
  // An independent shape equal to this one.
  Shape copy() const { return *this; }
  // The exact outline of the plain kinds as loops: rectangle one loop of four segments from the
  // lower left corner; circle one full arc; ring the outer arc counter-clockwise, then the inner
  // one clockwise; polygon its edges. The table-driven kinds have none here (their records make
  // their own).
  std::vector<PieceLoop> pieces() const;
  // The outline as polygons with holes, every point within `tolerance_um` of the true outline,
  // vertices snapped to `grid_um` (0: no snapping). Errors: InvalidValue "outline" for a grid step
  // that is negative or not finite, or a tolerance that leaves nothing after the snapping
  // allowance.
  core::Result<Outline> outline(double tolerance_um, double grid_um) const;

  friend bool operator==(const Shape&, const Shape&) = default;

 private:
  Record record_;
};

}  // namespace geometry

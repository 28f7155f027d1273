// geometry::Shape: one plane figure on a layer (rectangle, circle, polygon, ring), with its box,
// containment, copy, exact outline pieces and flattened outline.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "geometry/boundary.h"
#include "geometry/point.h"
#include "geometry/polygon.h"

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
// superellipse and rounded rectangle kinds, which are not here yet): classify, contains, signed
// distance, bounds, outline, area, perimeter and the area inside a box. Such a record joins
// Shape::Record after the plain kinds, and the shape value forwards bounds, contains and outline to
// it.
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
  // The kinds in their numbered order; the table-driven kinds follow as records modelling
  // ShapeMethods.
  using Record = std::variant<Rectangle, Circle, Polygon, Ring>;

  template <class R>
  requires std::is_constructible_v<Record, R&&> Shape(R&& record)
      : record_(std::forward<R>(record)) {}  // NOLINT: implicit from any kind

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
  // one clockwise; polygon its edges.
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

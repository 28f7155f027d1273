// Boxes, containment, pieces and outlines of the shape kinds; the table-driven kinds answer for
// themselves.
#include "geometry/shape.h"

#include "core/constants.h"
#include "core/overloaded.h"

namespace geometry {
namespace {

using core::kTwoPi;

Bounds box_of(const Shape::Rectangle& r) {
  const double hw = r.width_um * 0.5;
  const double hh = r.height_um * 0.5;
  return {r.centre.x - hw, r.centre.y - hh, r.centre.x + hw, r.centre.y + hh};
}

Bounds box_of(Point centre, double radius) {
  return {centre.x - radius, centre.y - radius, centre.x + radius, centre.y + radius};
}

double squared_distance(Point centre, double x, double y) {
  const double dx = x - centre.x;
  const double dy = y - centre.y;
  return dx * dx + dy * dy;
}

}  // namespace

Bounds Shape::bounds() const {
  return std::visit(
      core::Overloaded{[](const Rectangle& r) { return box_of(r); },
                       [](const Circle& c) { return box_of(c.centre, c.radius_um); },
                       [](const Polygon& p) { return p.vertices.bounds(); },
                       [](const Ring& r) { return box_of(r.centre, r.outer_radius_um); },
                       [](const ShapeMethods auto& r) { return r.bounds(); }},
      record_);
}

bool Shape::contains(double x, double y) const {
  return std::visit(
      core::Overloaded{[&](const Rectangle& r) {
                         const Bounds b = box_of(r);
                         return b.min_x <= x && x <= b.max_x && b.min_y <= y && y <= b.max_y;
                       },
                       [&](const Circle& c) {
                         return squared_distance(c.centre, x, y) <= c.radius_um * c.radius_um;
                       },
                       [&](const Polygon& p) { return p.vertices.contains_even_odd(x, y); },
                       [&](const Ring& r) {
                         const double d2 = squared_distance(r.centre, x, y);
                         return r.inner_radius_um * r.inner_radius_um <= d2 &&
                                d2 <= r.outer_radius_um * r.outer_radius_um;
                       },
                       [&](const ShapeMethods auto& r) { return r.contains(x, y); }},
      record_);
}

std::vector<PieceLoop> Shape::pieces() const {
  return std::visit(
      core::Overloaded{
          [](const Rectangle& r) {
            const Bounds b = box_of(r);
            const Point p0{b.min_x, b.min_y};
            const Point p1{b.max_x, b.min_y};
            const Point p2{b.max_x, b.max_y};
            const Point p3{b.min_x, b.max_y};
            return std::vector<PieceLoop>{
                {Segment{p0, p1}, Segment{p1, p2}, Segment{p2, p3}, Segment{p3, p0}}};
          },
          [](const Circle& c) {
            return std::vector<PieceLoop>{{circle_arc(c.centre, c.radius_um, 0, kTwoPi)}};
          },
          [](const Polygon& p) { return std::vector<PieceLoop>{p.vertices.pieces()}; },
          [](const Ring& r) {
            return std::vector<PieceLoop>{{circle_arc(r.centre, r.outer_radius_um, 0, kTwoPi)},
                                          {circle_arc(r.centre, r.inner_radius_um, kTwoPi, 0)}};
          },
          [](const ShapeMethods auto&) { return std::vector<PieceLoop>{}; }},
      record_);
}

core::Result<Outline> Shape::outline(double tolerance_um, double grid_um) const {
  return std::visit(
      core::Overloaded{
          [&](const Polygon& p) { return p.vertices.outline(tolerance_um, grid_um); },
          [&](const ShapeMethods auto& r) { return r.outline(tolerance_um, grid_um); },
          [&](const auto&) { return boundary::flatten_outline(pieces(), tolerance_um, grid_um); }},
      record_);
}

}  // namespace geometry

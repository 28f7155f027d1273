// The scene description and the display outlines of shapes.
#include "stack/scene.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "core/constants.h"
#include "core/overloaded.h"

namespace stack {
namespace {

using core::kTwoPi;
constexpr int kCirclePoints = 64;

// The angle of point k of a circle's outline: k times 2π, then times 1/64 (exact).
double circle_angle(int k) { return static_cast<double>(k) * kTwoPi * (1.0 / kCirclePoints); }

void append_circle(std::vector<geometry::Point>& out, geometry::Point centre, double radius,
                   double direction) {
  for (int k = 0; k < kCirclePoints; ++k) {
    const double angle = direction * circle_angle(k);
    out.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
  }
}

std::vector<geometry::Point> outline_points(const geometry::Outline& outline) {
  std::vector<geometry::Point> out;
  for (const geometry::OutlinePolygon& polygon : outline.polygons) {
    out.insert(out.end(), polygon.outer.begin(), polygon.outer.end());
    if (polygon.holes.empty() || polygon.outer.empty()) continue;
    out.push_back(polygon.outer.front());
    for (const geometry::VertexRing& hole : polygon.holes) {
      if (hole.empty()) continue;
      out.insert(out.end(), hole.begin(), hole.end());
      out.push_back(hole.front());
    }
  }
  return out;
}

void write_window(json::Writer& writer, Window window) {
  writer.begin_array().number(window.low_um).number(window.high_um).end_array();
}

void write_material(json::Writer& writer, const MaterialEntry& entry) {
  writer.begin_object()
      .key("material")
      .string(entry.material)
      .key("eps")
      .number(entry.eps)
      .end_object();
}

}  // namespace

core::Result<MaterialEntry> material_permittivity_at(const material::Dataset& dataset,
                                                     double wavelength_um) {
  QL_ASSIGN_OR_RETURN(const std::complex<double> eps, dataset.permittivity_checked(wavelength_um));
  return MaterialEntry{.material = dataset.name, .eps = eps.real()};
}

core::Result<std::vector<geometry::Point>> shape_outline(const geometry::Shape& shape) {
  using geometry::Shape;
  std::vector<geometry::Point> out;
  const Shape::Record& record = shape.record();
  if (const auto* r = std::get_if<Shape::Rectangle>(&record)) {
    const double hw = r->width_um / 2;
    const double hh = r->height_um / 2;
    const geometry::Point c = r->centre;
    out = {{c.x - hw, c.y - hh}, {c.x + hw, c.y - hh}, {c.x + hw, c.y + hh}, {c.x - hw, c.y + hh}};
  } else if (const auto* circle = std::get_if<Shape::Circle>(&record)) {
    out.reserve(kCirclePoints);
    append_circle(out, circle->centre, circle->radius_um, 1.0);
  } else if (const auto* polygon = std::get_if<Shape::Polygon>(&record)) {
    out = polygon->vertices.vertices;
  } else if (const auto* ring = std::get_if<Shape::Ring>(&record)) {
    out.reserve(2 * kCirclePoints + 2);
    append_circle(out, ring->centre, ring->outer_radius_um, 1.0);
    out.push_back(out.front());
    append_circle(out, ring->centre, ring->inner_radius_um, -1.0);
    out.push_back(out[kCirclePoints + 1]);
  } else {
    QL_ASSIGN_OR_RETURN(const geometry::Outline outline, shape.outline(0.001, 0.001));
    out = outline_points(outline);
  }
  return out;
}

core::Result<std::vector<ShapeEntry>> collect_outlines(const Structure& structure) {
  std::vector<ShapeEntry> entries;
  for (const Layer& layer : structure.stack().layers) {
    const std::optional<FoundLayer> found = structure.stack().find_layer(layer.name);
    for (const geometry::Shape& shape : structure.shapes(found->index)) {
      QL_ASSIGN_OR_RETURN(std::vector<geometry::Point> points, shape_outline(shape));
      entries.push_back({.layer = layer.name, .outline = std::move(points)});
    }
  }
  return entries;
}

core::Result<Scene> Stack::at_wavelength(const Structure& structure, Window x_um, Window y_um,
                                         Window z_um, double wavelength_um) {
  const Stack& stack = structure.stack();
  Scene scene{.x_um = x_um,
              .y_um = y_um,
              .z_um = z_um,
              .wavelength_um = wavelength_um,
              .substrate = {},
              .cladding = {},
              .layers = {},
              .shapes = {}};
  scene.layers.reserve(stack.layers.size());
  double z0 = 0;
  for (const Layer& layer : stack.layers) {
    const double z1 = z0 + layer.thickness_um;
    QL_ASSIGN_OR_RETURN(MaterialEntry material,
                        material_permittivity_at(layer.material, wavelength_um));
    QL_ASSIGN_OR_RETURN(MaterialEntry background,
                        material_permittivity_at(layer.fill, wavelength_um));
    scene.layers.push_back({.name = layer.name,
                            .z_um = {z0, z1},
                            .material = std::move(material),
                            .background = std::move(background)});
    z0 = z1;
  }
  QL_ASSIGN_OR_RETURN(scene.shapes, collect_outlines(structure));
  QL_ASSIGN_OR_RETURN(scene.substrate, material_permittivity_at(stack.substrate, wavelength_um));
  QL_ASSIGN_OR_RETURN(scene.cladding, material_permittivity_at(stack.cladding, wavelength_um));
  return scene;
}

void write_scene_members(json::Writer& writer, const Scene& scene) {
  writer.key("x_um");
  write_window(writer, scene.x_um);
  writer.key("y_um");
  write_window(writer, scene.y_um);
  writer.key("z_um");
  write_window(writer, scene.z_um);
  writer.key("wavelength_um").number(scene.wavelength_um);
  writer.key("substrate");
  write_material(writer, scene.substrate);
  writer.key("cladding");
  write_material(writer, scene.cladding);
  writer.key("layers").begin_array();
  for (const LayerEntry& layer : scene.layers) {
    writer.begin_object().key("name").string(layer.name).key("z_um");
    write_window(writer, layer.z_um);
    writer.key("material");
    write_material(writer, layer.material);
    writer.key("background");
    write_material(writer, layer.background);
    writer.end_object();
  }
  writer.end_array();
  writer.key("shapes");
  write_shapes(writer, scene.shapes);
}

void write_shapes(json::Writer& writer, std::span<const ShapeEntry> shapes) {
  writer.begin_array();
  for (const ShapeEntry& shape : shapes) {
    writer.begin_object().key("layer").string(shape.layer).key("outline").begin_array();
    for (const geometry::Point& p : shape.outline) {
      writer.begin_array().number(p.x).number(p.y).end_array();
    }
    writer.end_array().end_object();
  }
  writer.end_array();
}

}  // namespace stack

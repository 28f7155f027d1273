// The scene description of a structure at a wavelength (materials with their permittivities,
// layer heights, shape outlines), the shape outlines for display, and its JSON members.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "geometry/point.h"
#include "geometry/shape.h"
#include "json/writer.h"
#include "material/dataset.h"
#include "stack/stack.h"
#include "stack/structure.h"

namespace stack {

// A material and the real part of its relative permittivity at the scene's wavelength.
struct MaterialEntry {
  std::string material;
  double eps;
};

struct LayerEntry {
  std::string name;
  Window z_um;  // bottom, top
  MaterialEntry material;
  MaterialEntry background;  // the layer's fill
};

// One shape's outline as a polygon a plotting program can draw with an even-odd fill.
struct ShapeEntry {
  std::string layer;
  std::vector<geometry::Point> outline;
};

struct Scene {
  Window x_um;
  Window y_um;
  Window z_um;
  double wavelength_um;
  MaterialEntry substrate;
  MaterialEntry cladding;
  std::vector<LayerEntry> layers;  // bottom to top
  std::vector<ShapeEntry> shapes;  // layers bottom to top, shapes in the order added
};

// The dataset's name and Re ε at `wavelength_um`. The wavelength is not tested for positivity or
// finiteness (the callers have done that). Errors: OutsideValidity when it lies outside the
// dataset's range.
core::Result<MaterialEntry> material_permittivity_at(const material::Dataset& dataset,
                                                     double wavelength_um);

// A shape's outline as one list of points, for display: a rectangle's four corners from the lower
// left, counter-clockwise; 64 points of a circle from the +x axis, counter-clockwise; a polygon's
// vertices; for a ring one closed path of 130 points (the outer circle and its first point again,
// then the inner circle clockwise and its first point again), so that an even-odd fill leaves the
// hole empty. Errors: those of Shape::outline, for kinds drawn from their flattened outline.
core::Result<std::vector<geometry::Point>> shape_outline(const geometry::Shape& shape);

// One entry per shape: layers bottom to top, each layer's shapes in the order they were added.
// Errors: those of shape_outline.
core::Result<std::vector<ShapeEntry>> collect_outlines(const Structure& structure);

// Writes the scene's members into the open object of `writer`, in the order x_um, y_um, z_um,
// wavelength_um, substrate, cladding, layers, shapes (the caller adds the members around them).
void write_scene_members(json::Writer& writer, const Scene& scene);

// Writes a list of shape entries: objects with `layer` and `outline` (a list of [x, y] points).
void write_shapes(json::Writer& writer, std::span<const ShapeEntry> shapes);

}  // namespace stack

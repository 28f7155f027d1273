// stack::Structure: a layer stack with shapes on its layers, and the material at a point.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assert.h"
#include "core/result.h"
#include "geometry/point.h"
#include "geometry/shape.h"
#include "material/dataset.h"
#include "stack/internal/index_cell.h"
#include "stack/stack.h"

namespace stack {

// A stack with one list of shapes per layer, each in the order the shapes were added. Lookups may
// run on any number of threads at once; add_shape needs exclusive access. Layers with more than
// eight shapes are searched through shape indexes, built on the first lookup that needs one and
// dropped whenever a shape is added. Move-only.
class Structure {
 public:
  explicit Structure(Stack stack);

  const Stack& stack() const { return stack_; }
  // The shapes of layer `layer` (its position in the stack).
  std::span<const geometry::Shape> shapes(std::size_t layer) const {
    QL_ASSERT(layer < shapes_.size(), "a structure has one shape list per layer of its stack");
    return shapes_[layer];
  }

  // Appends `shape` to the first layer named `layer_name` (byte for byte) and drops the indexes.
  // Errors: InvalidValue "structure" "the stack has no layer {}: its layers are {}"; the
  // structure is then unchanged.
  core::Result<void> add_shape(std::string_view layer_name, geometry::Shape shape);

  // The dataset that fills (x, y, z): the substrate below z = 0, the cladding at or above the top
  // of the last layer (and at a NaN z); in a layer (an interface belongs to the layer above it)
  // its material where one of its shapes holds (x, y), else its fill. Never fails; allocates
  // nothing apart from the one-time build of the indexes.
  const material::Dataset& material_at(double x, double y, double z) const;

  // One flag per name, in order: whether a shape of the first layer bearing that name holds
  // `point`; false for a name no layer bears.
  std::vector<bool> shapes_at(geometry::Point point, std::span<const std::string> names) const;

  // Whether one sample of a straight cut lies in a shape of any layer. Sample k (from `first` to
  // `last`, in order) lies at t = min(start + k·step, end) along x (at y = `fixed_um`) or along y
  // (at x = `fixed_um`). Errors: InvalidValue "structure" for a step that is not positive and
  // finite.
  core::Result<bool> cut_meets_shape(double start_um, double end_um, double step_um, bool along_x,
                                     double fixed_um, std::uint64_t first,
                                     std::uint64_t last) const;

  // Whether the shape indexes are built at present.
  bool indexes_built() const { return indexes_.built(); }

 private:
  bool layer_holds(std::size_t layer, double x, double y) const;

  Stack stack_;
  std::vector<std::vector<geometry::Shape>> shapes_;
  internal::IndexCell indexes_;
};

// For each of `layers` in order, copies of the shapes of the structure's first layer with the same
// name, or an empty list when it has none.
std::vector<std::vector<geometry::Shape>> collect_layer_shapes(const Structure& structure,
                                                               std::span<const Layer> layers);

}  // namespace stack

// Structures: adding shapes, the material at a point, shapes at a point and cuts.
#include "stack/structure.h"

#include <cmath>
#include <utility>

#include "core/numbers.h"

namespace stack {
namespace {

error::Error invalid(std::string reason) {
  return error::InvalidValue{"structure", std::move(reason)};
}

// Layers with more shapes than this are searched through their index.
constexpr std::size_t kScanLimit = 8;

bool any_holds(std::span<const geometry::Shape> shapes, double x, double y) {
  for (const geometry::Shape& shape : shapes) {
    if (shape.contains(x, y)) return true;
  }
  return false;
}

}  // namespace

Structure::Structure(Stack stack) : stack_(std::move(stack)), shapes_(stack_.layers.size()) {}

core::Result<void> Structure::add_shape(std::string_view layer_name, geometry::Shape shape) {
  const std::optional<FoundLayer> found = stack_.find_layer(layer_name);
  if (!found) {
    return invalid(stack_.missing_layer_reason(layer_name));
  }
  shapes_[found->index].push_back(std::move(shape));
  indexes_.reset();
  return {};
}

bool Structure::layer_holds(std::size_t layer, double x, double y) const {
  const std::vector<geometry::Shape>& shapes = shapes_[layer];
  if (shapes.size() <= kScanLimit) return any_holds(shapes, x, y);
  const internal::LayerIndexes& indexes = indexes_.get([this] {
    internal::LayerIndexes built;
    built.reserve(shapes_.size());
    for (const auto& list : shapes_) built.push_back(geometry::index::ShapeIndex::build(list));
    return built;
  });
  const geometry::Point p{x, y};
  return indexes[layer].any_contains(p, p, shapes, p);
}

const material::Dataset& Structure::material_at(double x, double y, double z) const {
  if (z < 0) return stack_.substrate;
  double top = 0;
  for (std::size_t i = 0; i < stack_.layers.size(); ++i) {
    top += stack_.layers[i].thickness_um;
    if (top > z) {
      const Layer& layer = stack_.layers[i];
      return layer_holds(i, x, y) ? layer.material : layer.fill;
    }
  }
  return stack_.cladding;
}

std::vector<bool> Structure::shapes_at(geometry::Point point,
                                       std::span<const std::string> names) const {
  std::vector<bool> flags;
  flags.reserve(names.size());
  for (const std::string& name : names) {
    const std::optional<FoundLayer> found = stack_.find_layer(name);
    flags.push_back(found && any_holds(shapes_[found->index], point.x, point.y));
  }
  return flags;
}

core::Result<bool> Structure::cut_meets_shape(double start_um, double end_um, double step_um,
                                              bool along_x, double fixed_um, std::uint64_t first,
                                              std::uint64_t last) const {
  if (!(step_um > 0) || !std::isfinite(step_um)) {
    return invalid("the cut step must be positive, got " + numbers::plain(step_um) + " um");
  }
  if (first > last) return false;
  for (std::uint64_t k = first;; ++k) {
    double t = start_um + static_cast<double>(k) * step_um;
    if (end_um < t) t = end_um;
    const double x = along_x ? t : fixed_um;
    const double y = along_x ? fixed_um : t;
    for (const Layer& layer : stack_.layers) {
      const std::optional<FoundLayer> found = stack_.find_layer(layer.name);
      if (any_holds(shapes_[found->index], x, y)) return true;
    }
    if (k == last) break;
  }
  return false;
}

std::vector<std::vector<geometry::Shape>> collect_layer_shapes(const Structure& structure,
                                                               std::span<const Layer> layers) {
  std::vector<std::vector<geometry::Shape>> out;
  out.reserve(layers.size());
  for (const Layer& layer : layers) {
    std::vector<geometry::Shape> copies;
    if (const std::optional<FoundLayer> found = structure.stack().find_layer(layer.name)) {
      for (const geometry::Shape& shape : structure.shapes(found->index)) {
        copies.push_back(shape.copy());
      }
    }
    out.push_back(std::move(copies));
  }
  return out;
}

}  // namespace stack

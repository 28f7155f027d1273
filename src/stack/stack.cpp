// Layer stack checks, lookup and the named stacks.
#include "stack/stack.h"

#include <cmath>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "material/catalogue/entries.h"

namespace stack {
namespace {

namespace entries = material::catalogue::entries;

error::Error stack_error(std::string reason) {
  return error::InvalidValue{"layer stack", std::move(reason)};
}

// Buried oxide, then a core of `core_material` in a silica fill; each place its own dataset.
Stack two_layer(material::Dataset core_material, std::string core_name, double core_um,
                double bottom_oxide_um) {
  std::vector<Layer> layers;
  layers.push_back({.material = entries::sio2_dataset(),
                    .fill = entries::sio2_dataset(),
                    .name = "BOX",
                    .thickness_um = bottom_oxide_um});
  layers.push_back({.material = std::move(core_material),
                    .fill = entries::sio2_dataset(),
                    .name = std::move(core_name),
                    .thickness_um = core_um});
  return Stack{.substrate = entries::si_dataset(),
               .layers = std::move(layers),
               .cladding = entries::sio2_dataset()};
}

}  // namespace

core::Result<Stack> Stack::make(material::Dataset substrate, std::vector<Layer> layers,
                                material::Dataset cladding) {
  if (layers.empty()) return stack_error("needs at least one layer");
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = layers[i];
    if (!(layer.thickness_um > 0) || !std::isfinite(layer.thickness_um)) {
      return stack_error("layer " + layer.name + " has thickness " +
                         numbers::plain(layer.thickness_um) + " um");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (layers[j].name == layer.name) return stack_error("two layers are named " + layer.name);
    }
  }
  return Stack{.substrate = std::move(substrate),
               .layers = std::move(layers),
               .cladding = std::move(cladding)};
}

std::optional<FoundLayer> Stack::find_layer(std::string_view name) const {
  double z0 = 0;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].name == name) {
      return FoundLayer{
          .layer = &layers[i], .index = i, .z0_um = z0, .z1_um = z0 + layers[i].thickness_um};
    }
    z0 += layers[i].thickness_um;
  }
  return std::nullopt;
}

std::string Stack::missing_layer_reason(std::string_view name) const {
  std::vector<std::string> names;
  names.reserve(layers.size());
  for (const Layer& layer : layers) names.push_back(layer.name);
  return "the stack has no layer " + text::excerpt(name) + ": its layers are " +
         text::joined_excerpt(names);
}

Stack soi_220() { return two_layer(entries::si_dataset(), "Si", 0.22, 2.0); }

core::Result<Stack> soi(double core_um, double bottom_oxide_um) {
  Stack s = two_layer(entries::si_dataset(), "Si", core_um, bottom_oxide_um);
  return Stack::make(std::move(s.substrate), std::move(s.layers), std::move(s.cladding));
}

core::Result<Stack> nitride(double core_um, double bottom_oxide_um) {
  Stack s = two_layer(entries::si3n4_dataset(), "SiN", core_um, bottom_oxide_um);
  return Stack::make(std::move(s.substrate), std::move(s.layers), std::move(s.cladding));
}

}  // namespace stack

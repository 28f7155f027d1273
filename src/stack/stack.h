// Layer stacks: the substrate, named layers of given thickness and the cladding of a planar chip,
// their checks, lookup by name, and the named stacks soi_220, soi and nitride.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "material/dataset.h"

namespace stack {

class Structure;
struct Scene;

// One layer: what its shapes are made of (`material`), what fills it elsewhere (`fill`), its name
// (unique within the stack) and its thickness.
struct Layer {
  material::Dataset material;
  material::Dataset fill;
  std::string name;
  double thickness_um;
};

// A layer found by name, with its height range: z0_um is the sum of the thicknesses below it
// (added bottom up), z1_um = z0_um + its thickness. Borrows from the stack.
struct FoundLayer {
  const Layer* layer;
  std::size_t index;
  double z0_um;
  double z1_um;
};

// A window along one axis, low then high, in µm.
struct Window {
  double low_um;
  double high_um;
};

// z = 0 is the top of the substrate and the bottom of the first layer; layers follow upwards in
// list order and the cladding fills everything above the last. A stack owns its datasets and
// layers (one copy per place) and is move-only.
struct Stack {
  material::Dataset substrate;
  std::vector<Layer> layers;  // bottom to top, at least one
  material::Dataset cladding;

  // The checked constructor: at least one layer; bottom up, each thickness positive and finite,
  // then each name distinct from those below. Errors: InvalidValue "layer stack" for the first
  // fault ("needs at least one layer", "layer {} has thickness {}", "two layers are named {}").
  static core::Result<Stack> make(material::Dataset substrate, std::vector<Layer> layers,
                                  material::Dataset cladding);

  // The first layer whose name equals `name` byte for byte, with its height range; none if no
  // layer bears it.
  std::optional<FoundLayer> find_layer(std::string_view name) const;

  // The refusal of a name that no layer bears, with the names that it could have been: "the
  // stack has no layer {}: its layers are {}" (bottom to top).
  std::string missing_layer_reason(std::string_view name) const;

  // The scene description of `structure` (whose stack this is) at `wavelength_um`: the windows,
  // the wavelength, every material's real permittivity, the layers' height ranges and the shapes'
  // outlines. Errors: the first OutsideValidity met, layers bottom up (material before fill),
  // then the substrate and the cladding; InvalidValue "outline" from an outline that can't be
  // made. Defined with the scene.
  static core::Result<Scene> at_wavelength(const Structure& structure, Window x_um, Window y_um,
                                           Window z_um, double wavelength_um);
};

// Silicon on insulator: a silicon substrate, 2 µm of buried oxide (`BOX`), a 0.22 µm silicon
// core (`Si`) and a silica cladding; fixed, not checked.
Stack soi_220();
// The same with a given core and buried-oxide thickness. Errors: those of Stack::make.
core::Result<Stack> soi(double core_um, double bottom_oxide_um);
// A silicon nitride core (`SiN`) on buried oxide. Errors: those of Stack::make.
core::Result<Stack> nitride(double core_um, double bottom_oxide_um);

}  // namespace stack

// The façade behind materials(), refractive_index() and group_index(): plain values in and out.
#pragma once

#include <complex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "material/catalogue/catalogue.h"
#include "material/dataset.h"

namespace facade {

// The options of refractive_index and group_index; each may be absent.
struct IndexOptions {
  std::optional<std::string> model = std::nullopt;  // a model key of the material
  std::optional<std::string> axis = std::nullopt;   // "isotropic", "ordinary" or "extraordinary"
  std::optional<double> temperature_k = std::nullopt;
  std::optional<double> composition =
      std::nullopt;  // the alloy fraction x, for materials that have one
};

// The catalogue listing, one summary per material in catalogue order. Cannot fail.
std::vector<material::catalogue::MaterialSummary> materials();

// The ids of all materials, in catalogue order.
std::vector<std::string> catalogue_names(std::span<const material::catalogue::Material> materials);

// The one dataset that a material id and the options choose. Errors: InvalidValue with what
// "material", "index model" or "axis"; the model builder's own errors unchanged.
core::Result<material::Dataset> lookup_material_model(std::string_view material,
                                                      const IndexOptions& options);

// n + iκ at each wavelength (µm), in order; the first wavelength that fails is the error.
core::Result<std::vector<std::complex<double>>> refractive_index(
    std::string_view material, std::span<const double> wavelengths_um, const IndexOptions& options);

// The bulk group index n − λ dn/dλ at each wavelength, in order.
core::Result<std::vector<double>> group_index(std::string_view material,
                                              std::span<const double> wavelengths_um,
                                              const IndexOptions& options);

}  // namespace facade

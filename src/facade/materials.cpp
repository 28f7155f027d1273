// The façade of the material functions: catalogue listing, model lookup, index evaluation.
#include "facade/materials.h"

#include <cmath>
#include <limits>

#include "core/text.h"

namespace facade {
namespace {

using material::catalogue::Material;
using material::catalogue::Model;

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The model that the options choose, by exact key, or the catalogue's default model.
core::Result<const Model*> choose_model(const Material& found, std::string_view material,
                                        const IndexOptions& options) {
  if (options.model) {
    for (const Model& model : found.models) {
      if (model.key == *options.model) return &model;
    }
    std::vector<std::string> keys;
    for (const Model& model : found.models) keys.push_back(model.key);
    return error::Error{error::InvalidValue{
        "index model", std::string(material) + " has no model " +
                           text::quoted_excerpt(*options.model) + ", only " + joined(keys, ", ")}};
  }
  const Model* preferred = material::catalogue::default_model(found);
  if (preferred == nullptr) {
    return error::Error{
        error::InvalidValue{"index model", std::string(material) + " has no index model"}};
  }
  return preferred;
}

// The position of the chosen axis among the model's axes.
core::Result<std::size_t> choose_axis(const Model& model, std::string_view material,
                                      const IndexOptions& options) {
  const std::vector<std::string> names = material::catalogue::axis_names(model.axes);
  const std::string described =
      model.name + " (" + std::string(material) + ") has the axes " + joined(names, " and ");
  if (!options.axis) {
    if (names.size() == 1) return std::size_t{0};
    return error::Error{error::InvalidValue{"axis", described + ": choose one"}};
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *options.axis) return i;
  }
  return error::Error{
      error::InvalidValue{"axis", described + ", not " + text::quoted_excerpt(*options.axis)}};
}

}  // namespace

std::vector<material::catalogue::MaterialSummary> materials() {
  std::vector<material::catalogue::MaterialSummary> listing;
  for (const Material& material : material::catalogue::table()) {
    listing.push_back(material::catalogue::summarize(material));
  }
  return listing;
}

std::vector<std::string> catalogue_names(std::span<const Material> materials) {
  std::vector<std::string> names;
  names.reserve(materials.size());
  for (const Material& material : materials) names.push_back(material.id);
  return names;
}

core::Result<material::Dataset> lookup_material_model(std::string_view material,
                                                      const IndexOptions& options) {
  const Material* found = material::catalogue::find(material);
  if (found == nullptr) {
    return error::Error{error::InvalidValue{
        "material", "no " + text::quoted_excerpt(material) + " in the catalogue, which has " +
                        joined(catalogue_names(material::catalogue::table()), ", ")}};
  }
  QL_ASSIGN_OR_RETURN(const Model* model, choose_model(*found, material, options));
  QL_ASSIGN_OR_RETURN(const std::size_t axis, choose_axis(*model, material, options));
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  const double temperature_k = options.temperature_k ? *options.temperature_k
                               : model->temperature  ? model->temperature->reference
                                                     : kNone;
  const double composition = options.composition  ? *options.composition
                             : model->composition ? model->composition->reference
                                                  : kNone;
  QL_ASSIGN_OR_RETURN(std::vector<material::Dataset> datasets,
                      model->build(temperature_k, composition));
  QL_ASSERT(axis < datasets.size(), "a model builds one dataset per axis");
  return std::move(datasets[axis]);
}

core::Result<std::vector<std::complex<double>>> refractive_index(
    std::string_view material, std::span<const double> wavelengths_um,
    const IndexOptions& options) {
  QL_ASSIGN_OR_RETURN(const material::Dataset dataset, lookup_material_model(material, options));
  return dataset.index(wavelengths_um);
}

core::Result<std::vector<double>> group_index(std::string_view material,
                                              std::span<const double> wavelengths_um,
                                              const IndexOptions& options) {
  QL_ASSIGN_OR_RETURN(const material::Dataset dataset, lookup_material_model(material, options));
  return dataset.group_index(wavelengths_um);
}

}  // namespace facade

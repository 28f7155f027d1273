// Catalogue lookup by id, default models, axis names and the listing summaries.
#include "material/catalogue/catalogue.h"

#include <fmt/format.h>

#include "core/text.h"
#include "material/catalogue/entries.h"

namespace material::catalogue {

const std::vector<Material>& table() {
  // Built by the first caller (a function-local static is initialised exactly once, other first
  // callers wait) and deliberately never destroyed: a worker thread may still read it while the
  // process exits.
  static const std::vector<Material>* const built = new std::vector<Material>(entries::all());
  return *built;
}

const Material* find(std::string_view id) {
  for (const Material& material : table()) {
    if (material.id == id) return &material;
  }
  return nullptr;
}

const Model* default_model(const Material& material) {
  for (const Model& model : material.models) {
    if (model.index_model) return &model;
  }
  return material.models.empty() ? nullptr : &material.models.front();
}

std::vector<std::string> axis_names(const std::vector<Axis>& axes) {
  std::vector<std::string> names;
  names.reserve(axes.size());
  for (Axis axis : axes) names.push_back(text::ascii_lower(axis_debug_name(axis)));
  return names;
}

std::vector<std::string> Model::source_texts(const Material& material, const Model& model) {
  std::vector<std::string> texts;
  texts.reserve(model.sources.size());
  for (const ModelSource& source : model.sources) {
    const Reference* found = nullptr;
    for (const Reference& reference : material.references) {
      if (reference.key == source.key) {
        found = &reference;
        break;
      }
    }
    texts.push_back(found != nullptr
                        ? fmt::format("{}, doi:{}, {}", found->citation, found->doi, source.detail)
                        : fmt::format("{}, {}", source.key, source.detail));
  }
  return texts;
}

ModelSummary Model::summary(const Material& material, const Model& model) {
  const Model* preferred = default_model(material);
  std::optional<double> temperature;
  if (model.temperature) temperature = model.temperature->reference;
  std::optional<double> composition;
  if (model.composition) composition = model.composition->reference;
  return ModelSummary{
      .id = model.key,
      .name = model.name,
      .is_default = preferred != nullptr && preferred->key == model.key,
      .axes = axis_names(model.axes),
      .range_um = model.range_um,
      .temperature_k = temperature,
      .composition = composition,
      .accuracy = model.accuracy,
      .sources = source_texts(material, model),
  };
}

MaterialSummary summarize(const Material& material) {
  MaterialSummary summary{material.id, material.name, material.formula, {}};
  summary.models.reserve(material.models.size());
  for (const Model& model : material.models) {
    summary.models.push_back(Model::summary(material, model));
  }
  return summary;
}

}  // namespace material::catalogue

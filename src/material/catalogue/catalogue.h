// The records of the material catalogue (materials, models, variables, references, parameter
// tables, notes), the listing summaries, and lookup by id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "material/catalogue/symmetry.h"
#include "material/dataset.h"

namespace material::catalogue {

// A variable a model depends on: temperature (T, K) or an alloy composition (x).
struct Variable {
  std::string symbol;  // "T" or "x"
  std::string name;    // "temperature"
  std::string unit;    // "K"
  double min;          // the range the model is stated for
  double max;
  double reference;  // used when the caller gives no value
};

struct Reference {
  std::string key;
  std::string citation;  // authors, then the journal reference
  std::string title;
  std::string doi;
  std::optional<std::string> url;
};

// Published parameters as display texts (LaTeX-marked headers, cells as the source prints them);
// nothing parses them back into numbers.
struct ParameterTable {
  std::string caption;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

// An item announced for a material but not yet measured.
struct Note {
  std::string subject;
  std::string text;
};

enum class MaterialFamily : std::uint8_t { Dielectric = 0, Semiconductor = 1, Ferroelectric = 2 };

// One row of the listing per model; the field names are the keys users see (`default` is
// `is_default` here).
struct ModelSummary {
  std::string id;
  std::string name;
  bool is_default;
  std::vector<std::string> axes;  // "isotropic", "ordinary", "extraordinary"
  std::pair<double, double> range_um;
  std::optional<double> temperature_k;  // the reference of the temperature variable
  std::optional<double> composition;    // the reference of the composition variable
  std::string accuracy;
  std::vector<std::string> sources;
};

struct MaterialSummary {
  std::string id;
  std::string name;
  std::string formula;
  std::vector<ModelSummary> models;
};

struct Material;

// Builds a model's datasets at a temperature (K) and composition (x), one per axis in the order
// of the model's axes, or returns the builder's error (a value outside the model's range). A
// builder ignores an argument it does not depend on, NaN included.
using BuildFunction = core::Result<std::vector<Dataset>> (*)(double temperature_k,
                                                             double composition);

struct Model {
  std::string key;  // the id by which callers choose the model; unique within its material
  std::string name;
  std::vector<Axis> axes;
  std::string formula;  // LaTeX
  std::string legend;
  std::vector<ParameterTable> parameters;
  std::string accuracy;
  std::vector<ModelSource> sources;
  std::string conditions;
  std::optional<Variable> temperature;
  std::optional<Variable> composition;
  BuildFunction build;
  std::pair<double, double> range_um;  // at the model's reference conditions
  bool index_model;                    // may serve as the material's default for index lookups

  // The listing row of `model`, one of `material`'s models.
  static ModelSummary summary(const Material& material, const Model& model);
  // One text per source: "{citation}, doi:{doi}, {detail}" when the key names one of the
  // material's references, else "{key}, {detail}".
  static std::vector<std::string> source_texts(const Material& material, const Model& model);
};

struct Material {
  std::string id;  // lower-case ASCII, the lookup key
  std::string name;
  std::string formula;  // with Unicode subscripts: "SiO₂"
  std::string description;
  Symmetry symmetry;
  std::vector<Model> models;  // never empty
  std::vector<Tensor> tensors;
  std::vector<Constant> constants;
  std::vector<Note> notes;
  std::vector<Reference> references;
  MaterialFamily family;
};

// The catalogue: every material in its fixed order, built once on first use (safe when several
// threads ask first at the same time) and never changed afterwards. The table lives until the
// process ends, so the reference and pointers into it never dangle.
const std::vector<Material>& table();

// The material of the table whose id equals `id` byte for byte (no case folding, no trimming),
// or null.
const Material* find(std::string_view id);

// The material's default model: the first flagged as an index model, else the first; null only
// for a material without models.
const Model* default_model(const Material& material);

// The names users see for axes, in order: "isotropic", "ordinary", "extraordinary".
std::vector<std::string> axis_names(const std::vector<Axis>& axes);

// The listing record of a material: its id, name and formula and one summary per model.
MaterialSummary summarize(const Material& material);

}  // namespace material::catalogue

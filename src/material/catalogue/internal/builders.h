// The record builders the catalogue's entries share: announced items and notes, variables,
// parameter tables and their row builders, ranges, symmetry records and tensors.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "material/catalogue/catalogue.h"

namespace material::catalogue::entries {

// An item announced for a material but not yet measured; `source_label` is empty when no source
// is known.
struct AnnouncedItem {
  std::string_view material_id;
  std::string_view subject;
  std::string_view source_label;
};

// The rows of the announced-items table for a material id (byte for byte), in table order.
std::vector<AnnouncedItem> announced_items(std::string_view material_id);
// One note per item: "from {label}, coming", or "coming when a measurement is published".
std::vector<Note> coming_notes(std::span<const AnnouncedItem> items);

// A temperature variable (T, K) with its stated range and reference value.
Variable temperature_variable(double min, double max, double reference);

using Rows = std::vector<std::vector<std::string>>;

ParameterTable parameter_table(std::string_view caption, std::span<const std::string_view> columns,
                               Rows rows);

// Row builders; each gives one row per input element, the shorter list deciding the count where
// two lists are zipped.
// The label, then the row's texts.
Rows labelled_rows(std::span<const std::string_view> labels,
                   std::span<const std::vector<std::string_view>> rows);
// "$a_1$" from the symbol "a1" (its first character, then the rest as subscript), then the value.
Rows symbol_rows(std::span<const std::string_view> symbols,
                 std::span<const std::string_view> values);
// "$c_{n}$" with n counting up from `start`, then the five texts.
Rows numbered_rows(std::span<const std::array<std::string_view, 5>> rows, int start);
// The first number with one decimal, the other four with three ("2.0", "0.077", "3.680").
Rows numeric_rows(std::span<const std::array<double, 5>> rows);

// The range of a built dataset, which is then dropped; (NaN, NaN) for a failed build.
std::pair<double, double> take_range(const core::Result<Dataset>& built);

// Shared record builders.
ModelSource text_pair(std::string_view key, std::string_view detail);
// "∞∞m", amorphous, centrosymmetric, no space group or optic axis.
Symmetry amorphous_symmetry(std::string_view note);
// "-43m", zincblende, "F-43m (No. 216)", cubic, not centrosymmetric.
Symmetry zincblende_symmetry(std::string_view note);
// A tensor of `kind` that symmetry fixes for `point_group` (all zero for a centrosymmetric group).
Tensor zero_tensor(TensorKind kind, std::string_view point_group, std::string_view note);
// The D then the R tensor of a centrosymmetric group, both zero.
std::vector<Tensor> centrosymmetric_tensors(std::string_view point_group, std::string_view note);
// The r tensor of a zincblende crystal with one measured r41 (pm/V) at `wavelength_um`.
Tensor electro_optic(std::string_view conditions, double wavelength_um, Clamping clamping,
                     double r41, double r41_error, ModelSource source, std::string_view note);

}  // namespace material::catalogue::entries

// The record builders the catalogue's entries share: announced items and notes, variables,
// parameter tables and their row builders, ranges, symmetry records and tensors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// A composition variable (x, no unit) named `name`, with its stated range and reference value.
Variable composition_variable(std::string_view name, double min, double max, double reference);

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
// The d tensor of a zincblende crystal with one measured d14 (pm/V) at `wavelength_um`.
Tensor d_row(std::string_view conditions, double wavelength_um, double d14,
             std::optional<double> d14_error, ModelSource source, std::string_view note);

// The below-gap model of the GaAs/AlGaAs family: the GaAs form (composition fixed at 0) or the
// AlGaAs form (composition from 0 to 1).
Model algaas_composition_model(bool gaas);

// The InP model fitted at 298 or 77 K; any other temperature is a defect of the caller.
Model inp_temperature_model(double temperature_k);
// One r41 record of InP (pm/V, no error), clamped or unclamped.
Tensor inp_r41_row(double wavelength_um, bool unclamped, double r41);
// One part of InP's Pockels nonlinearity at 1.064 µm (pm/V).
Constant inp_d41_row(std::string_view symbol, std::string_view description, double value);

// The AlN film model of one polarity (0 Al-polar, any other N-polar).
Model aln_film_models(std::size_t polarity);

// One model per AlGaN film sample from `first` to `last` inclusive, in order; empty when
// last < first.
std::vector<Model> sample_models(std::uint8_t first, std::uint8_t last);
// The model of AlGaN film sample 1 to 9; any other number is a defect of the caller.
Model algan_film_models(std::uint8_t sample);
// The d tensor of one AlGaN film at Al fraction x from the χ⁽²⁾ values the source prints (pm/V):
// d31 = χ31/2 with 8 % of it as error, d33 = χ33/2 with 40 % of its magnitude.
Tensor tensor_entry_b(double composition, double chi31, double chi33);

// The formula and legend texts of the temperature-dependent lithium niobate models (the congruent
// extraordinary index and both axes of the MgO-doped crystal).
inline constexpr std::string_view kNiobateTemperatureFormula =
    "n^2 = a_1 + b_1 f + \\frac{a_2 + b_2 f}{\\lambda^2 - (a_3 + b_3 f)^2} + \\frac{a_4 + b_4 "
    "f}{\\lambda^2 - a_5^2} - a_6\\lambda^2, \\quad f = (T - 24.5)(T + 570.82)";
inline constexpr std::string_view kNiobateTemperatureLegend =
    "$\\lambda$ in µm; $T$ in °C; $f$ vanishes at the reference temperature 24.5 °C";
// The formula, legend and row symbols of the three-term Sellmeier lithium niobate models.
inline constexpr std::string_view kNiobateSellmeierFormula =
    "n^2 - 1 = \\frac{A\\lambda^2}{\\lambda^2 - B} + \\frac{C\\lambda^2}{\\lambda^2 - D} + "
    "\\frac{E\\lambda^2}{\\lambda^2 - F}";
inline constexpr std::string_view kNiobateSellmeierLegend =
    "$\\lambda$ in µm; $B$, $D$, $F$ in µm²";
inline constexpr std::array<std::string_view, 6> kNiobateSellmeierSymbols = {
    "$A$", "$B$ (µm²)", "$C$", "$D$ (µm²)", "$E$", "$F$ (µm²)"};

// Point group 3m, the lithium niobate structure (congruent and MgO-doped crystals alike).
Symmetry linbo3_symmetry();
// The ordinary then the extraordinary three-term Sellmeier dataset from twelve coefficients, the
// extraordinary set first (B₁, C₁, B₂, C₂, B₃, C₃ each).
core::Result<std::vector<Dataset>> linbo3_models(std::span<const double, 12> coefficients,
                                                 std::string_view table);
// One d tensor of lithium niobate from the absolute-scale SHG measurements (pm/V, no errors).
Tensor tensor_entry_a(double wavelength_um, double d33, double d31);
// One r22 record of MgO-doped lithium niobate (pm/V), unclamped.
Tensor r22_row(double wavelength_um, double r22, double error);
// The temperature-dependent MgO:LiNbO₃ model of one axis.
Model linbo3_mgo_temperature_model(bool extraordinary);

}  // namespace material::catalogue::entries

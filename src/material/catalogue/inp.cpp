// Catalogue entry: indium phosphide, its prism fits at 298 K and 77 K, r41 records and the parts
// of its Pockels nonlinearity.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/assert.h"
#include "core/numbers.h"
#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

// Table I of the prism measurements: n² = A + Bλ²/(λ² − C²), C² in Å², and the band gap that
// starts the range.
struct PrismFit {
  double temperature_k;
  double a;
  double b;
  double c_squared_angstrom2;
  double gap_ev;
};
constexpr PrismFit kRoomTemperature{
    .temperature_k = 298, .a = 7.255, .b = 2.316, .c_squared_angstrom2 = 3.922e7, .gap_ev = 1.34};
constexpr PrismFit kLiquidNitrogen{
    .temperature_k = 77, .a = 7.781, .b = 1.661, .c_squared_angstrom2 = 4.397e7, .gap_ev = 1.407};

core::Result<std::vector<Dataset>> build_298(double, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::inp_prism(298));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

core::Result<std::vector<Dataset>> build_77(double, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::inp_prism(77));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

constexpr std::string_view kClampedNote =
    "r^S = r^T − p44·s44·e14 (their Eq. (5)); the sign is assumed negative 'as in other III-V "
    "semiconductors', not measured; errors below ±5%";
constexpr std::string_view kUnclampedNote =
    "transverse geometry with 30 ns field steps, bulk Fe-doped semi-insulating InP; the sign is "
    "assumed, not measured; errors below ±5%";

}  // namespace

core::Result<Dataset> models::inp_prism(double temperature_k) {
  const PrismFit* fit = temperature_k == 298  ? &kRoomTemperature
                        : temperature_k == 77 ? &kLiquidNitrogen
                                              : nullptr;
  if (fit == nullptr) {
    return error::Error{error::InvalidValue{
        "temperature",
        fmt::format("{} K: the paper fits 298 K and 77 K only", numbers::plain(temperature_k))}};
  }
  // 1 Å² = 1e-8 µm².
  const double c_um = std::sqrt(fit->c_squared_angstrom2 * 1e-8);
  return Dataset::from_parts(
      "InP", Formula::Sellmeier{.terms = {{.b = fit->b, .c_um = c_um}}, .a = fit->a},
      1.239842 / fit->gap_ev, 1.239842 / 0.6,
      Source{
          .temperature_k = temperature_k,
          .citation = "G. D. Pettit and W. J. Turner, J. Appl. Phys. 36, 2081 (1965)",
          .doi = "10.1063/1.1714410",
          .source = "our own transcription of Eq. (1) and Table I, checked against the paper",
          .note = "minimum deviation on a prism, n-type 5e16 cm^-3, from 0.60 eV to the gap; the "
                  "fit is within 0.007 of the measurements",
      });
}

Model entries::inp_temperature_model(double temperature_k) {
  QL_ASSERT(temperature_k == 298 || temperature_k == 77, "298 or 77 K");
  const PrismFit& fit = temperature_k == 298 ? kRoomTemperature : kLiquidNitrogen;
  const auto whole = static_cast<std::uint32_t>(temperature_k);
  const std::array<std::string_view, 4> columns = {"$T$", "$A$", "$B$", "$C^2$ (Å²)"};
  entries::Rows rows = {{"298 K", "7.255", "2.316", "0.3922×10⁸"},
                        {"77 K", "7.781", "1.661", "0.4397×10⁸"}};
  return Model{
      .key = fmt::format("inp-prism-1965-{}k", whole),
      .name = fmt::format("InP prism 1965, {} K", whole),
      .axes = {Axis::Isotropic},
      .formula = "n^2 = A + \\frac{B\\lambda^2}{\\lambda^2 - C^2}",
      .legend = "$\\lambda$ in Å, as the paper writes it",
      .parameters = {entries::parameter_table("Table I", columns, std::move(rows))},
      .accuracy =
          "the fit is within 0.007 of the measured indices; the measurements reproduce to ±0.0003",
      .sources = {entries::text_pair("inp-prism-1965", "Eq. (1), Table I")},
      .conditions = fmt::format("{} K; measured from 0.60 eV to the band edge ({} eV, Table II)",
                                whole, numbers::plain(fit.gap_ev)),
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = temperature_k == 298 ? build_298 : build_77,
      .range_um = entries::take_range(models::inp_prism(temperature_k)),
      .index_model = temperature_k == 298,
  };
}

Tensor entries::inp_r41_row(double wavelength_um, bool unclamped, double r41) {
  const Measurement measured{.row = 4, .col = 1, .value = r41, .error = std::nullopt};
  return Tensor{
      .wavelength_um = wavelength_um,
      .conditions = fmt::format("{}, {} µm", unclamped ? "unclamped" : "clamped",
                                numbers::plain(wavelength_um)),
      .point_group = "-43m",
      .entries = symmetry::tensor_of(TensorKind::R, "-43m", std::span(&measured, 1)),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = std::string(unclamped ? kUnclampedNote : kClampedNote),
      .source = text_pair("eo-inp-1984", "Table I"),
      .kind = TensorKind::R,
      .clamping = unclamped ? Clamping::Unclamped : Clamping::Clamped,
  };
}

Constant entries::inp_d41_row(std::string_view symbol, std::string_view description, double value) {
  return Constant{
      .error = std::nullopt,
      .symbol = std::string(symbol),
      .description = std::string(description),
      .unit = "pm/V",
      .conditions = "1.064 µm, room temperature; d = χ⁽²⁾/2",
      .source = text_pair("eo-inp-1984", "Eqs. (6)–(7), Table II"),
      .value = value,
  };
}

Material entries::inp() {
  std::vector<Model> models;
  models.reserve(2);
  models.push_back(inp_temperature_model(298));
  models.push_back(inp_temperature_model(77));

  std::vector<Tensor> tensors;
  tensors.reserve(8);
  constexpr std::array<double, 4> kWavelengthsUm = {1.5, 1.306, 1.208, 1.064};
  constexpr std::array<double, 4> kClamped = {-1.68, -1.59, -1.54, -1.34};
  constexpr std::array<double, 4> kUnclamped = {-1.63, -1.53, -1.49, -1.32};
  for (std::size_t i = 0; i < kWavelengthsUm.size(); ++i) {
    tensors.push_back(inp_r41_row(kWavelengthsUm[i], false, kClamped[i]));
  }
  for (std::size_t i = 0; i < kWavelengthsUm.size(); ++i) {
    tensors.push_back(inp_r41_row(kWavelengthsUm[i], true, kUnclamped[i]));
  }

  std::vector<Constant> constants;
  constants.reserve(5);
  constants.push_back(Constant{
      .error = 0.08,
      .symbol = "d_{14}(\\mathrm{InP}) / d_{14}(\\mathrm{GaAs})",
      .description = "the ratio of the d coefficients, from SHG in wedges against GaAs; the paper "
                     "prints no absolute value and quotes GaAs's as (3.2 ± 1)×10⁻⁷ esu from "
                     "another paper",
      .unit = "",
      .conditions = "fundamental 10.55 µm, room temperature",
      .source = text_pair("shg-1974", "Table I"),
      .value = 0.78,
  });
  constants.push_back(
      inp_d41_row("d_{41}^{EO}",
                  "the nonlinearity of the clamped Pockels effect, −n⁴r₄₁ˢ/4 with n = 3.29", 39));
  constants.push_back(inp_d41_row("d_{41}^{E}",
                                  "its electronic part, d^EO/(1 + C); it equals the SHG "
                                  "coefficient d₁₄ only where dispersion is negligible (p. 293)",
                                  83));
  constants.push_back(inp_d41_row("d_{41}^{L}", "its lattice (ionic) part, d^EO − d^E", -44));
  constants.push_back(Constant{
      .error = std::nullopt,
      .symbol = "C_{41}",
      .description = "the Faust–Henry coefficient d^L/d^E, from the LO/TO Raman intensity ratio "
                     "(1.99) and r₄₁ˢ",
      .unit = "",
      .conditions = "1.064 µm, undoped InP, room temperature",
      .source = text_pair("eo-inp-1984", "Eqs. (6)–(8), Table II"),
      .value = -0.53,
  });

  const std::array<std::string_view, 3> keys = {"inp-prism-1965", "eo-inp-1984", "shg-1974"};
  return Material{
      .id = "inp",
      .name = "Indium phosphide",
      .formula = "InP",
      .description =
          "The substrate of telecom lasers, modulators and the InP generic integration "
          "platforms.",
      .symmetry = zincblende_symmetry(""),
      .models = std::move(models),
      .tensors = std::move(tensors),
      .constants = std::move(constants),
      .notes = coming_notes(announced_items("inp")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

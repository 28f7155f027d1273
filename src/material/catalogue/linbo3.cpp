// Catalogue entry: congruent lithium niobate, and the builders the MgO-doped crystal shares with
// it (symmetry, the pair of three-term Sellmeier datasets, the absolute-scale d records).
#include <fmt/format.h>

#include <array>
#include <cmath>

#include "core/numbers.h"
#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

// Table 1 of the 1997 Sellmeier paper, congruent crystal: the extraordinary set (B₁, C₁, B₂, C₂,
// B₃, C₃), then the ordinary set; C in µm².
constexpr std::array<double, 12> kCongruent = {2.9804, 0.02047, 0.5981, 0.0666,  8.9543, 416.08,
                                               2.6734, 0.01764, 1.229,  0.05914, 12.614, 474.6};

core::Result<std::vector<Dataset>> build_niobate_1997(double, double) {
  return entries::linbo3_models(kCongruent, "Table 1");
}

core::Result<std::vector<Dataset>> build_congruent_1997(double temperature_k, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::linbo3_temperature(temperature_k));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

Model niobate_1997_congruent() {
  const std::array<std::string_view, 3> columns = {"", "$n_e$", "$n_o$"};
  const std::vector<std::string_view> cells[] = {
      {"2.9804", "2.6734"},  {"0.02047", "0.01764"}, {"0.5981", "1.2290"},
      {"0.0666", "0.05914"}, {"8.9543", "12.614"},   {"416.08", "474.6"},
  };
  return Model{
      .key = "niobate-1997-congruent",
      .name = "Niobate 1997",
      .axes = {Axis::Ordinary, Axis::Extraordinary},
      .formula = std::string(entries::kNiobateSellmeierFormula),
      .legend = std::string(entries::kNiobateSellmeierLegend),
      .parameters = {entries::parameter_table(
          "Table 1, congruently grown LiNbO₃", columns,
          entries::labelled_rows(entries::kNiobateSellmeierSymbols, cells))},
      .accuracy =
          "the fit is within 2e-4 of every measured index; the measurements' standard "
          "deviation is below 2e-4",
      .sources = {entries::text_pair("niobate-1997", "Table 1 and the equation of Section 3")},
      .conditions = "21 °C; minimum deviation on prisms",
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_niobate_1997,
      .range_um = {0.4, 5.0},
      .index_model = true,
  };
}

Model congruent_1997() {
  const std::array<std::string_view, 4> columns = {"", "value", "", "value"};
  entries::Rows rows = {
      {"$a_1$", "5.35583", "$b_1$", "4.629×10⁻⁷"},
      {"$a_2$", "0.100473", "$b_2$", "3.862×10⁻⁸"},
      {"$a_3$", "0.20692", "$b_3$", "−0.89×10⁻⁸"},
      {"$a_4$", "100", "$b_4$", "2.657×10⁻⁵"},
      {"$a_5$", "11.34927", "", ""},
      {"$a_6$", "1.5334×10⁻²", "", ""},
  };
  return Model{
      .key = "congruent-1997",
      .name = "Congruent 1997",
      .axes = {Axis::Extraordinary},
      .formula = std::string(entries::kNiobateTemperatureFormula),
      .legend = std::string(entries::kNiobateTemperatureLegend),
      .parameters = {entries::parameter_table("Table 2, congruent LiNbO₃, n_e", columns,
                                              std::move(rows))},
      .accuracy =
          "no index accuracy stated; fitted (χ² = 89 for 192 points) to index data "
          "normalized to 20 °C (uncertainty 2.4e-4) and to PPLN OPO tuning, 'accurate for "
          "temperatures between room temperature and 250 °C and wavelengths from 0.4 to 5 "
          "µm'",
      .sources = {entries::text_pair("congruent-1997", "Eqs. (4)–(5), Table 2")},
      .conditions =
          "the extraordinary index only; congruent composition (48.38 mol% Li₂O); a₄ was "
          "held at 100 µm². T in °C in f, which uses 273.16 as the paper writes it",
      .temperature = entries::temperature_variable(293.15, 523.15, 297.65),
      .composition = std::nullopt,
      .build = build_congruent_1997,
      .range_um = {0.4, 5.0},
      .index_model = false,
  };
}

std::vector<Tensor> linbo3_tensors() {
  std::vector<Tensor> tensors;
  tensors.reserve(7);
  tensors.push_back(entries::tensor_entry_a(1.064, 25.2, 4.6));
  tensors.push_back(entries::tensor_entry_a(1.313, 19.5, 3.2));
  tensors.push_back(entries::tensor_entry_a(0.852, 25.7, 4.8));
  const Measurement d22{.row = 2, .col = 2, .value = 1.9, .error = 0.3};
  tensors.push_back(Tensor{
      .wavelength_um = 1.064,
      .conditions = "d₂₂, SHG, 1.064 µm",
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::D, "3m", std::span(&d22, 1)),
      .convention = std::string(convention_text(TensorKind::D)),
      .note = "a magnitude: |d22/d33| = 5.6/72.4 from second-harmonic fringe measurements at "
              "1.06 µm on a crystal pulled from the congruent melt, each coefficient to ±10% "
              "relative to d36 of KDP (so the ratio to ±14%), put on the scale of d33 = 25.2 pm/V "
              "of absolute-1997; its sign is opposite to those of d31 and d33 (Table I). d22 does "
              "not change with the melt's composition within the error: 4.7, 5.6 and 5.2 times "
              "d36(KDP) for Li/Nb = 1.083, 0.946 and 0.852. conventions-1992 (Table VI) lists the "
              "same measurement as 2.1 pm/V on d36(KDP) = 0.39 pm/V",
      .source = entries::text_pair("melt-1971", "Table I, the melt of (Li/Nb) = 0.946"),
      .kind = TensorKind::D,
      .clamping = std::nullopt,
  });
  const Measurement clamped[] = {{.row = 2, .col = 2, .value = 3.4, .error = 0.05},
                                 {.row = 1, .col = 3, .value = 9.1, .error = 0.3},
                                 {.row = 3, .col = 3, .value = 31.2, .error = 0.4},
                                 {.row = 5, .col = 1, .value = 18.1, .error = 1.0}};
  tensors.push_back(Tensor{
      .wavelength_um = 0.633,
      .conditions = "bulk, clamped, 633 nm",
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::R, "3m", clamped),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = "congruent, nominally undoped, 25 °C; a least-squares fit to many measurements",
      .source = entries::text_pair("tensors-2002",
                                   "Table 5, lines 21–24 (r^S_113, r^S_333, r^S_131, r^S_222)"),
      .kind = TensorKind::R,
      .clamping = Clamping::Clamped,
  });
  const Measurement unclamped[] = {{.row = 2, .col = 2, .value = 6.64, .error = std::nullopt},
                                   {.row = 1, .col = 3, .value = 10.12, .error = std::nullopt},
                                   {.row = 3, .col = 3, .value = 31.45, .error = std::nullopt},
                                   {.row = 5, .col = 1, .value = 33.96, .error = std::nullopt}};
  tensors.push_back(Tensor{
      .wavelength_um = 0.633,
      .conditions = "bulk, unclamped, 633 nm",
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::R, "3m", unclamped),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = "the unclamped coefficients the fitted parameters of Table 5 imply; the paper gives "
              "no uncertainty for them, only for the measured inputs",
      .source = entries::text_pair(
          "tensors-2002",
          "Table 4, the fitted values of lines 67–72 (r^T_113, r^T_333, r^T_131, r^T_222)"),
      .kind = TensorKind::R,
      .clamping = Clamping::Unclamped,
  });
  const Measurement film{.row = 3, .col = 3, .value = 26.9, .error = 0.9};
  tensors.push_back(Tensor{
      .wavelength_um = 1.55,
      .conditions = "thin film (x-cut LNOI), clamped, 1550 nm",
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::R, "3m", std::span(&film, 1)),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = "flat from 100 MHz to 330 GHz; the film's other elements are resolved only as ½(r13 "
              "+ 2r42) (see the constants); the paper ascribes the difference from bulk to the "
              "wavelength (1550 nm, not 633 nm)",
      .source = entries::text_pair("terahertz-2025",
                                   "main text, Fig. 4(a); Supplementary Fig. S7 (±0.9 at 10 GHz)"),
      .kind = TensorKind::R,
      .clamping = Clamping::Clamped,
  });
  return tensors;
}

std::vector<Constant> linbo3_constants() {
  std::vector<Constant> constants;
  constants.reserve(3);
  constants.push_back(Constant{
      .error = 0.3,
      .symbol = "\\varepsilon^S_{11}",
      .description = "static permittivity, clamped, perpendicular to c",
      .unit = "",
      .conditions = "25 °C",
      .source = entries::text_pair("tensors-2002", "Table 5, line 11"),
      .value = 45.5,
  });
  constants.push_back(Constant{
      .error = 0.2,
      .symbol = "\\varepsilon^S_{33}",
      .description = "static permittivity, clamped, along c",
      .unit = "",
      .conditions = "25 °C",
      .source = entries::text_pair("tensors-2002", "Table 5, line 12"),
      .value = 26.2,
  });
  constants.push_back(Constant{
      .error = std::nullopt,
      .symbol = "\\tfrac12(r_{13} + 2r_{42})",
      .description = "the combination the thin film's in-plane angle sweep resolves",
      .unit = "pm/V",
      .conditions = "thin film (x-cut), 1550 nm, 100 MHz to 330 GHz",
      .source = entries::text_pair("terahertz-2025", "main text, Fig. 4(a)"),
      .value = 15.0,
  });
  return constants;
}

}  // namespace

Symmetry entries::linbo3_symmetry() {
  return Symmetry{
      .point_group = "3m",
      .structure = "lithium niobate (ilmenite-like)",
      .note = "ferroelectric below its Curie temperature; the mirror plane is perpendicular to x",
      .space_group = "R3c (No. 161)",
      .optic_axis = OpticAxis{.axis = "z (the c axis)", .sign = Birefringence::Negative},
      .centrosymmetric = false,
      .system = CrystalSystem::Trigonal,
  };
}

core::Result<Dataset> models::linbo3_congruent(std::string_view name,
                                               std::span<const double, 6> coefficients,
                                               std::string_view table) {
  // Each C is the square of a pole wavelength; the evaluation squares the root again.
  std::vector<Formula::SellmeierTerm> terms = {
      {.b = coefficients[0], .c_um = std::sqrt(coefficients[1])},
      {.b = coefficients[2], .c_um = std::sqrt(coefficients[3])},
      {.b = coefficients[4], .c_um = std::sqrt(coefficients[5])},
  };
  return Dataset::from_parts(
      name, Formula::Sellmeier{.terms = std::move(terms), .a = 1.0}, 0.4, 5.0,
      Source{
          .temperature_k = 294.15,
          .citation = std::string(references::citation("niobate-1997")),
          .doi = "10.1364/JOSAB.14.003319",
          .source = fmt::format("our own transcription of {}, checked against the paper", table),
          .note = "minimum deviation on prisms, 0.4 to 5.0 um at 21 C; the fit is within 2e-4 of "
                  "every measured index",
      });
}

core::Result<std::vector<Dataset>> entries::linbo3_models(std::span<const double, 12> coefficients,
                                                          std::string_view table) {
  std::vector<Dataset> datasets;
  datasets.reserve(2);
  QL_ASSIGN_OR_RETURN(Dataset ordinary,
                      models::linbo3_congruent("LiNbO3 (o)", coefficients.subspan<6, 6>(), table));
  datasets.push_back(std::move(ordinary));
  QL_ASSIGN_OR_RETURN(Dataset extraordinary,
                      models::linbo3_congruent("LiNbO3 (e)", coefficients.subspan<0, 6>(), table));
  datasets.push_back(std::move(extraordinary));
  return datasets;
}

core::Result<Dataset> models::linbo3_temperature(double temperature_k) {
  QL_TRY(within_range("temperature", temperature_k, 293.15, 523.15));
  const double t = temperature_k - 273.15;  // °C
  const double f = (t - 24.5) * (t + 570.82);
  // Numbered formula 4: n_e² = C₁ + C₂/(λ² − C₄²) + C₆/(λ² − C₈²) + C₁₀λ².
  std::vector<double> coefficients = {
      5.35583 + 4.629e-7 * f,
      0.100473 + 3.862e-8 * f,
      0,
      0.20692 - 8.9e-9 * f,
      2,
      100 + 2.657e-5 * f,
      0,
      11.34927,
      2,
      -0.015334,
      2,
  };
  return Dataset::from_parts(
      "LiNbO3 (e)", Formula::Numbered{.coefficients = std::move(coefficients), .number = 4}, 0.4,
      5.0,
      Source{
          .temperature_k = temperature_k,
          .citation = std::string(references::citation("congruent-1997")),
          .doi = "10.1364/OL.22.001553",
          .source = "our own transcription of Eqs. (4)-(5) and Table 2, checked against the paper",
          .note = "congruent LiNbO3 (48.38 mol% Li2O), extraordinary index only; fitted to index "
                  "data and PPLN OPO tuning",
      });
}

Tensor entries::tensor_entry_a(double wavelength_um, double d33, double d31) {
  const Measurement measured[] = {{.row = 3, .col = 3, .value = d33, .error = std::nullopt},
                                  {.row = 3, .col = 1, .value = d31, .error = std::nullopt}};
  return Tensor{
      .wavelength_um = wavelength_um,
      .conditions = fmt::format("SHG, {} µm", numbers::plain(wavelength_um)),
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::D, "3m", measured),
      .convention = fmt::format(
          "{}; absolute-1997 follows the conventions of conventions-1992 (d_rpq = χ⁽²⁾_rpq/2, "
          "IEEE/ANSI axes, x ⊥ the mirror plane)",
          convention_text(TensorKind::D)),
      .note =
          "magnitudes (the paper gives no signs): second-harmonic fringe measurements with "
          "the multiple reflections in the plate taken into account; the paper puts its "
          "overall accuracy at better than 10% (±5% the likeliest) and finds many older "
          "standard values too large for neglecting those reflections: the scale of shg-1976 "
          "(d36(KDP) = 0.63 pm/V) gives d33 = 34.4 pm/V at 1.06 µm, that of melt-1971 27.2 "
          "pm/V, while the scale of absolute-1997 rests on d36(KDP) = 0.39 pm/V. d22 and d15 "
          "aren't measured; d15 = d31 under the full permutation symmetry of the second-order "
          "coefficients",
      .source = text_pair("absolute-1997", "Table 10"),
      .kind = TensorKind::D,
      .clamping = std::nullopt,
  };
}

Material entries::linbo3() {
  std::vector<Model> models;
  models.reserve(2);
  models.push_back(niobate_1997_congruent());
  models.push_back(congruent_1997());
  const std::array<std::string_view, 8> keys = {"niobate-1997", "congruent-1997",   "absolute-1997",
                                                "melt-1971",    "conventions-1992", "shg-1976",
                                                "tensors-2002", "terahertz-2025"};
  return Material{
      .id = "linbo3",
      .name = "Lithium niobate (congruent)",
      .formula = "LiNbO₃",
      .description =
          "The ferroelectric crystal of electro-optic modulators and periodically poled "
          "frequency conversion, in bulk and as thin film (LNOI).",
      .symmetry = linbo3_symmetry(),
      .models = std::move(models),
      .tensors = linbo3_tensors(),
      .constants = linbo3_constants(),
      .notes = coming_notes(announced_items("linbo3")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Ferroelectric,
  };
}

}  // namespace material::catalogue

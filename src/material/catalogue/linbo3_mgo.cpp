// Catalogue entry: 5 mol% MgO-doped congruent lithium niobate, its Sellmeier pair with the
// printed columns exchanged and its temperature models of 2008 as corrected in 2010.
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

// Table 2 of the 1997 Sellmeier paper, MgO-doped crystal. The column printed n_o holds the
// smaller index, which is n_e for this negative uniaxial crystal, so it is the extraordinary set
// here (B₁, C₁, B₂, C₂, B₃, C₃), followed by the column printed n_e as the ordinary set.
constexpr std::array<double, 12> kMgoDoped = {2.2454, 0.01242, 1.3005, 0.05313, 6.8972, 331.33,
                                              2.4272, 0.01478, 1.4617, 0.05612, 9.6536, 371.216};

// Table 1 of the 2008 paper as its 2010 erratum corrects it, one axis each: n² = a₁ + b₁f +
// (a₂ + b₂f)/(λ² − (a₃ + b₃f)²) + (a₄ + b₄f)/(λ² − a₅²) − a₆λ².
struct AxisFit {
  std::array<double, 6> a;
  std::array<double, 4> b;
  double highest_k;
  double longest_um;
  std::string_view name;
};
constexpr AxisFit kExtraordinary{
    .a = {5.756, 0.0983, 0.202, 189.32, 12.52, 0.0132},
    .b = {2.86e-6, 4.7e-8, 6.113e-8, 1.516e-4},
    .highest_k = 473.15,
    .longest_um = 4.0,
    .name = "MgO:LiNbO3 (e)",
};
constexpr AxisFit kOrdinary{
    .a = {5.653, 0.1185, 0.2091, 89.61, 10.85, 0.0197},
    .b = {7.941e-7, 3.134e-8, -4.641e-9, -2.188e-6},
    .highest_k = 373.15,
    .longest_um = 1.62,
    .name = "MgO:LiNbO3 (o)",
};

core::Result<std::vector<Dataset>> build_niobate_1997_mgo(double, double) {
  return entries::linbo3_models(kMgoDoped, "Table 2, columns exchanged");
}

template <bool Extraordinary>
core::Result<std::vector<Dataset>> build_2008(double temperature_k, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::mgo_linbo3(Extraordinary, temperature_k));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

Model niobate_1997_mgo() {
  const std::array<std::string_view, 3> columns = {"", "$n_e$ (printed; is $n_o$)",
                                                   "$n_o$ (printed; is $n_e$)"};
  const std::vector<std::string_view> cells[] = {
      {"2.4272", "2.2454"},   {"0.01478", "0.01242"}, {"1.4617", "1.3005"},
      {"0.05612", "0.05313"}, {"9.6536", "6.8972"},   {"371.216", "331.33"},
  };
  return Model{
      .key = "niobate-1997-mgo",
      .name = "Niobate 1997",
      .axes = {Axis::Ordinary, Axis::Extraordinary},
      .formula = std::string(entries::kNiobateSellmeierFormula),
      .legend = std::string(entries::kNiobateSellmeierLegend),
      .parameters = {entries::parameter_table(
          "Table 2, congruently grown LiNbO₃ doped with 5 mol% MgO, with the headings as printed",
          columns, entries::labelled_rows(entries::kNiobateSellmeierSymbols, cells))},
      .accuracy = "the fit is within 2e-4 of every measured index",
      .sources = {entries::text_pair("niobate-1997", "Table 2, Fig. 2"),
                  entries::text_pair("mgo-niobate-2008", "Sec. 4.3.1 (the exchanged columns)")},
      .conditions =
          "21 °C. Table 2's columns are exchanged: the column printed as n_e gives the larger "
          "index, which is lithium niobate's n_o (the crystal is negative uniaxial), and the "
          "paper's own Fig. 2 shows it as n_o; mgo-niobate-2008 reaches the same conclusion. The "
          "catalogue uses the column printed n_e as n_o and the one printed n_o as n_e",
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_niobate_1997_mgo,
      .range_um = {0.4, 5.0},
      .index_model = true,
  };
}

}  // namespace

core::Result<Dataset> models::mgo_linbo3(bool extraordinary, double temperature_k) {
  const AxisFit& fit = extraordinary ? kExtraordinary : kOrdinary;
  QL_TRY(within_range("temperature", temperature_k, 293.15, fit.highest_k));
  const double t = temperature_k - 273.15;  // °C
  const double f = (t - 24.5) * (t + 570.82);
  // Numbered formula 4 with C₃ = C₇ = 0 and squares elsewhere.
  std::vector<double> coefficients = {
      fit.a[0] + fit.b[0] * f,
      fit.a[1] + fit.b[1] * f,
      0,
      fit.a[2] + fit.b[2] * f,
      2,
      fit.a[3] + fit.b[3] * f,
      0,
      fit.a[4],
      2,
      -fit.a[5],
      2,
  };
  return Dataset::from_parts(
      fit.name, Formula::Numbered{.coefficients = std::move(coefficients), .number = 4}, 0.5,
      fit.longest_um,
      Source{
          .temperature_k = temperature_k,
          .citation = "O. Gayer, Z. Sacks, E. Galun and A. Arie, Appl. Phys. B 91, 343 (2008)",
          .doi = "10.1007/s00340-008-2998-2",
          .source = "our own transcription of Eqs. (2)-(3) and Table 1 as corrected by the "
                    "erratum (Appl. Phys. B 101, 481 (2010))",
          .note = "5 mol% MgO-doped congruent LiNbO3; fitted to QPM SHG and OPO tuning",
      });
}

Model entries::linbo3_mgo_temperature_model(bool extraordinary) {
  const std::array<std::string_view, 2> columns = {"", extraordinary ? "$n_e$" : "$n_o$"};
  const std::array<std::string_view, 10> symbols = {"a1", "a2", "a3", "a4", "a5",
                                                    "a6", "b1", "b2", "b3", "b4"};
  const std::array<std::string_view, 10> extraordinary_values = {
      "5.756",     "0.0983",     "0.2020",     "189.32",     "12.52",
      "1.32×10⁻²", "2.860×10⁻⁶", "4.700×10⁻⁸", "6.113×10⁻⁸", "1.516×10⁻⁴"};
  const std::array<std::string_view, 10> ordinary_values = {
      "5.653",     "0.1185",     "0.2091",     "89.61",       "10.85",
      "1.97×10⁻²", "7.941×10⁻⁷", "3.134×10⁻⁸", "−4.641×10⁻⁹", "−2.188×10⁻⁶"};
  return Model{
      .key = extraordinary ? "mgo-niobate-2008-e" : "mgo-niobate-2008-o",
      .name = fmt::format("MgO niobate 2008, {}", extraordinary ? "nₑ" : "nₒ"),
      .axes = {extraordinary ? Axis::Extraordinary : Axis::Ordinary},
      .formula = std::string(kNiobateTemperatureFormula),
      .legend = std::string(kNiobateTemperatureLegend),
      .parameters = {parameter_table(
          "Table 1 as corrected by the erratum (Appl. Phys. B 101, 481 (2010)), 5% MgO-doped CLN",
          columns, symbol_rows(symbols, extraordinary ? extraordinary_values : ordinary_values))},
      .accuracy =
          "no absolute accuracy stated; against another group's published n_e the "
          "differences are below 1.7e-4 (1.05–4 µm, 20–200 °C), and against niobate-1997 "
          "(its columns exchanged) below 3.1e-4 for n_e (0.5–3 µm) and 2.2e-4 for n_o",
      .sources = {text_pair("mgo-niobate-2008", "Eqs. (2)–(3); Table 1 of the 2010 erratum")},
      .conditions = extraordinary ? "valid from 0.5 to 4 µm and 20 to 200 °C (Sec. 5); fitted to "
                                    "QPM SHG and OPO tuning of 5% MgO-doped CLN"
                                  : "'considered reliable only for wavelengths up to 1620 nm and "
                                    "roughly 20–100 °C' (Sec. 5)",
      .temperature = temperature_variable(
          293.15, extraordinary ? kExtraordinary.highest_k : kOrdinary.highest_k, 297.65),
      .composition = std::nullopt,
      .build = extraordinary ? build_2008<true> : build_2008<false>,
      .range_um = {0.5, extraordinary ? 4.0 : 1.62},
      .index_model = false,
  };
}

Tensor entries::r22_row(double wavelength_um, double r22, double error) {
  // The wavelength in nm to one decimal: 632.8, 1064, 1550.
  const double nanometres = std::round(1e4 * wavelength_um) / 10;
  const Measurement measured{.row = 2, .col = 2, .value = r22, .error = error};
  return Tensor{
      .wavelength_um = wavelength_um,
      .conditions = fmt::format("r₂₂, bulk, unclamped, {} nm", numbers::plain(nanometres)),
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::R, "3m", std::span(&measured, 1)),
      .convention = std::string(convention_text(TensorKind::R)),
      .note =
          "magnitude, at constant stress and 25 °C, by the interference of the light "
          "reflected many times inside the crystal (no antireflection coating needed); the "
          "mean of ten measurements, their standard deviation given here, the method's error "
          "below 0.5% up to 1064 nm (a null method) and about 1% from 1340 nm (amplitude "
          "comparison). Table 4 has 18 wavelengths from 409 nm (9.40 pm/V) to 1580 nm (4.80 "
          "pm/V), fitted by r22 = A + B/(λ² − C) + D/(λ² − E), λ in µm, with A = 4.55966, B = "
          "0.47994, C = 0.04544, D = 0.11774, E = 0.04544 (Table 5). Undoped congruent "
          "crystals have 6.54, 5.45 and 5.13 pm/V at 632.8, 1064 and 1550 nm in the same "
          "table",
      .source = text_pair("pockels-2007", "Table 4, 5% MgO-doped CLN"),
      .kind = TensorKind::R,
      .clamping = Clamping::Unclamped,
  };
}

Material entries::linbo3_mgo() {
  std::vector<Model> models;
  models.reserve(3);
  models.push_back(niobate_1997_mgo());
  models.push_back(linbo3_mgo_temperature_model(true));
  models.push_back(linbo3_mgo_temperature_model(false));

  std::vector<Tensor> tensors;
  tensors.reserve(7);
  tensors.push_back(tensor_entry_a(1.064, 25, 4.4));
  tensors.push_back(tensor_entry_a(1.313, 20.3, 3.4));
  tensors.push_back(tensor_entry_a(0.852, 28.4, 4.9));
  const Measurement bulk[] = {{.row = 1, .col = 3, .value = 9.3, .error = 0.04},
                              {.row = 3, .col = 3, .value = 30.1, .error = 0.2}};
  tensors.push_back(Tensor{
      .wavelength_um = 0.6328,
      .conditions = "r₁₃ and r₃₃, bulk, unclamped, 633 nm",
      .point_group = "3m",
      .entries = symmetry::tensor_of(TensorKind::R, "3m", bulk),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = "5 mol% MgO, congruent: a Mach–Zehnder interferometer with an alternating field "
              "along z, the ratio of the signal's second harmonic to its fundamental giving the "
              "half-wave voltage; the piezoelectric d32 of undoped congruent crystals is taken for "
              "the change of length (a 10% error in it moves r by 0.07%). The field is at 1 kHz in "
              "the method's own paper (pockels-2017b), below the acoustic resonances, and that "
              "paper puts the method's accuracy at under 2%. The same table gives undoped "
              "congruent crystals 9.5 ± 0.6 and 30.3 ± 0.6, so the doping changes them by less "
              "than the error",
      .source = text_pair("pockels-2017a", "Table 2, MgO-doped CLN"),
      .kind = TensorKind::R,
      .clamping = Clamping::Unclamped,
  });
  tensors.push_back(r22_row(0.6328, 6.2, 0.02));
  tensors.push_back(r22_row(1.064, 5.12, 0.02));
  tensors.push_back(r22_row(1.55, 4.82, 0.05));

  const std::array<std::string_view, 7> keys = {
      "niobate-1997",  "mgo-niobate-2008", "absolute-1997", "conventions-1992",
      "pockels-2017a", "pockels-2017b",    "pockels-2007"};
  return Material{
      .id = "linbo3-mgo",
      .name = "Lithium niobate, 5 mol% MgO",
      .formula = "MgO:LiNbO₃",
      .description =
          "Congruent lithium niobate doped with 5 mol% MgO against photorefractive "
          "damage, the usual crystal of periodically poled frequency converters.",
      .symmetry = linbo3_symmetry(),
      .models = std::move(models),
      .tensors = std::move(tensors),
      .constants = {},
      .notes = coming_notes(announced_items("linbo3-mgo")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Ferroelectric,
  };
}

}  // namespace material::catalogue

// Catalogue entry: gallium arsenide, with its log-oscillator model and the below-gap model family
// it shares with AlGaAs.
#include <fmt/format.h>

#include <algorithm>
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

core::Result<std::vector<Dataset>> build_2003(double temperature_k, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::gaas_temperature(temperature_k));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

core::Result<std::vector<Dataset>> build_below_gap_gaas(double temperature_k, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::algaas_temperature(0.0, temperature_k));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

core::Result<std::vector<Dataset>> build_below_gap_algaas(double temperature_k,
                                                          double composition) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::algaas_temperature(composition, temperature_k));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

Model gaas_2003() {
  const std::array<std::string_view, 4> columns = {"", "constant", "$\\times\\Delta T$",
                                                   "$\\times\\Delta T^2$"};
  entries::Rows rows = {
      {"$E_0$ (eV)", "1.425 000", "−0.000 371 64", "−7.497×10⁻⁷"},
      {"$E_1$ (eV)", "2.400 356", "−0.000 514 58", ""},
      {"$E_2$ (eV)", "7.691 979", "−0.000 465 45", ""},
      {"$E_3$ (eV)", "0.034 303", "+0.000 011 36", ""},
      {"$\\langle\\varepsilon_2\\rangle$", "12.993 86", "", ""},
      {"$G_3$", "0.002 181 76", "", ""},
      {"$A$", "0.689 578", "", ""},
  };
  return Model{
      .key = "gaas-2003",
      .name = "GaAs 2003",
      .axes = {Axis::Isotropic},
      .formula =
          "n^2 = 1 + \\frac{A}{\\pi}\\ln\\frac{E_1^2 - (\\hbar\\omega)^2}{E_0^2 - "
          "(\\hbar\\omega)^2} + \\frac{\\langle\\varepsilon_2\\rangle}{\\pi}\\ln\\frac{E_2^2 - "
          "(\\hbar\\omega)^2}{E_1^2 - (\\hbar\\omega)^2} + \\frac{G_3}{E_3^2 - "
          "(\\hbar\\omega)^2}",
      .legend =
          "$\\hbar\\omega = 1.239842/\\lambda$ in eV with $\\lambda$ in µm; each energy is a "
          "constant plus a term linear in $\\Delta T = T - 22$ °C, $E_0$ also a quadratic "
          "one; the log-oscillator form, Eq. (12), which the paper recommends over its "
          "Sellmeier form, Eq. (13)",
      .parameters = {entries::parameter_table("Table II, the log-oscillator form (Eq. (12))",
                                              columns, std::move(rows))},
      .accuracy =
          "n to ±0.2% (a systematic error of the sample's thickness, the same at every "
          "wavelength); differences of indices to 0.2% of themselves (uncorrelated errors "
          "≤ ±0.007% in n); dn/dT to ±1.4%, d²n/dT² to ±15%",
      .sources = {entries::text_pair("gaas-2003", "Eq. (12), Table II")},
      .conditions =
          "measured from 22 to 95 °C (FTIR fringes and interferometry); the paper also checks the "
          "fits against QPM data at 21 °C (its Table I), which this temperature range admits. "
          "Toward the band gap both fits leave the handbook data, so the range stops at 0.97 µm, "
          "the shortest wavelength measured. The default model for GaAs: measured on GaAs itself "
          "across its transparency and checked by QPM, while the below-gap model at x = 0 "
          "reaches the gap and 103 K",
      .temperature = entries::temperature_variable(294.15, 368.15, 295.15),
      .composition = std::nullopt,
      .build = build_2003,
      .range_um = {0.97, 17},
      .index_model = true,
  };
}

// Table A1 (the AlGaAs form) or G1 (the GaAs form) of the below-gap family, then tables 2 to 4.
std::vector<ParameterTable> below_gap_tables(bool gaas) {
  std::vector<ParameterTable> tables;
  tables.reserve(4);
  if (gaas) {
    const std::array<std::string_view, 2> columns = {"", "value"};
    tables.push_back(
        entries::parameter_table("Table IV at x = 0 (Table II, GaAs Fit 2)", columns,
                                 {{"$C_1$ (µm⁻²)", "21.5647"}, {"$1/C_0$ (µm²)", "50.535"}}));
  } else {
    const std::array<std::string_view, 6> columns = {
        "", "$A$", "$C_1$ (µm⁻²)", "$E_1^2$ (µm⁻²)", "$1/C_0$ (µm²)", "$E_0$ (µm⁻¹)"};
    const std::array<std::array<std::string_view, 5>, 6> cells = {{
        {"$A_0(T)$", "21.5647", "$E_{10}^2(T)$", "50.535", "$E_{\\Gamma}(T)$ of GaAs"},
        {"−16.159", "113.74", "11.006", "−150.7", "1.1308"},
        {"43.511", "−122.5", "−3.08", "−62.209", "0.1436"},
        {"−71.317", "108.401", "0", "797.16", "0"},
        {"57.535", "−47.318", "0", "−1125", "0"},
        {"−17.451", "0", "0", "503.79", "0"},
    }};
    tables.push_back(entries::parameter_table("Table IV: c(x, T) = c₀(T) + c₁x + … + c₅x⁵", columns,
                                              entries::numbered_rows(cells, 0)));
  }
  const std::array<std::string_view, 4> fit_columns = {"", "$a_0$, $e_0$",
                                                       "$a_1, e_1$ ($\\times 10^{-4}$ K⁻¹)",
                                                       "$a_2, e_2$ ($\\times 10^{-6}$ K⁻²)"};
  tables.push_back(entries::parameter_table(
      "Table II, GaAs Fit 2: A₀(T) = a₀ + a₁T + a₂T², E₁₀²(T) = e₀ + e₁T + e₂T²", fit_columns,
      {{"$A$", "5.9613", "7.178", "−0.953"}, {"$E_1^2$ (µm⁻²)", "4.7171", "−3.237", "−1.358"}}));
  const std::array<std::string_view, 2> gap_columns = {"", "value"};
  tables.push_back(entries::parameter_table("Eq. (11), the direct gap of GaAs", gap_columns,
                                            {{"$E_\\Gamma(0)$", "1.5192 eV"},
                                             {"$E_\\mathrm{Deb}$", "15.9 meV"},
                                             {"$E_\\mathrm{TO}$", "33.6 meV"},
                                             {"$S$", "1.8"},
                                             {"$S_\\mathrm{TO}$", "1.1"}}));
  const std::array<std::string_view, 3> band_columns = {"", "$10^3 C_2$ (µm⁻²)",
                                                        "$10^3 E_2^2$ (µm⁻²)"};
  tables.push_back(
      entries::parameter_table("Table II, the reststrahl terms of Eq. (13)", band_columns,
                               {{"GaAs", "1.55", "0.724"}, {"AlAs", "2.61", "1.331"}}));
  return tables;
}

constexpr std::string_view kTensorSign =
    "the sign is the one the source defines, Δ(1/n²) = −r41·E for TE light along [110] with E "
    "along [001] (its Eq. (1)); it depends on the choice of axes";
constexpr std::string_view kUnclampedNote =
    "modulated at 1.5 kHz (unclamped); the paper gives magnitudes only; Table I of eo-gaas-1992 "
    "takes them as negative in its convention and adds +0.2 pm/V of piezoelectric contribution "
    "for r^S";

std::vector<Tensor> gaas_tensors() {
  std::vector<Tensor> tensors;
  tensors.reserve(7);
  const auto d14 = [](double wavelength_um, std::string_view conditions, double value,
                      std::string_view note) {
    const Measurement measured{.row = 1, .col = 4, .value = value, .error = std::nullopt};
    return Tensor{
        .wavelength_um = wavelength_um,
        .conditions = std::string(conditions),
        .point_group = "-43m",
        .entries = symmetry::tensor_of(TensorKind::D, "-43m", std::span(&measured, 1)),
        .convention = std::string(convention_text(TensorKind::D)),
        .note = std::string(note),
        .source = entries::text_pair("absolute-1997", "Table 11 (d36 = d14)"),
        .kind = TensorKind::D,
        .clamping = std::nullopt,
    };
  };
  tensors.push_back(d14(1.533, "SHG, 1.533 µm", 119,
                        "a magnitude; fringe measurements on (111) plates, d_eff = (2/3)^½ d36; "
                        "overall accuracy better than 10 % (most probably ±5 %)"));
  tensors.push_back(d14(1.064, "SHG, 1.064 µm", 170,
                        "magnitude; the second harmonic (532 nm) lies above the gap; older values "
                        "at 1.06 µm range from 140 to 230 pm/V (p. 2284)"));
  const ModelSource waveguides = entries::text_pair("eo-gaas-1992", "abstract; p. 2823; Table I");
  tensors.push_back(entries::electro_optic(
      "clamped, 1.52 µm", 1.52, Clamping::Clamped, -1.5, 0.08, waveguides,
      fmt::format("strip-loaded AlGaAs/GaAs waveguides, corrected for the AlGaAs spacers; the "
                  "paper calls waveguide measurements clamped (r^S) and states no modulation "
                  "frequency; {}",
                  kTensorSign)));
  tensors.push_back(entries::electro_optic("clamped, 1.32 µm", 1.32, Clamping::Clamped, -1.54, 0.08,
                                           waveguides, kTensorSign));
  const ModelSource bulk = entries::text_pair("eo-cubic-1976", "Table I");
  tensors.push_back(entries::electro_optic("unclamped, 1.15 µm", 1.15, Clamping::Unclamped, -1.43,
                                           0.07, bulk, kUnclampedNote));
  tensors.push_back(entries::electro_optic("unclamped, 3.39 µm", 3.39, Clamping::Unclamped, -1.24,
                                           0.04, bulk, kUnclampedNote));
  tensors.push_back(entries::electro_optic("unclamped, 10.6 µm", 10.6, Clamping::Unclamped, -1.51,
                                           0.05, bulk, kUnclampedNote));
  return tensors;
}

}  // namespace

Model entries::algaas_composition_model(bool gaas) {
  const core::Result<Dataset> at_reference = models::algaas_temperature(gaas ? 0.0 : 0.3, 296.15);
  return Model{
      .key = gaas ? "below-gap-2000-gaas" : "below-gap-2000",
      .name = "Below gap 2000",
      .axes = {Axis::Isotropic},
      .formula =
          "n^2 = A + \\frac{C_0}{E_0^2 - E^2} + \\frac{C_1}{E_1^2 - E^2} + "
          "(1-x)\\frac{C_2}{E_2^2 - E^2} + x\\,\\frac{C_3}{E_3^2 - E^2}, \\quad E = "
          "\\frac{1}{\\lambda}, \\quad E_0 = E_\\Gamma",
      .legend =
          "$E$ in µm⁻¹ ($E$/eV $= 1.239856\\,E$/µm⁻¹); $A$, $C_1$, $E_1^2$, $1/C_0$, $E_0$ are "
          "polynomials in $x$ (Eq. (16), Table IV) whose constant terms follow GaAs's "
          "temperature dependence: $A_0(T)$, $E_{10}^2(T)$ (Table II) and $E_{\\Gamma}(T) = "
          "E_\\Gamma(0) + S E_\\mathrm{Deb}[1 - \\coth(E_\\mathrm{Deb}/2k_BT)] + S_\\mathrm{TO} "
          "E_\\mathrm{TO}[1 - \\coth(E_\\mathrm{TO}/2k_BT)]$ (Eq. (11)); the last two terms are "
          "the GaAs- and AlAs-like reststrahl bands (Eq. (13))",
      .parameters = below_gap_tables(gaas),
      .accuracy =
          "against the measured data at 23 °C (Table IV): σ ≤ 2.5e-3 and Δn_max ≤ 9.5e-3, "
          "except x = 0.427 (σ 9.9e-3), which the paper attributes to a systematic error "
          "of that sample; the measurements themselves: Δn = 5e-4 (grating coupling, "
          "0.73–0.83 µm), < 4e-3 (transmission, 0.5–2 µm), < 8e-3 beyond 2 µm",
      .sources = {entries::text_pair("below-gap-2000", "Eqs. (11)–(13), (16); Tables II and IV")},
      .conditions =
          "the range starts 30 meV below the direct gap (0.024 µm⁻¹, where the paper's "
          "agreement holds) and at 0.47 µm at the shortest (the shortest wavelength "
          "measured); it ends at 3 µm, the longest measured. Temperatures: GaAs's "
          "dependence was fitted from 103 to 298 K; the ternaries' dn/dT was measured "
          "from 15 to 40 °C",
      .temperature = entries::temperature_variable(103, 313.15, 296.15),
      .composition =
          gaas ? std::nullopt
               : std::optional<Variable>(entries::composition_variable("Al fraction", 0, 1, 0.3)),
      .build = gaas ? build_below_gap_gaas : build_below_gap_algaas,
      .range_um = entries::take_range(at_reference),
      .index_model = true,
  };
}

core::Result<Dataset> models::gaas_temperature(double temperature_k) {
  QL_TRY(within_range("temperature", temperature_k, 294.15, 368.15));
  const double dt = temperature_k - 295.15;  // K from 22 °C
  return Dataset::from_parts(
      "GaAs",
      Formula::LogOscillator{
          .e0_ev = 1.425 - 3.7164e-4 * dt - 7.497e-7 * dt * dt,
          .e1_ev = 2.400356 - 5.1458e-4 * dt,
          .e2_ev = 7.691979 - 4.6545e-4 * dt,
          .e3_ev = 0.034303 + 1.136e-5 * dt,
          .a = 0.689578,
          .eps2 = 12.99386,
          .g3 = 0.00218176,
      },
      0.97, 17,
      Source{
          .temperature_k = temperature_k,
          .citation = "T. Skauli et al., J. Appl. Phys. 94, 6447 (2003)",
          .doi = "10.1063/1.1621740",
          .source = "our own transcription of Eq. (12) and Table II (the log-oscillator form), "
                    "checked against the paper",
          .note = "undoped GaAs; etalon fringes (FTIR) and QPM SHG; n to +-0.2% (systematic), "
                  "dn/dT to +-1.4%",
      });
}

core::Result<Dataset> models::algaas_temperature(double composition, double temperature_k) {
  QL_TRY(within_range("composition", composition, 0, 1));
  QL_TRY(within_range("temperature", temperature_k, 103, 313.15));
  const double x = composition;
  const double t = temperature_k;
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  const double x5 = x4 * x;
  // The direct gap of GaAs (eV), Eq. (11): f = 2 k_B T in eV, coth u = 1/tanh u.
  const double f = 1.723416e-4 * t;
  const double gap_ev = 1.5192 + (1.8 * 0.0159) * (1 - 1 / std::tanh(0.0159 / f)) +
                        (1.1 * 0.0336) * (1 - 1 / std::tanh(0.0336 / f));
  // Energies in µm⁻¹ (E = 1/λ).
  const double e0 = gap_ev / 1.239856 + 1.1308 * x + 0.1436 * x2;
  const double inverse_c0 =
      50.535 - 150.7 * x - 62.209 * x2 + 797.16 * x3 - 1125 * x4 + 503.79 * x5;
  const double c0 = 1 / inverse_c0;
  const double e1_squared = 4.7171 - 3.237e-4 * t - 1.358e-6 * t * t + 11.006 * x - 3.08 * x2;
  const double c1 = 21.5647 + 113.74 * x - 122.5 * x2 + 108.401 * x3 - 47.318 * x4;
  const double a = 5.9613 + 7.178e-4 * t - 9.53e-7 * t * t - 16.159 * x + 43.511 * x2 -
                   71.317 * x3 + 57.535 * x4 - 17.451 * x5;
  const double e0_squared = e0 * e0;
  // C/(Eᵢ² − 1/λ²) = (C/Eᵢ²)·λ²/(λ² − 1/Eᵢ²): each pole becomes a Sellmeier term. The reststrahl
  // poles sit at 1/√0.000724 and 1/√0.001331 µm.
  std::vector<Formula::SellmeierTerm> terms = {
      {.b = c0 / e0_squared, .c_um = 1 / std::sqrt(e0_squared)},
      {.b = c1 / e1_squared, .c_um = 1 / std::sqrt(e1_squared)},
      {.b = (1 - x) * 0.00155 / 0.000724, .c_um = 37.16470731235832},
      {.b = x * 0.00261 / 0.001331, .c_um = 27.41012223434215},
  };
  std::string name = x == 0 ? std::string("GaAs")
                            : fmt::format("Al{}Ga{}As", models::format_parameter(x),
                                          models::format_parameter(1 - x));
  const double gap_um = 1 / e0;
  return Dataset::make(
      std::move(name), Formula::Sellmeier{.terms = std::move(terms), .a = a},
      std::max(1 / (e0 - 0.024), 0.47), 3,
      Source{
          .temperature_k = temperature_k,
          .citation = "S. Gehrsitz et al., J. Appl. Phys. 87, 7825 (2000)",
          .doi = "10.1063/1.373462",
          .source = "our own transcription of Eqs. (11)-(13), Table II and Table IV, checked "
                    "against the paper",
          .note = fmt::format("AlxGa1-xAs with x = {}, below the direct gap ({} um) to 3 um; fit "
                              "to the measured data with sigma <= 2.5e-3 (9.9e-3 at x = 0.427)",
                              numbers::plain(x), numbers::fixed(gap_um, 4)),
      });
}

Material entries::gaas() {
  std::vector<Model> models;
  models.reserve(2);
  models.push_back(gaas_2003());
  models.push_back(algaas_composition_model(true));
  std::vector<Constant> constants;
  constants.push_back(Constant{
      .error = 0.3,
      .symbol = "d_{14}(\\mathrm{GaAs}) / d_{33}(\\mathrm{LiNbO_3})",
      .description = "the ratio of the d coefficients, SHG in orientation-patterned GaAs against "
                     "PPLN",
      .unit = "",
      .conditions = "fundamental 4.135 µm",
      .source = text_pair("op-gaas-2002", "abstract; p. 629"),
      .value = 5.01,
  });
  const std::array<std::string_view, 6> keys = {"gaas-2003",     "below-gap-2000", "eo-gaas-1992",
                                                "eo-cubic-1976", "op-gaas-2002",   "absolute-1997"};
  return Material{
      .id = "gaas",
      .name = "Gallium arsenide",
      .formula = "GaAs",
      .description =
          "The direct-gap III-V semiconductor of lasers and of quasi-phase-matched "
          "mid-infrared nonlinear optics.",
      .symmetry = zincblende_symmetry(""),
      .models = std::move(models),
      .tensors = gaas_tensors(),
      .constants = std::move(constants),
      .notes = coming_notes(announced_items("gaas")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

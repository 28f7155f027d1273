// Catalogue entry: indium gallium phosphide lattice matched to GaAs, with its composition model,
// its fit below the gap and its measured table above it.
#include <fmt/format.h>

#include <array>

#include "core/assert.h"
#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

// Table 3 of the 2002 layers paper (sample EPI 61, room temperature), ascending photon energy:
// E (eV), n, k, ε₁, ε₂ as printed. ε₁ and ε₂ are shown, not computed; the dataset uses n and k.
constexpr std::array<std::array<double, 5>, 37> kPhotonEnergyTable = {{
    {1.9, 3.588, 0.077, 12.869, 0.554},  {2.0, 3.612, 0.123, 13.033, 0.889},
    {2.1, 3.643, 0.164, 13.244, 1.197},  {2.2, 3.68, 0.198, 13.506, 1.461},
    {2.3, 3.727, 0.228, 13.841, 1.701},  {2.4, 3.788, 0.261, 14.28, 1.978},
    {2.5, 3.853, 0.306, 14.755, 2.36},   {2.6, 3.918, 0.351, 15.229, 2.748},
    {2.7, 3.999, 0.391, 15.842, 3.13},   {2.8, 4.107, 0.442, 16.672, 3.632},
    {2.9, 4.244, 0.518, 17.744, 4.395},  {3.0, 4.416, 0.639, 19.096, 5.646},
    {3.1, 4.604, 0.863, 20.45, 7.949},   {3.2, 4.677, 1.26, 20.285, 11.789},
    {3.3, 4.574, 1.716, 17.977, 15.701}, {3.4, 4.263, 1.964, 14.316, 16.749},
    {3.5, 3.982, 1.98, 11.937, 15.766},  {3.6, 3.836, 1.938, 10.954, 14.869},
    {3.7, 3.76, 1.91, 10.487, 14.364},   {3.8, 3.723, 1.898, 10.257, 14.128},
    {3.9, 3.713, 1.901, 10.168, 14.116}, {4.0, 3.722, 1.922, 10.163, 14.305},
    {4.1, 3.75, 1.959, 10.222, 14.69},   {4.2, 3.795, 2.017, 10.337, 15.308},
    {4.3, 3.861, 2.105, 10.482, 16.253}, {4.4, 3.945, 2.241, 10.54, 17.679},
    {4.5, 4.027, 2.451, 10.206, 19.741}, {4.6, 4.061, 2.753, 8.913, 22.362},
    {4.7, 3.981, 3.126, 6.074, 24.892},  {4.8, 3.741, 3.493, 1.797, 26.138},
    {4.9, 3.352, 3.755, -2.864, 25.173}, {5.0, 2.914, 3.834, -6.203, 22.344},
    {5.1, 2.528, 3.765, -7.788, 19.036}, {5.2, 2.255, 3.604, -7.908, 16.253},
    {5.3, 2.098, 3.439, -7.429, 14.431}, {5.4, 2.009, 3.317, -6.969, 13.325},
    {5.5, 1.943, 3.236, -6.697, 12.579},
}};

core::Result<std::vector<Dataset>> build_1986(double, double composition) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::lattice_matched_alloy(composition));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

core::Result<std::vector<Dataset>> build_fringes(double, double) {
  std::vector<Dataset> datasets;
  datasets.push_back(models::ingap_fringes());
  return datasets;
}

core::Result<std::vector<Dataset>> build_table(double, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::ingap_table());
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

Model lattice_matched_1986() {
  const std::array<std::string_view, 4> columns = {"", "In₀.₄₉Ga₀.₅₁P", "In₀.₄₉Al₀.₅₁P",
                                                   "per unit $x$"};
  entries::Rows rows = {{"$E_0$", "3.39", "4.01", "1.216"}, {"$E_d$", "28.07", "29.79", "3.373"}};
  return Model{
      .key = "lattice-matched-1986",
      .name = "Lattice-matched 1986",
      .axes = {Axis::Isotropic},
      .formula =
          "n^2 - 1 = \\frac{E_0 E_d}{E_0^2 - E^2}, \\quad E_0 = 3.39 + 1.216x, \\quad E_d = "
          "28.07 + 3.373x",
      .legend =
          "$E$ is the photon energy in eV; the single effective oscillator, with $E_0$ and "
          "$E_d$ in eV; $x$ is the Al content of In₀.₄₉Ga₀.₅₁₋ₓAlₓP, $x = 0$ being "
          "lattice-matched InGaP",
      .parameters = {entries::parameter_table("Eqs. (2)–(4) and p. 986 (eV)", columns,
                                              std::move(rows))},
      .accuracy =
          "no number stated ('sufficient agreement' with the measured points); n from "
          "reflectance minima of 0.4–1.2 µm layers on GaAs",
      .sources = {entries::text_pair("lattice-matched-1986", "Eqs. (2)–(4); p. 986")},
      .conditions =
          "MBE layers at room temperature (300 K), measured from 0.6 to 1.3 eV "
          "(0.95–2.07 µm), which is the range here; ingap-shg-1997 and the "
          "InGaP-photonics papers use this model for n at 1.55 µm, while ingap-oi-2026 "
          "finds that its bonded films need their own ellipsometry",
      .temperature = std::nullopt,
      .composition = entries::composition_variable("Al content (In₀.₄₉Ga₀.₅₁₋ₓAlₓP)", 0, 0.51, 0),
      .build = build_1986,
      .range_um = entries::take_range(models::lattice_matched_alloy(0)),
      .index_model = true,
  };
}

Model ingap_layers_sellmeier() {
  const std::array<std::string_view, 3> columns = {"$A$", "$B$", "$C$ (µm)"};
  const Dataset fringes = models::ingap_fringes();
  return Model{
      .key = "ingap-layers-2002-sellmeier",
      .name = "InGaP layers 2002, below the gap",
      .axes = {Axis::Isotropic},
      .formula = "n^2 = A + B\\,\\frac{\\lambda^2}{\\lambda^2 - C^2}",
      .legend = "$\\lambda$ and $C$ in µm (Eq. (5))",
      .parameters = {entries::parameter_table(
          "Table 2, Sellmeier parameters of sample EPI 61 (undoped)", columns,
          {{"6.058", "3.27", "0.459"}})},
      .accuracy =
          "no number stated for n; reflectance accurate to 0.005 (far infrared) and 0.5% "
          "(0.4–6 eV); the Sellmeier and the interband (PSM) fit are 'quasi coincident' "
          "from 0.05 to 1.8 eV",
      .sources = {entries::text_pair("ingap-layers-2002", "Eq. (5), Table 2")},
      .conditions =
          "undoped, highly disordered In₀.₄₉Ga₀.₅₁P (3.23 µm, MOVPE on GaAs) at room "
          "temperature, fitted to the reflectance fringes where k = 0, from about 0.05 to 1.8 eV "
          "(0.69–24.8 µm); doped samples (Table 2 of the paper) differ by up to 0.4 in A. Against "
          "lattice-matched-1986 in their common range (0.95–2.07 µm) it is lower by 0.6% at 1.55 "
          "µm and by 1.9% at 0.95 µm",
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_fringes,
      .range_um = {fringes.shortest_um, fringes.longest_um},
      .index_model = false,
  };
}

Model ingap_layers_table() {
  const std::array<std::string_view, 5> columns = {"$E$ (eV)", "$n$", "$k$", "$\\varepsilon_1$",
                                                   "$\\varepsilon_2$"};
  return Model{
      .key = "ingap-layers-2002-table",
      .name = "InGaP layers 2002, above the gap",
      .axes = {Axis::Isotropic},
      .formula =
          "\\tilde n(\\lambda) = n + ik \\text{ from Table 3, through natural cubic splines "
          "in } \\lambda",
      .legend = "$\\lambda = 1.239842/E$ µm for the photon energy $E$ in eV",
      .parameters = {entries::parameter_table(
          "Table 3, sample EPI 61 (the second of the two rows printed 4.2 eV; the first is 4.1)",
          columns, entries::numeric_rows(kPhotonEnergyTable))},
      .accuracy =
          "ellipsometry and reflectance; their n and k agree within 5% over the "
          "ellipsometric range (Sec. 3.3); the table's ε₁ = n² − k² and ε₂ = 2nk hold to "
          "its last digit",
      .sources = {entries::text_pair("ingap-layers-2002", "Table 3")},
      .conditions =
          "undoped In₀.₄₉Ga₀.₅₁P (EPI 61) at room temperature, 1.9 to 5.5 eV "
          "(0.225–0.653 µm), lossy: the interband region",
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_table,
      .range_um = entries::take_range(models::ingap_table()),
      .index_model = false,
  };
}

}  // namespace

core::Result<Dataset> models::lattice_matched_alloy(double composition) {
  QL_TRY(within_range("composition", composition, 0, 0.51));
  const double x = composition;
  const double e0_ev = 1.216 * x + 3.39;
  const double ed_ev = 3.373 * x + 28.07;
  // n² − 1 = E₀E_d/(E₀² − E²) with E = 1.239842/λ, as a Sellmeier term in λ.
  std::string name =
      x == 0 ? std::string("In0.49Ga0.51P")
             : fmt::format("In0.49Ga{}Al{}P", format_parameter(0.51 - x), format_parameter(x));
  return Dataset::make(
      std::move(name),
      Formula::Sellmeier{.terms = {{.b = ed_ev / e0_ev, .c_um = 1.239842 / e0_ev}}, .a = 1},
      1.239842 / 1.3, 1.239842 / 0.6,
      Source{
          .temperature_k = 300,
          .citation = "H. Tanaka, Y. Kawamura and H. Asahi, J. Appl. Phys. 59, 985 (1986)",
          .doi = "10.1063/1.336581",
          .source = "our own transcription of Eqs. (2)-(4), checked against the paper",
          .note = "MBE layers lattice matched to GaAs; reflectance minima from 0.6 to 1.3 eV at "
                  "room temperature; no accuracy stated",
      });
}

Source models::ingap_reference(std::string_view note) {
  return Source{
      .temperature_k = std::nullopt,
      .citation = "[authors not transcribed], Eur. Phys. J. B 27, 449 (2002)",
      .doi = "10.1140/epjb/e2002-00177-x",
      .source = "our own transcription of Eq. (5) and Tables 2 and 3, checked against the paper",
      .note = std::string(note),
  };
}

Dataset models::ingap_fringes() {
  // The fixed range and formula pass the constructor's checks, which cannot fail for a Sellmeier.
  core::Result<Dataset> built = Dataset::from_parts(
      "In0.49Ga0.51P", Formula::Sellmeier{.terms = {{.b = 3.27, .c_um = 0.459}}, .a = 6.058},
      1.239842 / 1.8, 1.239842 / 0.05,
      ingap_reference("sample EPI 61: undoped, highly disordered, 3.23 um on GaAs (MOVPE); n "
                      "from reflectance fringes where k = 0, room temperature"));
  QL_ASSERT(built.ok(), "the fixed InGaP fringe dataset has a non-empty range");
  return std::move(*built);
}

core::Result<Dataset> models::ingap_table() {
  std::vector<double> wavelengths_um;
  std::vector<double> n;
  std::vector<double> k;
  wavelengths_um.reserve(kPhotonEnergyTable.size());
  n.reserve(kPhotonEnergyTable.size());
  k.reserve(kPhotonEnergyTable.size());
  // Descending energy gives ascending wavelength.
  for (auto row = kPhotonEnergyTable.rbegin(); row != kPhotonEnergyTable.rend(); ++row) {
    wavelengths_um.push_back(1.239842 / (*row)[0]);
    n.push_back((*row)[1]);
    k.push_back((*row)[2]);
  }
  const double shortest_um = wavelengths_um.front();
  const double longest_um = wavelengths_um.back();
  QL_ASSIGN_OR_RETURN(Formula formula,
                      Formula::table(std::move(wavelengths_um), std::move(n), std::move(k)));
  return Dataset::from_parts(
      "In0.49Ga0.51P", std::move(formula), shortest_um, longest_um,
      ingap_reference("sample EPI 61; n and k from ellipsometry and reflectance in steps of 0.1 "
                      "eV, room temperature, interpolated by natural splines in wavelength"));
}

Material entries::ingap() {
  std::vector<Model> models;
  models.reserve(3);
  models.push_back(lattice_matched_1986());
  models.push_back(ingap_layers_sellmeier());
  models.push_back(ingap_layers_table());
  std::vector<Tensor> tensors;
  tensors.reserve(2);
  tensors.push_back(d_row(
      "waveguide SHG, 1.55 µm", 1.55, 106, 4,
      text_pair("ingap-oi-2026", "abstract; lines 173–175 of the manuscript"),
      "an absolute determination: CW SHG in InGaP-on-insulator waveguides of several lengths, "
      "fitted with the coupled-amplitude equations, measured losses and a simulated overlap; the "
      "weighted mean over MBE and MOCVD films. The paper writes χ⁽²⁾ = 212 pm/V for it"));
  tensors.push_back(d_row(
      "Maker fringes, 1.579 µm", 1.579, 110, std::nullopt,
      text_pair("ingap-shg-1997", "p. 1433, Fig. 7"),
      "on an ordered MOVPE layer (δ ≈ 0.2), from its interference with the GaAs substrate's "
      "second harmonic, assuming GaAs's d14 = 130 pm/V; no uncertainty stated. In the ordered "
      "crystal's 3m tensor d'33 ≲ 60 and d'31 below 20 pm/V"));
  std::vector<Constant> constants;
  constants.push_back(Constant{
      .error = 0.02,
      .symbol = "\\varepsilon_\\infty",
      .description = "high-frequency dielectric constant of Ga₀.₅₁In₀.₄₉P, from ellipsometry",
      .unit = "",
      .conditions = "room temperature (Table I; the text says ±0.03)",
      .source = text_pair("ellipsometry-1995", "Table I"),
      .value = 9.43,
  });
  const std::array<std::string_view, 5> keys = {"lattice-matched-1986", "ingap-layers-2002",
                                                "ellipsometry-1995", "ingap-shg-1997",
                                                "ingap-oi-2026"};
  return Material{
      .id = "ingap",
      .name = "Indium gallium phosphide",
      .formula = "In₀.₄₉Ga₀.₅₁P",
      .description =
          "The GaAs-lattice-matched III-V of χ⁽²⁾ integrated photonics: a large d14 "
          "and a 1.9 eV gap, with no two-photon absorption at 1.55 µm.",
      .symmetry = zincblende_symmetry(
          "a random alloy as grown disordered; CuPt ordering of the group-III sites lowers the "
          "symmetry to 3m about a ⟨111⟩ axis and makes the crystal slightly birefringent "
          "(ingap-shg-1997, Eq. (1))"),
      .models = std::move(models),
      .tensors = std::move(tensors),
      .constants = std::move(constants),
      .notes = coming_notes(announced_items("ingap")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

// Catalogue entry: aluminium gallium arsenide, the below-gap model in x and T (the default) and
// the older single-oscillator model in x.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

core::Result<std::vector<Dataset>> build_1974(double, double composition) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::algaas_oscillator(composition));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

Model alloy_1974() {
  const std::array<std::string_view, 4> columns = {"", "constant", "$x$", "$x^2$"};
  entries::Rows rows = {
      {"$E_0$", "3.65", "0.871", "0.179"},
      {"$E_d$", "36.1", "−2.45", ""},
      {"$E_\\Gamma$", "1.424", "1.266", "0.26"},
  };
  return Model{
      .key = "alloy-1974",
      .name = "Alloy 1974",
      .axes = {Axis::Isotropic},
      .formula =
          "n^2 = 1 + M_{-1} + M_{-3}E^2 + \\frac{\\eta}{\\pi}E^4 \\ln\\frac{E_f^2 - "
          "E^2}{E_\\Gamma^2 - E^2}, \\quad E_f^2 = 2E_0^2 - E_\\Gamma^2, \\quad \\eta = "
          "\\frac{\\pi E_d}{2E_0^3(E_0^2 - E_\\Gamma^2)}, \\quad M_{-1} = "
          "\\frac{\\eta}{2\\pi}(E_f^4 - E_\\Gamma^4), \\quad M_{-3} = "
          "\\frac{\\eta}{\\pi}(E_f^2 - E_\\Gamma^2)",
      .legend =
          "$E$ the photon energy in eV; $E_0$ and $E_d$ the single oscillator's energies "
          "and $E_\\Gamma$ the direct gap, each a function of $x$ (the appendix)",
      .parameters = {entries::parameter_table("Appendix, Ga₁₋ₓAlₓAs (eV)", columns,
                                              std::move(rows))},
      .accuracy =
          "within 0.004 of GaAs data from 0.895 to 1.7 µm; of AlAs within 0.004 to 1.5 "
          "eV and 0.014 to 2 eV; compared with alloy data up to x = 0.38",
      .sources = {entries::text_pair("alloy-1974", "Eqs. (7)–(12), appendix")},
      .conditions =
          "room temperature; the range starts 0.039 eV below the gap (where GaAs was checked, "
          "0.895 µm) but never above 2 eV (where AlAs was), and ends at 1.7 µm. An older model "
          "kept for comparison, below-gap-2000 being the default. parameters-1985 (Eqs. "
          "(73)–(78), p. R24) gives a further model, fitted to older alloy indices for x ≤ 0.38 "
          "and to AlAs data; it states no range or accuracy and so is not one of the models here",
      .temperature = std::nullopt,
      .composition = entries::composition_variable("Al fraction", 0, 1, 0.3),
      .build = build_1974,
      .range_um = entries::take_range(models::algaas_oscillator(0.3)),
      .index_model = false,
  };
}

std::vector<Tensor> algaas_tensors() {
  std::vector<Tensor> tensors;
  tensors.reserve(2);
  const Measurement d14{.row = 1, .col = 4, .value = 105, .error = 11};
  tensors.push_back(Tensor{
      .wavelength_um = 1.94,
      .conditions = "x = 0.15, SHG, 1.94 µm",
      .point_group = "-43m",
      .entries = symmetry::tensor_of(TensorKind::D, "-43m", std::span(&d14, 1)),
      .convention = std::string(convention_text(TensorKind::D)),
      .note = "a magnitude, for Al₀.₁₅Ga₀.₈₅As only: an MBE film bonded to oxidized silicon "
              "(AlGaAs on insulator), from the second harmonic of 1.94 µm in waveguides of "
              "several lengths, with the measured losses and simulated mode overlaps (the "
              "coupled-amplitude equations, Eqs. (S4)–(S5)); d = χ⁽²⁾/2 as here (Eq. (S1)); the "
              "same method gives 119 ± 36 pm/V for GaAs at 1.96 µm, the value of absolute-1997; "
              "for other compositions see what is coming",
      .source = entries::text_pair("platforms-2024", "Table 1; Supplement 1, Eq. (S1)"),
      .kind = TensorKind::D,
      .clamping = std::nullopt,
  });
  const Measurement r41{.row = 4, .col = 1, .value = -1.43, .error = std::nullopt};
  tensors.push_back(Tensor{
      .wavelength_um = 1.1523,
      .conditions = "x = 0.17, 1.1523 µm",
      .point_group = "-43m",
      .entries = symmetry::tensor_of(TensorKind::R, "-43m", std::span(&r41, 1)),
      .convention = std::string(convention_text(TensorKind::R)),
      .note =
          "the solid solution Al₀.₁₇Ga₀.₈₃As, the guide of a p-i-n diode grown by MBE on (100) "
          "GaAs: the phase difference between the TE and TM modes against the junction's static "
          "field along [001], for light along [110] and [1-10], with the field's overlap with the "
          "mode calculated (0.66); strictly r63, equal to r41 in the bulk. The paper gives no "
          "uncertainty; its three structures (this one and two multi-quantum wells of 14 % Al, "
          "−1.52 and −1.47) agree within 6 %. Averaging GaAs's −1.50 and GaP's −1.1 pm/V by "
          "composition gives the same −1.43, which is how the paper proposes to estimate other "
          "x. The sign is the paper's: the phase is ±πn³r41ΓEl/λ for light along [110] and "
          "[1-10]",
      .source = entries::text_pair("multi-well-1988", "Table I, structure 1"),
      .kind = TensorKind::R,
      .clamping = Clamping::Unclamped,
  });
  return tensors;
}

}  // namespace

core::Result<Dataset> models::algaas_oscillator(double composition) {
  QL_TRY(within_range("composition", composition, 0, 1));
  const double x = composition;
  const double e0_ev = 3.65 + 0.871 * x + 0.179 * x * x;
  const double ed_ev = 36.1 - 2.45 * x;
  const double gap_ev = 1.424 + 1.266 * x + 0.26 * x * x;
  // From 0.039 eV below the gap, but never at a photon energy above 2 eV (1.239842/2 µm).
  const double shortest_um = std::max(1.239842 / (gap_ev - 0.039), 0.619921);
  return Dataset::make(
      fmt::format("Al{}Ga{}As", format_parameter(x), format_parameter(1 - x)),
      Formula::GapOscillator{.e0_ev = e0_ev, .ed_ev = ed_ev, .e_gamma_ev = gap_ev}, shortest_um,
      1.7,
      Source{
          .temperature_k = std::nullopt,
          .citation = "M. A. Afromowitz, Solid State Commun. 15, 59 (1974)",
          .doi = "10.1016/0038-1098(74)90014-3",
          .source =
              "our own transcription of Eqs. (7)-(12) and the appendix, checked against the paper",
          .note = "room temperature; within 0.004 of GaAs data from 0.895 to 1.7 um, of AlAs to "
                  "1.5 eV (0.014 to 2 eV); alloys compared up to x = 0.38",
      });
}

Material entries::algaas() {
  std::vector<Model> models;
  models.reserve(2);
  models.push_back(algaas_composition_model(false));
  models.push_back(alloy_1974());
  const std::array<std::string_view, 7> keys = {
      "multi-well-1988", "below-gap-2000", "mbe-2021",       "alloy-1974",
      "platforms-2024",  "reflected-1993", "parameters-1985"};
  return Material{
      .id = "algaas",
      .name = "Aluminium gallium arsenide",
      .formula = "AlₓGa₁₋ₓAs",
      .description =
          "The GaAs-lattice-matched alloy of III-V photonics: its gap and index set by "
          "the Al fraction x.",
      .symmetry = zincblende_symmetry("a random alloy; lattice matched to GaAs for every x"),
      .models = std::move(models),
      .tensors = algaas_tensors(),
      .constants = {},
      .notes = coming_notes(announced_items("algaas")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

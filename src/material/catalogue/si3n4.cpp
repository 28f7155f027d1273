// Catalogue entry: stoichiometric LPCVD silicon nitride.
#include <fmt/format.h>

#include <array>

#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

core::Result<std::vector<Dataset>> build_2015(double, double) {
  std::vector<Dataset> datasets;
  datasets.push_back(entries::si3n4_dataset());
  return datasets;
}

Model nitride_2015() {
  const std::array<std::string_view, 3> columns = {"term", "strength", "resonance (nm)"};
  entries::Rows rows = {{"1", "3.0249", "135.3406"}, {"2", "40314", "1239842"}};
  return Model{
      .key = "nitride-2015",
      .name = "Nitride 2015",
      .axes = {Axis::Isotropic},
      .formula =
          "n^2 = 1 + \\frac{3.0249\\,\\lambda^2}{\\lambda^2 - 135.3406^2} + "
          "\\frac{40314\\,\\lambda^2}{\\lambda^2 - 1239842^2}",
      .legend = "$\\lambda$ in nm, as the paper writes it",
      .parameters = {entries::parameter_table("Eq. (1)", columns, std::move(rows))},
      .accuracy = "a fit to ellipsometry from 193 nm to 33 µm; the paper states no uncertainty",
      .sources = {entries::text_pair("nitride-2015", "Eq. (1)")},
      .conditions = "a 340 nm film annealed at 1200 °C, on thermal oxide; no temperature stated",
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_2015,
      .range_um = {0.31, 5.504},
      .index_model = true,
  };
}

}  // namespace

Dataset entries::si3n4_dataset() {
  // The paper gives the resonances in nm (135.3406 and 1239842); here they are in µm.
  return Dataset{
      .source =
          Source{
              .temperature_k = std::nullopt,
              .citation = "K. Luke et al., Opt. Lett. 40, 4823 (2015)",
              .doi = "10.1364/OL.40.004823",
              .source = fmt::format("{}: main/Si3N4/nk/Luke.yml", entries::kDatabaseCredit),
              .note = "Eq. (1), checked against the paper; 340 nm LPCVD Si3N4 annealed at 1200 C, "
                      "on 3.1 "
                      "um of thermal SiO2 on silicon",
          },
      .name = "Si3N4",
      .formula = Formula::Sellmeier{{{3.0249, 0.1353406}, {40314, 1239.842}}, 1.0},
      .shortest_um = 0.31,
      .longest_um = 5.504,
  };
}

Material entries::si3n4() {
  std::vector<Model> models;
  models.push_back(nitride_2015());
  const std::array<std::string_view, 1> keys = {"nitride-2015"};
  return Material{
      .id = "si3n4",
      .name = "Silicon nitride (LPCVD)",
      .formula = "Si₃N₄",
      .description =
          "Stoichiometric LPCVD nitride, the low-loss waveguide core of nitride photonics.",
      .symmetry = amorphous_symmetry("a deposited film; its index depends on the deposition"),
      .models = std::move(models),
      .tensors = centrosymmetric_tensors(
          "∞∞m",
          "an isotropic amorphous film: χ⁽²⁾ and r vanish by symmetry (a χ⁽²⁾ "
          "induced by poling or interfaces is not a material constant)"),
      .constants = {},
      .notes = coming_notes(announced_items("si3n4")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Dielectric,
  };
}

}  // namespace material::catalogue

// Catalogue entry: crystalline silicon, its 293 K index table through a natural spline.
#include <fmt/format.h>

#include <array>

#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

// Table 1 of the 1980 compilation at 293 K: 35 recommended values.
constexpr std::array<double, 35> kWavelengthUm = {
    1.2, 1.22, 1.24, 1.26, 1.28, 1.3, 1.32, 1.34, 1.36, 1.38, 1.4,  1.45,
    1.5, 1.55, 1.6,  1.65, 1.7,  1.8, 1.9,  2.0,  2.25, 2.5,  2.75, 3.0,
    4.0, 5.0,  6.0,  7.0,  8.0,  9.0, 10.0, 11.0, 12.0, 13.0, 14.0};
constexpr std::array<double, 35> kIndex = {
    3.5167, 3.5133, 3.5102, 3.5072, 3.5043, 3.5016, 3.499, 3.4965, 3.4941, 3.4918, 3.4896, 3.4845,
    3.4799, 3.4757, 3.4719, 3.4684, 3.4653, 3.4597, 3.455, 3.451,  3.4431, 3.4375, 3.4334, 3.4302,
    3.4229, 3.4195, 3.4177, 3.4165, 3.4158, 3.4153, 3.415, 3.4147, 3.4145, 3.4144, 3.4142};

core::Result<std::vector<Dataset>> build_1980(double, double) {
  std::vector<Dataset> datasets;
  datasets.push_back(entries::si_dataset());
  return datasets;
}

Model silicon_1980() {
  return Model{
      .key = "silicon-1980",
      .name = "Silicon 1980",
      .axes = {Axis::Isotropic},
      .formula = "n(\\lambda) = \\text{Table 1 (293 K), through a natural cubic spline}",
      .legend = "$\\lambda$ in µm",
      .parameters = {},
      .accuracy = "±2e-4, the uncertainty the source states for its recommended values",
      .sources = {entries::text_pair("silicon-1980", "Table 1, 293 K")},
      .conditions = "293 K; 35 recommended values",
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_1980,
      .range_um = {1.2, 14},
      .index_model = true,
  };
}

}  // namespace

Dataset entries::si_dataset() {
  return Dataset{
      .source =
          Source{
              .temperature_k = 293.0,
              .citation = "H. H. Li, J. Phys. Chem. Ref. Data 9, 561 (1980)",
              .doi = "10.1063/1.555624",
              .source = fmt::format("{}: main/Si/nk/Li-293K.yml", entries::kDatabaseCredit),
              .note = "crystalline silicon; Table 1, 293 K, checked against the paper; the source "
                      "gives ±2e-4",
          },
      .name = "Si",
      .formula = Formula::Table{spline_natural(
                                    std::vector<double>(kWavelengthUm.begin(), kWavelengthUm.end()),
                                    std::vector<double>(kIndex.begin(), kIndex.end())),
                                std::nullopt},
      .shortest_um = 1.2,
      .longest_um = 14,
  };
}

Material entries::si() {
  std::vector<Model> models;
  models.push_back(silicon_1980());
  const std::array<std::string_view, 1> keys = {"silicon-1980"};
  return Material{
      .id = "si",
      .name = "Silicon",
      .formula = "Si",
      .description =
          "Crystalline silicon, the core of silicon photonics; centrosymmetric, so its bulk has no "
          "χ⁽²⁾ or Pockels effect in the electric-dipole approximation.",
      .symmetry =
          Symmetry{
              .point_group = "m-3m",
              .structure = "diamond",
              .note =
                  "inhomogeneous strain, surfaces and a static field each give an effective χ⁽²⁾ "
                  "that depends on the device (the symmetry tag)",
              .space_group = "Fd-3m (No. 227)",
              .optic_axis = std::nullopt,
              .centrosymmetric = true,
              .system = CrystalSystem::Cubic,
          },
      .models = std::move(models),
      .tensors = centrosymmetric_tensors(
          "m-3m",
          "the diamond structure has a centre of inversion: the bulk χ⁽²⁾ and r vanish in the "
          "electric-dipole approximation (the symmetry tag has what remains: surfaces, strain "
          "gradients, a static field)"),
      .constants = {},
      .notes = coming_notes(announced_items("si")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

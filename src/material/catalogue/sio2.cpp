// Catalogue entry: fused silica, with the 1965 room-temperature and the 2006 cryogenic models.
#include <fmt/format.h>

#include <array>

#include "core/numbers.h"
#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/entry_list.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"

namespace material::catalogue {
namespace {

// Coefficients of T^0 … T^4 of the Sellmeier strengths S_i(T) and resonances λ_i(T) (µm) of
// Corning 7980, one array per term.
constexpr std::array<std::array<double, 5>, 3> kStrength = {{
    {1.10127, -4.94251e-05, 5.27414e-07, -1.597e-09, 1.75949e-12},
    {1.78752e-05, 4.76391e-05, -4.49019e-07, 1.44546e-09, -1.57223e-12},
    {0.793552, -0.00127815, 1.84595e-05, -9.20275e-08, 1.48829e-10},
}};
constexpr std::array<std::array<double, 5>, 3> kResonance = {{
    {-0.08906, 9.0873e-06, -6.53638e-08, 7.77072e-11, 6.84605e-14},
    {0.297562, -0.000859578, 6.59069e-06, -1.09482e-08, 7.85145e-13},
    {9.34454, -0.00709788, 0.000101968, -5.0766e-07, 8.21348e-10},
}};

double horner(const std::array<double, 5>& c, double t) {
  double p = c[4];
  for (std::size_t j = 4; j-- > 0;) p = p * t + c[j];
  return p;
}

core::Result<std::vector<Dataset>> build_1965(double, double) {
  std::vector<Dataset> datasets;
  datasets.push_back(entries::sio2_dataset());
  return datasets;
}

core::Result<std::vector<Dataset>> build_2006(double temperature_k, double) {
  QL_ASSIGN_OR_RETURN(Dataset dataset, models::fused_silica(temperature_k));
  std::vector<Dataset> datasets;
  datasets.push_back(std::move(dataset));
  return datasets;
}

Model silica_1965() {
  const std::array<std::string_view, 3> columns = {"$i$", "$A_i$", "$\\lambda_i$ (µm)"};
  entries::Rows rows = {{"1", "0.6961663", "0.0684043"},
                        {"2", "0.4079426", "0.1162414"},
                        {"3", "0.8974794", "9.896161"}};
  // The conditions quote the reference temperature of the dataset itself.
  const Dataset dataset = entries::sio2_dataset();
  return Model{
      .key = "silica-1965",
      .name = "Silica 1965",
      .axes = {Axis::Isotropic},
      .formula = "n^2 - 1 = \\sum_{i=1}^{3} \\frac{A_i\\,\\lambda^2}{\\lambda^2 - \\lambda_i^2}",
      .legend = "$\\lambda$ in µm, in air; $A_i$ and $\\lambda_i$ (µm) from Eq. (1)",
      .parameters = {entries::parameter_table("Eq. (1), fused silica at 20 °C", columns,
                                              std::move(rows))},
      .accuracy = "interpolates the 60 measured wavelengths to 1.05e-5 on average (five decimals)",
      .sources = {entries::text_pair("silica-1965", "Eq. (1), Table I")},
      .conditions = fmt::format("20 °C (Provenance: {} K); the index relative to air",
                                numbers::plain(*dataset.source.temperature_k)),
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = build_1965,
      .range_um = {0.21, 3.71},
      .index_model = true,
  };
}

Model silica_2006() {
  const std::array<std::string_view, 7> columns = {
      "term", "$S_1$", "$S_2$", "$S_3$", "$\\lambda_1$", "$\\lambda_2$", "$\\lambda_3$"};
  const std::array<std::string_view, 5> labels = {"constant", "$T$", "$T^2$", "$T^3$", "$T^4$"};
  const std::vector<std::string_view> cells[] = {
      {"1.10127E+00", "1.78752E-05", "7.93552E-01", "-8.90600E-02", "2.97562E-01", "9.34454E+00"},
      {"-4.94251E-05", "4.76391E-05", "-1.27815E-03", "9.08730E-06", "-8.59578E-04",
       "-7.09788E-03"},
      {"5.27414E-07", "-4.49019E-07", "1.84595E-05", "-6.53638E-08", "6.59069E-06", "1.01968E-04"},
      {"-1.59700E-09", "1.44546E-09", "-9.20275E-08", "7.77072E-11", "-1.09482E-08",
       "-5.07660E-07"},
      {"1.75949E-12", "-1.57223E-12", "1.48829E-10", "6.84605E-14", "7.85145E-13", "8.21348E-10"},
  };
  return Model{
      .key = "silica-2006",
      .name = "Silica 2006",
      .axes = {Axis::Isotropic},
      .formula =
          "n^2(\\lambda, T) - 1 = \\sum_{i=1}^{3} \\frac{S_i(T)\\,\\lambda^2}{\\lambda^2 - "
          "\\lambda_i^2(T)}, \\quad S_i(T) = \\sum_{j=0}^{4} S_{ij}\\,T^j, \\quad "
          "\\lambda_i(T) = \\sum_{j=0}^{4} \\lambda_{ij}\\,T^j",
      .legend = "$\\lambda$ in µm, $T$ in K; the absolute (vacuum) index of Corning 7980",
      .parameters = {entries::parameter_table("Table 3, Corning 7980 fused silica", columns,
                                              entries::labelled_rows(labels, cells))},
      .accuracy =
          "the measurements' uncertainty: 0.7e-5 to 1.8e-5 (Table 1); the fit's residuals "
          "below 2e-6 rms",
      .sources = {entries::text_pair("silica-2006", "Table 3 (Table 4 tabulates it)")},
      .conditions =
          "cryogenic to room temperature; per the paper, it agrees with the 1965 model "
          "(corrected to vacuum) to better than 1e-5 below 2 µm",
      .temperature = entries::temperature_variable(30, 300, 295),
      .composition = std::nullopt,
      .build = build_2006,
      .range_um = {0.4, 2.6},
      .index_model = false,
  };
}

}  // namespace

Dataset entries::sio2_dataset() {
  return Dataset{
      .source = {.temperature_k = 293.15,
                 .citation = "I. H. Malitson, J. Opt. Soc. Am. 55, 1205 (1965)",
                 .doi = "10.1364/JOSA.55.001205",
                 .source = fmt::format("{}: main/SiO2/nk/Malitson.yml", entries::kDatabaseCredit),
                 .note = "fused silica, Eq. (1), checked against the paper; fit residual 10.5e-6 "
                         "on average; thermal and deposited oxides differ slightly"},
      .name = "SiO2",
      .formula =
          Formula::Sellmeier{
              .terms = {{0.6961663, 0.0684043}, {0.4079426, 0.1162414}, {0.8974794, 9.896161}},
              .a = 1.0},
      .shortest_um = 0.21,
      .longest_um = 3.71,
  };
}

core::Result<Dataset> models::fused_silica(double temperature_k) {
  QL_TRY(within_range("temperature", temperature_k, 30, 300));
  std::vector<Formula::SellmeierTerm> terms;
  terms.reserve(3);
  for (std::size_t i = 0; i < 3; ++i) {
    // λ₁(T) is negative over the whole range; the term depends on its square only.
    terms.push_back(
        {horner(kStrength[i], temperature_k), std::fabs(horner(kResonance[i], temperature_k))});
  }
  return Dataset::from_parts(
      "SiO2 (Corning 7980)", Formula::Sellmeier{std::move(terms), 1.0}, 0.4, 2.6,
      Source{
          .temperature_k = temperature_k,
          .citation = "D. B. Leviton and B. J. Frey, Proc. SPIE 6273, 62732K (2006)",
          .doi = "10.1117/12.672853",
          .source = "our own transcription of Table 3 (arXiv:0805.0091), checked against Table 4",
          .note = "Corning 7980 synthetic fused silica; absolute (vacuum) index, measured by "
                  "minimum deviation in CHARMS; uncertainty about 1e-5"});
}

Material entries::sio2() {
  std::vector<Model> models;
  models.push_back(silica_1965());
  models.push_back(silica_2006());
  const std::array<std::string_view, 2> keys = {"silica-1965", "silica-2006"};
  return Material{
      .id = "sio2",
      .name = "Fused silica",
      .formula = "SiO₂",
      .description =
          "The cladding and buried oxide of silicon photonics; a glass, isotropic and "
          "centrosymmetric.",
      .symmetry = amorphous_symmetry(
          "thermal and deposited oxides differ from fused silica by up to about 1e-2"),
      .models = std::move(models),
      .tensors = centrosymmetric_tensors(
          "∞∞m",
          "isotropic on average, with the inversion among its symmetries: the bulk χ⁽²⁾ and r "
          "vanish in the electric-dipole approximation (the symmetry tag has what remains)"),
      .constants = {},
      .notes = coming_notes(announced_items("sio2")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Dielectric,
  };
}

}  // namespace material::catalogue

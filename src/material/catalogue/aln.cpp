// Catalogue entry: aluminium nitride, the ordinary and extraordinary Sellmeier fits of Al-polar
// and N-polar films.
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

// Table I of the 2015 films: n² = 1 + Aλ²/(λ² − B²) per axis, B in nm; the parameter cells are
// the texts as printed.
struct FilmRow {
  std::string_view key_word;
  std::string_view display_name;
  double a_ordinary;
  double b_ordinary_nm;
  double a_extraordinary;
  double b_extraordinary_nm;
  std::array<std::array<std::string_view, 2>, 4> cells;
};
constexpr std::array<FilmRow, 2> kFilms = {{
    {.key_word = "al-polar",
     .display_name = "Al-polar",
     .a_ordinary = 3.131,
     .b_ordinary_nm = 136,
     .a_extraordinary = 3.318,
     .b_extraordinary_nm = 138,
     .cells = {{{"3.131", "0.01"}, {"136", "1"}, {"3.318", "0.01"}, {"138", "1"}}}},
    {.key_word = "n-polar",
     .display_name = "N-polar",
     .a_ordinary = 3.11,
     .b_ordinary_nm = 135,
     .a_extraordinary = 3.31,
     .b_extraordinary_nm = 140,
     .cells = {{{"3.110", "0.02"}, {"135", "1"}, {"3.310", "0.01"}, {"140", "1"}}}},
}};

core::Result<std::vector<Dataset>> build_al_polar(double, double) { return models::aln_film(0); }
core::Result<std::vector<Dataset>> build_n_polar(double, double) { return models::aln_film(1); }

std::vector<Tensor> aln_tensors() {
  std::vector<Tensor> tensors;
  tensors.reserve(3);
  const Measurement shg[] = {{.row = 3, .col = 3, .value = 4.3, .error = 0.3},
                             {.row = 3, .col = 1, .value = 0.1, .error = std::nullopt}};
  tensors.push_back(Tensor{
      .wavelength_um = 1.03,
      .conditions = "rotation fringes, 1030 nm",
      .point_group = "6mm",
      .entries = symmetry::tensor_of(TensorKind::D, "6mm", shg),
      .convention = std::string(convention_text(TensorKind::D)),
      .note = "magnitudes; |d33| = (0.169 ± 0.009) d33 of LiNbO₃, taken as 25.2 pm/V from "
              "absolute-1997; |d31| = |d33|/(45 ± 5), about 0.1; d15 not measured",
      .source = entries::text_pair("aln-bulk-2017", "Tables 1 and 2"),
      .kind = TensorKind::D,
      .clamping = std::nullopt,
  });
  const Measurement bulk[] = {{.row = 3, .col = 3, .value = 1.16, .error = 0.13},
                              {.row = 1, .col = 3, .value = 0.11, .error = 0.02}};
  tensors.push_back(Tensor{
      .wavelength_um = 0.633,
      .conditions = "bulk, unclamped, 633 nm",
      .point_group = "6mm",
      .entries = symmetry::tensor_of(TensorKind::R, "6mm", bulk),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = "magnitudes (the interferometer measures |r|); a bulk crystal grown by physical "
              "vapour transport, 2 kHz modulation; the paper's empirical scaling gives the "
              "clamped r33^S = 1.00 and r13^S = 0.10 pm/V; r51 not measured",
      .source = entries::text_pair("aln-bulk-2017", "Tables 1 and 2"),
      .kind = TensorKind::R,
      .clamping = Clamping::Unclamped,
  });
  const Measurement film[] = {{.row = 3, .col = 3, .value = -0.59, .error = 0.07},
                              {.row = 1, .col = 3, .value = 0.67, .error = 0.07}};
  tensors.push_back(Tensor{
      .wavelength_um = 0.633,
      .conditions = "sputtered film, 633 nm",
      .point_group = "6mm",
      .entries = symmetry::tensor_of(TensorKind::R, "6mm", film),
      .convention = std::string(convention_text(TensorKind::R)),
      .note = "an effective coefficient of a 1 µm columnar film (c normal to the film) between an "
              "indium-tin-oxide electrode and aluminium, at 100 Hz to 100 kHz, which the paper "
              "calls neither clamped nor unclamped; signs as printed, the convention not stated; "
              "no r51 seen; it disagrees with the bulk crystal in sign and size",
      .source = entries::text_pair("aln-eo-1992", "p. 4138, abstract"),
      .kind = TensorKind::R,
      .clamping = Clamping::Unclamped,
  });
  return tensors;
}

Constant aln_constant(std::string_view symbol, double value, double error,
                      std::string_view description, std::string_view conditions,
                      std::string_view key, std::string_view detail) {
  return Constant{
      .error = error,
      .symbol = std::string(symbol),
      .description = std::string(description),
      .unit = "",
      .conditions = std::string(conditions),
      .source = entries::text_pair(key, detail),
      .value = value,
  };
}

std::vector<Constant> aln_constants() {
  std::vector<Constant> constants;
  constants.reserve(5);
  constants.push_back(aln_constant(
      "n_o", 2.17, 0.05, "ordinary index of bulk single crystals, interference fringes",
      "589 nm (Na D line); temperature not stated", "aln-crystal-1966", "p. K6"));
  constants.push_back(aln_constant("n_e", 2.22, 0.05, "extraordinary index of bulk single crystals",
                                   "589 nm (Na D line)", "aln-crystal-1966", "p. K6"));
  constants.push_back(
      aln_constant("n_o", 2.092, 0.0002, "ordinary index of a sputtered film, prism coupling",
                   "633 nm, 2.1 µm film on glass, 'a typical result'", "aln-eo-1992", "p. 4137"));
  constants.push_back(aln_constant("n_e", 2.086, 0.001, "extraordinary index of the same film",
                                   "633 nm", "aln-eo-1992", "p. 4137"));
  constants.push_back(aln_constant("|d_{33}/d_{31}|", 45, 5,
                                   "the ratio rotation fringes give directly", "1030 nm",
                                   "aln-bulk-2017", "Tables 1 and 2"));
  return constants;
}

}  // namespace

core::Result<std::vector<Dataset>> models::aln_film(std::size_t polarity) {
  QL_ASSERT(polarity < kFilms.size(), "a polarity index of the film table (0 or 1)");
  const FilmRow& film = kFilms[polarity];
  const Source source{
      .temperature_k = std::nullopt,
      .citation = "M. Rigler et al., Appl. Phys. Express 8, 042603 (2015)",
      .doi = "10.7567/APEX.8.042603",
      .source = "our own transcription of Eq. (10) and Table I, checked against the paper",
      .note = fmt::format("{} AlN film (about 240 nm, MOCVD on sapphire), spectroscopic "
                          "ellipsometry from 400 to 900 nm; accurate to 0.6%",
                          film.display_name),
  };
  std::vector<Dataset> datasets;
  datasets.reserve(2);
  QL_ASSIGN_OR_RETURN(
      Dataset ordinary,
      Dataset::from_parts(
          "AlN (o)",
          Formula::Sellmeier{.terms = {{.b = film.a_ordinary, .c_um = film.b_ordinary_nm / 1000}},
                             .a = 1.0},
          0.4, 0.9, source));
  datasets.push_back(std::move(ordinary));
  QL_ASSIGN_OR_RETURN(
      Dataset extraordinary,
      Dataset::from_parts("AlN (e)",
                          Formula::Sellmeier{.terms = {{.b = film.a_extraordinary,
                                                        .c_um = film.b_extraordinary_nm / 1000}},
                                             .a = 1.0},
                          0.4, 0.9, source));
  datasets.push_back(std::move(extraordinary));
  return datasets;
}

Model entries::aln_film_models(std::size_t polarity) {
  const bool al_polar = polarity == 0;
  const FilmRow& film = kFilms[al_polar ? 0 : 1];
  const std::array<std::string_view, 3> columns = {"", "value", "±"};
  const std::array<std::string_view, 4> labels = {"$A_o$", "$B_o$ (nm)", "$A_e$", "$B_e$ (nm)"};
  Rows rows;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    rows.push_back(
        {std::string(labels[i]), std::string(film.cells[i][0]), std::string(film.cells[i][1])});
  }
  return Model{
      .key = fmt::format("aln-polar-2015-{}", film.key_word),
      .name = fmt::format("AlN polar 2015, {}", film.display_name),
      .axes = {Axis::Ordinary, Axis::Extraordinary},
      .formula = "n_{o,e}^2 = 1 + \\frac{A_{o,e}\\,\\lambda^2}{\\lambda^2 - B_{o,e}^2}",
      .legend = "$\\lambda$ in vacuum; $B$ in nm as the paper gives it",
      .parameters = {parameter_table(
          fmt::format("Table I, {} AlN, spectroscopic ellipsometry", film.display_name), columns,
          std::move(rows))},
      .accuracy =
          "0.6%, the paper's estimate for its ellipsometric dispersions, and their spread "
          "against three other published dispersions of AlN",
      .sources = {text_pair("aln-polar-2015", "Eq. (10), Table I")},
      .conditions = fmt::format(
          "an {} AlN film about 240 nm thick, MOCVD on sapphire; fitted from 400 to 900 nm at "
          "room temperature (none stated). Multi-angle ellipsometry at 658 nm gives n_o and n_e "
          "within 0.006 of it (Table I)",
          film.display_name),
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = al_polar ? build_al_polar : build_n_polar,
      .range_um = {0.4, 0.9},
      .index_model = al_polar,
  };
}

Material entries::aln() {
  std::vector<Model> models;
  models.reserve(2);
  models.push_back(aln_film_models(0));
  models.push_back(aln_film_models(1));
  const std::array<std::string_view, 5> keys = {"aln-polar-2015", "aln-crystal-1966",
                                                "aln-bulk-2017", "aln-eo-1992", "absolute-1997"};
  return Material{
      .id = "aln",
      .name = "Aluminium nitride",
      .formula = "AlN",
      .description =
          "A wide-gap (6 eV) wurtzite crystal, sputtered or epitaxial, for UV to mid-IR "
          "photonics, piezoelectric and χ⁽²⁾ devices.",
      .symmetry =
          Symmetry{
              .point_group = "6mm",
              .structure = "wurtzite",
              .note = "positive birefringence, n_e − n_o ≈ 0.05 (about 2.5 % in the films of "
                      "aln-polar-2015, and in the bulk crystals of aln-crystal-1966); the "
                      "sputtered film of aln-eo-1992 is slightly negative",
              .space_group = "P6₃mc (No. 186)",
              .optic_axis = OpticAxis{.axis = "z (the c axis)", .sign = Birefringence::Positive},
              .centrosymmetric = false,
              .system = CrystalSystem::Hexagonal,
          },
      .models = std::move(models),
      .tensors = aln_tensors(),
      .constants = aln_constants(),
      .notes = coming_notes(announced_items("aln")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

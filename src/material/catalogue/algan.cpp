// Catalogue entry: aluminium gallium nitride, one Sellmeier model per measured film and the d
// tensors of the second-harmonic films.
#include <fmt/format.h>

#include <array>
#include <cmath>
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

// Table II of the 2013 films: n² = 1 + Aλ²/(λ² − B²) with B in nm; TE modes give the ordinary
// index, TM modes the extraordinary one. A film without TM data holds NaN there.
struct Film {
  double composition;
  bool metal_polar;  // III-metal-polar, else N-polar
  std::uint8_t sample;
  double a_te;
  double b_te_nm;
  double a_tm;
  double b_tm_nm;

  bool has_tm() const { return std::isfinite(a_tm); }
};
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
constexpr std::array<Film, 9> kFilms = {{
    {0, true, 1, 4.18, 182.8, 4.3, 195.42},
    {0.025, true, 2, 4.132, 180.7, 4.279, 188.64},
    {0.11, true, 3, 4.054, 174.2, 4.204, 182.22},
    {0.17, true, 4, 3.99, 170.3, 4.136, 179.21},
    {0.26, true, 5, 3.913, 161.7, 4.039, 174.26},
    {0, false, 6, 4.116, 189.9, 4.2, 204.18},
    {0.025, false, 7, 4.072, 183.2, 4.198, 188.54},
    {0.105, false, 8, 4.056, 179.4, kAbsent, kAbsent},
    {0.3, false, 9, 3.889, 164.4, 4.015, 176.45},
}};

std::string composition_text(double x) {
  if (x == 0) return "GaN";
  return fmt::format("Al{}Ga{}N", models::format_parameter(x), models::format_parameter(1 - x));
}

// One build function per sample: the table of nine.
template <std::uint8_t Sample>
core::Result<std::vector<Dataset>> build_sample(double, double) {
  return models::nitride_film(Sample);
}
using BuildSample = core::Result<std::vector<Dataset>> (*)(double, double);
constexpr std::array<BuildSample, 9> kBuilders = {
    build_sample<1>, build_sample<2>, build_sample<3>, build_sample<4>, build_sample<5>,
    build_sample<6>, build_sample<7>, build_sample<8>, build_sample<9>,
};

}  // namespace

core::Result<std::vector<Dataset>> models::nitride_film(std::uint8_t sample) {
  if (sample < 1 || sample > kFilms.size()) {
    return error::Error{
        error::InvalidValue{"sample", fmt::format("no sample {}", numbers::integer(sample))}};
  }
  const Film& film = kFilms[sample - 1];
  const std::string composition = composition_text(film.composition);
  const Source source{
      .temperature_k = std::nullopt,
      .citation = "M. Rigler et al., Appl. Phys. Lett. 102, 221106 (2013)",
      .doi = "10.1063/1.4800554",
      .source = "our own transcription of Eqs. (6)-(7) and Table II, checked against the paper",
      .note = fmt::format("sample {}, a {} {} film on sapphire (MOCVD), prism coupling at 457.9, "
                          "532, 632.8 and 1064 nm; standard uncertainty 0.1% (0.4% where only two "
                          "modes were measured); x to +-0.025",
                          numbers::integer(sample),
                          film.metal_polar ? "III-metal-polar" : "N-polar", composition),
  };
  std::vector<Dataset> datasets;
  datasets.reserve(2);
  QL_ASSIGN_OR_RETURN(
      Dataset ordinary,
      Dataset::make(
          fmt::format("{} (o)", composition),
          Formula::Sellmeier{.terms = {{.b = film.a_te, .c_um = film.b_te_nm / 1000}}, .a = 1.0},
          0.4579, 1.064, source));
  datasets.push_back(std::move(ordinary));
  if (!film.has_tm()) return datasets;
  QL_ASSIGN_OR_RETURN(
      Dataset extraordinary,
      Dataset::make(
          fmt::format("{} (e)", composition),
          Formula::Sellmeier{.terms = {{.b = film.a_tm, .c_um = film.b_tm_nm / 1000}}, .a = 1.0},
          0.4579, 1.064, source));
  datasets.push_back(std::move(extraordinary));
  return datasets;
}

Model entries::algan_film_models(std::uint8_t sample) {
  QL_ASSERT(sample >= 1 && sample <= kFilms.size(), "a sample of Table II");
  const Film& film = kFilms[sample - 1];
  const std::string composition = composition_text(film.composition);
  const std::string_view polarity = film.metal_polar ? "III-polar" : "N-polar";
  const std::array<std::string_view, 2> columns = {"", "value"};
  Rows rows = {{"$A_{TE}$", numbers::fixed(film.a_te, 3)},
               {"$B_{TE}$ (nm)", numbers::fixed(film.b_te_nm, 1)}};
  if (film.has_tm()) {
    rows.push_back({"$A_{TM}$", numbers::fixed(film.a_tm, 3)});
    rows.push_back({"$B_{TM}$ (nm)", numbers::fixed(film.b_tm_nm, 2)});
  }
  return Model{
      .key = fmt::format("algan-films-2013-sample-{}", numbers::integer(sample)),
      .name = fmt::format("{}, {} (sample {})", composition, polarity, numbers::integer(sample)),
      .axes = film.has_tm() ? std::vector<Axis>{Axis::Ordinary, Axis::Extraordinary}
                            : std::vector<Axis>{Axis::Ordinary},
      .formula =
          "n_o^2 = 1 + \\frac{A_{TE}\\,\\lambda^2}{\\lambda^2 - B_{TE}^2}, \\quad n_e^2 = 1 + "
          "\\frac{A_{TM}\\,\\lambda^2}{\\lambda^2 - B_{TM}^2}",
      .legend =
          "$\\lambda$ in vacuum, $B$ in nm; TE modes sample $n_o$ and TM modes $n_e$ of a "
          "c-axis film",
      .parameters = {parameter_table(fmt::format("Table II, sample {}: {}, {}",
                                                 numbers::integer(sample), composition, polarity),
                                     columns, std::move(rows))},
      .accuracy =
          "standard uncertainty 0.1% where three or more modes were measured, 0.4% from "
          "two; the Al fraction to ±0.025 (Table I and text)",
      .sources = {text_pair("algan-films-2013", "Eqs. (6)–(7), Table II")},
      .conditions =
          film.has_tm()
              ? fmt::format("a {} film on sapphire (MOCVD), prism coupling at 457.9, 532, 632.8 "
                            "and 1064 nm, room temperature",
                            polarity)
              : fmt::format("a {} film; too rough for n_e, which the paper doesn't give", polarity),
      .temperature = std::nullopt,
      .composition = std::nullopt,
      .build = kBuilders[sample - 1],
      .range_um = {0.4579, 1.064},
      .index_model = sample == 1,
  };
}

std::vector<Model> entries::sample_models(std::uint8_t first, std::uint8_t last) {
  std::vector<Model> models;
  if (last < first) return models;
  models.reserve(static_cast<std::size_t>(last - first) + 1);
  for (unsigned sample = first; sample <= last; ++sample) {
    models.push_back(algan_film_models(static_cast<std::uint8_t>(sample)));
  }
  return models;
}

Tensor entries::tensor_entry_b(double composition, double chi31, double chi33) {
  // The source's table prints χ⁽²⁾ = 2d.
  const Measurement measured[] = {
      {.row = 3, .col = 1, .value = 0.5 * chi31, .error = 0.5 * (0.08 * chi31)},
      {.row = 3, .col = 3, .value = 0.5 * chi33, .error = 0.5 * (0.4 * std::fabs(chi33))},
  };
  return Tensor{
      .wavelength_um = 1.064,
      .conditions = fmt::format("x = {}, rotation fringes, 1064 nm", numbers::plain(composition)),
      .point_group = "6mm",
      .entries = symmetry::tensor_of(TensorKind::D, "6mm", measured),
      .convention = std::string(convention_text(TensorKind::D)),
      .note =
          "half the χ⁽²⁾ the source's table prints (its χ⁽²⁾ = 2d), calibrated on χ⁽²⁾₁₁ = 0.64 "
          "pm/V of quartz. Films of 0.4 to 2.1 µm on (0001) sapphire, grown by MOCVD (HVPE for x "
          "= 0.593), fitted with the films' own interference resonances at the pump and at the "
          "harmonic. d31 is taken as positive and only the sign of d33 relative to it is "
          "measured: opposite, until both have the same sign near x = 0.66, as in AlN. d31 falls "
          "roughly linearly with x; d33 = −2 d31, which a perfect wurtzite lattice would give, is "
          "not obeyed; d15 = d31 is assumed in the fits, not measured. Two more films (x = 0.279 "
          "and 0.363, HVPE) have only d31: 2.0 and 1.5 pm/V",
      .source = text_pair("gan-shg-2005", "Table I"),
      .kind = TensorKind::D,
      .clamping = std::nullopt,
  };
}

Material entries::algan() {
  struct SecondOrderFilm {
    double composition;
    double chi31;
    double chi33;
  };
  constexpr SecondOrderFilm kSecondOrder[] = {
      {0, 5.3, -7.4},     {0.419, 3, -6.4},  {0.507, 2.4, -1.8}, {0.593, 1.9, -0.9},
      {0.618, 1.8, -0.7}, {0.66, 1.7, -0.6}, {0.666, 1.6, 3.9},
  };
  std::vector<Tensor> tensors;
  tensors.reserve(std::size(kSecondOrder));
  for (const SecondOrderFilm& film : kSecondOrder) {
    tensors.push_back(tensor_entry_b(film.composition, film.chi31, film.chi33));
  }
  const std::array<std::string_view, 2> keys = {"algan-films-2013", "gan-shg-2005"};
  return Material{
      .id = "algan",
      .name = "Aluminium gallium nitride",
      .formula = "AlₓGa₁₋ₓN",
      .description =
          "The GaN–AlN alloy of UV optoelectronics and of quasi-phase-matched UV "
          "frequency conversion: the films of algan-films-2013, x = 0 to 0.30, in both "
          "polarities.",
      .symmetry =
          Symmetry{
              .point_group = "6mm",
              .structure = "wurtzite",
              .note = "III-metal-polar and N-polar films differ slightly in index, more at long "
                      "wavelengths",
              .space_group = "P6₃mc (No. 186)",
              .optic_axis = OpticAxis{.axis = "z (the c axis, normal to the films)",
                                      .sign = Birefringence::Positive},
              .centrosymmetric = false,
              .system = CrystalSystem::Hexagonal,
          },
      .models = sample_models(1, 9),
      .tensors = std::move(tensors),
      .constants = {},
      .notes = coming_notes(announced_items("algan")),
      .references = references::lookup(keys),
      .family = MaterialFamily::Semiconductor,
  };
}

}  // namespace material::catalogue

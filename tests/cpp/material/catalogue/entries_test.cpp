// The eight crystalline entries beyond silicon: dataset builders at and beyond their bounds,
// names and provenance, tensors, constants, notes and the reference table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "core/assert.h"
#include "material/catalogue/catalogue.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"
#include "support/tolerance.h"

namespace {

namespace catalogue = material::catalogue;
namespace entries = material::catalogue::entries;
namespace models = material::catalogue::models;
using catalogue::TensorEntry;
using test_support::near_relative;

const double kNan = std::numeric_limits<double>::quiet_NaN();

const catalogue::Material& material_of(std::string_view id) {
  const catalogue::Material* found = catalogue::find(id);
  if (found == nullptr) throw std::logic_error("no such material in the catalogue");
  return *found;
}

const catalogue::Model& model_of(std::string_view id, std::string_view key) {
  for (const auto& model : material_of(id).models) {
    if (model.key == key) return model;
  }
  throw std::logic_error("no such model in the test's material");
}

template <class T>
std::string error_text(const core::Result<T>& result) {
  return result.ok() ? "no error" : result.error().display();
}

std::string invariant_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::InvariantFailure& e) {
    return e.what();
  }
  return "no failure";
}

const material::Formula::Sellmeier& sellmeier(const material::Dataset& d) {
  return std::get<material::Formula::Sellmeier>(d.formula.kind());
}

bool measured(const TensorEntry& e, double value, double error) {
  const auto* m = std::get_if<TensorEntry::Measured>(&e.value);
  return m != nullptr && std::fabs(m->value - value) < 1e-12 && m->error.has_value() &&
         std::fabs(*m->error - error) < 1e-12;
}

bool same(const TensorEntry& e, int row, int col, int sign) {
  const auto* s = std::get_if<TensorEntry::Same>(&e.value);
  return s != nullptr && s->row == row && s->col == col && s->sign == sign;
}

bool unmeasured(const TensorEntry& e) {
  return std::holds_alternative<TensorEntry::Unmeasured>(e.value);
}

TEST(EntriesTest, ReferenceTableHoldsEveryKeyInOrder) {
  const std::array<std::string_view, 41> keys = {"silicon-1980",
                                                 "silica-1965",
                                                 "silica-2006",
                                                 "nitride-2015",
                                                 "niobate-1997",
                                                 "tensors-2002",
                                                 "pockels-2017a",
                                                 "pockels-2017b",
                                                 "pockels-2007",
                                                 "melt-1971",
                                                 "multi-well-1988",
                                                 "gan-shg-2005",
                                                 "terahertz-2025",
                                                 "absolute-1997",
                                                 "conventions-1992",
                                                 "shg-1976",
                                                 "congruent-1997",
                                                 "mgo-niobate-2008",
                                                 "below-gap-2000",
                                                 "mbe-2021",
                                                 "gaas-2003",
                                                 "op-gaas-2002",
                                                 "eo-gaas-1992",
                                                 "eo-cubic-1976",
                                                 "parameters-1985",
                                                 "alloy-1974",
                                                 "reflected-1993",
                                                 "platforms-2024",
                                                 "lattice-matched-1986",
                                                 "ellipsometry-1995",
                                                 "ingap-shg-1997",
                                                 "ingap-oi-2026",
                                                 "inp-prism-1965",
                                                 "eo-inp-1984",
                                                 "shg-1974",
                                                 "aln-crystal-1966",
                                                 "aln-bulk-2017",
                                                 "aln-eo-1992",
                                                 "aln-polar-2015",
                                                 "algan-films-2013",
                                                 "ingap-layers-2002"};
  const auto rows = catalogue::references::lookup(keys);
  ASSERT_EQ(rows.size(), keys.size());
  std::vector<std::string> with_url;
  for (const auto& row : rows) {
    EXPECT_FALSE(row.doi.empty() || row.title.empty() || row.citation.empty()) << row.key;
    if (row.url) with_url.push_back(row.key);
  }
  EXPECT_EQ(with_url, (std::vector<std::string>{"silica-2006", "pockels-2017b", "terahertz-2025",
                                                "mgo-niobate-2008", "below-gap-2000", "mbe-2021",
                                                "platforms-2024", "ingap-oi-2026"}));
  EXPECT_TRUE(rows[17].citation.ends_with(
      ", Appl. Phys. B 91, 343 (2008); erratum Appl. Phys. B 101, 481 (2010), "
      "doi:10.1007/s00340-010-4203-7"));
  EXPECT_TRUE(rows[6].citation.ends_with(
      ", 2017 Conference on Lasers and Electro-Optics Pacific Rim (CLEO-PR), Singapore (2017)"));
  EXPECT_TRUE(rows[10].title.ends_with("1.1523 μm"));  // the Greek mu, as the title prints it
  EXPECT_EQ(catalogue::references::citation("congruent-1997"),
            "D. H. Jundt, Opt. Lett. 22, 1553 (1997)");
  EXPECT_EQ(catalogue::references::citation("eo-cubic-1976"),
            "M. Sugie and K. Tada, Jpn. J. Appl. Phys. 15, 421 (1976)");
}

// Builders with a variable: accepted at both bounds, refused just beyond, with the exact reason.
TEST(EntriesTest, VariableBuildersCheckTheirRanges) {
  struct Case {
    const char* label;
    std::function<core::Result<material::Dataset>()> build;
    const char* error;  // empty: must succeed
  };
  const Case cases[] = {
      {"gaas low", [] { return models::gaas_temperature(294.15); }, ""},
      {"gaas high", [] { return models::gaas_temperature(368.15); }, ""},
      {"gaas below", [] { return models::gaas_temperature(294.1); },
       "invalid temperature: 294.1 is outside the model's range 294.15 to 368.15"},
      {"gaas NaN", [] { return models::gaas_temperature(kNan); },
       "invalid temperature: NaN is outside the model's range 294.15 to 368.15"},
      {"algaas corner", [] { return models::algaas_temperature(1, 103); }, ""},
      {"algaas corner 2", [] { return models::algaas_temperature(0, 313.15); }, ""},
      {"algaas x low", [] { return models::algaas_temperature(-1e-9, 300); },
       "invalid composition: -0.000000001 is outside the model's range 0 to 1"},
      {"algaas x first", [] { return models::algaas_temperature(2, kNan); },
       "invalid composition: 2 is outside the model's range 0 to 1"},
      {"algaas cold", [] { return models::algaas_temperature(0.3, 102.9); },
       "invalid temperature: 102.9 is outside the model's range 103 to 313.15"},
      {"oscillator x", [] { return models::algaas_oscillator(kNan); },
       "invalid composition: NaN is outside the model's range 0 to 1"},
      {"ingap x high", [] { return models::lattice_matched_alloy(0.5100001); },
       "invalid composition: 0.5100001 is outside the model's range 0 to 0.51"},
      {"inp 300", [] { return models::inp_prism(300); },
       "invalid temperature: 300 K: the paper fits 298 K and 77 K only"},
      {"inp near", [] { return models::inp_prism(298.0000001); },
       "invalid temperature: 298.0000001 K: the paper fits 298 K and 77 K only"},
      {"inp NaN", [] { return models::inp_prism(kNan); },
       "invalid temperature: NaN K: the paper fits 298 K and 77 K only"},
      {"linbo3 high", [] { return models::linbo3_temperature(523.15); }, ""},
      {"linbo3 600", [] { return models::linbo3_temperature(600); },
       "invalid temperature: 600 is outside the model's range 293.15 to 523.15"},
      {"mgo o 400", [] { return models::mgo_linbo3(false, 400); },
       "invalid temperature: 400 is outside the model's range 293.15 to 373.15"},
      {"mgo e 400", [] { return models::mgo_linbo3(true, 400); }, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(c.build()), std::string(c.error).empty() ? "no error" : c.error)
        << c.label;
  }
}

TEST(EntriesTest, GalliumArsenideAndTheBelowGapFamily) {
  const auto gaas = models::gaas_temperature(295.15);
  ASSERT_TRUE(gaas.ok());
  const auto& log = std::get<material::Formula::LogOscillator>(gaas->formula.kind());
  EXPECT_EQ((std::array<double, 4>{log.e0_ev, log.e1_ev, log.e2_ev, log.e3_ev}),
            (std::array<double, 4>{1.425, 2.400356, 7.691979, 0.034303}));
  EXPECT_EQ(gaas->source.temperature_k, 295.15);

  const auto x03 = models::algaas_temperature(0.3, 296.15);
  ASSERT_TRUE(x03.ok());
  EXPECT_EQ(x03->name, "Al0.3Ga0.7As");
  EXPECT_TRUE(near_relative(x03->shortest_um, 0.6764801337709034, 1e-15));
  EXPECT_NE(x03->source.note.find("(0.6657 um)"), std::string::npos) << x03->source.note;
  EXPECT_EQ(models::algaas_temperature(-0.0, 296.15)->name, "GaAs");
  const auto pure_aluminium = models::algaas_temperature(1, 296.15);
  EXPECT_EQ(pure_aluminium->name, "Al1Ga0As");
  // The reststrahl band of the other binary drops out at each end of the alloy.
  EXPECT_EQ(sellmeier(*pure_aluminium).terms[2].b, 0);
  EXPECT_EQ(sellmeier(*models::algaas_temperature(0, 296.15)).terms[3].b, 0);

  const auto& gaas_material = material_of("gaas");
  ASSERT_EQ(gaas_material.tensors.size(), 7u);
  EXPECT_EQ(gaas_material.tensors[0].kind, catalogue::TensorKind::D);
  EXPECT_EQ(gaas_material.tensors[2].conditions, "clamped, 1.52 µm");
  EXPECT_EQ(gaas_material.tensors[6].clamping, catalogue::Clamping::Unclamped);
  EXPECT_TRUE(measured(gaas_material.tensors[3].entries[3][0], -1.54, 0.08));
  EXPECT_TRUE(same(gaas_material.tensors[3].entries[5][2], 4, 1, 1));
  EXPECT_TRUE(gaas_material.tensors[2].note.ends_with(gaas_material.tensors[3].note));
  ASSERT_EQ(gaas_material.constants.size(), 1u);
  EXPECT_EQ(gaas_material.constants[0].value, 5.01);
  EXPECT_TRUE(gaas_material.notes.empty());
  EXPECT_EQ(model_of("gaas", "gaas-2003").parameters[0].rows[0],
            (std::vector<std::string>{"$E_0$ (eV)", "1.425 000", "−0.000 371 64", "−7.497×10⁻⁷"}));
  // The AlGaAs form lists its Table IV with the "$c_{k}$" labels, the GaAs form its G1 table.
  const auto& a1 = model_of("algaas", "below-gap-2000").parameters.at(0);
  EXPECT_EQ(a1.rows[5][0], "$c_5$");
  EXPECT_EQ(a1.rows[4][4], "−1125");
  EXPECT_EQ(model_of("gaas", "below-gap-2000-gaas").parameters.at(0).rows.size(), 2u);
  EXPECT_EQ(model_of("gaas", "below-gap-2000-gaas").parameters.size(), 4u);
}

TEST(EntriesTest, AlloyOscillatorRanges) {
  const auto x0 = models::algaas_oscillator(0);
  ASSERT_TRUE(x0.ok());
  EXPECT_EQ(x0->name, "Al0Ga1As");
  EXPECT_EQ(x0->shortest_um, 1.239842 / (1.424 - 0.039));
  EXPECT_EQ(models::algaas_oscillator(1)->shortest_um, 0.619921);  // the 2 eV floor
  const auto x03 = models::algaas_oscillator(0.3);
  const auto& gap = std::get<material::Formula::GapOscillator>(x03->formula.kind());
  EXPECT_TRUE(near_relative(gap.e0_ev, 3.92741, 1e-15));
  EXPECT_TRUE(near_relative(gap.ed_ev, 35.365, 1e-15));
  EXPECT_TRUE(near_relative(gap.e_gamma_ev, 1.8272, 1e-15));
  EXPECT_EQ(x03->shortest_um, 0.6933463818364837);
  EXPECT_FALSE(x03->source.temperature_k.has_value());

  const auto& algaas = material_of("algaas");
  ASSERT_EQ(algaas.notes.size(), 2u);
  EXPECT_EQ(algaas.notes[0].text, "from Nonlinear review 2002, coming");
  ASSERT_EQ(algaas.tensors.size(), 2u);
  EXPECT_TRUE(measured(algaas.tensors[0].entries[0][3], 105, 11));
  EXPECT_EQ(algaas.references.size(), 7u);
}

TEST(EntriesTest, IndiumGalliumPhosphide) {
  const auto x0 = models::lattice_matched_alloy(0);
  ASSERT_TRUE(x0.ok());
  EXPECT_EQ(x0->name, "In0.49Ga0.51P");
  EXPECT_EQ(sellmeier(*x0).terms[0].b, 28.07 / 3.39);
  EXPECT_EQ(sellmeier(*x0).terms[0].c_um, 1.239842 / 3.39);
  EXPECT_EQ(x0->shortest_um, 0.9537246153846154);
  EXPECT_EQ(x0->longest_um, 2.0664033333333336);
  EXPECT_EQ(x0->source.temperature_k, 300);
  EXPECT_EQ(models::lattice_matched_alloy(0.51)->name, "In0.49Ga0Al0.51P");
  EXPECT_EQ(models::lattice_matched_alloy(-0.0)->name, "In0.49Ga0.51P");
  EXPECT_EQ(models::ingap_fringes().longest_um, 24.79684);
  const auto table = models::ingap_table();
  ASSERT_TRUE(table.ok());
  EXPECT_EQ(table->shortest_um, 0.2254258181818182);
  EXPECT_EQ(table->longest_um, 0.6525484210526317);

  const auto& ingap = material_of("ingap");
  const auto& rows = model_of("ingap", "ingap-layers-2002-table").parameters.at(0).rows;
  ASSERT_EQ(rows.size(), 37u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1.9", "3.588", "0.077", "12.869", "0.554"}));
  EXPECT_EQ(rows[30], (std::vector<std::string>{"4.9", "3.352", "3.755", "-2.864", "25.173"}));
  ASSERT_EQ(ingap.notes.size(), 3u);
  EXPECT_EQ(ingap.notes[1].text, "from Quaternary ellipsometry 1994, coming");
  ASSERT_EQ(ingap.tensors.size(), 2u);
  EXPECT_EQ(ingap.tensors[1].conditions.size(), std::string("Maker fringes, 1.579 µm").size());
  EXPECT_TRUE(measured(ingap.tensors[0].entries[0][3], 106, 4));
  EXPECT_EQ(ingap.constants.at(0).value, 9.43);
  EXPECT_TRUE(model_of("ingap", "lattice-matched-1986").index_model);
  EXPECT_FALSE(model_of("ingap", "ingap-layers-2002-table").index_model);
}

TEST(EntriesTest, IndiumPhosphide) {
  EXPECT_EQ(sellmeier(*models::inp_prism(298)).terms[0].c_um, 0.6262587324740471);
  EXPECT_EQ(sellmeier(*models::inp_prism(77)).terms[0].c_um, 0.6630987860040162);
  EXPECT_EQ(models::inp_prism(77.0)->shortest_um, 0.8811954513148543);
  EXPECT_EQ(model_of("inp", "inp-prism-1965-77k").conditions,
            "77 K; measured from 0.60 eV to the band edge (1.407 eV, Table II)");
  EXPECT_NE(
      invariant_message([] { (void)entries::inp_temperature_model(300); }).find("298 or 77 K"),
      std::string::npos);

  const auto& inp = material_of("inp");
  ASSERT_EQ(inp.tensors.size(), 8u);
  const char* conditions[] = {"clamped, 1.5 µm",     "clamped, 1.306 µm",  "clamped, 1.208 µm",
                              "clamped, 1.064 µm",   "unclamped, 1.5 µm",  "unclamped, 1.306 µm",
                              "unclamped, 1.208 µm", "unclamped, 1.064 µm"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(inp.tensors[i].conditions, conditions[i]);
  const auto& constants = inp.constants;
  ASSERT_EQ(constants.size(), 5u);
  EXPECT_EQ(constants[2].value + constants[3].value, constants[1].value);  // 83 − 44 = 39
  EXPECT_EQ(constants[2].unit, "pm/V");
  EXPECT_EQ(constants[4].value, -0.53);
  EXPECT_EQ(inp.notes.at(0).subject, "d₁₄ (absolute, from SHG)");
}

TEST(EntriesTest, AluminiumNitride) {
  const auto films = models::aln_film(1);
  ASSERT_TRUE(films.ok());
  ASSERT_EQ(films->size(), 2u);
  EXPECT_EQ((*films)[0].name, "AlN (o)");
  EXPECT_EQ(sellmeier((*films)[1]).terms[0].b, 3.31);
  EXPECT_EQ(sellmeier((*films)[1]).terms[0].c_um, 0.14);
  EXPECT_NE(invariant_message([] { (void)models::aln_film(2); }), "no failure");

  const auto& n_polar = model_of("aln", "aln-polar-2015-n-polar");
  EXPECT_TRUE(n_polar.conditions.starts_with("an N-polar AlN film"));
  EXPECT_EQ(n_polar.parameters[0].rows[0], (std::vector<std::string>{"$A_o$", "3.110", "0.02"}));
  EXPECT_EQ(n_polar.parameters[0].rows[2], (std::vector<std::string>{"$A_e$", "3.310", "0.01"}));
  const auto& aln = material_of("aln");
  EXPECT_EQ(aln.symmetry.optic_axis->sign, catalogue::Birefringence::Positive);
  ASSERT_EQ(aln.tensors.size(), 3u);
  const auto& d = aln.tensors[0].entries;
  EXPECT_TRUE(unmeasured(d[0][4]));  // d15
  EXPECT_TRUE(same(d[1][3], 1, 5, 1));
  EXPECT_TRUE(measured(aln.tensors[2].entries[2][2], -0.59, 0.07));
  ASSERT_EQ(aln.constants.size(), 5u);
  EXPECT_EQ(aln.constants[0].symbol, aln.constants[2].symbol);
  EXPECT_TRUE(aln.notes.empty());
}

TEST(EntriesTest, AluminiumGalliumNitride) {
  for (std::uint8_t n : {0, 10}) {
    EXPECT_EQ(error_text(models::nitride_film(n)),
              "invalid sample: no sample " + std::to_string(n));
  }
  const auto sample8 = models::nitride_film(8);
  ASSERT_TRUE(sample8.ok());
  ASSERT_EQ(sample8->size(), 1u);
  EXPECT_TRUE((*sample8)[0].source.note.starts_with("sample 8, a N-polar Al0.105Ga0.895N film"));
  EXPECT_EQ((*models::nitride_film(6))[1].name, "GaN (e)");

  const auto& model8 = model_of("algan", "algan-films-2013-sample-8");
  EXPECT_EQ(model8.parameters[0].rows.size(), 2u);
  EXPECT_EQ(model8.conditions, "a N-polar film; too rough for n_e, which the paper doesn't give");
  EXPECT_EQ(model_of("algan", "algan-films-2013-sample-1").parameters[0].rows,
            (entries::Rows{{"$A_{TE}$", "4.180"},
                           {"$B_{TE}$ (nm)", "182.8"},
                           {"$A_{TM}$", "4.300"},
                           {"$B_{TM}$ (nm)", "195.42"}}));
  EXPECT_EQ(model_of("algan", "algan-films-2013-sample-6").name, "GaN, N-polar (sample 6)");
  EXPECT_TRUE(entries::sample_models(3, 2).empty());
  EXPECT_NE(
      invariant_message([] { (void)entries::algan_film_models(10); }).find("a sample of Table II"),
      std::string::npos);

  const auto first = entries::tensor_entry_b(0, 5.3, -7.4);
  EXPECT_EQ(first.conditions, "x = 0, rotation fringes, 1064 nm");
  EXPECT_TRUE(measured(first.entries[2][0], 2.65, 0.212));
  EXPECT_TRUE(measured(first.entries[2][2], -3.7, 1.48));
  const auto& tensors = material_of("algan").tensors;
  ASSERT_EQ(tensors.size(), 7u);
  EXPECT_EQ(tensors[6].conditions, "x = 0.666, rotation fringes, 1064 nm");
  EXPECT_TRUE(measured(tensors[6].entries[2][2], 1.95, 0.78));
  EXPECT_EQ(material_of("algan").notes.at(1).text, "coming when a measurement is published");
}

TEST(EntriesTest, LithiumNiobates) {
  const std::array<double, 12> congruent = {2.9804, 0.02047, 0.5981, 0.0666,  8.9543, 416.08,
                                            2.6734, 0.01764, 1.229,  0.05914, 12.614, 474.6};
  const auto pair = entries::linbo3_models(congruent, "Table 1");
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ((*pair)[0].name, "LiNbO3 (o)");
  EXPECT_EQ(sellmeier((*pair)[0]).terms[0].b, 2.6734);
  EXPECT_EQ(sellmeier((*pair)[1]).terms[2].c_um, std::sqrt(416.08));
  EXPECT_EQ((*pair)[1].source.temperature_k, 294.15);
  EXPECT_EQ((*pair)[1].source.source,
            "our own transcription of Table 1, checked against the paper");

  // At 293.15 K the temperature term f is (20 − 24.5)(20 + 570.82) = −2658.69.
  const auto cold = models::linbo3_temperature(293.15);
  const auto& numbered = std::get<material::Formula::Numbered>(cold->formula.kind());
  ASSERT_EQ(numbered.coefficients.size(), 11u);
  EXPECT_TRUE(near_relative(numbered.coefficients[0], 5.35583 + 4.629e-7 * -2658.69, 1e-13));
  EXPECT_EQ(cold->name, "LiNbO3 (e)");

  const auto& linbo3 = material_of("linbo3");
  ASSERT_EQ(linbo3.tensors.size(), 7u);
  const auto& shg = linbo3.tensors[0];
  EXPECT_EQ(shg.conditions, "SHG, 1.064 µm");
  EXPECT_TRUE(shg.convention.starts_with(catalogue::convention_text(catalogue::TensorKind::D)));
  EXPECT_TRUE(unmeasured(shg.entries[0][4]) && unmeasured(shg.entries[1][1]));  // d15, d22
  EXPECT_TRUE(same(shg.entries[0][5], 2, 2, -1));                               // d16
  EXPECT_NE(shg.note.find(". d22 and d15 aren't measured"), std::string::npos);
  EXPECT_TRUE(measured(linbo3.tensors[4].entries[4][0], 18.1, 1.0));  // r51, clamped
  ASSERT_EQ(linbo3.constants.size(), 3u);
  EXPECT_EQ(linbo3.notes.at(0).subject, "d₁₅");

  const auto& mgo = material_of("linbo3-mgo");
  ASSERT_EQ(mgo.tensors.size(), 7u);
  EXPECT_EQ(mgo.tensors[4].conditions, "r₂₂, bulk, unclamped, 632.8 nm");
  EXPECT_EQ(mgo.tensors[5].conditions, "r₂₂, bulk, unclamped, 1064 nm");
  EXPECT_EQ(mgo.tensors[6].conditions, "r₂₂, bulk, unclamped, 1550 nm");
  EXPECT_TRUE(same(mgo.tensors[5].entries[0][1], 2, 2, -1));  // r12
  EXPECT_EQ(model_of("linbo3-mgo", "mgo-niobate-2008-e").name, "MgO niobate 2008, nₑ");
  EXPECT_EQ(model_of("linbo3-mgo", "mgo-niobate-2008-o").parameters[0].rows[9],
            (std::vector<std::string>{"$b_4$", "−2.188×10⁻⁶"}));
  EXPECT_EQ(model_of("linbo3-mgo", "mgo-niobate-2008-e").formula,
            model_of("linbo3", "congruent-1997").formula);
  EXPECT_EQ(mgo.notes.at(0).subject, "r₅₁");
  EXPECT_EQ(mgo.symmetry.point_group, "3m");
  EXPECT_EQ(mgo.family, catalogue::MaterialFamily::Ferroelectric);
}

}  // namespace

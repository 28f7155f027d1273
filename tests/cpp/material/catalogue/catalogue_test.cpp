// The catalogue: assembly, references and announced items, row builders, the silica, nitride
// and silicon entries against independent numbers, lookup and the listing summaries.
#include "material/catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include "core/assert.h"
#include "material/catalogue/entries.h"
#include "material/catalogue/internal/builders.h"
#include "material/catalogue/internal/models.h"
#include "material/catalogue/internal/references.h"
#include "support/tolerance.h"

namespace {

namespace catalogue = material::catalogue;
namespace entries = material::catalogue::entries;
using test_support::near_relative;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const catalogue::Model& model_of(const catalogue::Material& m, std::string_view key) {
  for (const auto& model : m.models) {
    if (model.key == key) return model;
  }
  throw std::logic_error("no such model in the test's material");
}

// n at one wavelength through a model's build function, as the index lookup does it.
double index_at(std::string_view id, std::string_view key, double wavelength, double temperature) {
  const catalogue::Material* material = catalogue::find(id);
  EXPECT_NE(material, nullptr);
  auto datasets = model_of(*material, key).build(temperature, kNan);
  EXPECT_TRUE(datasets.ok());
  return datasets->at(0).index(std::vector<double>{wavelength}).value()[0].real();
}

TEST(CatalogueTest, AssemblyOrderAndIndependentCopies) {
  std::vector<catalogue::Material> first = entries::all();
  const std::vector<catalogue::Material> second = entries::all();
  const char* ids[] = {"sio2", "si3n4", "si",    "gaas",   "algaas",    "ingap",
                       "inp",  "aln",   "algan", "linbo3", "linbo3-mgo"};
  ASSERT_EQ(first.size(), std::size(ids));
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].id, ids[i]);
  first[0].models[0].name = "changed";
  first[0].references.clear();
  EXPECT_EQ(second[0].models[0].name, "Silica 1965");
  EXPECT_EQ(second[0].references.size(), 2u);
  EXPECT_EQ(entries::all()[0].models[0].name, "Silica 1965");

  // Every model builds one dataset per axis at its reference conditions, whose range is the one
  // the listing shows, and every source names one of the material's references. Materials with
  // no announced items have no notes.
  for (const auto& m : second) {
    EXPECT_FALSE(m.models.empty());
    const bool announced = !entries::announced_items(m.id).empty();
    EXPECT_EQ(m.notes.empty(), !announced) << m.id;
    EXPECT_NE(catalogue::default_model(m), nullptr);
    for (const auto& model : m.models) {
      const double t = model.temperature ? model.temperature->reference : kNan;
      const double x = model.composition ? model.composition->reference : kNan;
      auto built = model.build(t, x);
      ASSERT_TRUE(built.ok()) << model.key << ": " << built.error().display();
      ASSERT_EQ(built->size(), model.axes.size()) << model.key;
      EXPECT_EQ((*built)[0].shortest_um, model.range_um.first) << model.key;
      EXPECT_EQ((*built)[0].longest_um, model.range_um.second) << model.key;
      for (const auto& source : model.sources) {
        bool known = false;
        for (const auto& r : m.references) known = known || r.key == source.key;
        EXPECT_TRUE(known) << source.key;
      }
    }
  }
}

TEST(CatalogueTest, ReferencesAndAnnouncedItems) {
  const std::array<std::string_view, 2> keys = {"silica-1965", "silica-2006"};
  const auto refs = catalogue::references::lookup(keys);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].key, "silica-1965");
  EXPECT_EQ(refs[0].doi, "10.1364/JOSA.55.001205");
  EXPECT_FALSE(refs[0].url.has_value());
  EXPECT_EQ(refs[1].title,
            "Temperature-dependent absolute refractive index measurements of synthetic fused "
            "silica");
  EXPECT_EQ(refs[1].url, "https://doi.org/10.1117/12.672853");
  const auto silicon =
      catalogue::references::lookup(std::array<std::string_view, 1>{"silicon-1980"});
  EXPECT_TRUE(silicon[0].citation.ends_with("J. Phys. Chem. Ref. Data 9, 561 (1980)"));
  try {
    (void)catalogue::references::lookup(std::array<std::string_view, 1>{"silica-1966"});
    ADD_FAILURE() << "an unknown key must fail";
  } catch (const core::InvariantFailure& e) {
    EXPECT_NE(std::string(e.what()).find("no reference silica-1966"), std::string::npos);
  }

  EXPECT_TRUE(entries::announced_items("sio2").empty());
  EXPECT_TRUE(entries::announced_items("algaa").empty());
  const auto items = entries::announced_items("algaas");
  const auto notes = entries::coming_notes(items);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].subject, "d₁₄(x)");
  EXPECT_EQ(notes[0].text, "from Nonlinear review 2002, coming");
  EXPECT_EQ(notes[1].subject, "r₄₁ at other x");
  EXPECT_EQ(notes[1].text, "coming when a measurement is published");
  EXPECT_EQ(entries::announced_items("ingap").size(), 3u);
}

TEST(CatalogueTest, RowBuildersAndParameterTexts) {
  const std::array<std::string_view, 3> symbols = {"a1", "λ0", "b"};
  const std::array<std::string_view, 2> values = {"1.5", "0.2"};
  EXPECT_EQ(entries::symbol_rows(symbols, values),
            (entries::Rows{{"$a_1$", "1.5"}, {"$λ_0$", "0.2"}}));

  std::array<std::array<std::string_view, 5>, 6> five{};
  for (auto& row : five) row = {"a", "b", "c", "d", "e"};
  const auto numbered = entries::numbered_rows(five, 0);
  ASSERT_EQ(numbered.size(), 6u);
  EXPECT_EQ(numbered[0], (std::vector<std::string>{"$c_0$", "a", "b", "c", "d", "e"}));
  EXPECT_EQ(numbered[5][0], "$c_5$");

  const std::array<std::array<double, 5>, 1> numeric = {{{2.0, 0.077, 3.68, -1.0, 1e-4}}};
  EXPECT_EQ(entries::numeric_rows(numeric)[0],
            (std::vector<std::string>{"2.0", "0.077", "3.680", "-1.000", "0.000"}));

  const std::array<std::string_view, 3> labels = {"constant", "$T$", "extra"};
  const std::vector<std::string_view> cells[] = {{"1", "2"}, {"3", "4"}};
  EXPECT_EQ(entries::labelled_rows(labels, cells),
            (entries::Rows{{"constant", "1", "2"}, {"$T$", "3", "4"}}));

  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{2.5, "2.5"}, Case{0.3, "0.3"}, Case{3.0, "3"}, Case{100.0, "100"},
                        Case{0.00001, "0"}, Case{0.41999, "0.42"}, Case{-1.25, "-1.25"}}) {
    EXPECT_EQ(catalogue::models::format_parameter(c.value), c.text) << c.value;
  }

  const auto nan_range = entries::take_range(catalogue::models::fused_silica(400));
  EXPECT_TRUE(std::isnan(nan_range.first) && std::isnan(nan_range.second));
  EXPECT_EQ(entries::take_range(catalogue::models::fused_silica(100)),
            (std::pair<double, double>{0.4, 2.6}));
}

TEST(CatalogueTest, FusedSilicaTemperatureRange) {
  for (double t : {30.0, 295.0, 300.0}) {
    auto built = catalogue::models::fused_silica(t);
    ASSERT_TRUE(built.ok()) << t;
    EXPECT_EQ(built->source.temperature_k, t);
    EXPECT_EQ(built->name, "SiO2 (Corning 7980)");
  }
  struct Case {
    double t;
    const char* reason;
  };
  for (const Case& c : {Case{310, "310 is outside the model's range 30 to 300"},
                        Case{29.99, "29.99 is outside the model's range 30 to 300"},
                        Case{300.01, "300.01 is outside the model's range 30 to 300"},
                        Case{kInf, "inf is outside the model's range 30 to 300"},
                        Case{kNan, "NaN is outside the model's range 30 to 300"}}) {
    auto built = catalogue::models::fused_silica(c.t);
    ASSERT_FALSE(built.ok()) << c.t;
    EXPECT_EQ(built.error().display(), std::string("invalid temperature: ") + c.reason);
  }
  // The model passes the builder's error on unchanged.
  const catalogue::Material* sio2 = catalogue::find("sio2");
  auto failed = model_of(*sio2, "silica-2006").build(310, kNan);
  ASSERT_FALSE(failed.ok());
  const auto* invalid = failed.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << failed.error().debug();
  EXPECT_EQ(invalid->what, "temperature");
}

// Indices at 1.55 µm against independent numbers: the published values to their digits, and
// the Sellmeier formulas evaluated in NumPy (a different order of operations for the temperature
// polynomials, hence 1e-13).
TEST(CatalogueTest, IndicesAtTelecomWavelengths) {
  const double silica_1965 = index_at("sio2", "silica-1965", 1.55, kNan);
  EXPECT_TRUE(near_relative(silica_1965, 1.4440236217032607, 1e-15));
  EXPECT_TRUE(near_relative(silica_1965, 1.44402, 1e-5));
  // The 1965 model ignores the temperature, NaN or not.
  EXPECT_EQ(index_at("sio2", "silica-1965", 1.55, 30), silica_1965);

  const double at_295 = index_at("sio2", "silica-2006", 1.55, 295);
  const double at_30 = index_at("sio2", "silica-2006", 1.55, 30);
  EXPECT_TRUE(near_relative(at_295, 1.4444310856953304, 1e-13));
  EXPECT_TRUE(near_relative(at_30, 1.4430994885030732, 1e-13));
  EXPECT_TRUE(near_relative(at_295, 1.44443, 1e-5));
  EXPECT_TRUE(near_relative(at_30, 1.44310, 1e-5));

  const double nitride = index_at("si3n4", "nitride-2015", 1.55, kNan);
  EXPECT_TRUE(near_relative(nitride, 1.9962797317138814, 1e-15));
  EXPECT_TRUE(near_relative(nitride, 1.99628, 1e-5));
}

// Silicon at its knots gives the table; between knots the natural spline, checked against
// scipy.interpolate.CubicSpline(bc_type='natural') through the same 35 points (agreement to a
// few ulps of the tridiagonal solve, so 1e-12 on values and on slopes).
TEST(CatalogueTest, SiliconTableThroughTheNaturalSpline) {
  const material::Dataset si = entries::si_dataset();
  EXPECT_EQ(si.index(std::vector<double>{1.55}).value()[0], std::complex<double>(3.4757, 0));
  EXPECT_EQ(si.index(std::vector<double>{14}).value()[0].real(), 3.4142);
  struct Case {
    double wavelength, n, slope;
  };
  const Case cases[] = {
      {1.21, 3.5149721724293777, -0.1709275856874211},
      {1.475, 3.4821455228922127, -0.09186747379105349},
      {2.6, 3.435720428147473, -0.0167605478286307},
      {7.3, 3.4162484778569526, -0.0007582642619357165},
      {13.5, 3.414311927746287, -0.0002079518308580836},
  };
  for (const Case& c : cases) {
    const std::vector<double> l = {c.wavelength};
    EXPECT_TRUE(near_relative(si.index(l).value()[0].real(), c.n, 1e-12)) << c.wavelength;
    EXPECT_TRUE(near_relative(si.group_index(l).value()[0], c.n - c.wavelength * c.slope, 1e-12))
        << c.wavelength;
  }
  const auto outside = si.index(std::vector<double>{1.1});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().display(), "Si is only valid from 1.2 to 14 um, not at 1.1 um");
}

TEST(CatalogueTest, FindIsExact) {
  const catalogue::Material* sio2 = catalogue::find("sio2");
  ASSERT_NE(sio2, nullptr);
  EXPECT_EQ(sio2->name, "Fused silica");
  EXPECT_EQ(sio2->formula, "SiO₂");
  for (const char* miss : {"SiO2", "sio2 ", " sio2", "", "si3"}) {
    EXPECT_EQ(catalogue::find(miss), nullptr) << miss;
  }
  EXPECT_EQ(catalogue::find("si")->name, "Silicon");
}

// The table is built once: every lookup, from any thread, lands in the same immutable list, which
// holds what the entries build.
TEST(CatalogueTest, TableIsBuiltOnceAndShared) {
  const std::vector<catalogue::Material>& table = catalogue::table();
  std::array<const std::vector<catalogue::Material>*, 4> seen{};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &catalogue::table(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto* other : seen) EXPECT_EQ(other, &table);
  const std::vector<catalogue::Material> fresh = entries::all();
  ASSERT_EQ(table.size(), fresh.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(catalogue::find(fresh[i].id), &table[i]);
    EXPECT_EQ(table[i].models.size(), fresh[i].models.size());
  }
}

TEST(CatalogueTest, ListingSummaries) {
  const catalogue::MaterialSummary sio2 = catalogue::summarize(*catalogue::find("sio2"));
  EXPECT_EQ(sio2.id, "sio2");
  EXPECT_EQ(sio2.formula, "SiO₂");
  ASSERT_EQ(sio2.models.size(), 2u);
  const auto& m1965 = sio2.models[0];
  const auto& m2006 = sio2.models[1];
  EXPECT_EQ(m1965.id, "silica-1965");
  EXPECT_TRUE(m1965.is_default);
  EXPECT_FALSE(m2006.is_default);
  EXPECT_EQ(m1965.axes, std::vector<std::string>{"isotropic"});
  EXPECT_EQ(m1965.range_um, (std::pair<double, double>{0.21, 3.71}));
  EXPECT_FALSE(m1965.temperature_k || m1965.composition);
  EXPECT_EQ(m2006.temperature_k, 295);
  EXPECT_FALSE(m2006.composition.has_value());
  EXPECT_EQ(m1965.sources,
            std::vector<std::string>{"I. H. Malitson, J. Opt. Soc. Am. 55, 1205 (1965), "
                                     "doi:10.1364/JOSA.55.001205, Eq. (1), Table I"});

  // A source key that is none of the material's references is shown as it is; with no index
  // model flagged the first model is the default.
  catalogue::Material edited = *catalogue::find("sio2");
  edited.models[1].sources.push_back(entries::text_pair("private-notes", "p. 3"));
  for (auto& model : edited.models) model.index_model = false;
  const auto listed = catalogue::summarize(edited);
  EXPECT_EQ(listed.models[1].sources.back(), "private-notes, p. 3");
  EXPECT_TRUE(listed.models[0].is_default);
  EXPECT_FALSE(listed.models[1].is_default);

  EXPECT_EQ(catalogue::axis_names({material::Axis::Ordinary, material::Axis::Extraordinary}),
            (std::vector<std::string>{"ordinary", "extraordinary"}));
  for (const char* id : {"si3n4", "si"}) {
    const auto summary = catalogue::summarize(*catalogue::find(id));
    ASSERT_EQ(summary.models.size(), 1u);
    EXPECT_TRUE(summary.models[0].is_default);
  }
}

TEST(CatalogueTest, EntryTextsAndProvenance) {
  const auto sio2 = *catalogue::find("sio2");
  EXPECT_EQ(model_of(sio2, "silica-1965").conditions,
            "20 °C (Provenance: 293.15 K); the index relative to air");
  EXPECT_EQ(sio2.symmetry.point_group, "∞∞m");
  EXPECT_EQ(sio2.family, catalogue::MaterialFamily::Dielectric);
  const auto& table = model_of(sio2, "silica-2006").parameters.at(0);
  ASSERT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(table.rows[4],
            (std::vector<std::string>{"$T^4$", "1.75949E-12", "-1.57223E-12", "1.48829E-10",
                                      "6.84605E-14", "7.85145E-13", "8.21348E-10"}));
  EXPECT_EQ(table.columns.size(), 7u);

  const material::Dataset silica = entries::sio2_dataset();
  const material::Dataset nitride = entries::si3n4_dataset();
  const material::Dataset silicon = entries::si_dataset();
  EXPECT_EQ(silica.source.temperature_k, 293.15);
  EXPECT_FALSE(nitride.source.temperature_k.has_value());
  EXPECT_EQ(silicon.source.temperature_k, 293);
  // The note's wording is free within 87 bytes, but it must say what the data is, where it comes
  // from, its temperature and its uncertainty.
  const std::string& note = silicon.source.note;
  EXPECT_EQ(note.size(), 87u);
  EXPECT_TRUE(note.starts_with("crystalline silicon; ")) << note;
  for (const char* part : {"Table 1", "293 K", "checked against the paper", "±2e-4"}) {
    EXPECT_NE(note.find(part), std::string::npos) << part << " in " << note;
  }
  EXPECT_EQ(nitride.source.doi, "10.1364/OL.40.004823");
  EXPECT_TRUE(silica.source.source.ends_with(": main/SiO2/nk/Malitson.yml"));

  const auto si = *catalogue::find("si");
  EXPECT_EQ(si.symmetry.space_group, "Fd-3m (No. 227)");
  EXPECT_EQ(si.symmetry.system, catalogue::CrystalSystem::Cubic);
  EXPECT_EQ(si.family, catalogue::MaterialFamily::Semiconductor);
  EXPECT_TRUE(model_of(si, "silicon-1980").parameters.empty());
}

}  // namespace

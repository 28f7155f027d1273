// The material façade: listing, lookup messages and index evaluation.
#include "facade/materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using facade::IndexOptions;

struct LookupFailure {
  const char* material;
  IndexOptions options;
  const char* what;
  const char* reason;
};

TEST(MaterialFacadeTest, LookupFailuresNameWhatWasWrong) {
  const LookupFailure cases[] = {
      {"Si",
       {},
       "material",
       "no \"Si\" in the catalogue, which has sio2, si3n4, si, gaas, algaas, ingap, inp, aln, "
       "algan, linbo3, "
       "linbo3-mgo"},
      {"",
       {},
       "material",
       "no \"\" in the catalogue, which has sio2, si3n4, si, gaas, algaas, ingap, inp, aln, algan, "
       "linbo3, "
       "linbo3-mgo"},
      {"a\"b\n",
       {},
       "material",
       "no \"a\\\"b\\n\" in the catalogue, which has sio2, si3n4, si, gaas, algaas, ingap, inp, "
       "aln, algan, linbo3, "
       "linbo3-mgo"},
      {"sio2",
       {.model = "silicon-1980"},
       "index model",
       "sio2 has no model \"silicon-1980\", only silica-1965, silica-2006"},
      {"sio2",
       {.axis = "ordinary"},
       "axis",
       "Silica 1965 (sio2) has the axes isotropic, not \"ordinary\""},
      {"sio2",
       {.axis = "Isotropic"},
       "axis",
       "Silica 1965 (sio2) has the axes isotropic, not \"Isotropic\""},
      {"sio2",
       {.model = "silica-2006", .temperature_k = 400.0},
       "temperature",
       "400 is outside the model's range 30 to 300"},
  };
  for (const LookupFailure& c : cases) {
    const auto result = facade::lookup_material_model(c.material, c.options);
    ASSERT_FALSE(result.ok()) << c.material;
    const auto* invalid = result.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr) << result.error().debug();
    EXPECT_EQ(invalid->what, c.what);
    EXPECT_EQ(invalid->reason, c.reason);
  }
}

TEST(MaterialFacadeTest, IndexValuesOfTheDefaultAndNamedModels) {
  const double wavelength[] = {1.55};
  struct Case {
    const char* material;
    IndexOptions options;
    double n;
    double tolerance;  // the digits that the published values give
  };
  const Case cases[] = {
      {"sio2", {}, 1.44402, 5e-6},
      {"sio2", {.model = "silica-2006"}, 1.44443, 5e-6},
      {"sio2", {.model = "silica-2006", .temperature_k = 30.0}, 1.44310, 5e-6},
      {"sio2", {.axis = "isotropic"}, 1.44402, 5e-6},
      {"si3n4", {}, 1.99628, 5e-6},
  };
  for (const Case& c : cases) {
    const auto n = facade::refractive_index(c.material, wavelength, c.options);
    ASSERT_TRUE(n.ok()) << n.error().display();
    ASSERT_EQ(n->size(), 1u);
    EXPECT_NEAR(n->front().real(), c.n, c.tolerance) << c.material;
  }
}

TEST(MaterialFacadeTest, FirstBadWavelengthEndsTheCall) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> wavelengths;
    const char* display;
  };
  const Case cases[] = {
      {{1.55, -1.0}, "invalid wavelength: must be positive and finite, got -1 um"},
      {{0.0}, "invalid wavelength: must be positive and finite, got 0 um"},
      {{nan, 5.0}, "invalid wavelength: must be positive and finite, got NaN um"},
      {{1.55, 5.0, -1.0}, "SiO2 is only valid from 0.21 to 3.71 um, not at 5 um"},
  };
  for (const Case& c : cases) {
    const auto n = facade::refractive_index("sio2", c.wavelengths, {});
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().display(), c.display);
    const auto g = facade::group_index("sio2", c.wavelengths, {});
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().display(), c.display);
  }
  const auto empty = facade::refractive_index("sio2", {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(MaterialFacadeTest, GroupIndexIsNMinusLambdaSlope) {
  // A central difference of n at λ ± h checks the slope that the group index uses.
  const double lambda = 1.31, h = 1e-4;
  const double points[] = {lambda - h, lambda, lambda + h};
  const auto n = facade::refractive_index("si3n4", points, {});
  const double at[] = {lambda};
  const auto g = facade::group_index("si3n4", at, {});
  ASSERT_TRUE(n.ok() && g.ok());
  const double slope = ((*n)[2].real() - (*n)[0].real()) / (2 * h);
  // Truncation error of the difference ~ h² n''' and rounding ~ 1e-16 / h: 1e-8 covers both.
  EXPECT_NEAR((*g)[0], (*n)[1].real() - lambda * slope, 1e-8);
}

TEST(MaterialFacadeTest, ListingFollowsTheCatalogue) {
  const auto listing = facade::materials();
  ASSERT_EQ(listing.size(), 11u);
  EXPECT_EQ(listing[0].id, "sio2");
  EXPECT_EQ(listing[1].id, "si3n4");
  EXPECT_EQ(listing[2].id, "si");
  EXPECT_EQ(listing[10].id, "linbo3-mgo");
  const auto& silica = listing[0].models;
  ASSERT_EQ(silica.size(), 2u);
  EXPECT_TRUE(silica[0].is_default);
  EXPECT_FALSE(silica[1].is_default);
  EXPECT_EQ(silica[1].temperature_k, 295.0);
  EXPECT_FALSE(silica[0].temperature_k.has_value());
  EXPECT_EQ(silica[0].axes, std::vector<std::string>{"isotropic"});
  EXPECT_EQ(facade::materials()[2].models[0].sources, listing[2].models[0].sources);
}

}  // namespace

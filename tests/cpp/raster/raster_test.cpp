// Rasters: cell centres with their checks in order, and the JSON form on one thread or several.
#include "raster/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(RasterTest, CellCentres) {
  struct Case {
    double a, b, step;
    std::vector<double> centres;
  };
  const std::vector<Case> cases = {
      {0, 1, 0.3, {1.0 / 3 * 0.5, 1.0 / 3 * 1.5, 1.0 / 3 * 2.5}},  // 3.33 cells round to 3
      {0, 1, 0.4, {1.0 / 3 * 0.5, 1.0 / 3 * 1.5, 1.0 / 3 * 2.5}},  // 2.5 rounds up to 3
      {0, 1, 5, {0.5}},                                            // 0.2 rounds to 0: one cell
      {-3, 1, 1, {-2.5, -1.5, -0.5, 0.5}},
  };
  for (const Case& c : cases) {
    const auto centres = raster::cell_centres(c.a, c.b, c.step);
    ASSERT_TRUE(centres.ok()) << centres.error().display();
    EXPECT_EQ(*centres, c.centres) << c.step;
  }
  const auto many = raster::cell_centres(0, 1, 0.0001);
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->size(), 10000u);
  EXPECT_EQ(many->front(), 0.5 * (1.0 / 10000));
  EXPECT_EQ(many->back(), 9999.5 * (1.0 / 10000));
}

TEST(RasterTest, CellCentreChecksInOrder) {
  struct Case {
    double a, b, step;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {1, 1, 0.1, "the range 1 to 1 um is empty"},
      {2, 1, 0.1, "the range 2 to 1 um is empty"},
      {kNan, 1, 0.1, "the range NaN to 1 um is empty"},
      {0, kInf, 0.1, "the range 0 to inf um is empty"},
      {1, 1, 0, "the range 1 to 1 um is empty"},  // the range first
      {0, 1, 0, "the step must be positive, got 0 um"},
      {0, 1, -1, "the step must be positive, got -1 um"},
      {0, 1, kNan, "the step must be positive, got NaN um"},
      {0, 1, kInf, "the step must be positive, got inf um"},
      {0, 1, 0.00009999, "10001 cells along one side is more than 10000"},
      {0, 1, 5e-324, "inf cells along one side is more than 10000"},
      {-1e308, 1e308, 1, "inf cells along one side is more than 10000"},
  };
  for (const Case& c : cases) {
    const auto result = raster::cell_centres(c.a, c.b, c.step);
    ASSERT_FALSE(result.ok()) << c.reason;
    const auto* invalid = result.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "raster");
    EXPECT_EQ(invalid->reason, c.reason);
  }
}

TEST(RasterTest, JsonForm) {
  const raster::Raster r{.values = {2.0858f, 12.0f, 0.1f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(), 1e-7f},
                         .nx = 3,
                         .ny = 2,
                         .x0 = -1.5,
                         .x1 = 1.5,
                         .y0 = 0,
                         .y1 = 2.22};
  std::string text;
  json::Writer writer(text);
  raster::write(writer, r);
  EXPECT_EQ(text, R"({"nx":3,"ny":2,"x0":-1.5,"x1":1.5,"y0":0.0,"y1":2.22,)"
                  R"("values":[2.0858,12.0,0.1,null,null,1e-7]})");
}

// A raster large enough to be written in pieces on the pool has the text of one writer writing
// its values in one go, with one thread or several.
TEST(RasterTest, LargeRastersHaveOneTextOnAnyNumberOfThreads) {
  std::mt19937 random(4);
  raster::Raster r{.values = {}, .nx = 700, .ny = 500, .x0 = 0, .x1 = 7, .y0 = 0, .y1 = 5};
  while (r.values.size() < r.nx * r.ny) {
    const float v = random() % 2 == 0 ? 1.0F + static_cast<float>(random() % 3) * 11.0F
                                      : std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    r.values.insert(r.values.end(),
                    std::min<std::size_t>(1 + random() % 50, r.nx * r.ny - r.values.size()), v);
  }
  std::string expected;
  json::Writer plain(expected);
  plain.begin_object().key("values").number_array(r.values).end_object();
  expected = expected.substr(expected.find('['), expected.size() - expected.find('[') - 1);
  for (const std::size_t threads : {1, 2, 5}) {
    std::string text;
    parallel::with_threads(threads, [&] {
      json::Writer writer(text);
      raster::write(writer, r);
    });
    EXPECT_TRUE(text.ends_with(",\"values\":" + expected + "}")) << threads;
  }
}

}  // namespace

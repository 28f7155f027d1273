// Structures: the material at a point (heights, interfaces, NaN, shape edges), the shape indexes
// going from empty to built and back, shapes at a point, cuts, copies of a layer's shapes, and
// many threads looking up one structure at once.
#include "stack/structure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"

namespace {

using geometry::Point;
using geometry::Shape;
using stack::Structure;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Shape rectangle(double w, double h, Point c) { return Shape::Rectangle{w, h, c}; }

TEST(StructureTest, MaterialAtHeights) {
  Structure s(stack::soi_220());
  ASSERT_TRUE(s.add_shape("Si", rectangle(2, 1, {0, 0})).ok());
  const stack::Stack& k = s.stack();
  const double top = k.layers[0].thickness_um + k.layers[1].thickness_um;
  struct Case {
    const char* name;
    double x, z;
    const material::Dataset* expected;
  };
  const std::vector<Case> cases = {
      {"just below 0", 0, -1e-12, &k.substrate},
      {"far below", 0, -1e9, &k.substrate},
      {"at 0", 0, 0, &k.layers[0].fill},
      {"inside the oxide", 0, 1, &k.layers[0].fill},
      {"interface, in the shape", 0, 2, &k.layers[1].material},
      {"interface, beside the shape", 5, 2, &k.layers[1].fill},
      {"shape's right edge", 1, 2.1, &k.layers[1].material},
      {"just beyond the edge", std::nextafter(1.0, 2.0), 2.1, &k.layers[1].fill},
      {"just below the top", 0, std::nextafter(top, 0.0), &k.layers[1].material},
      {"at the top", 0, top, &k.cladding},
      {"above", 0, 7, &k.cladding},
      {"NaN height", 0, kNan, &k.cladding},
      {"NaN x", kNan, 2.1, &k.layers[1].fill},
  };
  for (const Case& c : cases) EXPECT_EQ(&s.material_at(c.x, 0, c.z), c.expected) << c.name;
}

TEST(StructureTest, AddShapeNeedsAnExistingLayer) {
  Structure s(stack::soi_220());
  const core::Result<void> status = s.add_shape("si", rectangle(1, 1, {0, 0}));
  ASSERT_FALSE(status.ok());
  const auto* invalid = status.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->what, "structure");
  EXPECT_EQ(invalid->reason, "the stack has no layer si: its layers are BOX, Si");
  // A name of a megabyte is cut to its first 100 characters.
  const core::Result<void> long_name =
      s.add_shape(std::string(1 << 20, 'x'), rectangle(1, 1, {0, 0}));
  ASSERT_FALSE(long_name.ok());
  EXPECT_EQ(long_name.error().display(), "invalid structure: the stack has no layer " +
                                             std::string(100, 'x') +
                                             "\u2026: its layers are BOX, Si");
  EXPECT_TRUE(s.shapes(0).empty());
  EXPECT_TRUE(s.shapes(1).empty());
}

// The answer of a plain scan of the layer at height z, for comparison with indexed lookups.
const material::Dataset& scanned(const Structure& s, std::size_t layer, double x, double y) {
  for (const Shape& shape : s.shapes(layer)) {
    if (shape.contains(x, y)) return s.stack().layers[layer].material;
  }
  return s.stack().layers[layer].fill;
}

void expect_lookups_match_scan(const Structure& s, double z, std::size_t layer) {
  for (double x = -1; x <= 12; x += 0.25) {
    for (double y = -1; y <= 2; y += 0.25) {
      ASSERT_EQ(&s.material_at(x, y, z), &scanned(s, layer, x, y)) << x << " " << y;
    }
  }
}

TEST(StructureTest, IndexesAreBuiltOnDemandAndDroppedOnAdd) {
  Structure s(stack::soi_220());
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(s.add_shape("Si", rectangle(0.5, 0.5, {1.0 * i, 0})).ok());
  ASSERT_TRUE(s.add_shape("BOX", rectangle(3, 3, {0, 0})).ok());
  expect_lookups_match_scan(s, 2.1, 1);
  EXPECT_FALSE(s.indexes_built());  // eight shapes are scanned

  ASSERT_TRUE(s.add_shape("Si", Shape::Circle{0.5, {8, 0.5}}).ok());
  expect_lookups_match_scan(s, 1, 0);
  EXPECT_FALSE(s.indexes_built());  // the oxide layer needs no index
  expect_lookups_match_scan(s, 2.1, 1);
  EXPECT_TRUE(s.indexes_built());

  ASSERT_TRUE(s.add_shape("Si", Shape::Ring{0.5, 1, {10, 1}}).ok());
  EXPECT_FALSE(s.indexes_built());
  expect_lookups_match_scan(s, 2.1, 1);  // the ring is found: the indexes were rebuilt
  EXPECT_TRUE(s.indexes_built());
  EXPECT_EQ(&s.material_at(10, 1.75, 2.1), &s.stack().layers[1].material);
}

TEST(StructureTest, ShapesAtAPoint) {
  Structure s(stack::soi_220());
  ASSERT_TRUE(s.add_shape("Si", rectangle(2, 2, {0, 0})).ok());
  ASSERT_TRUE(s.add_shape("BOX", Shape::Circle{1, {5, 0}}).ok());
  const std::vector<std::string> names = {"Si", "BOX", "nothing", "Si"};
  EXPECT_EQ(s.shapes_at({0, 0}, names), (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(s.shapes_at({5, 1}, names), (std::vector<bool>{false, true, false, false}));
  EXPECT_TRUE(s.shapes_at({0, 0}, {}).empty());
}

TEST(StructureTest, Cuts) {
  Structure s(stack::soi_220());
  ASSERT_TRUE(s.add_shape("BOX", rectangle(1, 1, {10, 3})).ok());  // x from 9.5 to 10.5
  // Along x at y = 3 from 0 to 9.5: the samples 0, 3, 6, 9 miss, the tenth would lie at 12
  // and is moved to the end, 9.5, which lies on the shape's edge.
  EXPECT_TRUE(*s.cut_meets_shape(0, 9.5, 3, true, 3, 0, 4));
  EXPECT_FALSE(*s.cut_meets_shape(0, 9.5, 3, true, 3, 0, 3));
  EXPECT_FALSE(*s.cut_meets_shape(0, 9.5, 3, true, 3.6, 0, 4));  // beside the shape
  // Along y at x = 10.
  EXPECT_TRUE(*s.cut_meets_shape(-5, 5, 0.25, false, 10, 0, 40));
  EXPECT_FALSE(*s.cut_meets_shape(-5, 5, 0.25, false, 10, 0, 29));         // up to y = 2.25
  EXPECT_TRUE(*s.cut_meets_shape(-5, 5, 0.25, false, 10, 34, 34));         // y = 3.5, the top edge
  EXPECT_FALSE(*s.cut_meets_shape(-5, 5, 0.25, false, 10, 35, 40));        // y from 3.75
  EXPECT_FALSE(*s.cut_meets_shape(-5, 5, 0.25, false, 10, 36, 35));        // no samples
  EXPECT_TRUE(*s.cut_meets_shape(-5, 5, 0.25, false, 10, 0, UINT64_MAX));  // ends at the hit

  for (const double step : {0.0, -1.0, kNan, kInf}) {
    const auto result = s.cut_meets_shape(0, 1, step, true, 0, 0, 4);
    ASSERT_FALSE(result.ok());
    const auto* invalid = result.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "structure");
    EXPECT_EQ(invalid->reason,
              "the cut step must be positive, got " + numbers::plain(step) + " um");
  }
}

TEST(StructureTest, CollectLayerShapesCopiesByName) {
  Structure s(stack::soi_220());
  ASSERT_TRUE(s.add_shape("Si", rectangle(2, 2, {0, 0})).ok());
  ASSERT_TRUE(s.add_shape("Si", Shape::Circle{1, {5, 0}}).ok());
  const stack::Stack other = std::move(stack::nitride(0.4, 2)).value();  // BOX, SiN
  const auto copies = stack::collect_layer_shapes(s, s.stack().layers);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(copies[0].empty());
  ASSERT_EQ(copies[1].size(), 2u);
  EXPECT_EQ(copies[1][1], s.shapes(1)[1]);
  const auto by_other = stack::collect_layer_shapes(s, other.layers);
  ASSERT_EQ(by_other.size(), 2u);
  EXPECT_TRUE(by_other[1].empty());  // no layer SiN
}

// Many threads look up one structure whose indexes are not built yet; the answers equal those of
// one thread and of a scan, before and after a shape is added.
TEST(StructureTest, ConcurrentLookupsBuildTheIndexesOnce) {
  Structure s(stack::soi_220());
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> place(0, 100);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(s.add_shape("Si", Shape::Circle{0.8, {place(random), place(random)}}).ok());
  }
  constexpr std::size_t kSide = 300;
  const auto sample = [&] {
    std::vector<const material::Dataset*> out(kSide * kSide);
    parallel::for_each(
        out.size(),
        [&](std::size_t i) {
          const double x = (i % kSide + 0.5) * (100.0 / kSide);
          const double y = (i / kSide + 0.5) * (100.0 / kSide);
          out[i] = &s.material_at(x, y, 2.1);
        },
        64);
    return out;
  };
  std::vector<const material::Dataset*> one, many, again_one, again_many;
  parallel::with_threads(8, [&] { many = sample(); });
  EXPECT_TRUE(s.indexes_built());
  parallel::with_threads(1, [&] { one = sample(); });
  EXPECT_EQ(one, many);
  std::size_t in_shapes = 0;
  for (std::size_t i = 0; i < one.size(); ++i) {
    const double x = (i % kSide + 0.5) * (100.0 / kSide);
    const double y = (i / kSide + 0.5) * (100.0 / kSide);
    ASSERT_EQ(one[i], &scanned(s, 1, x, y));
    in_shapes += one[i] == &s.stack().layers[1].material;
  }
  EXPECT_GT(in_shapes, 1000u);

  ASSERT_TRUE(s.add_shape("Si", rectangle(10, 10, {50, 50})).ok());
  parallel::with_threads(8, [&] { again_many = sample(); });
  parallel::with_threads(1, [&] { again_one = sample(); });
  EXPECT_EQ(again_one, again_many);
  EXPECT_EQ(again_many[kSide / 2 * kSide + kSide / 2], &s.stack().layers[1].material);
}

// Threads released together by a latch race for the first build of the indexes, and again after
// a shape is added: each sees the answers of a scan.
TEST(StructureTest, ThreadsRacingForTheFirstBuildAgree) {
  Structure s(stack::soi_220());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(s.add_shape("Si", rectangle(0.5, 0.5, {0.25 * i, 0.02 * i})).ok());
  }
  constexpr int kThreads = 8;
  for (int round = 0; round < 2; ++round) {
    std::latch start(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (double x = -1 + 0.01 * t; x <= 13; x += 0.13) {
          for (double y = -0.5; y <= 1.5; y += 0.07) {
            wrong[t] += &s.material_at(x, y, 2.1) != &scanned(s, 1, x, y);
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(s.indexes_built());
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0)) << round;
    ASSERT_TRUE(s.add_shape("Si", rectangle(0.4, 0.4, {3, 1.3})).ok());  // in the sampled area
  }
}

}  // namespace

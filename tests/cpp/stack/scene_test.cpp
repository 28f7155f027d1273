// The scene description: the pinned JSON text of a small structure, permittivities against the
// published formula, the order in which wavelengths outside a range are reported, and the display
// outlines of shapes.
#include "stack/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/writer.h"
#include "material/catalogue/entries.h"
#include "support/tolerance.h"

namespace {

// The scene of soi_220 at 1.55 µm with one rectangle on the core layer. Silicon's 12.0805 is
// 3.4757², the table's index at 1.55 µm; silica's 2.0852 is checked against its formula below.
const char* const kGolden =
    R"({"x_um":[-2.0,2.0],"y_um":[-1.0,1.0],"z_um":[-0.5,3.0],"wavelength_um":1.55,)"
    R"("substrate":{"material":"Si","eps":12.080490489999999},)"
    R"("cladding":{"material":"SiO2","eps":2.085204220037002},)"
    R"("layers":[{"name":"BOX","z_um":[0.0,2.0],)"
    R"("material":{"material":"SiO2","eps":2.085204220037002},)"
    R"("background":{"material":"SiO2","eps":2.085204220037002}},)"
    R"({"name":"Si","z_um":[2.0,2.22],"material":{"material":"Si","eps":12.080490489999999},)"
    R"("background":{"material":"SiO2","eps":2.085204220037002}}],)"
    R"("shapes":[{"layer":"Si","outline":[[-1.0,-0.25],[1.0,-0.25],[1.0,0.25],[-1.0,0.25]]}]})";

using geometry::Point;
using geometry::Shape;
using stack::Structure;
using test_support::near_relative;
namespace entries = material::catalogue::entries;

std::string scene_text(const stack::Scene& scene) {
  std::string text;
  json::Writer writer(text);
  writer.begin_object();
  stack::write_scene_members(writer, scene);
  writer.end_object();
  return text;
}

core::Result<stack::Scene> scene_at(const Structure& s, double wavelength_um) {
  return stack::Stack::at_wavelength(s, {-2, 2}, {-1, 1}, {-0.5, 3}, wavelength_um);
}

TEST(SceneTest, GoldenTextOfSoi220) {
  Structure s(stack::soi_220());
  ASSERT_TRUE(s.add_shape("Si", Shape::Rectangle{2, 0.5, {0, 0}}).ok());
  const auto scene = scene_at(s, 1.55);
  ASSERT_TRUE(scene.ok()) << scene.error().display();
  EXPECT_EQ(scene_text(*scene), kGolden);
}

TEST(SceneTest, PermittivitiesAndHeights) {
  const Structure s(stack::soi_220());
  const auto scene = scene_at(s, 1.55);
  ASSERT_TRUE(scene.ok());
  // Fused silica at 1.55 µm from the three-term Sellmeier formula of Malitson (1965), evaluated
  // here independently; the catalogue's coefficients are the same, so only rounding differs.
  const double l2 = 1.55 * 1.55;
  const double silica = 1 + 0.6961663 * l2 / (l2 - 0.0684043 * 0.0684043) +
                        0.4079426 * l2 / (l2 - 0.1162414 * 0.1162414) +
                        0.8974794 * l2 / (l2 - 9.896161 * 9.896161);
  EXPECT_TRUE(near_relative(scene->cladding.eps, silica, 1e-14));
  EXPECT_EQ(scene->cladding.material, "SiO2");
  // Crystalline silicon: 1.55 µm is a knot of the 293 K table of Li (1980), n = 3.4757, so the
  // spline gives the tabulated value up to rounding.
  EXPECT_EQ(scene->substrate.material, "Si");
  EXPECT_TRUE(near_relative(scene->substrate.eps, 3.4757 * 3.4757, 1e-14));
  ASSERT_EQ(scene->layers.size(), 2u);
  EXPECT_EQ(scene->layers[0].z_um.low_um, 0);
  EXPECT_EQ(scene->layers[0].z_um.high_um, 2);
  EXPECT_EQ(scene->layers[1].z_um.low_um, 2);
  EXPECT_EQ(scene->layers[1].z_um.high_um, 2 + 0.22);
  EXPECT_EQ(scene->layers[1].material.material, "Si");
  EXPECT_EQ(scene->layers[1].background.material, "SiO2");
  EXPECT_TRUE(scene->shapes.empty());
  EXPECT_TRUE(scene_at(Structure(std::move(stack::soi(0.3, 3)).value()), 1.55).ok());
  EXPECT_TRUE(scene_at(Structure(std::move(stack::nitride(0.4, 2)).value()), 1.55).ok());
}

void expect_outside(const core::Result<stack::Scene>& result, double wavelength_um,
                    const std::string& material, double shortest_um) {
  ASSERT_FALSE(result.ok());
  const auto* outside = result.error().get_if<error::OutsideValidity>();
  ASSERT_NE(outside, nullptr) << result.error().debug();
  EXPECT_EQ(outside->wavelength_um, wavelength_um);
  EXPECT_EQ(outside->material, material);
  EXPECT_EQ(outside->shortest_um, shortest_um);
}

// Layers bottom up, material before fill, then the substrate and the cladding.
TEST(SceneTest, FirstWavelengthErrorInOrder) {
  // At 1 µm, soi_220's oxide passes and its core layer's silicon fails (the substrate is silicon
  // too, and comes later).
  auto result = scene_at(Structure(stack::soi_220()), 1.0);
  expect_outside(result, 1.0, "Si", 1.2);

  const auto make = [](material::Dataset material, material::Dataset fill,
                       material::Dataset substrate, material::Dataset cladding) {
    std::vector<stack::Layer> layers;
    layers.push_back({.material = entries::sio2_dataset(),
                      .fill = entries::sio2_dataset(),
                      .name = "low",
                      .thickness_um = 1});
    layers.push_back({.material = std::move(material),
                      .fill = std::move(fill),
                      .name = "high",
                      .thickness_um = 1});
    return Structure(
        std::move(stack::Stack::make(std::move(substrate), std::move(layers), std::move(cladding)))
            .value());
  };
  // At 0.25 µm silica passes, nitride (from 0.31 µm) and silicon (from 1.2 µm) do not.
  expect_outside(scene_at(make(entries::si3n4_dataset(), entries::si_dataset(),
                               entries::si_dataset(), entries::si_dataset()),
                          0.25),
                 0.25, "Si3N4", 0.31);
  expect_outside(scene_at(make(entries::sio2_dataset(), entries::si3n4_dataset(),
                               entries::si_dataset(), entries::si_dataset()),
                          0.25),
                 0.25, "Si3N4", 0.31);
  expect_outside(scene_at(make(entries::sio2_dataset(), entries::sio2_dataset(),
                               entries::si3n4_dataset(), entries::si_dataset()),
                          0.25),
                 0.25, "Si3N4", 0.31);
  expect_outside(scene_at(make(entries::sio2_dataset(), entries::sio2_dataset(),
                               entries::sio2_dataset(), entries::si3n4_dataset()),
                          0.25),
                 0.25, "Si3N4", 0.31);
  // Above the range too.
  expect_outside(scene_at(Structure(stack::soi_220()), 4.0), 4.0, "SiO2", 0.21);
}

TEST(SceneTest, DisplayOutlines) {
  auto outline = stack::shape_outline(Shape::Rectangle{2, 1, {0, 0}});
  ASSERT_TRUE(outline.ok());
  EXPECT_EQ(*outline, (std::vector<Point>{{-1, -0.5}, {1, -0.5}, {1, 0.5}, {-1, 0.5}}));

  outline = stack::shape_outline(Shape::Circle{2, {1, 1}});
  ASSERT_TRUE(outline.ok());
  ASSERT_EQ(outline->size(), 64u);
  EXPECT_EQ(outline->front(), (Point{3, 1}));
  const double last = 63 * 6.283185307179586 * (1.0 / 64);
  EXPECT_EQ(outline->back(), (Point{1 + 2 * std::cos(last), 1 + 2 * std::sin(last)}));
  EXPECT_LT(outline->back().y, 1);
  for (const Point& p : *outline)
    EXPECT_TRUE(near_relative(std::hypot(p.x - 1, p.y - 1), 2, 1e-15));

  outline = stack::shape_outline(Shape::Ring{1, 3, {0, 2}});
  ASSERT_TRUE(outline.ok());
  ASSERT_EQ(outline->size(), 130u);
  EXPECT_EQ((*outline)[0], (Point{3, 2}));
  EXPECT_EQ((*outline)[64], (Point{3, 2}));
  EXPECT_EQ((*outline)[65], (Point{1, 2}));
  EXPECT_EQ((*outline)[129], (Point{1, 2}));
  EXPECT_LT((*outline)[66].y, 2);  // the inner circle runs clockwise

  const std::vector<Point> vertices = {{0, 0}, {2, 0}, {1, 5}};
  outline = stack::shape_outline(Shape::Polygon{{vertices}});
  ASSERT_TRUE(outline.ok());
  EXPECT_EQ(*outline, vertices);
}

TEST(SceneTest, ShapesListedByLayerThenOrderAdded) {
  Structure s(stack::soi_220());
  ASSERT_TRUE(s.add_shape("Si", Shape::Rectangle{1, 1, {0, 0}}).ok());
  ASSERT_TRUE(s.add_shape("BOX", Shape::Circle{1, {0, 0}}).ok());
  ASSERT_TRUE(s.add_shape("Si", Shape::Ring{1, 2, {0, 0}}).ok());
  const auto shapes = stack::collect_outlines(s);
  ASSERT_TRUE(shapes.ok());
  ASSERT_EQ(shapes->size(), 3u);
  EXPECT_EQ((*shapes)[0].layer, "BOX");
  EXPECT_EQ((*shapes)[0].outline.size(), 64u);
  EXPECT_EQ((*shapes)[1].layer, "Si");
  EXPECT_EQ((*shapes)[1].outline.size(), 4u);
  EXPECT_EQ((*shapes)[2].outline.size(), 130u);
}

}  // namespace

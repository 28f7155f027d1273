// Layer stacks: the checks in their order with exact messages, lookup by name, and the named
// stacks.
#include "stack/stack.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "material/catalogue/entries.h"

namespace {

using stack::Layer;
using stack::Stack;
namespace entries = material::catalogue::entries;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Layer oxide(std::string name, double thickness_um) {
  return {.material = entries::sio2_dataset(),
          .fill = entries::sio2_dataset(),
          .name = std::move(name),
          .thickness_um = thickness_um};
}

void expect_stack_error(const core::Result<Stack>& result, const std::string& reason) {
  ASSERT_FALSE(result.ok()) << reason;
  const auto* invalid = result.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->what, "layer stack");
  EXPECT_EQ(invalid->reason, reason);
}

// Two stacks are equal when their layers, thicknesses and datasets (name, range and values over
// the range) are.
void expect_same_dataset(const material::Dataset& a, const material::Dataset& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.shortest_um, b.shortest_um);
  EXPECT_EQ(a.longest_um, b.longest_um);
  for (double wavelength : {1.2, 1.31, 1.55, 2.0, 3.5}) {
    EXPECT_EQ(a.formula.permittivity(wavelength), b.formula.permittivity(wavelength));
  }
}

void expect_same_stack(const Stack& a, const Stack& b) {
  expect_same_dataset(a.substrate, b.substrate);
  expect_same_dataset(a.cladding, b.cladding);
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    EXPECT_EQ(a.layers[i].name, b.layers[i].name);
    EXPECT_EQ(a.layers[i].thickness_um, b.layers[i].thickness_um);
    expect_same_dataset(a.layers[i].material, b.layers[i].material);
    expect_same_dataset(a.layers[i].fill, b.layers[i].fill);
  }
}

TEST(StackTest, ChecksInOrder) {
  expect_stack_error(Stack::make(entries::si_dataset(), {}, entries::sio2_dataset()),
                     "needs at least one layer");
  struct Case {
    std::vector<std::pair<std::string, double>> layers;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{{"a", 1}, {"b", 0}}, "layer b has thickness 0 um"},
      {{{"a", -1}, {"b", 0}}, "layer a has thickness -1 um"},
      {{{"a", kNan}}, "layer a has thickness NaN um"},
      {{{"a", kInf}}, "layer a has thickness inf um"},
      {{{"a", 1}, {"b", 1}, {"a", 1}}, "two layers are named a"},
      // A layer with both faults reports its thickness.
      {{{"a", 1}, {"a", -0.0}}, "layer a has thickness -0 um"},
      // Names compare byte for byte.
      {{{"a", 1}, {"A", 1}, {"a ", 1}}, ""},
      // Positive subnormal thicknesses pass.
      {{{"a", 5e-324}}, ""},
  };
  for (const Case& c : cases) {
    std::vector<Layer> layers;
    for (const auto& [name, thickness] : c.layers) layers.push_back(oxide(name, thickness));
    auto result = Stack::make(entries::si_dataset(), std::move(layers), entries::sio2_dataset());
    if (c.reason.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
      expect_stack_error(result, c.reason);
    }
  }
}

TEST(StackTest, NamedStacks) {
  const Stack fixed = stack::soi_220();
  auto soi = stack::soi(0.22, 2);
  ASSERT_TRUE(soi.ok());
  expect_same_stack(*soi, fixed);
  EXPECT_EQ(fixed.substrate.name, "Si");
  EXPECT_EQ(fixed.cladding.name, "SiO2");
  EXPECT_EQ(fixed.layers[0].name, "BOX");
  EXPECT_EQ(fixed.layers[1].material.name, "Si");
  EXPECT_EQ(fixed.layers[1].fill.name, "SiO2");

  auto nitride = stack::nitride(0.4, 3);
  ASSERT_TRUE(nitride.ok());
  EXPECT_EQ(nitride->layers[1].name, "SiN");
  EXPECT_EQ(nitride->layers[1].material.name, "Si3N4");
  EXPECT_EQ(nitride->layers[1].thickness_um, 0.4);
  EXPECT_EQ(nitride->layers[0].thickness_um, 3);

  // The buried oxide is checked before the core.
  expect_stack_error(stack::soi(0, -1), "layer BOX has thickness -1 um");
  expect_stack_error(stack::soi(kNan, 2), "layer Si has thickness NaN um");
  expect_stack_error(stack::nitride(0, 2), "layer SiN has thickness 0 um");
}

TEST(StackTest, FindLayer) {
  const Stack s = std::move(stack::soi(0.3, 1.5)).value();
  const auto box = s.find_layer("BOX");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->index, 0u);
  EXPECT_EQ(box->z0_um, 0);
  EXPECT_EQ(box->z1_um, 1.5);
  const auto core = s.find_layer("Si");
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->layer, &s.layers[1]);
  EXPECT_EQ(core->z0_um, 1.5);
  EXPECT_EQ(core->z1_um, 1.5 + 0.3);
  EXPECT_FALSE(s.find_layer("si").has_value());
  EXPECT_FALSE(s.find_layer("").has_value());
}

}  // namespace

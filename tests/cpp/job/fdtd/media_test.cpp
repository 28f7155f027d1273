// The media of fdtd jobs: the 2-D effective-index table against slab modes solved here by
// bisection, the 3-D permittivity at layer tops and shape edges, the lossless rule and the layer
// limit.
#include "job/fdtd/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "fdtd/internal/sampling.h"
#include "job/fdtd/plan.h"
#include "material/catalogue/entries.h"

namespace job::fdtd {
namespace {

namespace entries = material::catalogue::entries;

constexpr double kWavelengthUm = 1.55;

material::Dataset constant(std::string name, double n, double kappa) {
  auto dataset = material::Dataset::make(std::move(name), material::Formula::Constant{n, kappa},
                                         0.2, 20, material::Source{});
  EXPECT_TRUE(dataset.ok());
  return std::move(dataset).value();
}

// Three layers whose shapes change every neighbour of the middle one: under (si in oxide, 0.1 µm)
// on a nitride substrate, core (si in oxide, 0.22 µm), over (nitride in oxide, 0.3 µm), under a
// cladding of index 1.
stack::Stack three_layers() {
  std::vector<stack::Layer> layers;
  layers.push_back({entries::si_dataset(), entries::sio2_dataset(), "under", 0.1});
  layers.push_back({entries::si_dataset(), entries::sio2_dataset(), "core", 0.22});
  layers.push_back({entries::si3n4_dataset(), entries::sio2_dataset(), "over", 0.3});
  auto stack =
      stack::Stack::make(entries::si3n4_dataset(), std::move(layers), constant("air", 1.0, 0.0));
  EXPECT_TRUE(stack.ok());
  return std::move(stack).value();
}

// Layer i holds a 1 µm square at every x cell [m, m + 1) whose m has bit i set, so the point
// (m + ½, ½) sees mask m.
stack::Structure striped(stack::Stack stack) {
  stack::Structure structure(std::move(stack));
  const std::vector<std::string> names = {"under", "core", "over"};
  for (int m = 0; m < 8; ++m) {
    for (int bit = 0; bit < 3; ++bit) {
      if (((m >> bit) & 1) == 0) continue;
      EXPECT_TRUE(structure
                      .add_shape(names[static_cast<std::size_t>(bit)],
                                 geometry::Shape::Rectangle{
                                     .width_um = 1, .height_um = 1, .centre = {m + 0.5, 0.5}})
                      .ok());
    }
  }
  return structure;
}

Plan hand_plan(stack::Structure structure, const std::string& layer, bool three_d, bool te) {
  const std::optional<stack::FoundLayer> found = structure.stack().find_layer(layer);
  EXPECT_TRUE(found.has_value());
  return Plan{.task = FdtdTask{.kind = "fdtd", .wavelength_um = kWavelengthUm, .layer = layer},
              .structure = std::move(structure),
              .three_d = three_d,
              .te = te,
              .layer_z_um = {found->z0_um, found->z1_um},
              .grid = {},
              .courant = 0,
              .boundaries = {},
              .wavelengths_um = {kWavelengthUm},
              .carrier = 1 / kWavelengthUm,
              .bandwidth = 0.05 / kWavelengthUm,
              .stop = DecayStop{},
              .view = {},
              .view_plane = 0,
              .view_z_um = 0,
              .frame_every_um = {},
              .margins = {},
              .sources = {},
              .monitors = {}};
}

double index_of(const material::Dataset& dataset) {
  return std::sqrt(dataset.formula.permittivity(kWavelengthUm).real());
}

// The fundamental mode of a three-layer slab from its transverse resonance, κd = atan(p_b γ_b/κ)
// + atan(p_a γ_a/κ), by bisection on n between the larger cladding and the core; p = 1 for TE and
// (n_core/n_cladding)² for TM. The core's index when nothing is guided.
double fundamental(double below, double core, double above, double thickness_um, bool tm,
                   double wavelength_um = kWavelengthUm) {
  const double k0 = 2 * std::numbers::pi / wavelength_um;
  if (core <= std::max(below, above)) return core;
  const auto mismatch = [&](double n) {
    const double kappa = k0 * std::sqrt(core * core - n * n);
    const double gb = k0 * std::sqrt(std::max(n * n - below * below, 0.0));
    const double ga = k0 * std::sqrt(std::max(n * n - above * above, 0.0));
    const double pb = tm ? core * core / (below * below) : 1;
    const double pa = tm ? core * core / (above * above) : 1;
    return kappa * thickness_um - std::atan(pb * gb / kappa) - std::atan(pa * ga / kappa);
  };
  double lo = std::max(below, above);
  double hi = core;
  if (mismatch(lo) <= 0) return core;  // the fundamental is cut off
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (mismatch(mid) > 0 ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(FdtdMedia, TwoDimensionalTableMatchesSlabModes) {
  const double si = index_of(entries::si_dataset());
  const double oxide = index_of(entries::sio2_dataset());
  const double nitride = index_of(entries::si3n4_dataset());
  for (const bool te : {true, false}) {
    // The middle layer: its neighbours are under (bit 0) and over (bit 2).
    const Plan core = hand_plan(striped(three_layers()), "core", false, te);
    auto eps = media_permittivity(core);
    ASSERT_TRUE(eps.ok()) << eps.error().display();
    for (int m = 0; m < 8; ++m) {
      const double below = (m & 1) ? si : oxide;
      const double middle = (m & 2) ? si : oxide;
      const double above = (m & 4) ? nitride : oxide;
      const double n = fundamental(below, middle, above, 0.22, !te);
      EXPECT_NEAR((*eps)(m + 0.5, 0.5, 0), n * n, 1e-9 * n * n) << "mask " << m << " te " << te;
    }
    // The bottom layer sits on the substrate (nitride); the top one under the cladding (index 1).
    const Plan bottom = hand_plan(striped(three_layers()), "under", false, te);
    auto eps_bottom = media_permittivity(bottom);
    ASSERT_TRUE(eps_bottom.ok());
    const Plan top = hand_plan(striped(three_layers()), "over", false, te);
    auto eps_top = media_permittivity(top);
    ASSERT_TRUE(eps_top.ok());
    for (int m = 0; m < 8; ++m) {
      const double under =
          fundamental(nitride, (m & 1) ? si : oxide, (m & 2) ? si : oxide, 0.1, !te);
      EXPECT_NEAR((*eps_bottom)(m + 0.5, 0.5, 7), under * under, 1e-9 * under * under) << m;
      const double over =
          fundamental((m & 2) ? si : oxide, (m & 4) ? nitride : oxide, 1.0, 0.3, !te);
      EXPECT_NEAR((*eps_top)(m + 0.5, 0.5, -7), over * over, 1e-9 * over * over) << m;
    }
  }
}

TEST(FdtdMedia, SlabIndexCases) {
  const stack::Stack stack = three_layers();
  const std::vector<double> tops = layer_tops(stack);
  ASSERT_EQ(tops.size(), 3U);
  EXPECT_DOUBLE_EQ(tops[2], 0.62);
  const double oxide = index_of(entries::sio2_dataset());
  // Oxide between silicon and nitride is not denser than its neighbours: its own index.
  const auto plain = slab_index(stack, tops, 0b001, 0.1, 0.32, false, kWavelengthUm);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, oxide);
  // A nitride core 0.3 µm thick between oxide and air guides TE at 1.55 µm; at 3.7 µm its TM
  // mode is cut off, and it takes the core's own index.
  const auto guided = slab_index(stack, tops, 0b100, 0.32, 0.62, false, kWavelengthUm);
  ASSERT_TRUE(guided.ok());
  EXPECT_GT(*guided, oxide);
  const auto at = [](const material::Dataset& d, double wavelength_um) {
    return std::sqrt(d.formula.permittivity(wavelength_um).real());
  };
  const double nitride_far = at(entries::si3n4_dataset(), 3.7);
  EXPECT_EQ(fundamental(at(entries::sio2_dataset(), 3.7), nitride_far, 1.0, 0.3, true, 3.7),
            nitride_far);
  const auto cut_off = slab_index(stack, tops, 0b100, 0.32, 0.62, true, 3.7);
  ASSERT_TRUE(cut_off.ok());
  EXPECT_EQ(*cut_off, nitride_far);
  // A material outside its range: silicon from 1.2 µm.
  const auto outside = slab_index(stack, tops, 0b010, 0.1, 0.32, false, 1.0);
  ASSERT_FALSE(outside.ok());
  const auto* range = outside.error().get_if<error::OutsideValidity>();
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->material, "Si");
}

TEST(FdtdMedia, ThreeDimensionalPermittivity) {
  const Plan plan = hand_plan(striped(three_layers()), "core", true, true);
  auto eps = media_permittivity(plan);
  ASSERT_TRUE(eps.ok()) << eps.error().display();
  const double si = entries::si_dataset().formula.permittivity(kWavelengthUm).real();
  const double oxide = entries::sio2_dataset().formula.permittivity(kWavelengthUm).real();
  const double nitride = entries::si3n4_dataset().formula.permittivity(kWavelengthUm).real();
  const std::vector<double> tops = layer_tops(plan.structure.stack());
  struct Case {
    double x, z, expected;
  };
  const std::vector<Case> cases = {
      {0.5, -0.01, nitride},    // the substrate
      {0.5, 0.0, oxide},        // z = 0 belongs to the first layer, its fill at mask 0
      {1.5, 0.0, si},           // and its silicon where its square is
      {1.5, tops[0], oxide},    // the first top belongs to the core layer: oxide at mask 1
      {2.5, tops[0], si},       // silicon at mask 2
      {2.0, 0.2, si},           // the edge of the core's square at x = 2 is inside it
      {4.5, tops[1], nitride},  // the over layer's nitride at mask 4
      {4.5, tops[2], 1.0},      // the last top belongs to the cladding
      {9.5, 0.5, oxide},        // no shape: the fill
  };
  for (const Case& c : cases) {
    EXPECT_EQ((*eps)(c.x, 0.5, c.z), c.expected) << c.x << ", " << c.z;
  }
}

TEST(FdtdMedia, ManyShapesGoThroughAnIndex) {
  // Twenty rectangles and circles on one layer: the indexed search answers as a scan does, on
  // their edges too.
  std::vector<geometry::Shape> shapes;
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 0) {
      shapes.emplace_back(geometry::Shape::Rectangle{
          .width_um = 0.3, .height_um = 0.2 + 0.01 * i, .centre = {0.4 * i, 0.1 * (i % 5)}});
    } else {
      shapes.emplace_back(geometry::Shape::Circle{.radius_um = 0.15, .centre = {0.4 * i, 0.3}});
    }
  }
  const LayerShapes indexed(shapes);
  int inside = 0;
  for (int ix = -10; ix <= 820; ++ix) {
    for (int iy = -5; iy <= 60; ++iy) {
      const double x = ix * 0.01;
      const double y = iy * 0.01 - 0.05;
      bool scanned = false;
      for (const geometry::Shape& shape : shapes) scanned = scanned || shape.contains(x, y);
      ASSERT_EQ(indexed.holds(x, y), scanned) << x << ", " << y;
      inside += scanned ? 1 : 0;
    }
  }
  EXPECT_GT(inside, 1000);
}

TEST(FdtdMedia, LosslessRule) {
  // (2 + iκ)² has Im ε = 4κ: exactly 1e-9·|Re ε| at κ = 1e-9 passes, twice that is refused.
  const auto edge = check_lossless(constant("edge", 2, 1e-9), kWavelengthUm);
  ASSERT_TRUE(edge.ok()) << edge.error().display();
  EXPECT_EQ(*edge, 4 - 1e-18);
  const auto lossy = check_lossless(constant("lossy", 2, 2e-9), kWavelengthUm);
  ASSERT_FALSE(lossy.ok());
  EXPECT_EQ(lossy.error().display(),
            "can't read task: lossy is lossy at 1.55 um (eps = 4+0.000000008i): an fdtd job's "
            "materials must be lossless");
  const auto outside = check_lossless(constant("narrow", 2, 0), 30);
  ASSERT_FALSE(outside.ok());
  EXPECT_NE(outside.error().get_if<error::OutsideValidity>(), nullptr);

  // In 3-D the layers are tested bottom up, material before fill, before the substrate.
  std::vector<stack::Layer> layers;
  layers.push_back({entries::si_dataset(), entries::sio2_dataset(), "a", 0.1});
  layers.push_back({entries::si_dataset(), constant("lossy fill", 2, 1e-3), "b", 0.1});
  auto stack = stack::Stack::make(constant("lossy substrate", 2, 1e-3), std::move(layers),
                                  entries::sio2_dataset());
  ASSERT_TRUE(stack.ok());
  const Plan plan = hand_plan(stack::Structure(std::move(stack).value()), "a", true, true);
  const auto media = media_permittivity(plan);
  ASSERT_FALSE(media.ok());
  EXPECT_EQ(media.error().display(),
            "can't read task: lossy fill is lossy at 1.55 um (eps = 3.999999+0.004i): an fdtd "
            "job's materials must be lossless");
}

TEST(FdtdMedia, AtMostSixteenLayers) {
  for (const std::size_t count : {16U, 17U}) {
    std::vector<stack::Layer> layers;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "l";
      name += std::to_string(i);
      layers.push_back({entries::sio2_dataset(), entries::sio2_dataset(), name, 0.05});
    }
    auto stack =
        stack::Stack::make(entries::sio2_dataset(), std::move(layers), entries::sio2_dataset());
    ASSERT_TRUE(stack.ok());
    const Plan plan = hand_plan(stack::Structure(std::move(stack).value()), "l3", false, true);
    const auto media = media_permittivity(plan);
    if (count == 16) {
      ASSERT_TRUE(media.ok());
      EXPECT_DOUBLE_EQ((*media)(0, 0, 0),
                       entries::sio2_dataset().formula.permittivity(1.55).real());
    } else {
      ASSERT_FALSE(media.ok());
      EXPECT_EQ(media.error().display(),
                "can't read task: an fdtd job's stack may have at most 16 layers");
    }
  }
}

TEST(FdtdMedia, SameValuesFromManyThreads) {
  // The permittivity functions are read from the pool while a simulation samples them.
  const Plan plan = hand_plan(striped(three_layers()), "core", false, true);
  const auto eps = media_permittivity(plan);
  ASSERT_TRUE(eps.ok());
  std::vector<double> alone(4096);
  std::vector<double> pooled(4096);
  const auto fill = [&](std::vector<double>& out) {
    parallel::for_each(out.size(), [&](std::size_t i) {
      out[i] = (*eps)(static_cast<double>(i % 1024) / 100, 0.5, 0);
    });
  };
  parallel::with_threads(1, [&] { fill(alone); });
  fill(pooled);
  EXPECT_EQ(alone, pooled);
}

TEST(FdtdMedia, UniformBoxesHoldTheirValueEverywhere) {
  // Boxes of two sizes swept over the striped stack, in 3-D and 2-D: whatever value a box is
  // given, every point of a 7 × 7 × 7 lattice over it (its faces and corners included) has it;
  // a box across a layer top or a square's edge is never given one.
  for (const bool three_d : {true, false}) {
    const Plan plan = hand_plan(striped(three_layers()), "core", three_d, true);
    auto eps = media_permittivity(plan);
    ASSERT_TRUE(eps.ok()) << eps.error().display();
    const auto uniform = media_uniformity(*eps);
    ASSERT_TRUE(uniform);
    int answered = 0;
    int boxes = 0;
    for (const double size : {0.05, 0.13}) {
      for (double x = -0.5; x < 8.5; x += 0.37) {
        for (double y = -0.4; y < 1.4; y += 0.11) {
          for (double z = -0.2; z < 0.9; z += 0.03) {
            const std::array<double, 3> lo = {x, y, z};
            const std::array<double, 3> hi = {x + size, y + size, z + size};
            ++boxes;
            const std::optional<double> value = uniform(lo, hi);
            if (!value) continue;
            ++answered;
            for (int a = 0; a <= 6; ++a) {
              for (int b = 0; b <= 6; ++b) {
                for (int c = 0; c <= 6; ++c) {
                  const double px = a == 6 ? hi[0] : lo[0] + size * a / 6;
                  const double py = b == 6 ? hi[1] : lo[1] + size * b / 6;
                  const double pz = c == 6 ? hi[2] : lo[2] + size * c / 6;
                  ASSERT_EQ((*eps)(px, py, pz), *value) << px << ", " << py << ", " << pz;
                }
              }
            }
          }
        }
      }
    }
    // Most boxes lie inside one medium: the shortcut is taken.
    EXPECT_GT(answered, boxes / 2) << three_d;
    // Straddling the first layer top or the edge x = 2 of a square: not one value.
    const std::vector<double> tops = layer_tops(plan.structure.stack());
    if (three_d) {
      EXPECT_FALSE(uniform({0.2, 0.2, tops[0] - 0.01}, {0.3, 0.3, tops[0] + 0.01}));
    }
    EXPECT_FALSE(uniform({1.95, 0.2, 0.15}, {2.05, 0.3, 0.16}));
  }
  // Any other function has no query.
  EXPECT_FALSE(media_uniformity([](double, double, double) { return 2.0; }));
}

TEST(FdtdMedia, SamplingWithAidsGivesTheSameBits) {
  // The engine's sampling of a small grid over the striped stack, cell by cell against asking
  // the function at every sub-point: with the uniform boxes in 3-D, and in 2-D with them, with
  // the flat z alone (every cell asked once per (x, y)) and with both; and a stop check that
  // fires ends it with nothing.
  const ::fdtd::Grid3d grid{.nx = 60,
                            .ny = 12,
                            .nz = 14,
                            .dx = 0.05,
                            .dy = 0.1,
                            .dz = 0.05,
                            .x0 = 1.2,
                            .y0 = -0.1,
                            .z0 = -0.1};
  struct Case {
    bool three_d;
    bool uniform;
    bool flat_z;
  };
  for (const Case& c : {Case{true, true, false}, Case{false, true, false}, Case{false, false, true},
                        Case{false, true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << "3-D " << c.three_d << ", uniform " << c.uniform << ", flat z " << c.flat_z);
    const Plan plan = hand_plan(striped(three_layers()), "core", c.three_d, true);
    auto eps = media_permittivity(plan);
    ASSERT_TRUE(eps.ok());
    ::fdtd::SamplingAids aids = media_sampling_aids(*eps);
    EXPECT_EQ(aids.flat_z, !c.three_d);
    EXPECT_TRUE(aids.uniform);
    const auto plain = ::fdtd::sample_permittivity(grid, *eps);
    ASSERT_TRUE(plain.ok());
    if (!c.uniform) aids.uniform = nullptr;
    aids.flat_z = c.flat_z;
    const auto quick = ::fdtd::sample_permittivity(grid, *eps, aids);
    ASSERT_TRUE(quick.ok());
    ASSERT_TRUE(quick->has_value());
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(std::vector<double>((**quick)[k].begin(), (**quick)[k].end()),
                std::vector<double>((*plain)[k].begin(), (*plain)[k].end()))
          << k;
    }
    // The structure cuts cells: the averages are not all one value.
    EXPECT_NE(*std::min_element((*plain)[0].begin(), (*plain)[0].end()),
              *std::max_element((*plain)[0].begin(), (*plain)[0].end()));
    ::fdtd::SamplingAids stopping = aids;
    stopping.stop = [] { return true; };
    const auto stopped = ::fdtd::sample_permittivity(grid, *eps, stopping);
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped->has_value());
  }
}

}  // namespace
}  // namespace job::fdtd

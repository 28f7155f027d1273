// Plane-wave boxes: refusals in order, the auxiliary line's injection split, leakage out of the
// box at rounding level with the incident wave of unit amplitude inside, and reduced directions.
#include "fdtd/sources/plane_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "fdtd/support.h"

namespace fdtd::sources {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::refused_with;
using fdtd::testing::uniform;
using Direction3 = std::array<std::int64_t, 3>;
using Nodes = std::array<std::uint64_t, 3>;

const Waveform kPulse = Gaussian{.frequency = 1.5, .width = 0.4, .delay = 1.6};

PlaneWave wave(Direction3 direction, Nodes low, Nodes high, std::array<double, 3> polarization,
               double eps = 1.0, Waveform waveform = kPulse) {
  return PlaneWave{.waveform = waveform,
                   .low = low,
                   .high = high,
                   .direction = direction,
                   .polarization = polarization,
                   .eps = eps};
}

TEST(PlaneWaveTest, RefusalsComeInOrder) {
  // x closed with 2 and 3 CPML cells of 20, y periodic with 6 cells, z a bare wall pair of 10.
  Simulation sim = build(fdtd::testing::grid(20, 6, 10), uniform(2.0),
                         boundaries(Closed{2, 3}, Periodic{}, Closed{}), 0.9);
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    PlaneWave wave;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {wave({0, 0, 0}, {0, 7, 0}, {0, 0, 0}, {0, 0, 0}, -1),
       "a plane wave's direction can't be zero"},
      // Reduced first: (4, 0, 2) is (2, 0, 1), and the messages show the reduced direction.
      {wave({4, 0, 2}, {3, 0, 1}, {16, 6, 9}, {4, 0, 2}, 2.0),
       "the polarization [4, 0, 2] has nothing across the direction [2, 0, 1]"},
      {wave({kMin, 0, 0}, {3, 0, 1}, {16, 6, 9}, {0, 1, 0}, 2.0), nullptr},
      {wave({kMin, 1, 0}, {3, 0, 1}, {16, 6, 9}, {0, 0, 1}, 2.0),
       "a plane wave's direction can have at most 1048576 cells along an axis, got "
       "9223372036854775808 after dividing by 1"},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 9}, {0, 1, 0}, 0),
       "the background's permittivity must be positive, got 0"},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 9}, {0, 1, 0}, NAN),
       "the background's permittivity must be positive, got NaN"},
      // The low face one node past the CPML is refused, two nodes past it accepted.
      {wave({1, 0, 0}, {2, 0, 1}, {16, 6, 9}, {0, 1, 0}, 2.0),
       "along X the box's faces, nodes 2 and 16, must be in order and a cell clear of the CPMLs "
       "(2 and 3 cells) and the ends of 20 cells"},
      {wave({1, 0, 0}, {3, 0, 1}, {17, 6, 9}, {0, 1, 0}, 2.0),
       "along X the box's faces, nodes 3 and 17, must be in order and a cell clear of the CPMLs "
       "(2 and 3 cells) and the ends of 20 cells"},
      {wave({1, 0, 0}, {5, 0, 1}, {5, 6, 9}, {0, 1, 0}, 2.0),
       "along X the box's faces, nodes 5 and 5, must be in order and a cell clear of the CPMLs "
       "(2 and 3 cells) and the ends of 20 cells"},
      {wave({1, 2, 0}, {3, 0, 1}, {16, 6, 9}, {0, 0, 1}, 2.0),
       "along the periodic Y the box must be whole (0 to 6) and the direction zero, got 0 to 6 "
       "and 2"},
      {wave({1, 0, 0}, {3, 1, 1}, {16, 6, 9}, {0, 0, 1}, 2.0),
       "along the periodic Y the box must be whole (0 to 6) and the direction zero, got 1 to 6 "
       "and 0"},
      // Without CPML a face needs one cell from the wall: nodes 1 and n − 1.
      {wave({1, 0, 0}, {3, 0, 0}, {16, 6, 9}, {0, 1, 0}, 2.0),
       "along Z the box's faces, nodes 0 and 9, must be in order and a cell clear of the CPMLs "
       "(0 and 0 cells) and the ends of 10 cells"},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 10}, {0, 1, 0}, 2.0),
       "along Z the box's faces, nodes 1 and 10, must be in order and a cell clear of the CPMLs "
       "(0 and 0 cells) and the ends of 10 cells"},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 9}, {1, 0, 0}, 2.0),
       "the polarization [1, 0, 0] has nothing across the direction [1, 0, 0]"},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 9}, {1, 1e-13, 0}, 2.0),
       "the polarization [1, 0.0000000000001, 0] has nothing across the direction [1, 0, 0]"},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 9}, {1, 1e-11, 0}, 2.0), nullptr},
      {wave({1, 0, 0}, {3, 0, 1}, {16, 6, 9}, {0, 1, 0}, 2.25),
       "the medium on the box's surface must be uniform, with the permittivity 2.25 and no "
       "conductivity"},
  };
  for (const Case& c : cases) {
    const auto result = add_plane_wave(sim.placement(), c.wave);
    if (c.reason == nullptr) {
      EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
      EXPECT_TRUE(refused_with(result, c.reason));
    }
  }
  EXPECT_EQ(sim.tfsf_boxes.size(), 2u);  // the accepted cases only
}

TEST(PlaneWaveTest, BlochCopyRefusedBeforeAnything) {
  Simulation sim = build(fdtd::testing::grid(8, 8, 8), uniform(1.0),
                         boundaries(Periodic{.bloch = 0.5}, Periodic{}, Closed{}), 0.9);
  EXPECT_TRUE(refused_with(
      add_plane_wave(sim.placement(), wave({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})),
      "a plane wave needs real fields: with a Bloch phase, launch a Current "
      "with it instead"));
}

// A component whose E values lie on the other parity than the injection point is fed from the
// two neighbours of that point with half the weight each.
TEST(PlaneWaveTest, InjectionSplitsWhereTheLineHasNoValue) {
  Simulation sim = build(fdtd::testing::grid(12, 12, 6), uniform(1.0),
                         boundaries(Closed{}, Closed{}, Periodic{}), 0.9);
  const TfsfBox box =
      *build_tfsf_box(sim.placement(), wave({1, 2, 0}, {2, 2, 0}, {10, 10, 6}, {0, 0, 1}));
  ASSERT_EQ(box.injection.size(), 1u);  // E_z: not staggered along x or y, same parity as q_min
  const TfsfBox tilted =
      *build_tfsf_box(sim.placement(), wave({1, 2, 0}, {2, 2, 0}, {10, 10, 6}, {2, -1, 0}));
  // E_x sits one half step along x (odd: o_x = 1), E_y two half steps (o_y = 2, even).
  ASSERT_EQ(tilted.injection.size(), 3u);
  EXPECT_EQ(tilted.injection[0].component, 0);
  EXPECT_EQ(tilted.injection[1].component, 0);
  EXPECT_EQ(tilted.injection[1].index, tilted.injection[0].index + 2);
  EXPECT_EQ(tilted.injection[0].kappa, tilted.injection[1].kappa);
  EXPECT_EQ(tilted.injection[2].component, 1);
  EXPECT_EQ(tilted.injection[2].index, tilted.injection[0].index + 1);
  EXPECT_DOUBLE_EQ(tilted.injection[0].kappa * 2 / tilted.injection[2].kappa, -2.0);
}

struct BoxRun {
  double leak = 0;                    // largest |E| or |H| outside the enlarged box, over all steps
  double inside = 0;                  // largest |E| inside the box, over all steps
  std::array<double, 3> amplitude{};  // largest |E_c| at the box's centre in the last steps
  ComponentArrays e;
};

BoxRun run_box(Direction3 direction, std::array<double, 3> polarization, const Waveform& waveform,
               int steps) {
  Simulation sim = build(fdtd::testing::grid(20, 20, 20), uniform(1.0),
                         boundaries(Closed{}, Closed{}, Closed{}), 0.9);
  const Nodes low{5, 5, 5};
  const Nodes high{15, 15, 15};
  EXPECT_TRUE(
      add_plane_wave(sim.placement(), wave(direction, low, high, polarization, 1.0, waveform))
          .ok());
  BoxRun run;
  const std::uint64_t centre = 10 + 20 * (10 + 20 * 10);
  for (int s = 0; s < steps; ++s) {
    sim.step();
    for (std::uint64_t k = 0; k < 20; ++k) {
      for (std::uint64_t j = 0; j < 20; ++j) {
        for (std::uint64_t i = 0; i < 20; ++i) {
          const std::uint64_t cell = i + 20 * (j + 20 * k);
          const auto out = [](std::uint64_t x) { return x < 4 || x > 16; };
          const auto in = [](std::uint64_t x) { return x >= 6 && x < 15; };
          for (int c = 0; c < 3; ++c) {
            if (out(i) || out(j) || out(k)) {
              run.leak = std::max({run.leak, std::fabs(sim.e[c][cell]), std::fabs(sim.h[c][cell])});
            } else if (in(i) && in(j) && in(k)) {
              run.inside = std::max(run.inside, std::fabs(sim.e[c][cell]));
            }
          }
        }
      }
    }
    if (s >= steps - 60) {
      for (int c = 0; c < 3; ++c) {
        run.amplitude[c] = std::max(run.amplitude[c], std::fabs(sim.e[c][centre]));
      }
    }
  }
  run.e = sim.e;
  return run;
}

TEST(PlaneWaveTest, NothingLeaksOutOfTheBox) {
  const Waveform continuous = Continuous{.frequency = 1.2, .amplitude = 1.0, .ramp = 1.0};
  struct Case {
    Direction3 direction;
    std::array<double, 3> polarization;
  };
  const Case cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{1, 1, 0}, {0, 0, 1}}, {{2, 1, 1}, {0, 1, -1}}};
  for (const Case& c : cases) {
    const BoxRun run = run_box(c.direction, c.polarization, continuous, 260);
    EXPECT_LE(run.leak, 1e-12 * run.inside);
    // Unit amplitude along the polarization's part across the direction. The line's soft source
    // is exact only as the cells per wavelength grow (about 17 here): 1 to 2 % above 1 is measured.
    const double p =
        std::sqrt(c.polarization[0] * c.polarization[0] + c.polarization[1] * c.polarization[1] +
                  c.polarization[2] * c.polarization[2]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(run.amplitude[k], std::fabs(c.polarization[k]) / p, 0.03) << k;
    }
  }
}

// The direction is reduced before anything else: (2, 0, 0) steps exactly as (1, 0, 0).
TEST(PlaneWaveTest, ReducedDirectionStepsAlike) {
  const BoxRun once = run_box({1, 0, 0}, {0, 1, 1}, kPulse, 80);
  const BoxRun twice = run_box({2, 0, 0}, {0, 1, 1}, kPulse, 80);
  EXPECT_GT(once.inside, 0.1);
  EXPECT_TRUE(fdtd::testing::same_bits(once.e, twice.e));
}

}  // namespace
}  // namespace fdtd::sources

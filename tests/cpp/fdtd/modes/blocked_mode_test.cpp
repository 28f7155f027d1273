// The blocked step with a mode source and a mode monitor on y-planes at cut rows: the same fields
// and mode amplitudes bit for bit as the per-field step, one step a call and three.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "core/parallel.h"
#include "fdtd/modes/mode_monitor.h"
#include "fdtd/modes/mode_source.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using testing::boundaries;
using testing::same_bits;

// A mode record of the right shape for a y-plane of the grid, with unit fields.
fdfd::three::PlaneMode flat_y_mode(const Simulation& sim, std::uint64_t plane, double k0) {
  const std::uint64_t nu = sim.grid.nz;
  const std::uint64_t nv = sim.grid.nx;
  return fdfd::three::PlaneMode{.transverse = std::vector<std::complex<double>>(2 * nu * nv, 1.0),
                                .normal = std::vector<std::complex<double>>(nu * nv, 1.0),
                                .plane = plane,
                                .nu = nu,
                                .nv = nv,
                                .window = {0, nu, 0, nv},
                                .k0 = k0,
                                .step = sim.grid.dy,
                                .k = 2.0,
                                .power = 1,
                                .axis = Axis::Y};
}

const sources::Waveform kCarrier = sources::Gaussian{.frequency = 1.0, .width = 0.5, .delay = 0.6};

TEST(BlockedModeTest, ModeSourceAndMonitorSameAsPerFieldSteps) {
  // Tile 4 and groups of 3 cut at rows 8, 16, 24, 32 and 12, 20, 28: the source sits on 8, the
  // monitor records rows 12 and 13.
  const auto prepared = [](std::size_t& monitor) {
    Simulation sim = testing::build(testing::grid(9, 40, 7), testing::uniform(1),
                                    boundaries(Closed{}, Closed{3, 3}, Closed{}), 0.9);
    const double omega = *sources::numerical_frequency(sim.dt, kCarrier, {}, "");
    EXPECT_TRUE(sources::add_mode_source(sim.placement(), flat_y_mode(sim, 8, omega),
                                         sources::Direction::kForward, kCarrier)
                    .ok());
    const fdfd::three::PlaneMode mode = flat_y_mode(sim, 12, omega);
    monitor = *monitors::add_mode_monitor(sim.recording(), {&mode, 1});
    return sim;
  };
  std::size_t monitor = 0;
  Simulation rows = prepared(monitor);
  rows.kernel = KernelChoice{.tag = KernelTag::Rows};
  for (int n = 0; n < 24; ++n) rows.step();
  const std::vector<monitors::AmplitudePair> expected =
      monitors::mode_amplitudes(rows.recording(), monitor);
  ASSERT_GT(std::abs(expected[0].first), 0);

  Simulation single = prepared(monitor);
  single.kernel = KernelChoice{.tag = KernelTag::Blocked1, .tile = 4};
  Simulation calls = prepared(monitor);
  parallel::with_threads(4, [&] {
    for (int n = 0; n < 24; ++n) single.step();
    for (int n = 0; n < 8; ++n) calls.step_blocked({.tile = 4, .group = 3}, 3);
  });
  for (const Simulation* blocked : {&single, &calls}) {
    EXPECT_TRUE(same_bits(rows.e, blocked->e));
    EXPECT_TRUE(same_bits(rows.h, blocked->h));
    EXPECT_EQ(monitors::mode_amplitudes(blocked->recording(), monitor), expected);
  }
}

}  // namespace
}  // namespace fdtd

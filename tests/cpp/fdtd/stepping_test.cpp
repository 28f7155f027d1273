// The leapfrog step: probe series, the times at which sources act, and the dipoles' terms.
#include <gtest/gtest.h>

#include "fdtd/support.h"

namespace fdtd {
namespace {

using testing::boundaries;
using testing::build;
using testing::grid;
using testing::refused_with;
using testing::uniform;

TEST(SteppingTest, ProbesSampleEveryCompletedStep) {
  Simulation sim =
      build(grid(6, 5, 4), uniform(2), boundaries(Closed{1, 1}, Periodic{}, Closed{}), 0.8);
  testing::randomise(sim, 11);
  const std::size_t ex = sim.add_probe(Field::E, 0, 2, 3, 1).value();
  const std::size_t hz = sim.add_probe(Field::H, 2, 5, 4, 3).value();
  EXPECT_EQ(ex, 0u);
  EXPECT_EQ(hz, 1u);
  const std::uint64_t ex_cell = 2 + 6 * (3 + 5 * 1);
  const std::uint64_t hz_cell = 5 + 6 * (4 + 5 * 3);
  std::vector<double> ex_seen;
  std::vector<double> hz_seen;
  for (int n = 0; n < 5; ++n) {
    sim.step();
    ex_seen.push_back(sim.e[0][ex_cell]);
    hz_seen.push_back(sim.h[2][hz_cell]);
  }
  // A probe added later has only the later samples.
  const std::size_t late = sim.add_probe(Field::E, 0, 2, 3, 1).value();
  sim.step();
  ex_seen.push_back(sim.e[0][ex_cell]);
  hz_seen.push_back(sim.h[2][hz_cell]);
  EXPECT_EQ(sim.steps, 6u);
  EXPECT_EQ(sim.probes[ex].samples, ex_seen);
  EXPECT_EQ(sim.probes[hz].samples, hz_seen);
  EXPECT_EQ(sim.probes[late].samples, std::vector<double>{ex_seen.back()});
  const auto series = sim.probe_series(hz);
  ASSERT_EQ(series.size(), 6u);
  for (std::size_t n = 0; n < 6; ++n) EXPECT_EQ(series[n], std::complex<double>(hz_seen[n], 0));
}

TEST(SteppingTest, ProbeOutsideTheGridIsRefused) {
  Simulation sim = build(grid(4, 3, 2), uniform(1), boundaries(Closed{}, Closed{}, Closed{}), 0.5);
  EXPECT_TRUE(
      refused_with(sim.add_probe(Field::E, 1, 4, 0, 0), "(4, 0, 0) is outside the 4 x 3 x 2 grid"));
  EXPECT_TRUE(
      refused_with(sim.add_probe(Field::H, 0, 0, 0, 2), "(0, 0, 2) is outside the 4 x 3 x 2 grid"));
  EXPECT_TRUE(sim.probes.empty());
  EXPECT_EQ(sim.add_probe(Field::H, 0, 3, 2, 1).value(), 0u);
}

TEST(SteppingTest, DipolesActAtTheirHalfStepTimes) {
  // From zero fields: a magnetic dipole adds −dt·w(n·dt) to H, an electric one −(dt/ε)·w((n+½)·dt)
  // to E; on a conductor face (gain 0) an electric dipole does nothing.
  const sources::Waveform w = sources::Gaussian{.frequency = 0.8, .width = 0.5, .delay = 0.3};
  const Grid3d g = grid(5, 5, 5);
  const Boundaries b = boundaries(Closed{}, Closed{}, Closed{});
  const std::uint64_t cell = 2 + 5 * (2 + 5 * 2);
  const std::uint64_t face = 0 + 5 * (2 + 5 * 2);  // i = 0: Ey and Ez are held

  Simulation magnetic = build(g, uniform(3), b, 0.5);
  magnetic.dipoles.push_back(Dipole{Field::H, 1, cell, w});
  magnetic.step();
  magnetic.step();
  // Step 2 sees the curl of the E that step 1 made, so only step 1 is checked in closed form.
  Simulation once = build(g, uniform(3), b, 0.5);
  once.dipoles.push_back(Dipole{Field::H, 1, cell, w});
  once.step();
  EXPECT_EQ(once.h[1][cell], 0.0 - once.dt * w.value(0));
  EXPECT_NE(magnetic.h[1][cell], once.h[1][cell]);

  Simulation electric = build(g, uniform(3), b, 0.5);
  electric.dipoles.push_back(Dipole{Field::E, 2, cell, w});
  electric.dipoles.push_back(Dipole{Field::E, 2, face, w});
  electric.step();
  EXPECT_EQ(electric.e[2][cell], 0.0 - (electric.dt / 3) * w.value(electric.dt / 2));
  EXPECT_EQ(electric.e[2][face], 0);
  for (const auto& component : electric.h) {
    for (const double v : component) EXPECT_EQ(v, 0);  // H was updated before the dipole acted
  }
}

}  // namespace
}  // namespace fdtd

// The blocked step against the per-field step, bit for bit (fields, ψ, probes, transforms and
// fluxes), with sources next to the cut rows and in a CPML corner, one step and several per call,
// on one thread and several; and when step takes the blocked kernel.
#include "fdtd/kernel/blocked.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>

#include "core/parallel.h"
#include "fdtd/blocked_step.h"
#include "fdtd/internal/updates.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/sources/beam.h"
#include "fdtd/sources/dipole.h"
#include "fdtd/sources/plane_wave.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using kernel::blocked::BlockedParams;
using testing::boundaries;
using testing::grid;
using testing::same_bits;

double structured(double x, double y, double z) {
  if (x > 0.15 && x < 0.35 && y > 0.6 && z < 0.25) return 12;
  return x + 0.5 * y > 0.9 ? 2.1 : 1.0;
}

const sources::Waveform kPulse = sources::Gaussian{.frequency = 0.8, .width = 0.4, .delay = 0.6};

struct Case {
  const char* name;
  Grid3d grid;
  Boundaries boundaries;
};

// With ny = 40 and tile 4, one step per group cuts at rows 4, 8, …, 36 (midpoints 6, 10, …); three
// steps per group at 8, 16, 24, 32 (midpoints 12, 20, 28). The sources sit on and beside them.
const Case kCases[] = {
    {"CPML on every end", grid(9, 40, 8), boundaries(Closed{3, 2}, Closed{3, 3}, Closed{2, 3})},
    {"periodic x, bare z", grid(7, 40, 6), boundaries(Periodic{}, Closed{4, 2}, Closed{})},
    {"one periodic z cell", grid(8, 40, 1), boundaries(Closed{2, 2}, Closed{3, 3}, Periodic{})},
};

// A simulation with random fields, point sources and profile sources on rows beside the cuts and
// in the low CPML corner, probes and a transform box across cuts, and a flux plane.
Simulation prepared(const Case& c) {
  Boundaries b = c.boundaries;
  b.cpml.kappa = 3;
  b.cpml.alpha = 0.2;
  Simulation sim = testing::build(c.grid, structured, b, 0.9);
  testing::randomise(sim, 7);
  const Grid3d& g = sim.grid;
  const auto cell = [&](std::uint64_t i, std::uint64_t j, std::uint64_t k) {
    return i + g.nx * (j + g.ny * std::min(k, g.nz - 1));
  };
  const std::uint64_t rows[] = {0, 3, 4, 7, 8, 11, 12, 16, 20, 35, 39};
  for (std::size_t n = 0; n < std::size(rows); ++n) {
    const Field field = n % 2 == 0 ? Field::E : Field::H;
    sim.dipoles.push_back(
        Dipole{field, static_cast<std::uint8_t>(n % 3), cell(n % g.nx, rows[n], n % 5), kPulse});
  }
  // A second point source in a cell that already has one: the order within a cell counts.
  sim.dipoles.push_back(Dipole{Field::E, 1, cell(1, 8, 2), kPulse});
  sim.dipoles.push_back(Dipole{Field::E, 1, cell(1, 8, 2), kPulse});
  for (const double y : {0.39, 0.4, 0.61, 0.03}) {
    for (const Field field : {Field::E, Field::H}) {
      const sources::Dipole d{.field = field,
                              .component = Axis::Z,
                              .position = {0.12, y, 0.1},
                              .amplitude = {0.6, -0.8},
                              .waveform = kPulse};
      EXPECT_TRUE(sources::add_dipole(sim.placement(), d).ok()) << y;
    }
  }
  for (const auto& [i, j, k] : {std::tuple{1, 7, 1}, std::tuple{2, 8, 0}, std::tuple{0, 20, 3}}) {
    EXPECT_TRUE(sim.add_probe(Field::E, 2, i, j, std::min<std::uint64_t>(k, g.nz - 1)).ok());
    EXPECT_TRUE(sim.add_probe(Field::H, 0, i, j, std::min<std::uint64_t>(k, g.nz - 1)).ok());
  }
  const double frequencies[] = {0.5, 0.9};
  EXPECT_TRUE(
      monitors::add_transform(sim.recording(), {1, 5, 0}, {4, 17, g.nz - 1}, frequencies).ok());
  // Over the same cells: it reads their rows with the first.
  EXPECT_TRUE(monitors::add_transform(sim.recording(), {1, 5, 0}, {4, 17, g.nz - 1},
                                      std::vector<double>{0.7})
                  .ok());
  const monitors::FluxPlane plane{
      .normal = Axis::Y, .node = 11, .window_a = std::nullopt, .window_b = std::nullopt};
  EXPECT_TRUE(monitors::add_flux_plane(sim.recording(), plane, frequencies).ok());
  return sim;
}

// Everything that a step changes is the same, bit for bit.
void expect_same_state(const Simulation& a, const Simulation& b, const std::string& what) {
  monitors::settle(a.recording());
  monitors::settle(b.recording());
  EXPECT_EQ(a.steps, b.steps) << what;
  EXPECT_TRUE(same_bits(a.e, b.e)) << what;
  EXPECT_TRUE(same_bits(a.h, b.h)) << what;
  ASSERT_EQ(a.cpml_slabs.size(), b.cpml_slabs.size());
  for (std::size_t s = 0; s < a.cpml_slabs.size(); ++s) {
    EXPECT_EQ(a.cpml_slabs[s].psi, b.cpml_slabs[s].psi) << what << ", slab " << s;
  }
  ASSERT_EQ(a.probes.size(), b.probes.size());
  for (std::size_t p = 0; p < a.probes.size(); ++p) {
    EXPECT_EQ(a.probes[p].samples, b.probes[p].samples) << what << ", probe " << p;
  }
  const auto same_transform = [&](const monitors::Transform& x, const monitors::Transform& y) {
    for (std::size_t k = 0; k < x.boxes.size(); ++k) {
      EXPECT_EQ(x.boxes[k].values, y.boxes[k].values) << what << ", box " << k;
    }
  };
  ASSERT_EQ(a.transforms.size(), b.transforms.size());
  for (std::size_t t = 0; t < a.transforms.size(); ++t)
    same_transform(a.transforms[t], b.transforms[t]);
  same_transform(a.flux_planes[0][0].transform, b.flux_planes[0][0].transform);
}

// How a blocked simulation is advanced: through step with a kernel choice, or by calls of
// step_blocked with several steps.
struct Driver {
  std::string name;
  std::size_t threads;
  std::function<void(Simulation&, int)> advance;
};

std::vector<Driver> drivers() {
  const auto by_step = [](KernelChoice choice) {
    return [choice](Simulation& sim, int steps) {
      sim.kernel = choice;
      for (int n = 0; n < steps; ++n) sim.step();
    };
  };
  const auto by_calls = [](BlockedParams params, int per_call) {
    return [params, per_call](Simulation& sim, int steps) {
      for (int n = 0; n < steps; n += per_call) sim.step_blocked(params, per_call);
    };
  };
  return {
      {"step, staggered, tile 4", 4, by_step({.tag = KernelTag::Blocked1, .tile = 4})},
      {"step, two-pass, tile 3", 3, by_step({.tag = KernelTag::Blocked0, .tile = 3})},
      {"step, tile 0, one thread", 1, by_step({.tag = KernelTag::Blocked1, .tile = 0})},
      {"step, tile 2, two threads", 2, by_step({.tag = KernelTag::Blocked1, .tile = 2})},
      {"3 steps a call, staggered, group 3", 4, by_calls({.tile = 4, .group = 3}, 3)},
      {"3 steps a call, two-pass, group 3", 4,
       by_calls({.tile = 4, .group = 3, .staggered = false}, 3)},
      {"3 steps a call, staggered, group 2", 2, by_calls({.tile = 2, .group = 2}, 3)},
      {"3 steps a call, group 0, one thread", 1, by_calls({.tile = 5, .group = 0}, 3)},
      {"3 steps a call, group 9", 4, by_calls({.tile = 1, .group = 9, .staggered = false}, 3)},
      // Monitors' steps from records and from the fields wait in batches of their own kind.
      {"row steps between calls of 3 steps", 4,
       [](Simulation& sim, int steps) {
         sim.kernel = KernelChoice{.tag = KernelTag::Rows};
         for (int n = 0; n < steps;) {
           const int phase = n % 6;
           if (phase == 1) {
             sim.step_blocked({.tile = 4, .group = 3}, 3);
             n += 3;
           } else {
             sim.step();
             ++n;
           }
         }
       }},
  };
}

TEST(BlockedTest, SameAsPerFieldSteps) {
  for (const Case& c : kCases) {
    Simulation rows = prepared(c);
    rows.kernel = KernelChoice{.tag = KernelTag::Rows};
    for (int n = 0; n < 12; ++n) rows.step();
    for (const Driver& d : drivers()) {
      Simulation blocked = prepared(c);
      parallel::with_threads(d.threads, [&] { d.advance(blocked, 12); });
      expect_same_state(rows, blocked, std::string(c.name) + ", " + d.name);
    }
  }
}

TEST(BlockedTest, GaussianBeamSameAsPerFieldSteps) {
  // A tilted beam entering through the plane y = 12, a cut row of tile 4, into vacuum.
  const auto with_beam = [] {
    Simulation sim = testing::build(grid(10, 40, 10), testing::uniform(1),
                                    boundaries(Closed{2, 2}, Closed{3, 3}, Closed{2, 2}), 0.9);
    const sources::GaussianBeam beam{.axis = Axis::Y,
                                     .plane = 12,
                                     .direction = sources::Direction::kForward,
                                     .centre = {0.25, 0.25},
                                     .waist = 0.2,
                                     .focus = 0.3,
                                     .tilt = Axis::Z,
                                     .angle = 0.2,
                                     .polarization = sources::BeamPolarization::kParallel,
                                     .eps = 1};
    EXPECT_TRUE(sources::add_gaussian_beam(sim.placement(), beam, kPulse).ok());
    EXPECT_TRUE(sim.add_probe(Field::E, 0, 5, 13, 5).ok());
    return sim;
  };
  Simulation rows = with_beam();
  rows.kernel = KernelChoice{.tag = KernelTag::Rows};
  for (int n = 0; n < 12; ++n) rows.step();
  ASSERT_NE(rows.probes[0].samples.back(), 0.0) << "the beam has reached the probe";
  for (const Driver& d : drivers()) {
    Simulation blocked = with_beam();
    parallel::with_threads(d.threads, [&] { d.advance(blocked, 12); });
    EXPECT_EQ(rows.steps, blocked.steps) << d.name;
    EXPECT_TRUE(same_bits(rows.e, blocked.e)) << d.name;
    EXPECT_TRUE(same_bits(rows.h, blocked.h)) << d.name;
    EXPECT_EQ(rows.probes[0].samples, blocked.probes[0].samples) << d.name;
  }
}

TEST(BlockedTest, DispersiveMediumSameAsPerFieldSteps) {
  // The media read E as each E update begins and change it after each step: a several-step call
  // takes its steps one by one.
  const auto with_medium = [] {
    Simulation sim = prepared(kCases[0]);
    std::vector<media::Cell> cells;
    for (const std::uint64_t cell : {8 * 9 + 4, 9 * 40 * 3 + 12 * 9 + 2, 9 * 40 * 5 + 30}) {
      cells.push_back({static_cast<std::uint8_t>(cell % 3), cell});
    }
    sim.add_medium(media::Medium{.cells = cells,
                                 .cell_coefficient = {0.125, -1, 0.5},
                                 .poles = {media::Pole{0.5, -0.25, 2}},
                                 .scale = 0.5,
                                 .previous = {0, 0, 0},
                                 .saved = {0, 0, 0},
                                 .state = {0, 0, 0},
                                 .state_before = {0, 0, 0}});
    return sim;
  };
  Simulation rows = with_medium();
  rows.kernel = KernelChoice{.tag = KernelTag::Rows};
  Simulation single = with_medium();
  single.kernel = KernelChoice{.tag = KernelTag::Blocked1, .tile = 4};
  Simulation calls = with_medium();
  for (int n = 0; n < 6; ++n) {
    rows.step();
    single.step();
  }
  calls.step_blocked({.tile = 4, .group = 3}, 3);
  calls.step_blocked({.tile = 4, .group = 3}, 3);
  expect_same_state(rows, single, "one step a call");
  expect_same_state(rows, calls, "three steps a call");
  EXPECT_EQ(rows.dispersive_media()[0].state, calls.dispersive_media()[0].state);
  EXPECT_EQ(rows.dispersive_media()[0].previous, single.dispersive_media()[0].previous);
}

// Runs along x of a few materials in most rows (a row of 96 cells keeps up to 6 runs), changing
// inside the x CPML layers (cells 0..3 and 93..95) or in the middle of the row, and a different
// ε in every cell where y > 0.5 and z < 0.2, whose rows are read per cell.
double runs_and_speckle(double x, double y, double z) {
  if (y > 0.5 && z < 0.2) return 1.5 + std::fmod(x * 37.0 + y * 11.0 + z * 5.0, 1.0);
  if (y < 0.3) return x < 0.1 || x > 4.7 ? 2.5 : 1.0;
  return x > 0.8 && x < 1.6 ? 4.0 : 1.0;
}

constexpr std::uint64_t kRunsNx = 96;

Simulation with_runs() {
  Simulation sim = testing::build(grid(kRunsNx, 20, 6), runs_and_speckle,
                                  boundaries(Closed{4, 3}, Closed{3, 3}, Closed{}), 0.9);
  testing::randomise(sim, 11);
  sim.dipoles.push_back(Dipole{Field::E, 1, 30 + kRunsNx * (9 + 20 * 2), kPulse});
  return sim;
}

void expect_same_fields(const Simulation& a, const Simulation& b, const std::string& what) {
  EXPECT_TRUE(same_bits(a.e, b.e)) << what;
  EXPECT_TRUE(same_bits(a.h, b.h)) << what;
  for (std::size_t s = 0; s < a.cpml_slabs.size(); ++s) {
    EXPECT_EQ(a.cpml_slabs[s].psi, b.cpml_slabs[s].psi) << what << ", slab " << s;
  }
}

TEST(BlockedTest, CoefficientRunsRepeatTheArrays) {
  // Row 0 one value; row 1 two runs; row 2 three (kept: nx/16 = 2 allows at most two, so none);
  // row 3 splits at a zero of the other sign.
  ComponentArrays decay;
  ComponentArrays gain;
  for (int c = 0; c < 3; ++c) {
    decay[c].assign(32 * 4, 1.0);
    gain[c].assign(32 * 4, 0.25);
  }
  for (std::uint64_t i = 10; i < 32; ++i) gain[0][32 + i] = 0.5;
  for (std::uint64_t i = 5; i < 32; ++i) decay[0][64 + i] = i < 20 ? 0.0 : 1.0;
  for (std::uint64_t i = 0; i < 32; ++i) gain[0][96 + i] = i < 7 ? 0.0 : -0.0;
  const kernel::Coefficients arrays{.decay = {decay[0].data(), decay[1].data(), decay[2].data()},
                                    .gain = {gain[0].data(), gain[1].data(), gain[2].data()}};
  const kernel::CoefficientRuns runs = updates::coefficient_runs(grid(32, 4, 1), arrays);
  const std::vector<std::uint64_t> counts{1, 2, 0, 2};
  for (std::uint64_t r = 0; r < 4; ++r) {
    EXPECT_EQ(runs.first[0][r + 1] - runs.first[0][r], counts[r]) << r;
    EXPECT_EQ(runs.first[1][r + 1] - runs.first[1][r], 1u) << r;
    std::uint64_t begin = 0;
    for (std::uint64_t n = runs.first[0][r]; n < runs.first[0][r + 1]; ++n) {
      const kernel::CoefficientRun& run = runs.runs[0][n];
      ASSERT_LT(begin, run.end);
      for (std::uint64_t i = begin; i < run.end; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(run.decay),
                  std::bit_cast<std::uint64_t>(decay[0][32 * r + i]));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(run.gain),
                  std::bit_cast<std::uint64_t>(gain[0][32 * r + i]));
      }
      begin = run.end;
    }
    if (counts[r] > 0) {
      EXPECT_EQ(begin, 32u) << r;
    }
  }
}

TEST(BlockedTest, CoefficientRunsSameAsPerFieldSteps) {
  Simulation rows = with_runs();
  rows.kernel = KernelChoice{.tag = KernelTag::Rows};
  Simulation staggered = with_runs();
  staggered.kernel = KernelChoice{.tag = KernelTag::Blocked1, .tile = 4};
  Simulation calls = with_runs();
  for (int n = 0; n < 6; ++n) {
    rows.step();
    parallel::with_threads(3, [&] { staggered.step(); });
  }
  parallel::with_threads(1, [&] { calls.step_blocked({.tile = 3, .group = 2}, 6); });
  expect_same_fields(rows, staggered, "one step a call");
  expect_same_fields(rows, calls, "six steps a call");
  // The fixture has rows of several runs and rows read per cell, in every component.
  for (int c = 0; c < 3; ++c) {
    const std::vector<std::uint64_t>& first = staggered.coefficients.held_runs().first[c];
    bool several = false;
    bool none = false;
    for (std::size_t r = 0; r + 1 < first.size(); ++r) {
      several = several || first[r + 1] - first[r] >= 2;
      none = none || first[r + 1] == first[r];
    }
    EXPECT_TRUE(several && none) << c;
  }
}

TEST(BlockedTest, CoefficientsChangedBetweenSteps) {
  // A change in place with the cache reset, then a dispersive medium whose cells take new
  // coefficients, which rebuilds the runs by itself.
  Simulation rows = with_runs();
  rows.kernel = KernelChoice{.tag = KernelTag::Rows};
  Simulation blocked = with_runs();
  blocked.kernel = KernelChoice{.tag = KernelTag::Blocked1, .tile = 4};
  const auto advance = [&] {
    for (int n = 0; n < 3; ++n) {
      rows.step();
      parallel::with_threads(2, [&] { blocked.step(); });
    }
  };
  advance();
  for (Simulation* sim : {&rows, &blocked}) {
    for (std::uint64_t cell = kRunsNx * 20 * 2; cell < kRunsNx * 20 * 3; cell += 5) {
      const int c = static_cast<int>(cell % 3);
      const double gain = sim->coefficients.gain()[c][cell];
      sim->coefficients.set(c, cell, sim->coefficients.decay()[c][cell], gain * 0.5);
    }
  }
  advance();
  expect_same_fields(rows, blocked, "after the change in place");
  // A copy has its own arrays and builds its own runs.
  const Simulation copy = blocked;
  EXPECT_TRUE(blocked.coefficients.has_runs());
  EXPECT_FALSE(copy.coefficients.has_runs());
  for (Simulation* sim : {&rows, &blocked}) {
    std::vector<media::Cell> cells;
    for (std::uint64_t i = 6; i < 20; ++i) {
      const std::uint64_t cell = i + kRunsNx * (12 + 20 * 3);
      sim->coefficients.set(2, cell, 0.75, 0.125);
      cells.push_back({2, cell});
    }
    const std::size_t n = cells.size();
    sim->add_medium(media::Medium{.cells = cells,
                                  .cell_coefficient = std::vector<double>(n, 0.125),
                                  .poles = {media::Pole{0.5, -0.25, 2}},
                                  .scale = 0.5,
                                  .previous = std::vector<double>(n, 0),
                                  .saved = std::vector<double>(n, 0),
                                  .state = std::vector<double>(n, 0),
                                  .state_before = std::vector<double>(n, 0)});
  }
  advance();
  expect_same_fields(rows, blocked, "after a medium was added");
}

TEST(BlockedTest, SourceAddedBetweenCallsActsFromTheNextStep) {
  const Case& c = kCases[0];
  Simulation rows = prepared(c);
  Simulation blocked = prepared(c);
  rows.kernel = KernelChoice{.tag = KernelTag::Rows};
  const BlockedParams params{.tile = 4, .group = 3};
  for (int n = 0; n < 3; ++n) rows.step();
  blocked.step_blocked(params, 3);
  const std::size_t before = blocked.injection_terms.templates.size();
  const sources::Dipole extra{.field = Field::E,
                              .component = Axis::X,
                              .position = {0.2, 0.4, 0.2},
                              .amplitude = {1, 0},
                              .waveform = kPulse};
  ASSERT_TRUE(sources::add_dipole(rows.placement(), extra).ok());
  ASSERT_TRUE(sources::add_dipole(blocked.placement(), extra).ok());
  for (int n = 0; n < 3; ++n) rows.step();
  blocked.step_blocked(params, 3);
  EXPECT_GT(blocked.injection_terms.templates.size(), before);
  EXPECT_EQ(blocked.injection_terms.profile_count, blocked.profile_sources.size());
  expect_same_state(rows, blocked, "after the added source");
}

TEST(BlockedTest, InjectionTermsByHand) {
  // A point source of H and two profile entries of E: the templates sorted by row (the point
  // source's row comes last), the terms step-major, Re(P·W) for the entries and H times dt.
  Simulation sim = testing::build(grid(4, 5, 3), testing::uniform(1),
                                  boundaries(Closed{}, Closed{}, Closed{}), 0.5);
  EXPECT_TRUE(sim.injection_terms.templates.empty());
  const sources::Waveform ramp = sources::Continuous{.frequency = 0.3, .amplitude = 1, .ramp = 0};
  sim.dipoles.push_back(Dipole{Field::H, 1, 3 + 4 * (4 + 5 * 2), ramp});
  sim.profile_sources.push_back(
      sources::ProfileSource{.waveform = ramp,
                             .terms = {{0, 1 + 4 * 2, {0, 2}}, {2, 2 + 4 * 2, {0.5, 0}}},
                             .field = Field::E});
  sources::InjectionCache& cache = sim.injection_terms;
  sources::injection_terms(cache, sim.grid, sim.dt, sim.dipoles, sim.profile_sources, 4, 2);
  ASSERT_EQ(cache.templates.size(), 3u);
  EXPECT_EQ(cache.templates[0].row_key, 2u);
  EXPECT_EQ(cache.templates[1].row_key, 2u);
  EXPECT_EQ(cache.templates[2].row_key, 14u);
  ASSERT_EQ(cache.terms.size(), 6u);
  for (int s = 0; s < 2; ++s) {
    // E at t + dt/2, H at t, both from the simulation's step count 4 on.
    const double t = (4 + s) * sim.dt;
    const std::complex<double> p = ramp.phasor(t + sim.dt / 2);
    EXPECT_EQ(cache.terms[3 * s + 0].value, -p.imag() * 2);
    EXPECT_EQ(cache.terms[3 * s + 1].value, p.real() * 0.5);
    EXPECT_EQ(cache.terms[3 * s + 2].value, ramp.value(t) * sim.dt);
    EXPECT_EQ(cache.terms[3 * s + 2].field, Field::H);
    EXPECT_EQ(cache.terms[3 * s + 2].cell, 3u + 4 * (4 + 5 * 2));
  }
}

TEST(BlockedTest, KernelChoice) {
  using kernel::blocked::auto_tile;
  // 100 × 64 × 120 on 8 workers: tile 8; 100 × 31 × 240 gives 3 rows a worker, too few.
  EXPECT_EQ(auto_tile(grid(100, 64, 120), 8), std::optional<std::uint64_t>(8));
  EXPECT_EQ(auto_tile(grid(100, 31, 240), 8), std::nullopt);
  // 699,050 cells are under the size threshold, 699,051 are not; 0 and 40 workers count as 1
  // and 16.
  EXPECT_EQ(auto_tile(grid(1, 699050, 1), 1), std::nullopt);
  EXPECT_EQ(auto_tile(grid(1, 699051, 1), 0), std::optional<std::uint64_t>(16));
  EXPECT_EQ(auto_tile(grid(100, 200, 100), 40), std::optional<std::uint64_t>(12));

  Simulation sim = testing::build(grid(6, 12, 5), testing::uniform(2),
                                  boundaries(Periodic{}, Closed{2, 2}, Closed{}), 0.5);
  EXPECT_EQ(blocked_choice(sim), std::nullopt) << "Auto on a small grid";
  sim.kernel = KernelChoice{.tag = KernelTag::Blocked0, .tile = 5};
  ASSERT_TRUE(blocked_choice(sim).has_value());
  EXPECT_EQ(blocked_choice(sim)->tile, 5u);
  EXPECT_FALSE(blocked_choice(sim)->staggered);
  EXPECT_EQ(blocked_choice(sim)->group, 1u);
  sim.kernel.tag = KernelTag::Blocked1;
  EXPECT_TRUE(blocked_choice(sim)->staggered);
  sim.reference_kernel = true;
  EXPECT_EQ(blocked_choice(sim), std::nullopt) << "the reference flag";
  sim.reference_kernel = false;
  sim.kernel.tag = KernelTag::Rows;
  EXPECT_EQ(blocked_choice(sim), std::nullopt) << "rows";

  // step takes the blocked kernel exactly when the choice says so: it leaves its templates.
  sim.kernel.tag = KernelTag::Blocked1;
  sim.dipoles.push_back(Dipole{Field::E, 0, 7, kPulse});
  sim.step();
  EXPECT_EQ(sim.injection_terms.dipole_count, 1u);

  // Wrapping y or z neighbours, and a Bloch copy, keep every step on the per-field path; one
  // periodic cell and a periodic x do not.
  struct Ends {
    const char* name;
    Grid3d grid;
    Boundaries boundaries;
    bool blocked;
  };
  const Ends ends[] = {
      {"periodic y", grid(4, 6, 5), boundaries(Closed{}, Periodic{}, Closed{1, 1}), false},
      {"periodic z", grid(4, 6, 5), boundaries(Closed{}, Closed{}, Periodic{}), false},
      {"Bloch x", grid(4, 6, 5), boundaries(Periodic{0.5}, Closed{}, Closed{}), false},
      {"one-cell y", grid(4, 1, 5), boundaries(Closed{}, Periodic{}, Closed{}), true},
      {"one-cell z, periodic x", grid(4, 6, 1), boundaries(Periodic{}, Closed{}, Periodic{}), true},
  };
  for (const Ends& e : ends) {
    Simulation s = testing::build(e.grid, testing::uniform(1), e.boundaries, 0.5);
    EXPECT_EQ(kernel::blocked::applies(s.grid, s.cpml_state), e.blocked || s.bloch) << e.name;
    s.kernel = KernelChoice{.tag = KernelTag::Blocked1, .tile = 2};
    s.dipoles.push_back(Dipole{Field::H, 2, 1, kPulse});
    s.step();
    EXPECT_EQ(s.injection_terms.dipole_count, e.blocked ? 1u : 0u) << e.name;
  }
}

}  // namespace
}  // namespace fdtd

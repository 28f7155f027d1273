// Mode sources and mode monitors on a straight guide: the launched power against the flux
// through a plane, what goes backwards, the refusals of both, and the power lists.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "fdtd/modes/mode_monitor.h"
#include "fdtd/modes/mode_source.h"
#include "fdtd/modes/operator.h"
#include "fdtd/modes/plane_modes.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/sources/profile.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::refused_with;
using Complex = std::complex<double>;

constexpr std::uint64_t kCross = 20;
constexpr std::uint64_t kLength = 40;
constexpr double kStep = 0.05;
constexpr double kCarrier = 1.0;

// A square core of ε = 4, 0.5 µm wide, along z in the middle of a 1 µm square with walls.
double guide(double x, double y, double) {
  const double half = 0.25;
  return std::fabs(x - 0.5) < half && std::fabs(y - 0.5) < half ? 4.0 : 1.0;
}

Boundaries guide_boundaries() { return boundaries(Closed{}, Closed{}, Closed{8, 8}); }

Simulation guide_simulation() {
  return build(fdtd::testing::grid(kCross, kCross, kLength, kStep), guide, guide_boundaries(), 0.9);
}

// The fundamental mode of plane `plane` normal to z, solved on the simulation's grid at the
// wavelength that matches the carrier.
fdfd::three::PlaneMode solve_mode(const Simulation& sim, std::uint64_t plane) {
  const double wavelength = *sim.fdfd_wavelength(Frequency{kCarrier});
  const fdfd::three::Boundaries b{.x = sim.boundaries.x,
                                  .y = sim.boundaries.y,
                                  .z = sim.boundaries.z,
                                  .reflection = sim.boundaries.cpml.reflection,
                                  .order = sim.boundaries.cpml.order,
                                  .stretch = 0};
  auto op = fdfd::three::setup_operator(sim.grid, wavelength, guide, b);
  EXPECT_TRUE(op.ok());
  auto modes = fdfd::three::port_modes(op->grid, op->permittivity, Axis::Z, plane,
                                       fdfd::three::Window{0, kCross, 0, kCross}, 1);
  EXPECT_TRUE(modes.ok() && modes->size() == 1);
  return modes->front();
}

// Launched from plane 19 either way, the mode is read by monitors on planes 10 and 28: ahead of
// the source it carries the flux through that plane, behind it nothing goes the wrong way.
TEST(ModeSourceTest, LaunchesTheModeOneWay) {
  for (const auto direction : {sources::Direction::kForward, sources::Direction::kBackward}) {
    const bool forward = direction == sources::Direction::kForward;
    Simulation sim = guide_simulation();
    const fdfd::three::PlaneMode source = solve_mode(sim, 19);
    const fdfd::three::PlaneMode ahead = solve_mode(sim, forward ? 28 : 10);
    const fdfd::three::PlaneMode behind = solve_mode(sim, forward ? 10 : 28);
    const sources::Waveform pulse =
        sources::Gaussian{.frequency = kCarrier, .width = 3, .delay = 12};
    ASSERT_TRUE(sources::add_mode_source(sim.placement(), source, direction, pulse).ok());
    EXPECT_EQ(sim.profile_sources.size(), 2u);
    const fdfd::three::PlaneMode both[] = {ahead, behind};
    const std::size_t monitor = *monitors::add_mode_monitor(sim.recording(), both);
    const std::vector<double> frequency{sim.mode_monitors[monitor][0].transform.frequencies[0]};
    EXPECT_NEAR(frequency[0], kCarrier, 1e-12);
    const monitors::FluxPlane plane{
        .normal = Axis::Z, .node = ahead.plane, .window_a = {}, .window_b = {}};
    const std::size_t flux = *monitors::add_flux_plane(sim.recording(), plane, frequency);
    while (static_cast<double>(sim.steps) * sim.dt < 40) sim.step();

    const std::vector<monitors::AmplitudePair> pairs =
        monitors::mode_amplitudes(sim.recording(), monitor);
    std::vector<double> along;
    std::vector<double> against;
    monitors::split_pairs(pairs, !forward, along, against);
    // The flux towards +z of the mode is its power; a backward mode carries it towards −z.
    const double measured = monitors::flux_spectrum(sim.recording(), flux)[0] * (forward ? 1 : -1);
    EXPECT_GT(measured, 1.0);
    // Measured: within 1e-6 of the flux.
    EXPECT_NEAR(along[0] * ahead.power / measured, 1.0, 1e-3);
    // Measured: about 1e-7 of the launched power, ahead and behind.
    EXPECT_LT(against[0] / along[0], 1e-3);
    EXPECT_LT(against[1] / along[0], 1e-3);
    EXPECT_LT(along[1] / along[0], 1e-3);
  }
}

// A mode record of the right shape for a grid, with unit fields; only its checks and layout count.
fdfd::three::PlaneMode flat_mode(const Simulation& sim, Axis axis, std::uint64_t plane, double k0) {
  const int a = static_cast<int>(axis);
  const std::uint64_t nu = sim.grid.n((a + 1) % 3);
  const std::uint64_t nv = sim.grid.n((a + 2) % 3);
  return fdfd::three::PlaneMode{.transverse = std::vector<Complex>(2 * nu * nv, 1.0),
                                .normal = std::vector<Complex>(nu * nv, 1.0),
                                .plane = plane,
                                .nu = nu,
                                .nv = nv,
                                .window = {0, nu, 0, nv},
                                .k0 = k0,
                                .step = sim.grid.d(a),
                                .k = 2.0,
                                .power = 1,
                                .axis = axis};
}

const sources::Waveform kCarrierPulse = sources::Gaussian{.frequency = 1.0, .width = 3, .delay = 9};

TEST(ModeSourceTest, RefusalsComeInOrder) {
  // x walls, y periodic, z with 2 and 3 CPML cells; 6 x 5 x 12 cells.
  Simulation sim = build(fdtd::testing::grid(6, 5, 12), fdtd::testing::uniform(1.0),
                         boundaries(Closed{}, Periodic{}, Closed{2, 3}), 0.9);
  const double omega = *sources::numerical_frequency(sim.dt, kCarrierPulse, {}, "");
  const auto mode = [&](Axis axis, std::uint64_t plane) {
    return flat_mode(sim, axis, plane, omega);
  };
  fdfd::three::PlaneMode swapped = mode(Axis::Z, 5);
  std::swap(swapped.nu, swapped.nv);
  fdfd::three::PlaneMode longer = mode(Axis::Z, 5);
  longer.step = std::nextafter(longer.step, 1.0);
  fdfd::three::PlaneMode elsewhere = mode(Axis::Z, 5);
  elsewhere.k0 = omega * (1 + 2e-9);
  fdfd::three::PlaneMode near = mode(Axis::Z, 5);
  near.k0 = omega * (1 + 5e-10);
  const sources::Waveform no_carrier = sources::DifferentiatedGaussian{.width = 1, .delay = 4};
  const std::string grid_reason =
      "the mode's plane must be this grid's: solve it with FDFD on the same grid";
  // The plane message along z, whose CPMLs have 2 and 3 cells of 12.
  const auto z_plane = [](int o) {
    return "the mode's plane " + std::to_string(o) +
           " and the next must be clear of the CPMLs (2 and 3 cells) and the ends of 12 cells "
           "along Z";
  };
  struct Case {
    fdfd::three::PlaneMode mode;
    sources::Waveform waveform;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {swapped, kCarrierPulse, grid_reason},
      {longer, kCarrierPulse, grid_reason},
      {mode(Axis::Y, 2), kCarrierPulse,
       "a mode source normal to Y needs ends along it, not periodic ones"},
      {mode(Axis::Z, 2), kCarrierPulse, z_plane(2)},
      {mode(Axis::Z, 3), kCarrierPulse, ""},
      {mode(Axis::Z, 7), kCarrierPulse, ""},
      {mode(Axis::Z, 8), kCarrierPulse, z_plane(8)},
      // Walls without CPML: planes 1 to n − 2.
      {mode(Axis::X, 0), kCarrierPulse,
       "the mode's plane 0 and the next must be clear of the CPMLs (0 and 0 cells) and the ends "
       "of 6 cells along X"},
      {mode(Axis::X, 1), kCarrierPulse, ""},
      {mode(Axis::X, 4), kCarrierPulse, ""},
      {mode(Axis::X, 5), kCarrierPulse,
       "the mode's plane 5 and the next must be clear of the CPMLs (0 and 0 cells) and the ends "
       "of 6 cells along X"},
      {mode(Axis::Z, 5), no_carrier,
       "the mode needs a waveform with a carrier (a Gaussian or a continuous wave)"},
      {elsewhere, kCarrierPulse,
       "the mode was solved at k0 = " + numbers::plain(elsewhere.k0) +
           " rad/um, but the waveform's carrier runs at the leapfrog's " + numbers::plain(omega) +
           ": solve it at Simulation::fdfd_wavelength(1 c/um)"},
      {near, kCarrierPulse, ""},
  };
  std::size_t accepted = 0;
  for (const Case& c : cases) {
    const std::size_t before = sim.profile_sources.size();
    const auto result =
        sources::add_mode_source(sim.placement(), c.mode, sources::Direction::kForward, c.waveform);
    if (c.reason.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().display();
      ++accepted;
    } else {
      EXPECT_TRUE(refused_with(result, c.reason));
      EXPECT_EQ(sim.profile_sources.size(), before);
    }
  }
  EXPECT_EQ(accepted, 5u);

  Simulation bloch = build(fdtd::testing::grid(6, 5, 12), fdtd::testing::uniform(1.0),
                           boundaries(Closed{}, Periodic{.bloch = 1}, Closed{2, 3}), 0.9);
  EXPECT_TRUE(refused_with(
      sources::add_mode_source(bloch.placement(), swapped, sources::Direction::kForward,
                               no_carrier),
      "a mode source needs real fields: with a Bloch phase, launch a Current with it instead"));
}

// Forwards the surface lies between the H plane o − ½ and the E plane o, backwards between the E
// plane o + 1 and the H plane o + 3/2; only transverse values get terms, and none where the wall
// holds E at 0.
TEST(ModeSourceTest, TermsLieOnTheSurfaceOnly) {
  Simulation sim = build(fdtd::testing::grid(6, 5, 12), fdtd::testing::uniform(1.0),
                         boundaries(Closed{}, Closed{}, Closed{2, 3}), 0.9);
  const double omega = *sources::numerical_frequency(sim.dt, kCarrierPulse, {}, "");
  const std::uint64_t o = 5;
  for (const auto direction : {sources::Direction::kForward, sources::Direction::kBackward}) {
    sim.profile_sources.clear();
    ASSERT_TRUE(sources::add_mode_source(sim.placement(), flat_mode(sim, Axis::Z, o, omega),
                                         direction, kCarrierPulse)
                    .ok());
    ASSERT_EQ(sim.profile_sources.size(), 2u);
    const bool forward = direction == sources::Direction::kForward;
    for (const sources::ProfileSource& record : sim.profile_sources) {
      const bool e = record.field == Field::E;
      const std::uint64_t layer = forward ? (e ? o : o - 1) : o + 1;
      std::size_t count[3] = {};
      for (const sources::ProfileTerm& term : record.terms) {
        const std::uint64_t i = term.cell % 6;
        const std::uint64_t j = term.cell / 6 % 5;
        EXPECT_EQ(term.cell / 30, layer);
        ASSERT_LT(term.component, 2);
        ++count[term.component];
        // The walls at x = 0 and y = 0 hold tangential E at 0.
        if (e) {
          EXPECT_FALSE(term.component == 1 ? i == 0 : j == 0);
        }
      }
      // Every transverse value of the layer but those on the walls gets its term; H skips walled
      // E neighbours (H_x reads E_y, held at 0 on x = 0).
      EXPECT_EQ(count[0], e ? 6u * 4 : 5u * 5);
      EXPECT_EQ(count[1], e ? 5u * 5 : 6u * 4);
    }
  }
}

TEST(ModeMonitorTest, RefusalsLeaveNothingBehind) {
  Simulation sim = build(fdtd::testing::grid(6, 5, 12), fdtd::testing::uniform(1.0),
                         boundaries(Closed{}, Periodic{}, Closed{2, 3}), 0.9);
  const double limit = 2 / sim.dt;
  const fdfd::three::PlaneMode good = flat_mode(sim, Axis::Z, 10, 6.0);
  fdfd::three::PlaneMode wider = good;
  wider.nu = 7;
  fdfd::three::PlaneMode longer = good;
  longer.step = std::nextafter(longer.step, 0.0);
  fdfd::three::PlaneMode undefined = good;
  undefined.step = NAN;
  const std::string plane_reason =
      "a mode's plane and the next must be this grid's: solve it with FDFD on the same grid";
  const auto nyquist = [](double k0) {
    return "the mode's k0 = " + numbers::plain(k0) +
           " rad/µm is beyond the time step's Nyquist frequency";
  };
  const auto with_k0 = [&](double k0) {
    fdfd::three::PlaneMode m = good;
    m.k0 = k0;
    return m;
  };
  struct Case {
    std::vector<fdfd::three::PlaneMode> modes;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "a mode monitor needs at least one mode"},
      {{good, good, wider}, plane_reason},
      {{good, longer}, plane_reason},
      {{undefined}, plane_reason},
      {{flat_mode(sim, Axis::Z, 11, 6.0)}, plane_reason},
      {{good, good, with_k0(0)}, nyquist(0)},
      {{with_k0(-1)}, nyquist(-1)},
      {{with_k0(limit)}, nyquist(limit)},
      {{with_k0(NAN)}, nyquist(NAN)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(refused_with(monitors::add_mode_monitor(sim.recording(), c.modes), c.reason));
    EXPECT_TRUE(sim.mode_monitors.empty());
  }
  const fdfd::three::PlaneMode pair[] = {good, with_k0(std::nextafter(limit, 0.0))};
  EXPECT_EQ(*monitors::add_mode_monitor(sim.recording(), pair), 0u);
  ASSERT_EQ(sim.mode_monitors[0].size(), 2u);
  // One frequency, E x, y, z over planes 10 and 11 across the whole grid.
  for (const monitors::TransformBox& box : sim.mode_monitors[0][1].transform.boxes) {
    EXPECT_EQ(box.values.size(), 6u * 5 * 2);
    EXPECT_EQ(box.z.lo, 10u);
  }
}

TEST(ModeMonitorTest, FrequencyInvertsTheLeapfrog) {
  const double dt = 0.02;
  // Small k0·dt: close to k0/2π; the leapfrog relation gives k0 back.
  const double f = *monitors::mode_frequency(1.0, dt);
  EXPECT_NEAR(f, 1 / (2 * std::numbers::pi), 1e-5);
  EXPECT_NEAR((2 / dt) * std::sin(std::numbers::pi * f * dt), 1.0, 1e-14);
  // Towards k0·dt/2 = 1 the frequency approaches 1/(2·dt).
  EXPECT_NEAR(*monitors::mode_frequency(std::nextafter(2 / dt, 0.0), dt), 1 / (2 * dt), 1e-4 / dt);
}

TEST(ModeMonitorTest, PowerListsTradePlacesWithTheFlag) {
  const monitors::AmplitudePair pairs[] = {{Complex(3, 4), Complex(0, 1)}, {Complex(1, 1), 0.0}};
  std::vector<double> forward{-1};
  std::vector<double> backward;
  monitors::split_powers(pairs, forward, backward);
  EXPECT_EQ(forward, (std::vector<double>{-1, 25, 2}));
  EXPECT_EQ(backward, (std::vector<double>{1, 0}));
  std::vector<double> first;
  std::vector<double> second;
  monitors::split_pairs(pairs, false, first, second);
  EXPECT_EQ(first, (std::vector<double>{25, 2}));
  EXPECT_EQ(second, backward);
  first.clear();
  second.clear();
  monitors::split_pairs(pairs, true, first, second);
  EXPECT_EQ(first, backward);
  EXPECT_EQ(second, (std::vector<double>{25, 2}));
}

// The monitor's transforms are accumulated on the pool in fixed chunks: one thread and four give
// the same amplitudes, bit for bit.
TEST(ModeMonitorTest, AmplitudesDoNotDependOnTheThreadCount) {
  std::vector<monitors::AmplitudePair> results[2];
  for (const int threads : {1, 4}) {
    parallel::with_threads(threads, [&] {
      Simulation sim = build(fdtd::testing::grid(70, 64, 8), fdtd::testing::uniform(1.0),
                             boundaries(Closed{}, Closed{}, Closed{2, 2}), 0.9);
      const double omega = *sources::numerical_frequency(sim.dt, kCarrierPulse, {}, "");
      ASSERT_TRUE(sources::add_mode_source(sim.placement(), flat_mode(sim, Axis::Z, 3, omega),
                                           sources::Direction::kForward, kCarrierPulse)
                      .ok());
      const fdfd::three::PlaneMode mode = flat_mode(sim, Axis::Z, 5, omega);
      const std::size_t monitor = *monitors::add_mode_monitor(sim.recording(), {&mode, 1});
      for (int s = 0; s < 30; ++s) sim.step();
      results[threads == 1 ? 0 : 1] = monitors::mode_amplitudes(sim.recording(), monitor);
    });
  }
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_GT(std::abs(results[0][0].first), 0);
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace fdtd

namespace fdtd::sources {
namespace {

// A long source whose terms drive distinct values is applied in chunks on the pool: every value
// takes the same subtraction as in one pass, on any number of threads. A source that may drive a
// value twice keeps its order.
TEST(ProfileSourceTest, LongSourcesApplyTheSameOnAnyThreads) {
  constexpr std::uint64_t kCells = 9000;
  std::vector<ProfileTerm> terms;
  // Each (component, cell) once: 7919 is prime to kCells, so the cells of a component differ.
  for (std::uint64_t n = 0; n < 3 * kCells; ++n) {
    terms.push_back(ProfileTerm{.component = static_cast<std::uint8_t>(n % 3),
                                .cell = (n / 3 * 7919) % kCells,
                                .weight = {std::sin(0.1 * static_cast<double>(n)), 0.3}});
  }
  const Waveform pulse = Gaussian{.frequency = 1.0, .width = 1.5, .delay = 2.0};
  const ProfileSource distinct{
      .waveform = pulse, .terms = terms, .field = Field::E, .distinct = true};
  // The same values driven twice with other weights: the order of the two counts.
  ProfileSource repeated{.waveform = pulse, .terms = terms, .field = Field::E, .distinct = false};
  for (ProfileTerm term : terms) {
    term.weight *= 1.37;
    repeated.terms.push_back(term);
  }

  const auto applied = [&](const ProfileSource& source, std::size_t threads) {
    std::array<std::vector<double>, 3> values;
    std::array<std::vector<double>, 3> gain;
    for (int c = 0; c < 3; ++c) {
      values[c].assign(kCells, 0.25 * c);
      gain[c].assign(kCells, 0.0);
      for (std::uint64_t i = 0; i < kCells; ++i)
        gain[c][i] = 1.0 / (1.0 + static_cast<double>(i % 17));
    }
    parallel::with_threads(threads, [&] {
      apply_profile_sources(std::span(&source, 1), Field::E, 1.7, 0.01,
                            {values[0].data(), values[1].data(), values[2].data()},
                            {gain[0].data(), gain[1].data(), gain[2].data()});
    });
    return values;
  };
  // One pass written out: each term in list order.
  const auto plain = [&](const ProfileSource& source) {
    std::array<std::vector<double>, 3> values;
    for (int c = 0; c < 3; ++c) values[c].assign(kCells, 0.25 * c);
    const std::complex<double> p = pulse.phasor(1.7);
    for (const ProfileTerm& term : source.terms) {
      const double g = 1.0 / (1.0 + static_cast<double>(term.cell % 17));
      values[term.component][term.cell] -=
          g * (term.weight.real() * p.real() - term.weight.imag() * p.imag());
    }
    return values;
  };
  for (const ProfileSource* source : std::array<const ProfileSource*, 2>{&distinct, &repeated}) {
    const auto expected = plain(*source);
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      EXPECT_EQ(applied(*source, threads), expected)
          << (source->distinct ? "distinct" : "repeated") << ", threads " << threads;
    }
  }
}

}  // namespace
}  // namespace fdtd::sources

// Dispersive media: the pole update against a hand calculation, its invariants, and the normal
// reflection of a Lorentz half-space against the Fresnel value of its permittivity.
#include "fdtd/media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "core/assert.h"
#include "core/parallel.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/sources/dipole.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::uniform;
using media::Cell;
using media::Medium;
using media::Pole;
using Complex = std::complex<double>;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Two cells (Ex at index 1, Ez at index 0), two poles.
Medium hand_medium() {
  return Medium{.cells = {Cell{0, 1}, Cell{2, 0}},
                .cell_coefficient = {0.125, -1},
                .poles = {Pole{0.5, -0.25, 2}, Pole{1, 0, 0.5}},
                .scale = 0.5,
                .previous = {1, 0},
                .saved = {0, 0},
                .state = {1, 2, 0, 0},
                .state_before = {0, 4, 0, 0}};
}

// E before the E update and after it, for the two cells, over three steps.
struct HandStep {
  double ex_before, ez_before, ex_after, ez_after;
  double ex_new, ez_new;  // worked out by hand
};

TEST(MediaTest, ThreeStepsByHand) {
  // Step 1, cell Ex: f = 0.5·1 − 0.5·(−0.25·0 + 1.5·1) − 0.5·(0·4 + 2·2) = −2.25; E = 0.125·f + 3
  // = 87/32; g = (87/32 − 1)/(2·0.5) = 55/32; A = (0.5 + 2·55/32, 2 + 0.5·55/32) = (63/16,
  // 183/64), B = (1, 2), previous = 2. Cell Ez: f = 0, E = 1, g = 1, A = (2, 1/2).
  const std::vector<HandStep> steps{{2, -1, 3, 1, 87.0 / 32, 1},
                                    {-1, 0.5, 0.5, 2, -11.0 / 128, 4.5},
                                    {0, 1, -2, 0.25, -1023.0 / 512, 12}};
  std::vector<Medium> list{hand_medium()};
  std::vector<double> ex(2, 0), ey(2, 0), ez(2, 0);
  const media::EArrays e{ex.data(), ey.data(), ez.data()};
  for (const HandStep& s : steps) {
    ex[1] = s.ex_before;
    ez[0] = s.ez_before;
    media::snapshot(list, {ex.data(), ey.data(), ez.data()});
    ex[1] = s.ex_after;
    ez[0] = s.ez_after;
    media::update_chunked(list, e, 2, 0.5);
    EXPECT_EQ(ex[1], s.ex_new);
    EXPECT_EQ(ez[0], s.ez_new);
  }
  const Medium& m = list[0];
  EXPECT_EQ(m.previous, (std::vector<double>{0, 1}));
  EXPECT_EQ(m.state, (std::vector<double>{-1077.0 / 256, 1349.0 / 1024, 28.5, 9}));
  EXPECT_EQ(m.state_before, (std::vector<double>{-157.0 / 64, 465.0 / 256, 12, 3.25}));
  EXPECT_EQ(ex[0], 0.0);
  EXPECT_EQ(ez[1], 0.0);
}

TEST(MediaTest, InertPolesAndRepeatedCells) {
  // Zero poles, zero scale and zero states leave E alone but still shift previous ← saved.
  std::vector<Medium> list{Medium{.cells = {Cell{1, 0}},
                                  .cell_coefficient = {3},
                                  .poles = {Pole{0, 0, 0}},
                                  .scale = 0,
                                  .previous = {5},
                                  .saved = {0},
                                  .state = {0},
                                  .state_before = {0}}};
  std::vector<double> ex(1, 0), ey(1, 0.75), ez(1, 0);
  media::snapshot(list, {ex.data(), ey.data(), ez.data()});
  ey[0] = -2;
  media::update_chunked(list, {ex.data(), ey.data(), ez.data()}, 1, 0.1);
  EXPECT_EQ(ey[0], -2.0);
  EXPECT_EQ(list[0].previous[0], 0.75);

  // A cell in two media takes the value the second writes, computed from the first one's.
  Medium first = list[0];
  first.scale = 1;
  first.previous = {1};  // E gains 3·1
  Medium second = first;
  second.cell_coefficient = {-1};
  second.previous = {0.5};  // E loses 0.5
  std::vector<Medium> both{first, second};
  ey[0] = 10;
  media::update_chunked(both, {ex.data(), ey.data(), ez.data()}, 1, 0.1);
  EXPECT_EQ(ey[0], 12.5);
}

TEST(MediaTest, BrokenInvariantsStop) {
  std::vector<double> ex(2, 0), ey(2, 0), ez(2, 0);
  const media::EArrays e{ex.data(), ey.data(), ez.data()};
  Medium no_pole = hand_medium();
  no_pole.poles.clear();
  Medium short_state = hand_medium();
  short_state.state.pop_back();
  Medium outside = hand_medium();
  outside.cells[1].index = 2;
  for (const Medium& broken : {no_pole, short_state, outside}) {
    std::vector<Medium> list{broken};
    EXPECT_THROW(media::update_chunked(list, e, 2, 0.5), core::InvariantFailure);
  }
}

TEST(MediaTest, SameResultOnOneThreadAndSeveral) {
  const std::size_t n = 5000;
  std::mt19937_64 random(8);
  std::uniform_real_distribution<double> value(-1, 1);
  Medium m{.cells = {},
           .cell_coefficient = {},
           .poles = {Pole{0.9, -0.4, 0.3}, Pole{1.1, -0.2, 0.1}},
           .scale = 0.3,
           .previous = {},
           .saved = {},
           .state = {},
           .state_before = {}};
  CellArray field(n);
  for (std::size_t i = 0; i < n; ++i) {
    m.cells.push_back(Cell{static_cast<std::uint8_t>(i % 3), i});
    m.cell_coefficient.push_back(value(random));
    m.previous.push_back(value(random));
    m.saved.push_back(value(random));
    for (int p = 0; p < 2; ++p) {
      m.state.push_back(value(random));
      m.state_before.push_back(value(random));
    }
    field[i] = value(random);
  }
  auto run = [&](std::size_t threads) {
    std::vector<Medium> list{m};
    ComponentArrays e{field, field, field};
    parallel::with_threads(threads, [&] {
      for (int s = 0; s < 3; ++s) {
        media::update_chunked(list, {e[0].data(), e[1].data(), e[2].data()}, n, 0.01);
      }
    });
    return std::pair{e, list[0].state};
  };
  const auto one = run(1);
  const auto several = run(4);
  EXPECT_TRUE(fdtd::testing::same_bits(one.first, several.first));
  EXPECT_EQ(one.second, several.second);
}

// A Lorentz pole ε(ω) = ε∞ + Δε·ω0²/(ω0² − ω² − iγω) as the auxiliary equation of the current
// J = dP/dt, J'' + γJ' + ω0²J = Δε·ω0²·dE/dt, centred at the step: the poles, the E update
// made implicit in the centred difference of E (decay and gain scaled by 1/(1 + β)), the cell
// weight and the scale.
struct LorentzFill {
  Pole pole;
  double decay, gain, scale;
};
LorentzFill lorentz(double eps_inf, double delta_eps, double omega0, double gamma, double dt) {
  const double alpha = 1 / (dt * dt) + gamma / (2 * dt);
  const Pole pole{.q0 = (2 / (dt * dt) - omega0 * omega0) / alpha,
                  .q1 = -(1 / (dt * dt) - gamma / (2 * dt)) / alpha,
                  .q2 = delta_eps * omega0 * omega0 / alpha};
  const double beta = pole.q2 / (4 * eps_inf);
  return {pole, 1 / (1 + beta), dt / (eps_inf * (1 + beta)), beta * eps_inf / dt};
}

// Normal incidence on a Lorentz half-space along z: R = 1 − P(with medium)/P(vacuum), the flux
// measured between the source and the interface, against |(1 − n)/(1 + n)|², n = √ε(ω). The
// kernel choice asks for the blocked kernel: the media update must happen all the same.
TEST(MediaTest, LorentzHalfSpaceReflectsAsFresnel) {
  const double d = 0.01, eps_inf = 2, delta_eps = 1.5;
  const double omega0 = kTwoPi * 1.6, gamma = kTwoPi * 0.2;
  const std::uint64_t nz = 1200, interface = 600;
  const std::vector<double> frequencies{0.8, 1.0, 1.3};
  auto run = [&](bool with_medium) {
    Simulation sim = build(fdtd::testing::grid(1, 1, nz, d), uniform(1),
                           boundaries(Periodic{}, Periodic{}, Closed{40, 40}), 0.5);
    sim.kernel = KernelChoice{.tag = KernelTag::Blocked1, .tile = 4};
    if (with_medium) {
      const LorentzFill fill = lorentz(eps_inf, delta_eps, omega0, gamma, sim.dt);
      Medium m{.cells = {},
               .cell_coefficient = {},
               .poles = {fill.pole},
               .scale = fill.scale,
               .previous = {},
               .saved = {},
               .state = {},
               .state_before = {}};
      for (std::uint64_t k = interface; k < nz; ++k) {
        sim.coefficients.set(0, k, fill.decay, fill.gain);
        m.cells.push_back(Cell{0, k});
        m.cell_coefficient.push_back(fill.gain);
      }
      const std::size_t n = m.cells.size();
      m.previous.assign(n, 0);
      m.saved.assign(n, 0);
      m.state.assign(n, 0);
      m.state_before.assign(n, 0);
      sim.add_medium(std::move(m));
    }
    const sources::Dipole source{
        .field = Field::E,
        .component = Axis::X,
        .position = {0, 0, 300 * d},
        .amplitude = 1.0,
        .waveform = sources::Gaussian{.frequency = 1.05, .width = 0.5, .delay = 3}};
    EXPECT_TRUE(sources::add_dipole(sim.placement(), source).ok());
    const auto monitor =
        monitors::add_flux_plane(sim.recording(), {Axis::Z, 450, {}, {}}, frequencies);
    EXPECT_TRUE(monitor.ok());
    for (int s = 0; s < 7000; ++s) sim.step();
    return monitors::flux_spectrum(sim.recording(), *monitor);
  };
  const std::vector<double> vacuum = run(false);
  const std::vector<double> medium = run(true);
  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    const double omega = kTwoPi * frequencies[m];
    const Complex eps = eps_inf + delta_eps * omega0 * omega0 /
                                      Complex(omega0 * omega0 - omega * omega, -gamma * omega);
    const Complex n = std::sqrt(eps);
    const double fresnel = std::norm((1.0 - n) / (1.0 + n));
    ASSERT_GT(vacuum[m], 0);
    const double measured = 1 - medium[m] / vacuum[m];
    EXPECT_NEAR(measured, fresnel, 1e-2) << "at " << frequencies[m] << " c/µm";
  }
}

}  // namespace
}  // namespace fdtd

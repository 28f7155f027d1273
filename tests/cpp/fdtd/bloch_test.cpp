// The Bloch copy: construction, the phase correction on wrapped layers, and the resonances of a
// Bloch-periodic line against the discrete dispersion relation.
#include "fdtd/bloch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fdtd/harmonic.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::randomise;
using fdtd::testing::same_bits;
using fdtd::testing::uniform;
using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

TEST(BlochTest, CopyOnlyForANonZeroWavenumber) {
  const Grid3d g = fdtd::testing::grid(4, 3, 1, 0.1);
  Simulation plain = build(g, uniform(2), boundaries(Periodic{}, Closed{}, Periodic{}), 0.5);
  EXPECT_FALSE(plain.bloch);
  const auto probe = plain.add_probe(Field::E, 2, 1, 1, 0);
  ASSERT_TRUE(probe.ok());
  randomise(plain, 3);
  for (int s = 0; s < 5; ++s) plain.step();
  const auto series = plain.probe_series(*probe);
  ASSERT_EQ(series.size(), 5u);
  for (const Complex& value : series) EXPECT_EQ(value.imag(), 0.0);

  // k on z only: the copy is the record as built, with the phase of z alone.
  Simulation sim =
      build(g, uniform(2), boundaries(Periodic{}, Closed{}, Periodic{.bloch = -3.0}), 0.5);
  ASSERT_TRUE(sim.bloch);
  const BlochCopy& copy = *sim.bloch;
  EXPECT_FALSE(copy.simulation.bloch);
  EXPECT_EQ(copy.wraps, (std::array<bool, 3>{false, false, true}));
  const double phi = 1 * 0.1 * -3.0;
  EXPECT_EQ(copy.phases[2].first, std::cos(phi));
  EXPECT_EQ(copy.phases[2].second, std::sin(phi));
  EXPECT_TRUE(same_bits(copy.simulation.coefficients.gain(), sim.coefficients.gain()));
  EXPECT_EQ(copy.simulation.dt, sim.dt);

  // A clone owns its copy: changing one leaves the other alone.
  Simulation clone = clone_state(sim);
  ASSERT_TRUE(clone.bloch);
  EXPECT_NE(clone.bloch.get(), sim.bloch.get());
  clone.bloch->simulation.e[0][0] = 7;
  EXPECT_EQ(sim.bloch->simulation.e[0][0], 0.0);
}

// On a one-cell Bloch axis the plain difference is 0 and the correction alone gives the
// derivative (e^(i·k·d) − 1)·F/d: one step from a complex Ez, written out by hand.
TEST(BlochTest, OneCellAxisDerivativeByHand) {
  const double d = 0.1, k = 4.0;
  const Grid3d g = fdtd::testing::grid(1, 1, 1, d);
  Simulation sim =
      build(g, uniform(1), boundaries(Periodic{.bloch = k}, Periodic{}, Periodic{}), 0.9);
  ASSERT_TRUE(sim.bloch);
  // Only x contributes to the Courant sum: sin²(k·d/2)/d².
  EXPECT_NEAR(sim.dt, 0.9 * d / std::abs(std::sin(k * d / 2)), 1e-15);
  const Complex f0(0.6, -0.3);
  sim.e[2][0] = f0.real();
  sim.bloch->simulation.e[2][0] = f0.imag();
  sim.step();
  const Complex phase = std::polar(1.0, k * d);
  // H_y −= dt·(∂Ez/∂x)·(−1), since (curl E)_y = ∂Ex/∂z − ∂Ez/∂x.
  const Complex hy = sim.dt * (phase - 1.0) * f0 / d;
  const Complex got_h(sim.h[1][0], sim.bloch->simulation.h[1][0]);
  EXPECT_LT(std::abs(got_h - hy), 1e-14);
  // Ez += dt/ε·∂Hy/∂x with the backward difference (1 − e^(−i·k·d))·Hy/d.
  const Complex ez = f0 + sim.dt * (1.0 - std::conj(phase)) * hy / d;
  const Complex got_e(sim.e[2][0], sim.bloch->simulation.e[2][0]);
  EXPECT_LT(std::abs(got_e - ez), 1e-14);
  // Nothing else moves.
  for (int c : {0, 1}) EXPECT_EQ(sim.e[c][0], 0.0);
  for (int c : {0, 2}) EXPECT_EQ(sim.h[c][0], 0.0);
}

// With k·L = π a line of n cells behaves as the first half of a plain periodic line of 2n cells
// holding an anti-periodic field, and the imaginary parts stay at rounding level.
TEST(BlochTest, HalfTurnGivesAntiPeriodicField) {
  const std::uint64_t n = 5;
  const double d = 0.1;
  Simulation half =
      build(fdtd::testing::grid(n, 3, 2, d), uniform(1.5),
            boundaries(Periodic{.bloch = kPi / (n * d)}, Periodic{}, Periodic{}), 0.5);
  Simulation full = build(fdtd::testing::grid(2 * n, 3, 2, d), uniform(1.5),
                          boundaries(Periodic{}, Periodic{}, Periodic{}), 0.5);
  ASSERT_TRUE(half.bloch);
  ASSERT_FALSE(full.bloch);
  ASSERT_EQ(half.dt, full.dt);
  randomise(half, 11);
  for (const auto& pair : {std::pair{&half.e, &full.e}, std::pair{&half.h, &full.h}}) {
    for (int c = 0; c < 3; ++c) {
      for (std::uint64_t cell = 0; cell < n * 6; ++cell) {
        const std::uint64_t i = cell % n, row = cell / n;
        const double v = (*pair.first)[c][cell];
        (*pair.second)[c][i + 2 * n * row] = v;
        (*pair.second)[c][i + n + 2 * n * row] = -v;
      }
    }
  }
  for (int s = 0; s < 30; ++s) {
    half.step();
    full.step();
  }
  double worst = 0, worst_imaginary = 0;
  for (const auto& pair : {std::pair{&half.e, &full.e}, std::pair{&half.h, &full.h}}) {
    for (int c = 0; c < 3; ++c) {
      for (std::uint64_t cell = 0; cell < n * 6; ++cell) {
        const std::uint64_t i = cell % n, row = cell / n;
        const double v = (*pair.first)[c][cell];
        worst = std::max(worst, std::abs(v - (*pair.second)[c][i + 2 * n * row]));
        worst = std::max(worst, std::abs(v + (*pair.second)[c][i + n + 2 * n * row]));
      }
    }
  }
  for (const auto* field : {&half.bloch->simulation.e, &half.bloch->simulation.h}) {
    for (const auto& component : *field) {
      for (double v : component) worst_imaginary = std::max(worst_imaginary, std::abs(v));
    }
  }
  EXPECT_LT(worst, 1e-12);
  EXPECT_LT(worst_imaginary, 1e-12);
  EXPECT_GT(std::abs(full.e[2][0]), 1e-3);  // the comparison compares something
}

// A uniform periodic line of n cells with Bloch wavenumber k rings at the frequencies of the
// discrete dispersion relation sin(π·f·dt)/dt = |sin(k_m·d/2)|/(d·√ε), k_m = k + 2π·m/L.
TEST(BlochTest, LineResonancesFollowDiscreteDispersion) {
  const std::uint64_t n = 6;
  const double d = 0.1, eps = 2.0, k = 1.3;
  Simulation sim = build(fdtd::testing::grid(n, 1, 1, d), uniform(eps),
                         boundaries(Periodic{.bloch = k}, Periodic{}, Periodic{}), 0.5);
  ASSERT_TRUE(sim.bloch);
  randomise(sim, 5);
  randomise(sim.bloch->simulation, 6);
  const auto probe = sim.add_probe(Field::E, 2, 2, 0, 0);
  ASSERT_TRUE(probe.ok());
  for (int s = 0; s < 1500; ++s) sim.step();
  const std::vector<Complex> series = sim.probe_series(*probe);
  ASSERT_EQ(series.size(), 1500u);

  const double length = static_cast<double>(n) * d;
  std::vector<double> expected;
  for (std::uint64_t m = 0; m < n; ++m) {
    const double km = k + 2 * kPi * static_cast<double>(m) / length;
    const double s = sim.dt * std::abs(std::sin(km * d / 2)) / (d * std::sqrt(eps));
    expected.push_back(std::asin(s) / (kPi * sim.dt));
  }
  std::sort(expected.begin(), expected.end());
  const double lo = 0.5 * expected.front(), hi = 1.05 * expected.back();
  ASSERT_LT(hi, 0.5 / sim.dt);
  const auto found = harmonic::invert(series, sim.dt, lo, hi);
  ASSERT_TRUE(found.ok()) << found.error().display();
  std::vector<double> strong;
  for (const auto& r : *found) {
    if (std::abs(r.amplitude) > 1e-6) strong.push_back(r.frequency);
  }
  for (double f : expected) {
    const auto near = std::min_element(strong.begin(), strong.end(), [f](double a, double b) {
      return std::abs(a - f) < std::abs(b - f);
    });
    ASSERT_NE(near, strong.end());
    EXPECT_NEAR(*near, f, 1e-8);
  }
  for (double f : strong) {
    const auto near = std::min_element(expected.begin(), expected.end(), [f](double a, double b) {
      return std::abs(a - f) < std::abs(b - f);
    });
    EXPECT_NEAR(*near, f, 1e-8) << "a resonance the line does not have";
  }
}

// The reference and row kernels agree bit for bit with a copy too; transforms read the copy as
// imaginary parts.
TEST(BlochTest, KernelsAgreeAndTransformsReadTheCopy) {
  const Grid3d g = fdtd::testing::grid(5, 4, 3, 0.1);
  const Boundaries b = boundaries(Periodic{.bloch = 2.0}, Periodic{.bloch = -1.0}, Closed{1, 1});
  Simulation rows = build(g, uniform(1.7), b, 0.6);
  randomise(rows, 21);
  randomise(rows.bloch->simulation, 22);
  Simulation reference = clone_state(rows);
  reference.reference_kernel = true;
  const double frequency = 0.4;
  ASSERT_TRUE(
      monitors::add_transform(rows.recording(), {1, 1, 1}, {3, 2, 1}, {&frequency, 1}).ok());
  const auto probe = rows.add_probe(Field::H, 0, 2, 1, 1);
  ASSERT_TRUE(probe.ok());
  for (int s = 0; s < 12; ++s) {
    rows.step();
    reference.step();
  }
  EXPECT_TRUE(same_bits(rows.e, reference.e));
  EXPECT_TRUE(same_bits(rows.h, reference.h));
  EXPECT_TRUE(same_bits(rows.bloch->simulation.e, reference.bloch->simulation.e));
  EXPECT_TRUE(same_bits(rows.bloch->simulation.h, reference.bloch->simulation.h));
  EXPECT_EQ(rows.bloch->simulation.steps, 12u);

  const auto series = rows.probe_series(*probe);
  Complex sum = 0;
  for (std::size_t s = 0; s < series.size(); ++s) {
    const double t = (static_cast<double>(s) + 0.5) * rows.dt;
    sum += series[s] * rows.dt * std::polar(1.0, 2 * kPi * frequency * t);
  }
  const auto value = monitors::transform_value(rows.transforms[0], Field::H, Axis::X, {2, 1, 1}, 0);
  ASSERT_TRUE(value.has_value());
  EXPECT_GT(std::abs(sum.imag()), 1e-6);
  EXPECT_LT(std::abs(*value - sum), 1e-12);
}

}  // namespace
}  // namespace fdtd

// The engine against physics with known answers: the resonances of a 1-D conducting cavity, the
// exact translation of a pulse at the magic time step, and the reflection of the CPML.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fdtd/support.h"

namespace fdtd {
namespace {

using testing::boundaries;
using testing::build;
using testing::uniform;

constexpr double kPi = std::numbers::pi;

// A grid varying along x alone: y and z are single periodic cells.
Grid3d line(std::uint64_t n, double dx) {
  return Grid3d{.nx = n, .ny = 1, .nz = 1, .dx = dx, .dy = 1, .dz = 1, .x0 = 0, .y0 = 0, .z0 = 0};
}

// |Σ w_n x_n e^(i·2π·f·n·dt)| with a Hann window.
double spectrum(const std::vector<double>& x, double dt, double f) {
  std::complex<double> sum = 0;
  const double n = static_cast<double>(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(k) / n);
    sum += w * x[k] * std::polar(1.0, 2 * kPi * f * static_cast<double>(k) * dt);
  }
  return std::abs(sum);
}

// The frequency of the spectrum's maximum in [lo, hi]: a scan, then golden sections.
double peak(const std::vector<double>& x, double dt, double lo, double hi) {
  const int steps = 200;
  double best = lo;
  for (int s = 0; s <= steps; ++s) {
    const double f = lo + (hi - lo) * s / steps;
    if (spectrum(x, dt, f) > spectrum(x, dt, best)) best = f;
  }
  double a = best - (hi - lo) / steps;
  double b = best + (hi - lo) / steps;
  const double r = (std::sqrt(5.0) - 1) / 2;
  for (int it = 0; it < 60; ++it) {
    const double c = b - r * (b - a);
    const double d = a + r * (b - a);
    if (spectrum(x, dt, c) > spectrum(x, dt, d)) {
      b = d;
    } else {
      a = c;
    }
  }
  return (a + b) / 2;
}

TEST(PhysicsTest, ConductingCavityRingsAtTheDiscreteResonances) {
  // Ey between the conductors at x = 0 and x = n·dx: modes sin(mπ·i/n), m = 1 … n − 1, at
  // f_m = asin((dt/dx)·sin(mπ/2n))/(π·dt), not at the continuum's m/(2·n·dx).
  const std::uint64_t n = 20;
  const double dx = 0.05;
  Simulation sim =
      build(line(n, dx), uniform(1), boundaries(Closed{}, Periodic{}, Periodic{}), 0.5);
  ASSERT_EQ(sim.dt, 0.025);
  sim.e[1][7] = 1;  // an impulse couples to every mode: sin(7mπ/20) ≠ 0 for m < 20
  const std::size_t probe = sim.add_probe(Field::E, 1, 3, 0, 0).value();
  for (int s = 0; s < 8192; ++s) sim.step();
  const std::vector<double>& x = sim.probes[probe].samples;
  const auto resonance = [&](double m) {
    return std::asin((sim.dt / dx) * std::sin(m * kPi / (2.0 * n))) / (kPi * sim.dt);
  };
  for (std::uint64_t m = 1; m < n; ++m) {
    const double f = resonance(m);
    // Searched between the midpoints to the neighbouring modes (which crowd together at the top
    // of the band: 0.07 c/um apart at m = 19).
    const double found =
        peak(x, sim.dt, (resonance(m - 1.0) + f) / 2, (f + resonance(m + 1.0)) / 2);
    // The Hann window's main lobe is 2/(8192·dt) ≈ 0.01 c/um wide; the leakage of the
    // neighbouring modes moves the peak by less than 1e-5 c/um.
    EXPECT_NEAR(found, f, 1e-5) << "mode " << m;
    // The continuum frequency lies outside the tolerance for every mode.
    EXPECT_GT(std::fabs(m / (2 * n * dx) - f), 1e-4) << "mode " << m;
  }
}

TEST(PhysicsTest, PulseMovesOneCellPerStepAtTheMagicTimeStep) {
  // S = 1 in 1-D, dt = dx: the leapfrog is exact on the grid. With a step of 1/16 and values of
  // 1/1024 every operation is exact, so the pulse is moved without any change.
  const std::uint64_t n = 64;
  Simulation sim =
      build(line(n, 0.0625), uniform(1), boundaries(Periodic{}, Periodic{}, Periodic{}), 1);
  ASSERT_EQ(sim.dt, 0.0625);
  // A right-moving pulse F: Ey_i = F(i) at t = 0 and Hz at (i + ½, −½) = F(i + 1).
  std::vector<double> pulse(n, 0.0);
  const double shape[] = {3, 17, 60, 128, 77, 31, -12, 5};
  for (std::size_t s = 0; s < std::size(shape); ++s) pulse[10 + s] = shape[s] / 1024;
  for (std::uint64_t i = 0; i < n; ++i) {
    sim.e[1][i] = pulse[i];
    sim.h[2][i] = pulse[(i + 1) % n];
  }
  for (std::uint64_t step = 1; step <= 100; ++step) {
    sim.step();
    for (std::uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(sim.e[1][i], pulse[(i + n * 4 - step) % n]) << "step " << step << " cell " << i;
    }
  }
}

// Ey at cell `probe` of a 1-D line of n cells with a Gaussian pulse of Ey centred on cell
// `centre`, over `steps` steps.
std::vector<double> pulse_series(std::uint64_t n, Closed ends, std::uint64_t centre,
                                 std::uint64_t probe, int steps) {
  Simulation sim = build(line(n, 0.05), uniform(1), boundaries(ends, Periodic{}, Periodic{}), 0.5);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double u = (static_cast<double>(i) - static_cast<double>(centre)) / 4.0;
    sim.e[1][i] = std::exp(-u * u);
  }
  const std::size_t p = sim.add_probe(Field::E, 1, probe, 0, 0).value();
  for (int s = 0; s < steps; ++s) sim.step();
  return sim.probes[p].samples;
}

TEST(PhysicsTest, TenCpmlCellsReflectLessThanOnePartInAThousand) {
  // The same pulse and probe, 10 cells from the CPML, in a line ending in 10-cell CPMLs and in
  // one so long that nothing returns from its ends in time: the difference is the CPML's echo.
  const int steps = 600;  // 300 cells of travel: the echo of the near CPML passes the probe
  const std::vector<double> cpml = pulse_series(120, Closed{10, 10}, 60, 20, steps);
  const std::uint64_t shift = 1000;
  const std::vector<double> open =
      pulse_series(120 + 2 * shift, Closed{}, 60 + shift, 20 + shift, steps);
  double incident = 0;
  double echo = 0;
  for (int s = 0; s < steps; ++s) {
    incident = std::max(incident, std::fabs(open[s]));
    echo = std::max(echo, std::fabs(cpml[s] - open[s]));
  }
  EXPECT_GT(incident, 0.4);  // half the pulse passes the probe
  EXPECT_LT(echo / incident, 1e-3);
  EXPECT_GT(echo, 0);  // the CPML does reflect a little: the comparison isn't vacuous
}

}  // namespace
}  // namespace fdtd

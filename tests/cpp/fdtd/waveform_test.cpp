// Waveform values and phasors against their closed forms, and the carrier check with its
// refusals and the leapfrog's numerical frequency.
#include "fdtd/sources/waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/numbers.h"
#include "fdtd/support.h"
#include "support/tolerance.h"

namespace fdtd::sources {
namespace {

using test_support::near_relative;
using testing::refused_with;

constexpr double kPi = std::numbers::pi;

TEST(WaveformTest, GaussianAndDifferentiatedGaussian) {
  const Waveform g = Gaussian{.frequency = 0.65, .width = 3.2, .delay = 19.2};
  EXPECT_EQ(g.value(19.2), 0);
  EXPECT_EQ(g.phasor(19.2), std::complex<double>(0, 1));
  EXPECT_EQ(g.value(19.2 + 1.7), -g.value(19.2 - 1.7));  // odd about the delay
  const double s = 2.5;
  EXPECT_TRUE(near_relative(
      g.value(19.2 + s), std::exp(-(s / 3.2) * (s / 3.2)) * std::sin(2 * kPi * 0.65 * s), 1e-14));
  // i·g·e^(−iωs): the imaginary part is the envelope times the cosine.
  EXPECT_TRUE(near_relative(g.phasor(19.2 + s).imag(),
                            std::exp(-(s / 3.2) * (s / 3.2)) * std::cos(2 * kPi * 0.65 * s),
                            1e-14));
  EXPECT_EQ(g.debug(), "Gaussian { frequency: 0.65, width: 3.2, delay: 19.2 }");

  const Waveform d = DifferentiatedGaussian{.width = 1, .delay = 0};
  EXPECT_TRUE(near_relative(d.value(-1 / std::sqrt(2.0)), 1, 1e-15));
  EXPECT_TRUE(near_relative(d.value(1 / std::sqrt(2.0)), -1, 1e-15));
  EXPECT_EQ(d.phasor(0.3).imag(), 0);
  // The extreme is the peak: a neighbouring time gives less.
  EXPECT_LT(std::fabs(d.value(-0.6)), 1);
}

TEST(WaveformTest, ContinuousWaveRamp) {
  // Frequency 0 and amplitude 1 show the ramp weight itself.
  const Waveform ramp2 = Continuous{.frequency = 0, .amplitude = 1, .ramp = 2};
  EXPECT_EQ(ramp2.value(-1), 0);
  EXPECT_EQ(ramp2.value(1), 0.5);
  EXPECT_EQ(ramp2.value(2), 1);
  EXPECT_EQ(ramp2.value(5), 1);
  for (const double ramp : {0.0, -3.0}) {
    const Waveform on = Continuous{.frequency = 0, .amplitude = 1, .ramp = ramp};
    EXPECT_EQ(on.value(-4), 1) << ramp;
  }
  // Amplitude i: r·sin(2πft), phase reference t = 0; the phasor is r·A·e^(−iωt).
  const Waveform sine = Continuous{.frequency = 0.3, .amplitude = {0, 1}, .ramp = 2};
  for (const double t : {0.5, 1.0, 3.7}) {
    const double r = t >= 2 ? 1 : (3 - t) * t * t / 4;
    EXPECT_TRUE(near_relative(sine.value(t), r * std::sin(2 * kPi * 0.3 * t), 1e-15)) << t;
    const std::complex<double> expected =
        r * std::complex<double>(0, 1) * std::exp(std::complex<double>(0, -2 * kPi * 0.3 * t));
    EXPECT_TRUE(near_relative(sine.phasor(t).imag(), expected.imag(), 1e-15)) << t;
  }
}

TEST(WaveformTest, RealPartOfThePhasorIsTheValue) {
  const Waveform waves[] = {Gaussian{0.7, 2.0, 6.0}, DifferentiatedGaussian{1.5, 4.0},
                            Continuous{1.3, {0.6, -0.8}, 3.0}};
  for (const Waveform& w : waves) {
    for (double t = -1; t < 12; t += 0.37) EXPECT_EQ(w.phasor(t).real(), w.value(t)) << w.debug();
  }
}

TEST(WaveformTest, NumericalFrequencyOfTheLeapfrog) {
  const Waveform g = Gaussian{.frequency = 1, .width = 3, .delay = 10};
  EXPECT_EQ(numerical_frequency(0.025, g, std::nullopt, "a beam").value(), 6.276727658227595);
  EXPECT_EQ(numerical_frequency(0.025, Continuous{1, 1, 0}, std::nullopt, "a beam").value(),
            6.276727658227595);
  // Below 2π for any dt, approaching it as dt shrinks.
  EXPECT_TRUE(
      near_relative(numerical_frequency(1e-6, g, std::nullopt, "a beam").value(), 2 * kPi, 1e-11));
}

TEST(WaveformTest, CarrierCheckRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // No carrier: refused before the time step is looked at.
  EXPECT_TRUE(refused_with(numerical_frequency(nan, DifferentiatedGaussian{1, 0}, 1.0, "the mode"),
                           "the mode needs a waveform with a carrier (a Gaussian or a continuous "
                           "wave)"));
  // 2π·f·dt = π exactly is refused, the next frequency below passes.
  EXPECT_TRUE(refused_with(numerical_frequency(0.25, Gaussian{2, 1, 0}, std::nullopt, "a beam"),
                           "2 c/um is beyond the time step's Nyquist frequency"));
  EXPECT_TRUE(
      numerical_frequency(0.25, Gaussian{std::nextafter(2.0, 0.0), 1, 0}, std::nullopt, "a beam")
          .ok());
  for (const double f : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
    const auto r = numerical_frequency(0.025, Continuous{f, 1, 0}, std::nullopt, "a beam");
    EXPECT_TRUE(refused_with(
        r, "the carrier frequency must be positive and finite, got " + display(Frequency{f})))
        << f;
  }
  // The mode's k0 must match Ω to 1e-9 relative; NaN never matches.
  const double omega = 6.276727658227595;
  const Waveform g = Gaussian{1, 3, 10};
  EXPECT_TRUE(numerical_frequency(0.025, g, omega * (1 + 5e-10), "the mode").ok());
  const double far = omega * (1 + 2e-9);
  EXPECT_TRUE(
      refused_with(numerical_frequency(0.025, g, far, "the mode"),
                   "the mode was solved at k0 = " + ::numbers::plain(far) +
                       " rad/um, but the waveform's carrier runs at the leapfrog's "
                       "6.276727658227595: solve it at Simulation::fdfd_wavelength(1 c/um)"));
  EXPECT_FALSE(numerical_frequency(0.025, g, nan, "the mode").ok());
}

TEST(WaveformTest, MatchedWavelengthPassesTheCheck) {
  // A mode solved at 2π/λ of fdfd_wavelength matches the carrier the simulation runs.
  const Simulation sim = testing::build(testing::grid(8, 8, 8), testing::uniform(1),
                                        testing::boundaries(Closed{}, Closed{}, Closed{}), 0.5);
  for (const double f : {0.3, 0.65, 1.9}) {
    const double lambda = sim.fdfd_wavelength(Frequency{f}).value();
    EXPECT_GT(lambda, 1 / f);  // the leapfrog runs slow: its wavelength is the longer
    EXPECT_TRUE(numerical_frequency(sim.dt, Gaussian{f, 3, 10}, 2 * kPi / lambda, "the mode").ok());
  }
  EXPECT_FALSE(sim.fdfd_wavelength(Frequency{0}).ok());
  EXPECT_TRUE(refused_with(
      sim.fdfd_wavelength(Frequency{1 / (2 * sim.dt)}),
      display(Frequency{1 / (2 * sim.dt)}) + " is beyond the time step's Nyquist frequency"));
}

}  // namespace
}  // namespace fdtd::sources

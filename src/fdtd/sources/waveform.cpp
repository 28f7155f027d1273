// Waveform values and phasors, and the carrier check.
#include "fdtd/sources/waveform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/constants.h"
#include "core/numbers.h"
#include "core/overloaded.h"

namespace fdtd::sources {
namespace {

using core::kTwoPi;
// −√(2e): scales x·exp(−x²) to extremes of ±1 at x = ∓1/√2.
constexpr double kDifferentiatedScale = -2.331643981597124;

double ramp_weight(double ramp, double t) {
  if (!(ramp > 0)) return 1;
  const double x = std::clamp(t / ramp, 0.0, 1.0);
  return (3 - 2 * x) * x * x;
}

std::string frequency_text(double f) { return fmt::format("{} c/um", numbers::plain(f)); }

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

// The carrier's checks shared by numerical_frequency and matched_wavelength: positive and finite,
// below the Nyquist frequency. Returns w = 2π·f·dt.
core::Result<double> carrier_phase_step(double dt, double f) {
  if (!(f > 0) || !std::isfinite(f)) {
    return refuse(fmt::format("the carrier frequency must be positive and finite, got {}",
                              frequency_text(f)));
  }
  const double w = kTwoPi * f * dt;
  if (w >= std::numbers::pi) {
    return refuse(fmt::format("{} is beyond the time step's Nyquist frequency", frequency_text(f)));
  }
  return w;
}

}  // namespace

double Waveform::value(double t) const {
  return std::visit(
      core::Overloaded{[t](const Gaussian& g) {
                         const double s = t - g.delay;
                         const double q = s / g.width;
                         return std::exp(-(q * q)) * std::sin(kTwoPi * g.frequency * s);
                       },
                       [t](const DifferentiatedGaussian& g) {
                         const double x = (t - g.delay) / g.width;
                         return kDifferentiatedScale * x * std::exp(-(x * x));
                       },
                       [t](const Continuous& c) {
                         const double phase = kTwoPi * c.frequency * t;
                         return ramp_weight(c.ramp, t) * (c.amplitude.real() * std::cos(phase) +
                                                          c.amplitude.imag() * std::sin(phase));
                       }},
      variant_);
}

std::complex<double> Waveform::phasor(double t) const {
  return std::visit(
      core::Overloaded{
          [t](const Gaussian& g) {
            const double s = t - g.delay;
            const double q = s / g.width;
            const double envelope = std::exp(-(q * q));
            const double phase = kTwoPi * g.frequency * s;
            return std::complex<double>(envelope * std::sin(phase), envelope * std::cos(phase));
          },
          [this, t](const DifferentiatedGaussian&) { return std::complex<double>(value(t), 0); },
          [t](const Continuous& c) {
            const double phase = kTwoPi * c.frequency * t;
            const double r = ramp_weight(c.ramp, t);
            const double cos = std::cos(phase);
            const double sin = std::sin(phase);
            const double re = c.amplitude.real();
            const double im = c.amplitude.imag();
            return std::complex<double>(r * (re * cos + im * sin), r * (im * cos - re * sin));
          }},
      variant_);
}

std::string Waveform::debug() const {
  using numbers::debug;
  return std::visit(
      core::Overloaded{
          [](const Gaussian& g) {
            return fmt::format("Gaussian {{ frequency: {}, width: {}, delay: {} }}",
                               debug(g.frequency), debug(g.width), debug(g.delay));
          },
          [](const DifferentiatedGaussian& g) {
            return fmt::format("DifferentiatedGaussian {{ width: {}, delay: {} }}", debug(g.width),
                               debug(g.delay));
          },
          [](const Continuous& c) {
            return fmt::format(
                "Continuous {{ frequency: {}, amplitude: Complex {{ re: {}, im: {} }}, ramp: {} }}",
                debug(c.frequency), debug(c.amplitude.real()), debug(c.amplitude.imag()),
                debug(c.ramp));
          }},
      variant_);
}

core::Result<double> numerical_frequency(double dt, const Waveform& waveform,
                                         std::optional<double> mode_k0, std::string_view subject) {
  double f = 0;
  if (const auto* g = std::get_if<Gaussian>(&waveform.variant())) {
    f = g->frequency;
  } else if (const auto* c = std::get_if<Continuous>(&waveform.variant())) {
    f = c->frequency;
  } else {
    return refuse(fmt::format(
        "{} needs a waveform with a carrier (a Gaussian or a continuous wave)", subject));
  }
  QL_ASSIGN_OR_RETURN(const double w, carrier_phase_step(dt, f));
  const double omega = (2 / dt) * std::sin(w / 2);
  // Written so that a k0 of NaN is refused too.
  if (mode_k0 && !(std::fabs(*mode_k0 - omega) <= 1e-9 * omega)) {
    return refuse(fmt::format(
        "{} was solved at k0 = {} rad/um, but the waveform's carrier runs at the leapfrog's {}: "
        "solve it at Simulation::fdfd_wavelength({})",
        subject, numbers::plain(*mode_k0), numbers::plain(omega), frequency_text(f)));
  }
  return omega;
}

core::Result<double> matched_wavelength(double dt, double f) {
  QL_TRY(carrier_phase_step(dt, f));
  return std::numbers::pi * dt / std::sin(std::numbers::pi * f * dt);
}

}  // namespace fdtd::sources

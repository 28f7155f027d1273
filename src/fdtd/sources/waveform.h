// Waveforms: the time functions of the sources, their phasors, and the carrier check that ties a
// carrier frequency to the leapfrog's numerical angular frequency.
#pragma once

#include <complex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace fdtd::sources {

// A sine carrier of `frequency` (c/µm) under a Gaussian envelope of `width` centred at `delay`
// (both µm/c).
struct Gaussian {
  double frequency;
  double width;
  double delay;
};
// The first derivative of a Gaussian, normalised to a peak magnitude of 1; no carrier.
struct DifferentiatedGaussian {
  double width;
  double delay;
};
// A continuous wave of complex amplitude, e^(−i·2π·f·t) with the phase reference at t = 0,
// switched on by a smooth ramp over the first `ramp` time units (none when ramp <= 0).
struct Continuous {
  double frequency;
  std::complex<double> amplitude;
  double ramp;
};

// A plain value copied into every source that uses it. Nothing is checked when it is built;
// numerical_frequency is the one test, run by the sources that need a single carrier.
class Waveform {
 public:
  using Variant = std::variant<Gaussian, DifferentiatedGaussian, Continuous>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  Waveform(V&& variant) : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return variant_; }

  // The real value at time t (µm/c).
  double value(double t) const;
  // The complex value at time t; its real part is always value(t), so a complex weight times the
  // phasor shifts the carrier's phase.
  std::complex<double> phasor(double t) const;
  // "Gaussian { frequency: 0.65, width: 3.2, delay: 19.2 }".
  std::string debug() const;

 private:
  Variant variant_;
};

// The angular frequency Ω = (2/dt)·sin(π·f·dt) that the leapfrog realises for the waveform's
// carrier f. Refuses a waveform without a carrier, a carrier that isn't positive and finite, one
// at or beyond the Nyquist frequency 1/(2 dt), and, when `mode_k0` (rad/µm) is given, a mode
// solved at a k0 further than 1e-9·Ω from Ω. `subject` names the source in the messages ("the
// mode", "a beam").
core::Result<double> numerical_frequency(double dt, const Waveform& waveform,
                                         std::optional<double> mode_k0, std::string_view subject);

// The vacuum wavelength (µm) 2π/Ω at which a frequency-domain mode matches a carrier of
// `frequency_c_per_um` stepped with dt; refused like the carrier of numerical_frequency.
core::Result<double> matched_wavelength(double dt, double frequency_c_per_um);

}  // namespace fdtd::sources

// The spectra of an fdtd run: what its Fourier monitors have gathered so far, as power into the
// guides' modes, through flux planes and out of flux boxes, normalised so that runs compare.
#include "job/fdtd/internal/results.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/assert.h"
#include "core/constants.h"
#include "core/numbers.h"
#include "core/overloaded.h"
#include "fdtd/modes/mode_monitor.h"

namespace job::fdtd {
namespace {

// Turns recorded mode amplitudes and plane fluxes into spectrum events. monitor_results reads the
// amplitudes, spectrum_events adds the fluxes, and spectra_of computes everything else from those
// numbers and the inputs alone. There source_power_spectrum transforms the pulse,
// source_normalisation makes one divisor per frequency from it, and the monitors' values are
// divided by that. Sources and handles refer to monitors by index, so the amplitude and flux lists
// must keep the simulation's order.
constexpr double kRootHalfPi = 1.2533141373155001;

char letter_of(::fdtd::Axis axis) { return "xyz"[static_cast<int>(axis)]; }

// The phrase that says what a monitor's values are divided by.
std::string normalised(std::string_view quantity, bool by_source_spectrum) {
  return std::string(quantity) +
         (by_source_spectrum ? " per unit source spectrum, |field|^2 um^2" : " / incident power");
}

// One dipole among the sources is enough to change the wording for all monitors, in step with
// source_normalisation, which then divides by the pulse's spectrum.
bool has_dipole(std::span<const SourcePower> sources) {
  return std::any_of(sources.begin(), sources.end(),
                     [](const SourcePower& s) { return std::holds_alternative<DipolePower>(s); });
}

const ModeAmplitudes& amplitudes_of(std::span<const ModeAmplitudes> all, std::size_t monitor) {
  // The result refers into the caller's storage, so the index is checked here and the amplitudes
  // must outlive the reference.
  QL_ASSERT(monitor < all.size(), "every mode monitor of the run has its amplitudes read");
  return all[monitor];
}

// (P_launch, P_back) of a mode source at frequency index m.
std::pair<double, double> launched_and_back(const ModeAmplitudes& a,
                                            ::fdtd::sources::Direction direction, std::size_t m) {
  // The first amplitude of a pair belongs to the wave towards + and the second to the one towards
  // -, so a source facing backward swaps them. Squared magnitudes of 0.02 and 0.8 for such a
  // source mean 0.8 launched and 0.02 back.
  const bool forward = direction == ::fdtd::sources::Direction::kForward;
  const double along = std::norm(a[m].first);
  const double against = std::norm(a[m].second);
  return forward ? std::pair{along, against} : std::pair{against, along};
}

// Σ weight·flux over the flux monitor's planes, per frequency.
const std::vector<double>& flux_of(const Recorded& recorded, std::size_t monitor) {
  QL_ASSERT(monitor < recorded.fluxes.size(),
            "a flux handle names one of the simulation's flux monitors");
  return recorded.fluxes[monitor];
}

}  // namespace

double plane_wave_area(const ::fdtd::Grid3d& grid, const std::array<std::uint64_t, 3>& box_lo,
                       const std::array<std::uint64_t, 3>& box_hi,
                       const std::array<int, 3>& direction) {
  std::array<double, 3> extent{};
  for (int a = 0; a < 3; ++a) {
    // The counts are unsigned, so an inverted box would wrap to a huge extent; it counts as empty
    // instead.
    const std::uint64_t cells = box_hi[a] > box_lo[a] ? box_hi[a] - box_lo[a] : 0;
    extent[a] = static_cast<double>(cells) * grid.d(a);
  }
  // The first non-zero component picks the face and its sign plays no part: (0, 0, -1) gives the
  // x-y area, while (1, 1, 0) falls through to y-z, as does every direction with an x part.
  if (direction[0] == 0 && direction[1] != 0) return extent[0] * extent[2];
  if (direction[0] == 0 && direction[1] == 0 && direction[2] != 0) return extent[0] * extent[1];
  return extent[1] * extent[2];
}

double beam_profile_integral(bool three_d, double waist_um, double dz) {
  // This is the integral of exp(-2 r² / w²) over a plane: a waist of 2 µm gives about 6.28 µm². In
  // 2-D the profile varies along one line only, so the line integral w √(π/2) is multiplied by the
  // cell's height.
  if (three_d) return core::kPi * waist_um * waist_um / 2;
  return waist_um * kRootHalfPi * dz;
}

std::vector<double> source_power_spectrum(const ::fdtd::sources::Gaussian& pulse, double dt,
                                          std::uint64_t steps,
                                          std::span<const double> frequencies) {
  // The pulse is followed until six widths past its delay, and later samples are left out of the
  // sum. A width of 3.75, a delay of 22.5 and a dt of 0.0127 give 45 / 0.0127, rounded up to 3544.
  const double span = std::ceil((6 * pulse.width + pulse.delay) / dt);
  std::uint64_t n = steps;
  // The added 1 counts the sample at time 0. The comparison is made in doubles before the cast, so
  // a NaN or oversized span leaves n at the steps run, and a run still inside its pulse uses only
  // the samples it has reached.
  if (span >= 0 && span + 1 < static_cast<double>(steps)) n = static_cast<std::uint64_t>(span) + 1;
  const ::fdtd::sources::Waveform waveform(pulse);
  // The waveform is sampled once and the samples are reused for every frequency.
  std::vector<double> values(n);
  for (std::uint64_t k = 0; k < n; ++k) values[k] = waveform.value(static_cast<double>(k) * dt);

  std::vector<double> power(frequencies.size());
  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    // The phase of each sample from its own index, so that no error builds up along the sum.
    std::complex<double> sum = 0;
    const double omega_dt = 2 * core::kPi * frequencies[m] * dt;
    for (std::uint64_t k = 0; k < n; ++k) {
      sum += values[k] * std::polar(1.0, omega_dt * static_cast<double>(k));
    }
    // The factor dt makes the sum approximate the time integral, so the result does not scale with
    // the step chosen.
    power[m] = std::norm(sum * dt);
  }
  return power;
}

std::vector<double> source_normalisation(std::span<const SourcePower> sources,
                                         std::span<const double> source_spectrum,
                                         std::span<const ModeAmplitudes> mode_amplitudes) {
  std::vector<double> n(source_spectrum.size());
  for (std::size_t m = 0; m < n.size(); ++m) {
    const double ps = source_spectrum[m];
    double sum = 0;
    for (const SourcePower& source : sources) {
      // Powers of several sources add up. A mode source contributes what its companion monitor
      // measured, whereas plane waves and beams contribute a computed power: half the refractive
      // index √eps times the pulse's spectrum times the area or profile integral.
      sum += std::visit(
          core::Overloaded{
              [&](const ModeSourcePower& s) {
                const ModeAmplitudes& a = amplitudes_of(mode_amplitudes, s.companion);
                QL_ASSERT(m < a.size(), "a companion monitor records every frequency of the run");
                return launched_and_back(a, s.direction, m).first;
              },
              [&](const PlaneWavePower& s) { return 0.5 * std::sqrt(s.eps) * ps * s.area_um2; },
              [&](const BeamPower& s) { return 0.5 * std::sqrt(s.eps) * ps * s.profile_um2; },
              [](const DipolePower&) { return std::numeric_limits<double>::quiet_NaN(); }},
          source);
    }
    // A dipole has no incident power and returns NaN, which survives the addition wherever the
    // dipole stands in the list. The pulse's spectrum then replaces the whole sum, including the
    // other sources' shares.
    n[m] = std::isnan(sum) ? ps : sum;
  }
  return n;
}

std::vector<ModeAmplitudes> read_mode_amplitudes(const ::fdtd::Simulation& simulation) {
  std::vector<ModeAmplitudes> all;
  all.reserve(simulation.mode_monitors.size());
  for (std::size_t i = 0; i < simulation.mode_monitors.size(); ++i) {
    // Entry i belongs to mode monitor i, the numbering that companions and mode handles use.
    all.push_back(::fdtd::monitors::mode_amplitudes(simulation.recording(), i));
  }
  return all;
}

std::vector<run::events::FdtdSpectrum> monitor_results(const ::fdtd::Simulation& simulation,
                                                       const SpectrumInputs& inputs, bool last) {
  return spectrum_events(simulation, inputs, read_mode_amplitudes(simulation), last);
}

std::vector<run::events::FdtdSpectrum> spectrum_events(
    const ::fdtd::Simulation& simulation, const SpectrumInputs& inputs,
    std::span<const ModeAmplitudes> mode_amplitudes, bool last) {
  std::vector<std::vector<double>> fluxes;
  fluxes.reserve(simulation.flux_planes.size());
  for (std::size_t i = 0; i < simulation.flux_planes.size(); ++i) {
    // Entry i belongs to flux plane i, which is the index that flux handles and box faces carry.
    fluxes.push_back(::fdtd::monitors::flux_spectrum(simulation.recording(), i));
  }
  return spectra_of(Recorded{.dt = simulation.dt,
                             .steps = simulation.steps,
                             .mode_amplitudes = mode_amplitudes,
                             .fluxes = fluxes},
                    inputs, last);
}

std::vector<run::events::FdtdSpectrum> spectra_of(const Recorded& recorded,
                                                  const SpectrumInputs& inputs, bool last) {
  const std::span<const ModeAmplitudes> mode_amplitudes = recorded.mode_amplitudes;
  const std::vector<double> ps =
      source_power_spectrum(inputs.pulse, recorded.dt, recorded.steps, inputs.frequencies);
  // Computed once so that every monitor of the event set is divided by the same values.
  const std::vector<double> norm = source_normalisation(inputs.sources, ps, mode_amplitudes);
  const bool by_source_spectrum = has_dipole(inputs.sources);

  std::vector<double> wavelengths_um(inputs.frequencies.size());
  // Frequencies are in c/µm, so the wavelength in µm is the plain reciprocal.
  std::transform(inputs.frequencies.begin(), inputs.frequencies.end(), wavelengths_um.begin(),
                 [](double f) { return 1.0 / f; });
  const double time_um = recorded.dt * static_cast<double>(recorded.steps);
  auto event = [&](std::string monitor, std::string kind, std::string quantity,
                   std::vector<run::events::Series> series) {
    return run::events::FdtdSpectrum{.monitor = std::move(monitor),
                                     .kind = std::move(kind),
                                     .quantity = std::move(quantity),
                                     .wavelengths_um = wavelengths_um,
                                     .series = std::move(series),
                                     .time_um = time_um,
                                     .last = last};
  };
  // values[m] / norm[m] over the frequencies that both lists hold.
  auto per_norm = [&](const std::vector<double>& values) {
    // Taking the shorter length keeps both reads in range when a monitor holds fewer or more
    // frequencies than the run.
    std::vector<double> out(std::min(values.size(), norm.size()));
    for (std::size_t m = 0; m < out.size(); ++m) out[m] = values[m] / norm[m];
    return out;
  };

  std::vector<run::events::FdtdSpectrum> events;
  for (std::size_t i = 0; i < inputs.sources.size(); ++i) {
    const auto* mode = std::get_if<ModeSourcePower>(&inputs.sources[i]);
    // Only mode sources have a companion to measure the returning wave. Skipped sources still
    // count in the numbering, so a mode source after a plane wave is reported as source 2.
    if (mode == nullptr) continue;
    const ModeAmplitudes& a = amplitudes_of(mode_amplitudes, mode->companion);
    std::vector<double> ratio(std::min(a.size(), inputs.frequencies.size()));
    for (std::size_t m = 0; m < ratio.size(); ++m) {
      const auto [launched, back] = launched_and_back(a, mode->direction, m);
      // Both powers come from the same monitor, so this ratio needs no normalisation: 0.02 back
      // for 0.8 launched is 0.025.
      ratio[m] = back / launched;
    }
    events.push_back(
        event("source " + numbers::integer(static_cast<std::uint64_t>(i + 1)), "reflection",
              "power back into the source's mode / power the source launches into it",
              {{.label = std::string("back along ") + letter_of(mode->normal), .values = ratio}}));
  }

  for (const MonitorHandle& handle : inputs.handles) {
    if (const auto* h = std::get_if<ModeHandle>(&handle)) {
      const ModeAmplitudes& a = amplitudes_of(mode_amplitudes, h->monitor);
      std::vector<double> forward(a.size());
      std::vector<double> backward(a.size());
      for (std::size_t m = 0; m < a.size(); ++m) {
        // Only the power of each amplitude is kept; its phase is dropped. Directions here follow
        // the axis, not the way a source faces.
        forward[m] = std::norm(a[m].first);
        backward[m] = std::norm(a[m].second);
      }
      const char letter = letter_of(h->normal);
      events.push_back(
          event(h->name, "mode", normalised("power in the guide's mode", by_source_spectrum),
                {{.label = std::string("towards +") + letter, .values = per_norm(forward)},
                 {.label = std::string("towards -") + letter, .values = per_norm(backward)}}));
    } else if (const auto* h = std::get_if<FluxHandle>(&handle)) {
      events.push_back(event(h->name, "flux", normalised("flux", by_source_spectrum),
                             {{.label = std::string("towards +") + letter_of(h->normal),
                               .values = per_norm(flux_of(recorded, h->monitor))}}));
    } else if (const auto* h = std::get_if<FluxBoxHandle>(&handle)) {
      std::vector<double> out(inputs.frequencies.size(), 0.0);
      for (const BoxFace& face : h->faces) {
        const std::vector<double>& flux = flux_of(recorded, face.monitor);
        // The list can only shrink here, so the loop below stays within both lists, and the result
        // ends up as long as the shortest face's spectrum.
        out.resize(std::min(out.size(), flux.size()));
        // The faces are summed before the single division by the norm. With weights of 1 and -1 on
        // opposite faces, fluxes of 0.5 and 0.2 leave 0.3.
        for (std::size_t m = 0; m < out.size(); ++m) out[m] += face.weight * flux[m];
      }
      events.push_back(event(h->name, "flux_box", normalised("flux", by_source_spectrum),
                             {{.label = "out of the box", .values = per_norm(out)}}));
    }
  }
  return events;
}

core::Result<BoxFace> add_flux_box_face(::fdtd::Simulation& simulation,
                                        const ::fdtd::monitors::FluxPlane& face, double weight,
                                        std::span<const double> frequencies) {
  // A failure to add the plane is returned as it is and no face is made. On success the index is
  // kept with the weight, so that spectra_of can find this face's flux again.
  QL_ASSIGN_OR_RETURN(const std::size_t index,
                      ::fdtd::monitors::add_flux_plane(simulation.recording(), face, frequencies));
  return BoxFace{.monitor = index, .weight = weight};
}

}  // namespace job::fdtd

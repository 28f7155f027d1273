// The spectra of an fdtd run: what its Fourier monitors have gathered so far, as power into the
// guides' modes, through flux planes and out of flux boxes, normalised so that runs compare.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/mode_record.h"
#include "fdtd/simulation.h"
#include "fdtd/sources/direction.h"
#include "fdtd/sources/waveform.h"
#include "run/event.h"

namespace job::fdtd {

// What the run keeps of each monitor of its plan once the monitor is in the simulation.
struct ModeHandle {
  std::string name;
  ::fdtd::Axis normal;
  std::size_t monitor;  // index among the simulation's mode monitors
};
struct FluxHandle {
  std::string name;
  ::fdtd::Axis normal;
  std::size_t monitor;  // index among the simulation's flux monitors
};
// One face of a flux box: its flux monitor and its weight (−1 low face, +1 high face).
struct BoxFace {
  std::size_t monitor;
  double weight;
};
struct FluxBoxHandle {
  std::string name;
  std::vector<BoxFace> faces;
};
struct FieldTransformHandle {
  std::size_t transform;  // index among the simulation's transforms
  std::vector<double> wavelengths_um;
};
struct ResonanceProbeHandle {
  std::string name;
  std::string component;            // "Ez"
  std::vector<double> position_um;  // as the task states it
  std::size_t probe;
};
using MonitorHandle =
    std::variant<ModeHandle, FluxHandle, FluxBoxHandle, FieldTransformHandle, ResonanceProbeHandle>;

// The (forward, backward) amplitudes of a mode monitor, one pair per frequency.
using ModeAmplitudes = std::vector<::fdtd::monitors::AmplitudePair>;

// How each source of the task, in task order, counts towards the incident power.
struct ModeSourcePower {
  ::fdtd::Axis normal;
  std::size_t companion;  // index of the mode monitor 3 nodes downstream of the source's plane
  ::fdtd::sources::Direction direction;
};
struct PlaneWavePower {
  double eps;       // permittivity at the total-field box's low corner
  double area_um2;  // the box's area across its direction
};
struct BeamPower {
  double eps;          // permittivity where the beam crosses its plane
  double profile_um2;  // the integral of its intensity profile across it
};
struct DipolePower {};
using SourcePower = std::variant<ModeSourcePower, PlaneWavePower, BeamPower, DipolePower>;

// The area of a plane wave's total-field box across its direction (box extents in cells times the
// steps), the direction being the axis with a non-zero entry (x when there is none).
double plane_wave_area(const ::fdtd::Grid3d& grid, const std::array<std::uint64_t, 3>& box_lo,
                       const std::array<std::uint64_t, 3>& box_hi,
                       const std::array<int, 3>& direction);

// ∫ of a beam's intensity profile across it: π·w²/2 in 3-D, w·√(π/2)·dz in 2-D.
double beam_profile_integral(bool three_d, double waist_um, double dz);

// |S(f)|² of the pulse over the first n = min(⌈(6τ + d)/dt⌉ + 1, steps) samples, per frequency:
// S(f) = Σ_k v(k·dt)·e^(i·2π·f·k·dt)·dt.
std::vector<double> source_power_spectrum(const ::fdtd::sources::Gaussian& pulse, double dt,
                                          std::uint64_t steps, std::span<const double> frequencies);

// N(f): the sum of the sources' incident powers (|a|² of a mode source's companion in its
// direction, ½·√ε·|S|²·A of a plane wave, ½·√ε·|S|²·I of a beam), or |S(f)|² when that sum is NaN,
// as it is whenever a source is a dipole. `companions` holds the amplitudes of every mode monitor
// of the simulation, by index.
std::vector<double> source_normalisation(std::span<const SourcePower> sources,
                                         std::span<const double> source_spectrum,
                                         std::span<const ModeAmplitudes> mode_amplitudes);

// Everything the spectra read of the run besides the simulation.
struct SpectrumInputs {
  std::span<const SourcePower> sources;    // in task order
  std::span<const MonitorHandle> handles;  // in task order
  std::span<const double> frequencies;     // the run's list, c/µm
  ::fdtd::sources::Gaussian pulse;
};

// The amplitudes of every mode monitor of the simulation so far, by index.
std::vector<ModeAmplitudes> read_mode_amplitudes(const ::fdtd::Simulation& simulation);

// The fdtd_spectrum events of the monitors so far: one "reflection" per mode source, then one per
// mode, flux and flux-box monitor, in task order. Reads the mode monitors' amplitudes and the flux
// monitors of the simulation; changes nothing.
std::vector<run::events::FdtdSpectrum> monitor_results(const ::fdtd::Simulation& simulation,
                                                       const SpectrumInputs& inputs, bool last);

// monitor_results with the amplitudes of every mode monitor given, by index (companions
// included).
std::vector<run::events::FdtdSpectrum> spectrum_events(
    const ::fdtd::Simulation& simulation, const SpectrumInputs& inputs,
    std::span<const ModeAmplitudes> mode_amplitudes, bool last);

// What the Fourier monitors of a run hold after `steps` steps of `dt` (µm/c): the amplitudes of
// every mode monitor and the flux spectrum (Σ weight·flux over its planes) of every flux monitor,
// by index.
struct Recorded {
  double dt = 0;
  std::uint64_t steps = 0;
  std::span<const ModeAmplitudes> mode_amplitudes;
  std::span<const std::vector<double>> fluxes;
};

// spectrum_events from what the monitors hold, however it was read.
std::vector<run::events::FdtdSpectrum> spectra_of(const Recorded& recorded,
                                                  const SpectrumInputs& inputs, bool last);

// One face of a flux box, as its own flux monitor of the run's frequencies; the face's index and
// weight, or the monitor's refusal.
core::Result<BoxFace> add_flux_box_face(::fdtd::Simulation& simulation,
                                        const ::fdtd::monitors::FluxPlane& face, double weight,
                                        std::span<const double> frequencies);

}  // namespace job::fdtd

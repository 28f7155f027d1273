// The events an fdtd run makes of its own: the solver's description, field frames, the field
// snapshots of field monitors, the resonances of resonance monitors and the decay left at the end.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/harmonic.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/simulation.h"
#include "run/event.h"

namespace job {

// f itself, or InvalidValue "frequency" "must be positive and finite, got {} c/um" unless
// 0 < f < ∞ (subnormal values are positive).
core::Result<double> check_frequency(double frequency);

}  // namespace job

namespace job::fdtd {

using Series = run::events::Series;
using Resonance = run::events::Resonance;

// The most frames one run writes and the most blocks along a frame's side.
inline constexpr std::uint64_t kMaxFrames = 500;
inline constexpr std::uint64_t kMaxFrameBlocks = 240;

// The z-plane that frames and field snapshots show, and the cells that the absorbing layers and
// their guard take at each end along x and along y (left out of every picture).
struct ViewPlane {
  std::uint64_t plane = 0;
  std::array<std::uint64_t, 2> margins{};
  double z_um = 0;
};

// The quantity a frame shows: one component of a field, or the sum of the squares of the field's
// three components when `component` is absent; `text` is its name in events ("Ey", "|E|^2").
struct FrameQuantity {
  ::fdtd::Field field = ::fdtd::Field::E;
  std::optional<::fdtd::Axis> component;
  std::string text;
};

// "{}{}": "E" or "H", then "x", "y" or "z" (as in "Ez").
std::string component_label(::fdtd::Field field, ::fdtd::Axis axis);

// Standard base64 with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);

// The frame of the simulation's own arrays on the view's plane: the interior in square blocks of
// b = ⌈max(l, r) / 240⌉ cells, each the mean of its cells, scaled so that the largest magnitude is
// 127, as signed bytes in base64, rows of blocks after rows (x fastest). An interior without cells
// along an axis gives a frame without blocks (nx or ny 0, empty data, peak 0).
run::events::FdtdFrame frame_arrays(const ::fdtd::Simulation& simulation,
                                    const FrameQuantity& quantity, const ViewPlane& view,
                                    std::uint64_t step, double time_um);

// The `field` event of frequency index n of a field monitor's transform: |Ex|² + |Ey|² + |Ez|²
// over the interior of the view's plane (a component that the transform lacks counts 0) divided by
// its peak (at least the smallest normal double), with the label of a 3-D or a 2-D run.
run::events::Field field_event(const ::fdtd::monitors::Transform& transform, std::size_t n,
                               double wavelength_um, const ::fdtd::Grid3d& grid,
                               const ViewPlane& view, bool three_d);

// The `field` event of a field monitor at one of its wavelengths when no step was taken: the
// transform holds nothing, so every value is 0 (the peak's floor keeps it from a division by 0).
run::events::Field unstepped_field_event(double wavelength_um, const ::fdtd::Grid3d& grid,
                                         const ViewPlane& view, bool three_d);

// The largest |a| over the resonances with error < 0.01, γ > 0 and a finite amplitude; 0 when
// there is none.
double largest_resonance_amplitude(std::span<const ::fdtd::harmonic::Resonance> found);

// In the inversion's order, the resonances with error < 0.01, γ > 0 and a finite |a| above
// 1e-6·largest, as event records (λ = 1/f, Q = π·f/γ).
std::vector<Resonance> select_resonances(std::span<const ::fdtd::harmonic::Resonance> found,
                                         double largest);

// What the resonance step reads of the run besides a probe's samples.
struct ResonanceBand {
  double dt = 0;            // the simulation's time step, µm/c
  double pulse_end_um = 0;  // t_p: the samples before it are the pulse's own
  double carrier = 0;       // f0, c/µm
  double bandwidth = 0;     // c/µm, full width at half power
};

// The resonances of a probe's series: the samples after the pulse, decimated to about four per
// period of the window's top, at most 4000 of them, inverted over the window of the run's
// frequencies (or f0 ± bandwidth/2 when they don't span one). Fewer than 8 samples give none.
// Errors: check_frequency of the window's ends, then those of fdtd::harmonic::invert.
core::Result<std::vector<Resonance>> probe_resonances(std::span<const std::complex<double>> samples,
                                                      std::span<const double> frequencies,
                                                      const ResonanceBand& band);

// The `solve_error` event of a run that checked its fields' decay: the ratio of its last check.
run::events::SolveError decay_report(double wavelength_um, double last_ratio);

// The stop rule as the solver event and the progress reports need it: a decay rule has its
// fraction and ends at the latest at `end_um`; a time rule has no fraction and ends at `end_um`.
struct StopFacts {
  std::optional<double> fraction;
  double end_um = 0;
};

// What the solver event tells of the run besides its simulation.
struct SolverFacts {
  bool three_d = false;
  bool te = true;
  double step_nm = 0;
  double courant = 0;
  double wavelength_um = 0;            // the task's, the pulse's carrier
  double bandwidth = 0;                // c/µm
  std::vector<double> wavelengths_um;  // the spectrum's
  StopFacts stop;
  std::string view_text;
  std::uint64_t sources = 0;
  std::uint64_t monitors = 0;
};

// "periodic", "Bloch-periodic, k = {} rad/um", "wall" or "CPMLs of {} cells".
std::string axis_description(const ::fdtd::Boundary& boundary);

// The `solver` event of a simulation on `grid` with `boundaries` and the time step `dt` (µm/c):
// module "fdtd", [nx, ny], the step in µm, 6·nx·ny·nz unknowns and the details, 11 pairs in 2-D
// and 12 in 3-D. A run stopped in its sampling has no simulation and tells the same.
run::events::Solver solver_event(const SolverFacts& facts, const ::fdtd::Grid3d& grid,
                                 const ::fdtd::Boundaries& boundaries, double dt,
                                 double frame_interval_um, double pulse_end_um);

}  // namespace job::fdtd

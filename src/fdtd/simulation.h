// fdtd::Simulation: the whole state of one time-domain simulation on a uniform Yee grid, its
// checked construction, the leapfrog step and the probes.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/result.h"
#include "fdtd/cell_array.h"
#include "fdtd/coefficients.h"
#include "fdtd/cpml.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/blocked.h"
#include "fdtd/media.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/mode_record.h"
#include "fdtd/monitors/recording.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/permittivity.h"
#include "fdtd/smoothing.h"
#include "fdtd/sources/injection.h"
#include "fdtd/sources/placement.h"
#include "fdtd/sources/plane_wave.h"
#include "fdtd/sources/point.h"
#include "fdtd/sources/profile.h"
#include "fdtd/sources/waveform.h"

namespace fdtd {

// The time series of one field component at one cell: one sample per completed step since the
// probe was added.
struct Probe {
  std::vector<double> samples;
  std::uint64_t cell;
  Field field;
  std::uint8_t component;
};

// Which update kernel `step` uses. The tag values are those of the one-byte tag: 0 and 1 the two
// variants of the blocked kernel with `tile`, 2 the automatic choice, 3 the row kernel alone.
enum class KernelTag : std::uint8_t { Blocked0 = 0, Blocked1 = 1, Auto = 2, Rows = 3 };
struct KernelChoice {
  KernelTag tag = KernelTag::Auto;
  std::uint64_t tile = 0;
};

struct BlochCopy;

// The optional Bloch copy held by a simulation: boxed (a copy holds a whole simulation) and copied
// deeply with it.
class BlochBox {
 public:
  BlochBox() = default;
  explicit BlochBox(BlochCopy copy);
  BlochBox(const BlochBox& other);
  BlochBox& operator=(const BlochBox& other);
  BlochBox(BlochBox&&) noexcept;
  BlochBox& operator=(BlochBox&&) noexcept;
  ~BlochBox();

  explicit operator bool() const { return copy_ != nullptr; }
  BlochCopy* get() const { return copy_.get(); }
  BlochCopy& operator*() const { return *copy_; }
  BlochCopy* operator->() const { return copy_.get(); }

 private:
  std::unique_ptr<BlochCopy> copy_;
};

// After `steps` = n completed steps, E holds its values at n·dt and H at (n − ½)·dt. A simulation
// is used by one thread at a time; the updates spread their loops over the shared pool.
class Simulation {
 public:
  // Checks its arguments in a fixed order and builds a ready-to-step simulation, or returns the
  // first failure as an InvalidValue ("fdtd"). `courant` is the Courant number S in (0, 1]; the
  // time step is S/√K with K the Courant sum. The permittivity is sampled with sub-pixel averaging
  // on the pool and is not kept.
  static core::Result<Simulation> create(const Grid3d& grid, const Permittivity& permittivity,
                                         const Boundaries& boundaries, double courant);
  // create with the sampling's aids; nothing when their stop check asked to give up.
  static core::Result<std::optional<Simulation>> create(const Grid3d& grid,
                                                        const Permittivity& permittivity,
                                                        const Boundaries& boundaries,
                                                        double courant, const SamplingAids& aids);

  // One leapfrog step: H at t = steps·dt, then E at t + dt/2, then finish_step, through the
  // blocked kernel when blocked_choice gives its parameters. Cannot fail.
  void step();
  // `steps` (at least 1) leapfrog steps through the blocked kernel, with the same effect as that
  // many calls of step on the per-field path. The caller has made sure that the kernel applies
  // (blocked_choice): no reference flag, Bloch copy, smoothing record or plane-wave box. A call
  // of one step has its row updates gather a step that the monitors owe once step has begun
  // such sweeps (monitors::begin_owed_sweeps); a call of several owes nothing.
  void step_blocked(const kernel::blocked::BlockedParams& params, std::uint64_t steps);
  // The bookkeeping after the field updates: the pole update of the dispersive media, the step
  // count, the probe samples and the running transforms of the monitors.
  void finish_step();
  // One H half-step at time t: curl of E, the CPML corrections, the magnetic sources (dipoles,
  // then profile sources).
  void update_h(double t);
  // One E half-step at time t: the media snapshot, curl of H, the CPML corrections, the electric
  // sources (dipoles, then profile sources). With a smoothing record these advance its D with its
  // D gain, and E is then found from D.
  void update_e(double t);

  // Appends a probe of `component` (0-2) of `field` at cell (i, j, k), to the Bloch copy too, and
  // returns its index; refuses a cell outside the grid.
  core::Result<std::size_t> add_probe(Field field, int component, std::uint64_t i, std::uint64_t j,
                                      std::uint64_t k);
  // The samples of the probe that add_probe numbered `index`, as complex values: the imaginary
  // parts from the Bloch copy's probe (as many as the shorter list), or 0 without a copy.
  std::vector<std::complex<double>> probe_series(std::size_t index) const;

  // The vacuum wavelength in µm at which a frequency-domain mode matches a carrier of this
  // frequency stepped with this simulation's dt: π·dt/sin(π·f·dt).
  core::Result<double> fdfd_wavelength(Frequency frequency) const;

  // Rebuilds both parts of cpml_state from the graded 1/κ profiles.
  void build_cpml_state();

  // Adds a dispersive medium, updated after every step in the order added, and enters each E cell
  // it governs among the medium cells. Its cells' coefficients are the caller's to set.
  void add_medium(media::Medium medium);
  const std::vector<media::Medium>& dispersive_media() const { return media_; }
  // Whether some dispersive medium governs E component c (0-2) at a cell.
  bool in_medium(std::uint8_t component, std::uint64_t cell) const {
    return media_cells_.contains({component, cell});
  }

  // Lends the parts that a source is placed with (sources::add_dipole and its kind), for as long
  // as this simulation lives and keeps its layout.
  sources::Placement placement();
  // Lends the parts that the monitors are added to, advanced with and read from
  // (monitors::add_transform and its kind, monitors::flux_spectrum, monitors::settle). A const
  // simulation lends them too: its waiting steps and accumulators are a cache of the steps taken,
  // which settling changes in how they are kept, not in what a reader sees (under the
  // accumulation's own lock).
  monitors::Recording recording() const;

  Boundaries boundaries;
  ComponentArrays e;
  ComponentArrays h;
  // The E update's factors and their runs for the blocked step; the runs are rebuilt when the
  // factors change, or when a dispersive medium is added.
  ECoefficients coefficients;
  // Per axis, 1/κ at the integer positions (read by the E update) and the half-integer ones (H).
  AxisTables inv_kappa_e;
  AxisTables inv_kappa_h;
  std::vector<CpmlSlab> cpml_slabs;
  CpmlState cpml_state;
  // The sources as the blocked step applies them: templates kept between its calls, terms of its
  // last call.
  sources::InjectionCache injection_terms;
  // Entered by no operation of the engine; walked by both half-steps in list order.
  std::vector<Dipole> dipoles;
  std::vector<Probe> probes;
  // Dipoles and extended sources, applied in list order after each half-step's curl.
  std::vector<sources::ProfileSource> profile_sources;
  // Field transforms, flux monitors and mode monitors, accumulated in this order after every step.
  // Steps may wait in `accumulation` to be added in a batch: read accumulators only after
  // monitors::settle (flux_spectrum and mode_amplitudes call it themselves).
  std::vector<monitors::Transform> transforms;
  std::vector<monitors::FluxMonitor> flux_planes;
  std::vector<monitors::ModeMonitor> mode_monitors;
  // The work lists of the monitors' accumulation, kept so that a step allocates none, and the
  // steps that wait to be added.
  monitors::AccumulationScratch accumulation;
  // Total-field/scattered-field plane-wave boxes, corrected and advanced after the profile
  // sources of each half-step, in list order.
  std::vector<sources::TfsfBox> tfsf_boxes;
  KernelChoice kernel;
  Grid3d grid;
  double dt = 0;
  std::uint64_t steps = 0;
  // When true the updates use the reference kernel.
  bool reference_kernel = false;
  std::array<bool, 3> varies_along{};
  // Present when E is found from a displacement field with an inverse-permittivity tensor.
  std::optional<smoothing::AnisotropicSmoothing> smoothing;
  // The imaginary parts of the fields when some periodic axis has a Bloch wavenumber.
  BlochBox bloch;

 private:
  Simulation() = default;

  // Dispersive media, and the (component, flat index) pairs of every E cell one of them governs.
  std::vector<media::Medium> media_;
  std::set<std::pair<std::uint8_t, std::uint64_t>> media_cells_;
};

}  // namespace fdtd

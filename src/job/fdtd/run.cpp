// The run of an fdtd job: the set-up of its simulation, the time loop under the run control and
// the stop rule with its frames, spectra and progress, and the spectra, fields and resonances at
// the end.
#include "job/fdtd/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/overloaded.h"
#include "fdtd/bloch.h"
#include "fdtd/modes/mode_monitor.h"
#include "fdtd/modes/mode_source.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/simulation.h"
#include "fdtd/sources/beam.h"
#include "fdtd/sources/dipole.h"
#include "fdtd/sources/plane_wave.h"
#include "job/checks.h"
#include "job/fdtd/checks.h"
#include "job/fdtd/internal/outputs.h"
#include "job/fdtd/internal/results.h"
#include "job/fdtd/internal/run_stages.h"
#include "job/fdtd/media.h"
#include "job/fdtd/mode_planes.h"
#include "job/job_file.h"
#include "job/task_parameters.h"
#include "stack/stack.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;
using Clock = std::chrono::steady_clock;

// Frames double their interval after every this many.
constexpr std::uint64_t kFramesPerDoubling = 100;
// A frame that costs more than this share of the stepping since the one before doubles the
// interval.
constexpr double kFrameCostShare = 0.1;
constexpr double kReportPeriodSeconds = 1.0;
constexpr double kSpectraPeriodSeconds = 2.0;
constexpr double kSpectraCostFactor = 10.0;
// Carrier periods between two decay checks.
constexpr double kCheckPeriods = 10.0;
// The frame interval without `every_um` is this share of the time light takes to cross the grid
// plus the pulse.
constexpr double kFramesPerCrossing = 80.0;
constexpr double kMinStepsSeconds = 1e-9;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The position of the Ex sample of cell (i, j, k): half a cell along x, on the nodes along y and z.
std::array<double, 3> ex_position(const ::fdtd::Grid3d& g, std::uint64_t i, std::uint64_t j,
                                  std::uint64_t k) {
  return {(static_cast<double>(i) + 0.5) * g.dx + g.x0, static_cast<double>(j) * g.dy + g.y0,
          static_cast<double>(k) * g.dz + g.z0};
}

std::uint64_t flat(const ::fdtd::Grid3d& g, std::uint64_t i, std::uint64_t j, std::uint64_t k) {
  return i + g.nx * (j + g.ny * k);
}

// The cell of a plane at `along` on `normal`, at the given positions along its two other axes in
// cyclic order.
std::array<std::uint64_t, 3> plane_cell(Axis normal, std::uint64_t along, std::uint64_t first,
                                        std::uint64_t second) {
  const int n = static_cast<int>(normal);
  std::array<std::uint64_t, 3> cell{};
  cell[n] = along;
  cell[(n + 1) % 3] = first;
  cell[(n + 2) % 3] = second;
  return cell;
}

std::array<std::uint64_t, 3> flux_cell(const ::fdtd::Grid3d& g, Axis normal,
                                       std::uint64_t half_plane,
                                       const std::array<std::optional<HalfPlanes>, 2>& w) {
  const int n = static_cast<int>(normal);
  std::array<std::uint64_t, 2> middle{};
  for (int s = 0; s < 2; ++s) {
    middle[s] = w[s] ? (w[s]->lo + w[s]->hi) / 2 : g.n((n + 1 + s) % 3) / 2;
  }
  return plane_cell(normal, half_plane, middle[0], middle[1]);
}

// The engine's window of a plan's half-plane range.
std::optional<::fdtd::monitors::Window> engine_window(const std::optional<HalfPlanes>& range) {
  if (!range) return std::nullopt;
  return ::fdtd::monitors::Window{.lo = range->lo, .hi = range->hi};
}

// The plan's view as the frame and snapshot builders take it.
FrameQuantity frame_quantity(const Plan& plan) {
  return {
      .field = plan.view.field, .component = plan.view.axis, .text = view_quantity_text(plan.view)};
}
ViewPlane view_plane(const Plan& plan) {
  return {.plane = plan.view_plane, .margins = plan.margins, .z_um = plan.view_z_um};
}

StopFacts stop_facts(const StopRule& stop) {
  return std::visit(
      core::Overloaded{[](const DecayStop& d) {
                         return StopFacts{.fraction = d.fraction, .end_um = d.limit_um};
                       },
                       [](const TimeStop& t) {
                         return StopFacts{.fraction = std::nullopt, .end_um = t.time_um};
                       }},
      stop);
}

// What the run holds besides its plan.
struct Setup {
  ::fdtd::Permittivity permittivity;
  ::fdtd::Simulation simulation;
  ::fdtd::sources::Gaussian pulse;
  std::vector<double> frequencies;
  std::vector<SourcePower> sources;
  std::vector<MonitorHandle> handles;
  // The run control stopped the mode planes' solves: no source or monitor was added.
  bool stopped = false;
};

// The modes of every mode plane of the plan, solved before the items are added: for each mode
// source in order its plane at the carrier and its companion monitor's plane at every frequency,
// then each mode monitor's plane at every frequency. The items take them in that order.
struct PlaneModes {
  std::vector<core::Result<fdfd::three::PlaneMode>> modes;
  std::size_t next = 0;

  core::Result<fdfd::three::PlaneMode> take_one() {
    QL_ASSERT(next < modes.size(), "every mode plane of the plan was solved");
    return std::move(modes[next++]);
  }
  core::Result<std::vector<fdfd::three::PlaneMode>> take(std::size_t count) {
    std::vector<fdfd::three::PlaneMode> out;
    out.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
      QL_ASSIGN_OR_RETURN(fdfd::three::PlaneMode mode, take_one());
      out.push_back(std::move(mode));
    }
    return out;
  }
};

// All the plan's mode planes solved side by side, as many at once as the plan's memory holds;
// nothing when the run control stopped them.
core::Result<std::optional<PlaneModes>> solve_plan_planes(const Plan& plan, const Setup& s,
                                                          const run::RunControl& control) {
  const PlanPlanes all = plan_mode_planes(plan, s.frequencies);
  if (all.solves.empty()) return std::optional<PlaneModes>(PlaneModes{});
  QL_ASSIGN_OR_RETURN(auto modes,
                      solve_mode_planes(s.simulation, s.permittivity, plan.boundaries, all.planes,
                                        all.solves, plan.mode_planes_at_once,
                                        [&control] { return control.check().has_value(); }));
  if (!modes) return std::optional<PlaneModes>();
  return std::optional<PlaneModes>(PlaneModes{.modes = std::move(*modes), .next = 0});
}

// The permittivity that a plane wave's incident power is taken in: at the Ex position of its
// total-field box's low-corner cell.
double plane_wave_eps(const ::fdtd::Grid3d& g, const ::fdtd::Permittivity& permittivity,
                      const SourcePlan::PlaneWave& p) {
  const auto at = ex_position(g, p.low[0], p.low[1], p.low[2]);
  return permittivity(at[0], at[1], at[2]);
}

// The permittivity where a beam crosses its plane.
double beam_eps(const ::fdtd::Grid3d& g, const ::fdtd::Permittivity& permittivity,
                const SourcePlan::Beam& b) {
  const int n = static_cast<int>(b.axis);
  std::array<double, 3> at{};
  at[n] = g.origin(n) + static_cast<double>(b.plane) * g.d(n);
  at[(n + 1) % 3] = b.centre[0];
  at[(n + 2) % 3] = b.centre[1];
  return permittivity(at[0], at[1], at[2]);
}

PlaneWavePower plane_wave_power(const ::fdtd::Grid3d& g, const SourcePlan::PlaneWave& p,
                                double eps) {
  const std::array<int, 3> direction = {static_cast<int>(p.direction[0]),
                                        static_cast<int>(p.direction[1]),
                                        static_cast<int>(p.direction[2])};
  return PlaneWavePower{.eps = eps, .area_um2 = plane_wave_area(g, p.low, p.high, direction)};
}

BeamPower beam_power(bool three_d, const ::fdtd::Grid3d& g, const SourcePlan::Beam& b, double eps) {
  return BeamPower{.eps = eps, .profile_um2 = beam_profile_integral(three_d, b.waist, g.dz)};
}

core::Result<void> add_source(const Plan& plan, std::size_t index, PlaneModes& solved, Setup& s) {
  ::fdtd::Simulation& sim = s.simulation;
  return std::visit(
      core::Overloaded{
          [&](const SourcePlan::Mode& m) -> core::Result<void> {
            // The source's plane and its companion's come solved, in this order.
            QL_ASSIGN_OR_RETURN(const fdfd::three::PlaneMode mode, solved.take_one());
            QL_TRY(::fdtd::sources::add_mode_source(sim.placement(), mode, m.direction, s.pulse));
            QL_ASSIGN_OR_RETURN(const std::vector<fdfd::three::PlaneMode> modes,
                                solved.take(s.frequencies.size()));
            QL_ASSIGN_OR_RETURN(const std::size_t monitor,
                                ::fdtd::monitors::add_mode_monitor(sim.recording(), modes));
            s.sources.push_back(ModeSourcePower{
                .normal = m.normal, .companion = monitor, .direction = m.direction});
            return {};
          },
          [&](const SourcePlan::Dipole& d) -> core::Result<void> {
            QL_TRY(::fdtd::sources::add_dipole(sim.placement(), d));
            s.sources.push_back(DipolePower{});
            return {};
          },
          [&](const SourcePlan::PlaneWave& p) -> core::Result<void> {
            ::fdtd::sources::PlaneWave wave = p;
            wave.eps = plane_wave_eps(sim.grid, s.permittivity, p);
            QL_TRY(::fdtd::sources::add_plane_wave(sim.placement(), wave));
            s.sources.push_back(plane_wave_power(sim.grid, p, wave.eps));
            return {};
          },
          [&](const SourcePlan::Beam& b) -> core::Result<void> {
            ::fdtd::sources::GaussianBeam beam = b;
            beam.eps = beam_eps(sim.grid, s.permittivity, b);
            QL_TRY(::fdtd::sources::add_gaussian_beam(sim.placement(), beam, s.pulse));
            s.sources.push_back(beam_power(plan.three_d, sim.grid, b, beam.eps));
            return {};
          }},
      plan.sources[index].item);
}

core::Result<MonitorHandle> add_monitor(const Plan& plan, std::size_t index, PlaneModes& solved,
                                        Setup& s) {
  ::fdtd::Simulation& sim = s.simulation;
  return std::visit(
      core::Overloaded{
          [&](const MonitorPlan::Mode& m) -> core::Result<MonitorHandle> {
            QL_ASSIGN_OR_RETURN(const std::vector<fdfd::three::PlaneMode> modes,
                                solved.take(s.frequencies.size()));
            QL_ASSIGN_OR_RETURN(const std::size_t monitor,
                                ::fdtd::monitors::add_mode_monitor(sim.recording(), modes));
            return MonitorHandle{
                ModeHandle{.name = m.name, .normal = m.normal, .monitor = monitor}};
          },
          [&](const MonitorPlan::Flux& f) -> core::Result<MonitorHandle> {
            const ::fdtd::monitors::FluxPlane plane{.normal = f.normal,
                                                    .node = f.half_plane,
                                                    .window_a = engine_window(f.windows[0]),
                                                    .window_b = engine_window(f.windows[1])};
            QL_ASSIGN_OR_RETURN(
                const std::size_t monitor,
                ::fdtd::monitors::add_flux_plane(sim.recording(), plane, s.frequencies));
            return MonitorHandle{
                FluxHandle{.name = f.name, .normal = f.normal, .monitor = monitor}};
          },
          [&](const MonitorPlan::FluxBox& b) -> core::Result<MonitorHandle> {
            FluxBoxHandle handle{.name = b.name, .faces = {}};
            for (const FluxFace& face : b.faces) {
              const ::fdtd::monitors::FluxPlane plane{.normal = face.normal,
                                                      .node = face.half_plane,
                                                      .window_a = engine_window(face.windows[0]),
                                                      .window_b = engine_window(face.windows[1])};
              QL_ASSIGN_OR_RETURN(const BoxFace added,
                                  add_flux_box_face(sim, plane, face.weight, s.frequencies));
              handle.faces.push_back(added);
            }
            return MonitorHandle{std::move(handle)};
          },
          [&](const MonitorPlan::Field& f) -> core::Result<MonitorHandle> {
            QL_ASSIGN_OR_RETURN(const std::vector<double> frequencies,
                                frequencies_from_wavelengths(f.wavelengths_um));
            const ::fdtd::Grid3d& g = sim.grid;
            QL_ASSIGN_OR_RETURN(const std::size_t transform,
                                ::fdtd::monitors::add_transform(
                                    sim.recording(), {0, 0, plan.view_plane},
                                    {g.nx - 1, g.ny - 1, plan.view_plane}, frequencies));
            return MonitorHandle{
                FieldTransformHandle{.transform = transform, .wavelengths_um = f.wavelengths_um}};
          },
          [&](const MonitorPlan::Resonance& r) -> core::Result<MonitorHandle> {
            QL_ASSIGN_OR_RETURN(const std::size_t probe,
                                sim.add_probe(r.field, static_cast<int>(r.component), r.cell[0],
                                              r.cell[1], r.cell[2]));
            return MonitorHandle{
                ResonanceProbeHandle{.name = r.name,
                                     .component = component_label(r.field, r.component),
                                     .position_um = r.position_um,
                                     .probe = probe}};
          }},
      plan.monitors[index].item);
}

// The scene and the media of the run, written as its first events after `started`: the
// permittivity that the simulation is sampled from.
core::Result<::fdtd::Permittivity> write_media(const Plan& plan, run::Run& run) {
  QL_ASSIGN_OR_RETURN(run::events::Scene scene, scene_stack(plan));
  QL_TRY(run.emit(std::move(scene)));
  QL_ASSIGN_OR_RETURN(::fdtd::Permittivity permittivity, media_permittivity(plan));
  for (run::events::Permittivity& view : media_views(plan, permittivity)) {
    QL_TRY(run.emit(std::move(view)));
  }
  return permittivity;
}

// The set-up of the run once its simulation is sampled. The mode planes' solves take the run
// control as they go, and a stop there ends the set-up with `stopped` and no items; the rest runs
// to its end, and a stop requested meanwhile is taken by the first pass of the time loop.
core::Result<Setup> set_up(const Plan& plan, ::fdtd::Permittivity permittivity,
                           ::fdtd::Simulation simulation, const run::RunControl& control,
                           const std::function<void(RunStage)>& entering) {
  const ::fdtd::sources::Gaussian pulse = pulse_from_spec(plan);
  QL_ASSIGN_OR_RETURN(std::vector<double> frequencies,
                      frequencies_from_wavelengths(plan.wavelengths_um));
  QL_TRY(check_frequency(plan.carrier));
  Setup s{.permittivity = std::move(permittivity),
          .simulation = std::move(simulation),
          .pulse = pulse,
          .frequencies = std::move(frequencies),
          .sources = {},
          .handles = {}};
  if (entering) entering(RunStage::kModePlanes);
  QL_ASSIGN_OR_RETURN(std::optional<PlaneModes> planes, solve_plan_planes(plan, s, control));
  if (!planes) {
    s.stopped = true;
    return s;
  }
  PlaneModes& solved = *planes;
  for (std::size_t i = 0; i < plan.sources.size(); ++i) {
    auto added = add_source(plan, i, solved, s);
    if (!added.ok()) {
      return label_item_error(item_label("source", i, plan.task.source[i]),
                              std::move(added).error());
    }
  }
  for (std::size_t j = 0; j < plan.monitors.size(); ++j) {
    if (const auto* field = std::get_if<MonitorPlan::Field>(&plan.monitors[j].item)) {
      // A field monitor's wavelength that gives no frequency is refused without its label.
      QL_TRY(frequencies_from_wavelengths(field->wavelengths_um));
    }
    auto handle = add_monitor(plan, j, solved, s);
    if (!handle.ok()) {
      return label_item_error(item_label("monitor", j, plan.task.monitor[j]),
                              std::move(handle).error());
    }
    s.handles.push_back(std::move(*handle));
  }
  return s;
}

// The largest of 1 and √ε at four cells spread over the grid (NaN passed over).
double densest_index(const Plan& plan, const ::fdtd::Permittivity& permittivity) {
  const ::fdtd::Grid3d& g = plan.grid;
  const std::uint64_t n = g.nx * g.ny * g.nz;
  double n_max = 1;
  for (const std::uint64_t c : {std::uint64_t{0}, n / 3, n / 2, 2 * n / 3}) {
    const std::uint64_t i = c % g.nx;
    const std::uint64_t j = (c / g.nx) % g.ny;
    const std::uint64_t k = c / (g.nx * g.ny);
    const auto at = ex_position(g, i, j, k);
    const double index = std::sqrt(permittivity(at[0], at[1], at[2]));
    if (index > n_max) n_max = index;
  }
  return n_max;
}

// What the solver event and the time loop take from the set-up besides the simulation, in µm/c:
// the end of the pulse t_p and the interval between frames.
struct Pacing {
  double pulse_end = 0;
  double frame_interval = 0;
};

Pacing pacing(const Plan& plan, const ::fdtd::Permittivity& permittivity,
              const ::fdtd::sources::Gaussian& pulse, double dt) {
  const double pulse_end = 6 * pulse.width + pulse.delay;
  const ::fdtd::Grid3d& g = plan.grid;
  const double longest =
      std::max({static_cast<double>(g.nx) * g.dx, static_cast<double>(g.ny) * g.dy,
                static_cast<double>(g.nz) * g.dz, 0.0});
  const double frame_interval = plan.frame_every_um.value_or(
      (densest_index(plan, permittivity) * longest + pulse_end) / kFramesPerCrossing);
  return {.pulse_end = pulse_end, .frame_interval = std::max(frame_interval, dt)};
}

// The run's solver event, for a simulation of the plan's grid and boundaries stepped by `dt`.
run::events::Solver run_solver_event(const Plan& plan, const Pacing& paced, double dt) {
  const SolverFacts facts{.three_d = plan.three_d,
                          .te = plan.te,
                          .step_nm = plan.task.step_nm,
                          .courant = plan.courant,
                          .wavelength_um = plan.task.wavelength_um,
                          .bandwidth = plan.bandwidth,
                          .wavelengths_um = plan.wavelengths_um,
                          .stop = stop_facts(plan.stop),
                          .view_text = view_quantity_text(plan.view),
                          .sources = plan.sources.size(),
                          .monitors = plan.monitors.size()};
  return solver_event(facts, plan.grid, plan.boundaries, dt, paced.frame_interval, paced.pulse_end);
}

// The loop's running state.
struct Loop {
  const Plan& plan;
  run::Run& run;
  const run::RunControl& control;
  Setup& s;
  std::vector<std::uint64_t> cells;
  std::vector<Component> components;
  StopFacts stop;
  double pulse_end = 0;
  double check_period = 0;
  double frame_interval = 0;
  std::vector<double> peak;
  std::vector<double> peak_since_report;
  std::vector<double> peak_since_check;
  bool checked = false;
  double last_ratio = 0;

  // |field|² at each decay cell, from the Bloch copy too when there is one.
  void sample(double t) {
    const ::fdtd::Simulation& sim = s.simulation;
    const ::fdtd::Simulation* copy = sim.bloch ? &sim.bloch->simulation : nullptr;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      double h = 0;
      for (const Component& component : components) {
        const int a = static_cast<int>(component.axis);
        const double v = (component.field == Field::E ? sim.e : sim.h)[a][cells[c]];
        h += v * v;
        if (copy != nullptr) {
          const double w = (component.field == Field::E ? copy->e : copy->h)[a][cells[c]];
          h += w * w;
        }
      }
      // A NaN keeps the old maximum.
      if (h > peak[c]) peak[c] = h;
      if (h > peak_since_report[c]) peak_since_report[c] = h;
      if (t > pulse_end && h > peak_since_check[c]) peak_since_check[c] = h;
    }
  }

  // The largest share of its running peak that a cell reached in `since`, which is cleared.
  double ratio(std::vector<double>& since, bool* any_peak = nullptr) {
    double r = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (peak[c] > 0) {
        r = std::max(r, since[c] / peak[c]);
        if (any_peak != nullptr) *any_peak = true;
      }
      since[c] = 0;
    }
    return r;
  }

  core::Result<void> run_steps();
  core::Result<void> finish();
};

core::Result<void> Loop::run_steps() {
  ::fdtd::Simulation& sim = s.simulation;
  const FrameQuantity quantity = frame_quantity(plan);
  const ViewPlane view = view_plane(plan);
  const double cells_per_step = static_cast<double>(plan.grid.nx * plan.grid.ny * plan.grid.nz);
  Clock::time_point step_timer = Clock::now();
  Clock::time_point report_timer = Clock::now();
  Clock::time_point spectra_timer = Clock::now();
  double next_frame = frame_interval;
  double next_check = pulse_end + check_period;
  std::uint64_t frames = 0;
  double steps_seconds = 0;
  double frames_seconds = 0;
  double stepping_since_frame = 0;
  double last_spectra_cost = 0;
  const SpectrumInputs inputs{
      .sources = s.sources, .handles = s.handles, .frequencies = s.frequencies, .pulse = s.pulse};

  // Nothing here changes a field between steps, so the monitors may take each step's values
  // while the next step's updates pass over them.
  sim.accumulation.gather_in_next_step = true;
  while (true) {
    if (control.check()) return {};
    sim.step();
    const double t = static_cast<double>(sim.steps) * sim.dt;
    sample(t);
    bool decayed = false;
    if (stop.fraction && t >= next_check) {
      bool any_peak = false;
      const double r = ratio(peak_since_check, &any_peak);
      decayed = any_peak && r <= *stop.fraction;
      next_check += check_period;
      checked = true;
      last_ratio = r;
    }
    const bool stop_now = t >= stop.end_um || decayed;
    if (!(t >= next_frame || stop_now || seconds_since(report_timer) >= kReportPeriodSeconds)) {
      continue;
    }

    // A report.
    const double e = seconds_since(step_timer);
    const Clock::time_point report_start = Clock::now();
    const double decay = ratio(peak_since_report);
    stepping_since_frame += e;
    if (t >= next_frame && frames < kMaxFrames) {
      QL_TRY(run.emit(frame_arrays(sim, quantity, view, sim.steps, t)));
      ++frames;
      if (frames % kFramesPerDoubling == 0 ||
          seconds_since(report_start) > kFrameCostShare * stepping_since_frame) {
        frame_interval *= 2;
      }
      stepping_since_frame = 0;
    }
    if (!stop_now && seconds_since(spectra_timer) >=
                         std::max(kSpectraCostFactor * last_spectra_cost, kSpectraPeriodSeconds)) {
      const Clock::time_point spectra_start = Clock::now();
      for (run::events::FdtdSpectrum& event : monitor_results(sim, inputs, false)) {
        QL_TRY(run.emit(std::move(event)));
      }
      last_spectra_cost = seconds_since(spectra_start);
      spectra_timer = Clock::now();
    }
    steps_seconds += e;
    frames_seconds += seconds_since(report_start);
    report_timer = Clock::now();
    const double steps = static_cast<double>(sim.steps);
    QL_TRY(run.emit(run::events::FdtdProgress{
        .step = sim.steps,
        .time_um = t,
        .until_um = stop.end_um,
        .decay = decay,
        .fraction = stop.fraction,
        .steps_seconds = steps_seconds,
        .frames_seconds = frames_seconds,
        .cell_updates_per_second =
            steps * cells_per_step / std::max(steps_seconds, kMinStepsSeconds)}));
    step_timer = Clock::now();
    if (t >= next_frame) next_frame = t + frame_interval;
    if (stop_now) return {};
  }
}

core::Result<void> Loop::finish() {
  const ::fdtd::Simulation& sim = s.simulation;
  const SpectrumInputs inputs{
      .sources = s.sources, .handles = s.handles, .frequencies = s.frequencies, .pulse = s.pulse};
  for (run::events::FdtdSpectrum& event : monitor_results(sim, inputs, true)) {
    QL_TRY(run.emit(std::move(event)));
  }
  const ViewPlane view = view_plane(plan);
  ::fdtd::monitors::settle(sim.recording());
  const ResonanceBand band{.dt = sim.dt,
                           .pulse_end_um = pulse_end,
                           .carrier = plan.carrier,
                           .bandwidth = plan.bandwidth};
  for (const MonitorHandle& handle : s.handles) {
    if (const auto* f = std::get_if<FieldTransformHandle>(&handle)) {
      QL_ASSERT(f->transform < sim.transforms.size(),
                "a field handle names one of the simulation's transforms");
      for (std::size_t n = 0; n < f->wavelengths_um.size(); ++n) {
        QL_TRY(run.emit(field_event(sim.transforms[f->transform], n, f->wavelengths_um[n], sim.grid,
                                    view, plan.three_d)));
      }
    } else if (const auto* r = std::get_if<ResonanceProbeHandle>(&handle)) {
      QL_ASSERT(r->probe < sim.probes.size(), "a resonance handle names one of the probes");
      QL_ASSIGN_OR_RETURN(std::vector<Resonance> resonances,
                          probe_resonances(sim.probe_series(r->probe), s.frequencies, band));
      QL_TRY(run.emit(run::events::FdtdResonances{.monitor = r->name,
                                                  .position_um = r->position_um,
                                                  .component = r->component,
                                                  .resonances = std::move(resonances)}));
    }
  }
  if (checked) QL_TRY(run.emit(decay_report(plan.task.wavelength_um, last_ratio)));
  return {};
}

// What a run whose set-up a stop cut short would have held after placing its items: the sources'
// incident powers and a handle per monitor of the plan, in task order, numbered as the set-up
// numbers the simulation's monitors (each mode source's companion, then the mode monitors; the
// flux planes, a flux box's face after face), with the number of each kind.
struct UnplacedItems {
  std::vector<SourcePower> sources;
  std::vector<MonitorHandle> handles;
  std::size_t mode_monitors = 0;
  std::size_t flux_monitors = 0;
};

UnplacedItems unplaced_items(const Plan& plan, const ::fdtd::Permittivity& permittivity) {
  const ::fdtd::Grid3d& g = plan.grid;
  UnplacedItems items;
  for (const SourcePlan& source : plan.sources) {
    items.sources.push_back(std::visit(
        core::Overloaded{[&](const SourcePlan::Mode& m) -> SourcePower {
                           return ModeSourcePower{.normal = m.normal,
                                                  .companion = items.mode_monitors++,
                                                  .direction = m.direction};
                         },
                         [](const SourcePlan::Dipole&) -> SourcePower { return DipolePower{}; },
                         [&](const SourcePlan::PlaneWave& p) -> SourcePower {
                           return plane_wave_power(g, p, plane_wave_eps(g, permittivity, p));
                         },
                         [&](const SourcePlan::Beam& b) -> SourcePower {
                           return beam_power(plan.three_d, g, b, beam_eps(g, permittivity, b));
                         }},
        source.item));
  }
  std::size_t transforms = 0;
  std::size_t probes = 0;
  for (const MonitorPlan& monitor : plan.monitors) {
    items.handles.push_back(std::visit(
        core::Overloaded{
            [&](const MonitorPlan::Mode& m) -> MonitorHandle {
              return ModeHandle{
                  .name = m.name, .normal = m.normal, .monitor = items.mode_monitors++};
            },
            [&](const MonitorPlan::Flux& f) -> MonitorHandle {
              return FluxHandle{
                  .name = f.name, .normal = f.normal, .monitor = items.flux_monitors++};
            },
            [&](const MonitorPlan::FluxBox& b) -> MonitorHandle {
              FluxBoxHandle handle{.name = b.name, .faces = {}};
              for (const FluxFace& face : b.faces) {
                handle.faces.push_back({.monitor = items.flux_monitors++, .weight = face.weight});
              }
              return handle;
            },
            [&](const MonitorPlan::Field& f) -> MonitorHandle {
              return FieldTransformHandle{.transform = transforms++,
                                          .wavelengths_um = f.wavelengths_um};
            },
            [&](const MonitorPlan::Resonance& r) -> MonitorHandle {
              return ResonanceProbeHandle{.name = r.name,
                                          .component = component_label(r.field, r.component),
                                          .position_um = r.position_um,
                                          .probe = probes++};
            }},
        monitor.item));
  }
  return items;
}

// The end of a run that a stop caught in its set-up, before any step: the events that the end of
// the same run stopped at its first pass writes, for every source and monitor of the plan, from
// monitors that have gathered nothing. The spectra are those of no step (each a ratio of powers
// that are all 0), the field snapshots all 0, and the probes hold too few samples for a
// resonance; there is no decay check to report.
core::Result<void> write_unstepped_end(const Plan& plan, const ::fdtd::Permittivity& permittivity,
                                       double dt, run::Run& run) {
  QL_ASSIGN_OR_RETURN(const std::vector<double> frequencies,
                      frequencies_from_wavelengths(plan.wavelengths_um));
  const ::fdtd::sources::Gaussian pulse = pulse_from_spec(plan);
  const UnplacedItems items = unplaced_items(plan, permittivity);
  const std::vector<ModeAmplitudes> amplitudes(
      items.mode_monitors, ModeAmplitudes(frequencies.size(), ::fdtd::monitors::AmplitudePair{}));
  const std::vector<std::vector<double>> fluxes(items.flux_monitors,
                                                std::vector<double>(frequencies.size(), 0.0));
  const SpectrumInputs inputs{.sources = items.sources,
                              .handles = items.handles,
                              .frequencies = frequencies,
                              .pulse = pulse};
  for (run::events::FdtdSpectrum& event :
       spectra_of(Recorded{.dt = dt, .steps = 0, .mode_amplitudes = amplitudes, .fluxes = fluxes},
                  inputs, true)) {
    QL_TRY(run.emit(std::move(event)));
  }
  const ViewPlane view = view_plane(plan);
  const ResonanceBand band{.dt = dt,
                           .pulse_end_um = 6 * pulse.width + pulse.delay,
                           .carrier = plan.carrier,
                           .bandwidth = plan.bandwidth};
  for (const MonitorHandle& handle : items.handles) {
    if (const auto* f = std::get_if<FieldTransformHandle>(&handle)) {
      for (const double wavelength_um : f->wavelengths_um) {
        QL_TRY(run.emit(unstepped_field_event(wavelength_um, plan.grid, view, plan.three_d)));
      }
    } else if (const auto* r = std::get_if<ResonanceProbeHandle>(&handle)) {
      QL_ASSIGN_OR_RETURN(std::vector<Resonance> resonances,
                          probe_resonances({}, frequencies, band));
      QL_TRY(run.emit(run::events::FdtdResonances{.monitor = r->name,
                                                  .position_um = r->position_um,
                                                  .component = r->component,
                                                  .resonances = std::move(resonances)}));
    }
  }
  return {};
}

}  // namespace

core::Result<run::events::Scene> scene_stack(const Plan& plan) {
  const auto xy = interior_extent(plan, Axis::X, Axis::Y);
  const ::fdtd::Grid3d& g = plan.grid;
  const std::array<double, 2> z =
      plan.three_d ? std::array<double, 2>{g.z0, g.z0 + static_cast<double>(g.nz) * g.dz}
                   : std::array<double, 2>{plan.layer_z_um[0] - 1, plan.layer_z_um[1] + 1};
  QL_ASSIGN_OR_RETURN(const double wavelength_um, check_wavelength_um(plan.task.wavelength_um));
  QL_ASSIGN_OR_RETURN(stack::Scene scene, stack::Stack::at_wavelength(
                                              plan.structure, {xy[0][0], xy[0][1]},
                                              {xy[1][0], xy[1][1]}, {z[0], z[1]}, wavelength_um));
  return run::events::Scene{std::move(scene)};
}

core::Result<std::vector<double>> frequencies_from_wavelengths(
    std::span<const double> wavelengths_um) {
  std::vector<double> frequencies;
  frequencies.reserve(wavelengths_um.size());
  for (const double wavelength : wavelengths_um) {
    QL_ASSIGN_OR_RETURN(const double f, check_frequency(1.0 / wavelength));
    frequencies.push_back(f);
  }
  return frequencies;
}

error::Error label_item_error(std::string_view label, error::Error error) {
  if (const auto* invalid = error.get_if<error::InvalidValue>()) {
    return task_error(std::string(label) + ": " + invalid->reason);
  }
  return error;
}

std::vector<std::uint64_t> decay_cells(const Plan& plan) {
  const ::fdtd::Grid3d& g = plan.grid;
  std::vector<std::array<std::uint64_t, 3>> cells;
  std::vector<bool> keep_k;  // a resonance monitor's cell is taken as it is
  for (const MonitorPlan& monitor : plan.monitors) {
    std::visit(core::Overloaded{
                   [&](const MonitorPlan::Mode& m) {
                     cells.push_back(plane_cell(m.normal, m.plane,
                                                (m.windows[0].from + m.windows[0].to) / 2,
                                                (m.windows[1].from + m.windows[1].to) / 2));
                     keep_k.push_back(false);
                   },
                   [&](const MonitorPlan::Flux& f) {
                     cells.push_back(flux_cell(g, f.normal, f.half_plane, f.windows));
                     keep_k.push_back(false);
                   },
                   [&](const MonitorPlan::FluxBox& b) {
                     for (const FluxFace& face : b.faces) {
                       cells.push_back(flux_cell(g, face.normal, face.half_plane, face.windows));
                       keep_k.push_back(false);
                     }
                   },
                   [](const MonitorPlan::Field&) {},
                   [&](const MonitorPlan::Resonance& r) {
                     cells.push_back(r.cell);
                     keep_k.push_back(true);
                   }},
               monitor.item);
  }
  if (cells.empty()) return {flat(g, g.nx / 2, g.ny / 2, g.nz / 2)};
  std::vector<std::uint64_t> flats;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    auto [i, j, k] = cells[c];
    if (!keep_k[c]) k = std::min(k, g.nz - 1);
    QL_ASSERT(i < g.nx && j < g.ny && k < g.nz, "a decay cell lies inside the grid");
    flats.push_back(flat(g, i, j, k));
  }
  return flats;
}

std::vector<Component> decay_components(bool three_d, bool te) {
  if (three_d) {
    return {{Field::E, Axis::X}, {Field::E, Axis::Y}, {Field::E, Axis::Z}};
  }
  return {te ? Component{Field::H, Axis::Z} : Component{Field::E, Axis::Z}};
}

core::Result<void> run(const Job& job, run::Run& run, const run::RunControl& control) {
  return run_with_stages(job, run, control, {});
}

core::Result<void> run_with_stages(const Job& job, run::Run& run, const run::RunControl& control,
                                   const std::function<void(RunStage)>& entering) {
  QL_ASSIGN_OR_RETURN(const Plan plan, prepare(job));
  QL_ASSIGN_OR_RETURN(::fdtd::Permittivity permittivity, write_media(plan, run));
  // The sampling takes the run control between its blocks of cells: a stop there leaves no
  // simulation, so nothing is stepped and no item placed; the run still tells its solver and
  // writes the end of a run that took no step.
  const ::fdtd::SamplingAids aids =
      media_sampling_aids(permittivity, [&control] { return control.check().has_value(); });
  if (entering) entering(RunStage::kSampling);
  QL_ASSIGN_OR_RETURN(
      std::optional<::fdtd::Simulation> made,
      ::fdtd::Simulation::create(plan.grid, permittivity, plan.boundaries, plan.courant, aids));
  if (!made) {
    const double dt = ::fdtd::courant_time_step(plan.grid, plan.boundaries, plan.courant);
    QL_TRY(run.emit(
        run_solver_event(plan, pacing(plan, permittivity, pulse_from_spec(plan), dt), dt)));
    return write_unstepped_end(plan, permittivity, dt, run);
  }
  QL_ASSIGN_OR_RETURN(Setup s,
                      set_up(plan, std::move(permittivity), std::move(*made), control, entering));

  const Pacing paced = pacing(plan, s.permittivity, s.pulse, s.simulation.dt);
  Loop loop{.plan = plan,
            .run = run,
            .control = control,
            .s = s,
            .cells = decay_cells(plan),
            .components = decay_components(plan.three_d, plan.te),
            .stop = stop_facts(plan.stop),
            .pulse_end = paced.pulse_end,
            .check_period = kCheckPeriods / plan.carrier,
            .frame_interval = paced.frame_interval,
            .peak = {},
            .peak_since_report = {},
            .peak_since_check = {}};
  loop.peak.assign(loop.cells.size(), 0.0);
  loop.peak_since_report = loop.peak;
  loop.peak_since_check = loop.peak;

  QL_TRY(run.emit(run_solver_event(plan, paced, s.simulation.dt)));
  // Stopped inside the mode planes' solves: no item was placed and no field stepped.
  if (s.stopped) return write_unstepped_end(plan, s.permittivity, s.simulation.dt, run);

  if (entering) entering(RunStage::kTimeLoop);
  QL_TRY(loop.run_steps());
  return loop.finish();
}

}  // namespace job::fdtd

// The run of a modes task and of each point of its sweep.
#include "job/modes/internal/run.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "core/text.h"
#include "job/checks.h"
#include "job/job_file.h"
#include "job/modes/internal/outputs.h"
#include "job/modes/modes.h"
#include "job/structure/structure.h"
#include "job/task_parameters.h"
#include "mode/fields.h"
#include "mode/vector_operator.h"
#include "mode/window_search.h"
#include "run/sweep.h"

namespace job {
namespace {

using mode::vector::Complex;
using mode::vector::CrossSection;
using mode::vector::VectorMode;
using numbers::plain;

// Bytes a sweep point's solve needs per unknown, for the batch size.
constexpr std::uint64_t kBytesPerUnknown = 6000;

// `place` counts from 1, so callers pass their index plus one. The maps and the residual of a mode
// carry the same text, which ties their events together.
std::string mode_label(std::size_t place, std::size_t count) {
  return "mode " + numbers::integer(static_cast<std::uint64_t>(place)) + " of " +
         numbers::integer(static_cast<std::uint64_t>(count));
}

// What the run and every sweep point share, read only.
struct Context {
  // The references point at the arguments and locals of `run_modes`, which outlive the sweep
  // because `run_sweep` is called before they go out of scope.
  const Job& job;
  const run::RunControl& control;
  const ModesTask& task;
  const stack::Structure& structure;  // the job's frame
  const stack::Structure& turned;     // the solver frame
  TravelAxis travel;
  std::string across;  // the across axis letter
  Pair window;
  Pair z_um;
  // In the job's frame, for the events; the solver frame's cut is `turned_shapes.cut_um`, of
  // opposite sign when the modes travel along x.
  double cut_um;
  FramedShapes turned_shapes;
  double step_um;
  std::uint64_t count;
  std::string view;
};

// The structure of the task's stack with these shapes.
core::Result<stack::Structure> structure_with(const ModesTask& task,
                                              const std::vector<RectSpec>& rect,
                                              const std::vector<CircleSpec>& circle,
                                              const std::vector<RingSpec>& ring) {
  // A fresh stack for each call, since `check_shapes` is handed it by move.
  QL_ASSIGN_OR_RETURN(stack::Stack stack, task.named_stack());
  return check_shapes(std::move(stack), rect, circle, ring);
}

// The events of one sweep point, or its end (stopped), or its error.
run::PointOutcome solve_point(const Context& ctx, std::uint64_t i) {
  if (ctx.control.check()) return run::EndSweep{};
  const SweepSpec& sweep = *ctx.task.sweep;
  // Evenly spaced with both ends included: from 1.5 to 1.6 in 3 points, i = 1 gives 1 * 0.1 / 2 +
  // 1.5 = 1.55. Needs at least 2 points, as one would divide by zero.
  const double v =
      static_cast<double>(i) * (sweep.to - sweep.from) / static_cast<double>(sweep.points - 1) +
      sweep.from;
  double wavelength_um = ctx.task.wavelength_um;
  // Filled by each branch below that doesn't return, so it can be dereferenced without a test
  // after them.
  std::optional<CrossSection> cross_section;
  std::vector<run::Event> events;
  // These two are set together, in the branch that changes shapes, and held back so that the
  // `sweep_point` event comes first.
  std::optional<run::events::SweepShapes> shapes_event;
  std::optional<run::events::SweepPermittivity> permittivity_event;
  const auto fail = [](error::Error e) { return run::PointOutcome{std::move(e)}; };
  if (sweep.parameter == "wavelength") {
    auto checked = check_wavelength_um(v);
    if (!checked.ok()) return fail(checked.error());
    wavelength_um = v;
    // The geometry is that of the main solve, so its turned structure and shapes serve again; only
    // the permittivities depend on the wavelength. No shape or permittivity map is prepared for
    // such a point.
    auto built = build_cross_section(ctx.turned, ctx.turned_shapes, ctx.window[0], ctx.window[1],
                                     ctx.z_um[0], ctx.z_um[1], ctx.step_um, wavelength_um);
    if (!built.ok()) return fail(built.error());
    cross_section = std::move(built).value();
  } else {
    // Copies, because the task is shared between the points and each point changes its own shapes.
    std::vector<RectSpec> rect = ctx.task.rect;
    std::vector<CircleSpec> circle = ctx.task.circle;
    std::vector<RingSpec> ring = ctx.task.ring;
    if (sweep.parameter == "width") {
      // The sweep's rectangle is the first unless it names another; the bound is tested before the
      // index is used.
      const std::uint64_t index = sweep.rect.value_or(0);
      if (index >= rect.size()) {
        return fail(
            task_error("the width sweep's rect " + numbers::integer(index) + " isn't there"));
      }
      // The width is the side across the guide, still in the job's frame: y, index 1, for travel
      // along x, and x, index 0, for travel along y. The rotation comes later and swaps the sides
      // itself.
      rect[index].size_um[ctx.travel == TravelAxis::kX ? 1 : 0] = v;
    } else if (ctx.task.has_parameter(sweep.parameter)) {
      // Reads the task table again with the parameter at this value. Only the shapes are taken
      // from the result; the window, cut, height range and step stay those of the main solve.
      auto reloaded = load_modes_task(ctx.job, SweepOverride{.name = sweep.parameter, .value = v});
      if (!reloaded.ok()) return fail(reloaded.error());
      rect = reloaded.value().rect;
      circle = reloaded.value().circle;
      ring = reloaded.value().ring;
    } else {
      return fail(task_error("unknown sweep parameter " + text::quoted_excerpt(sweep.parameter) +
                             ": wavelength, width or a parameter of [task.parameters]"));
    }
    // The same shapes are built twice: in the job's frame for the outlines reported, and turned
    // into the solver frame for the map and the cross-section.
    auto framed = structure_with(ctx.task, rect, circle, ring);
    if (!framed.ok()) return fail(framed.error());
    // Turned afresh for this point, since the grid takes its nodes from these edges; the shapes in
    // the context would leave the nodes at the old edges.
    const FramedShapes turned_shapes = rotate_to_y(ctx.travel, rect, circle, ring, ctx.cut_um);
    auto turned =
        structure_with(ctx.task, turned_shapes.rect, turned_shapes.circle, turned_shapes.ring);
    if (!turned.ok()) return fail(turned.error());
    // Drawn at twice the step, like the mode maps below, which leaves about a quarter of the
    // samples of the main solve's map.
    auto side = side_view(turned.value(), turned_shapes.cut_um, ctx.window[0], ctx.window[1],
                          ctx.z_um[0], ctx.z_um[1], 2 * ctx.step_um, wavelength_um);
    if (!side.ok()) return fail(side.error());
    // From the structure in the job's frame, so the outlines aren't rotated when the modes travel
    // along x.
    auto outlines = collect_shape_items(framed.value());
    if (!outlines.ok()) return fail(outlines.error());
    auto built = build_cross_section(turned.value(), turned_shapes, ctx.window[0], ctx.window[1],
                                     ctx.z_um[0], ctx.z_um[1], ctx.step_um, wavelength_um);
    if (!built.ok()) return fail(built.error());
    cross_section = std::move(built).value();
    raster::Raster side_raster = std::move(side).value();
    round_to_thousandths(side_raster);
    shapes_event =
        run::events::SweepShapes{.point = i, .value = v, .shapes = std::move(outlines).value()};
    permittivity_event = run::events::SweepPermittivity{.point = i,
                                                        .value = v,
                                                        .view = ctx.view,
                                                        .axes = cross_section_axes(ctx.travel),
                                                        .wavelength_um = wavelength_um,
                                                        .raster = std::move(side_raster)};
  }
  // The job's own structure serves even when the shapes have changed: it is used for the index of
  // the media around the guides, which comes from the stack's substrate, fills and cladding.
  auto found = search_modes(ctx.control, ctx.task, ctx.structure, ctx.z_um, ctx.count,
                            *cross_section, wavelength_um);
  if (!found.ok()) return fail(found.error());
  // An empty search means the control stopped it, which ends the sweep without an error.
  if (!found.value()) return run::EndSweep{};
  std::vector<VectorMode> modes = std::move(*found.value());
  // Sorted before anything is read from the modes, so the indices, TE fractions, labels and
  // residuals of the point share one order.
  mode::vector::sort_by_effective_index(modes);
  std::vector<Complex> indices;
  for (const VectorMode& m : modes) indices.push_back(mode::vector::effective_index(m));
  events.emplace_back(run::events::SweepPoint{.parameter = sweep.parameter,
                                              .value = v,
                                              .wavelength_um = wavelength_um,
                                              .effective_indices = indices,
                                              .te_fractions = te_fractions(modes)});
  if (shapes_event) {
    events.emplace_back(std::move(*shapes_event));
    events.emplace_back(std::move(*permittivity_event));
  }
  const double d = 2 * ctx.step_um;
  for (std::size_t m = 0; m < modes.size(); ++m) {
    // Asked before each mode. A stop here discards the modes already rendered, so a point is
    // reported whole or not at all.
    if (ctx.control.check()) return run::EndSweep{};
    auto fields = mode::vector::mode_fields(modes[m], *cross_section);
    if (!fields.ok()) return fail(fields.error());
    auto [component, field] =
        mode_field_raster(fields.value(), *cross_section, ctx.window[0], ctx.window[1], ctx.z_um[0],
                          ctx.z_um[1], d, ctx.across);
    raster::Raster intensity = intensity_raster(fields.value(), *cross_section, ctx.window[0],
                                                ctx.window[1], ctx.z_um[0], ctx.z_um[1], d);
    round_to_thousandths(field);
    round_to_thousandths(intensity);
    // The eigenvalue is the square of k0 times the effective index: an eigenvalue of 4 k0² gives
    // 2. The principal root has no negative real part.
    const Complex n_eff = std::sqrt(modes[m].eigenvalue) / modes[m].k0;
    events.emplace_back(run::events::SweepMode{.point = i,
                                               .value = v,
                                               .label = mode_label(m + 1, modes.size()),
                                               .wavelength_um = wavelength_um,
                                               .effective_index = n_eff,
                                               .te_fraction = mode::vector::te_fraction(modes[m]),
                                               .intensity = std::move(intensity),
                                               .component = std::move(component),
                                               .field = std::move(field),
                                               .cut_y_um = ctx.cut_um});
  }
  // Residuals follow the maps of the whole point, the order `emit_modes` keeps for the main solve.
  for (std::size_t m = 0; m < modes.size(); ++m) {
    auto error = mode::vector::residual(modes[m], *cross_section);
    if (!error.ok()) return fail(error.error());
    events.emplace_back(
        run::events::SolveError{.point = i,
                                .value = v,
                                .measure = "eigen-residual, " + mode_label(m + 1, modes.size()),
                                .error = error.value()});
  }
  // The events go back to the sweep runner; nothing is written to the run from here.
  return events;
}

}  // namespace

// Takes one of two routes: a threshold sends it to the contour search, which ignores `count`, and
// otherwise it searches near the highest index and filters. Both `run_modes` and `solve_point`
// rely on an empty result meaning a stop, as opposed to an empty list of modes.
core::Result<mode::vector::ModeSearch> search_modes(
    const run::RunControl& control, const ModesTask& task, const stack::Structure& structure,
    Pair z_um, std::uint64_t count, const CrossSection& cross_section, double wavelength_um) {
  if (task.modes_above) {
    // The 16 points and the 1e-10 tolerance are repeated in the solver text that `run_modes`
    // reports; change them together.
    const eigen::contour::ContourOptions options{
        .subspace = std::nullopt, .points = 16, .tolerance = 1e-10, .passes = 40};
    QL_ASSIGN_OR_RETURN(mode::vector::WindowSearch found,
                        mode::vector::search_window(cross_section, wavelength_um, *task.modes_above,
                                                    options, control));
    // A stopped search is passed on as an empty optional, not as an error.
    if (!found) return mode::vector::ModeSearch(std::nullopt);
    return mode::vector::ModeSearch(std::move(found->modes));
  }
  // Found before the search, so an index that can't be evaluated fails without the cost of a
  // solve.
  QL_ASSIGN_OR_RETURN(const double bound,
                      surrounding_index(structure, z_um[0], z_um[1], wavelength_um));
  QL_ASSIGN_OR_RETURN(
      mode::vector::ModeSearch found,
      mode::vector::search_near(cross_section, wavelength_um, static_cast<std::size_t>(count),
                                std::nullopt, control));
  // The filter runs after the search, so fewer than `count` modes may come back: of 2 found with
  // one below the bound, 1 is left.
  if (found) mode::vector::keep_guided(*found, bound);
  return found;
}

core::Result<run::events::Scene> modes_scene(const ModesTask& task,
                                             const stack::Structure& structure) {
  QL_ASSIGN_OR_RETURN(const TravelAxis travel, task.propagation_axis());
  QL_ASSIGN_OR_RETURN(const Pair window, task.window_across());
  QL_ASSIGN_OR_RETURN(const double cut, task.cut_position());
  // The same call as in `run_modes`, so the scene covers the height range that is solved.
  QL_ASSIGN_OR_RETURN(const Pair z_um,
                      default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  QL_ASSIGN_OR_RETURN(const double wavelength_um, check_wavelength_um(task.wavelength_um));
  const stack::Window across{window[0], window[1]};
  // As long as the window is wide and ending at the cut: a window of [−2, 2] with the cut at 5
  // shows [1, 5].
  const stack::Window along{cut - (window[1] - window[0]), cut};
  const bool along_x = travel == TravelAxis::kX;
  // The structure is in the job's frame, so the two stretches trade places when the modes travel
  // along x.
  QL_ASSIGN_OR_RETURN(
      stack::Scene scene,
      stack::Stack::at_wavelength(structure, along_x ? along : across, along_x ? across : along,
                                  {z_um[0], z_um[1]}, wavelength_um));
  return run::events::Scene{std::move(scene)};
}

FramedShapes rotate_to_y(TravelAxis travel, const std::vector<RectSpec>& rect,
                         const std::vector<CircleSpec>& circle, const std::vector<RingSpec>& ring,
                         double cut_um) {
  FramedShapes out{.rect = rect, .circle = circle, .ring = ring, .cut_um = cut_um};
  // Travel along y is already the solver frame, so the shapes and the cut pass unchanged.
  if (travel == TravelAxis::kY) return out;
  // A quarter turn: (3, 1) becomes (1, −3). The old y becomes the new x with its sign kept, so a
  // window across the guide holds the same numbers in both frames.
  const auto turn = [](Pair p) { return Pair{p[1], -p[0]}; };
  for (RectSpec& r : out.rect) {
    r.center_um = turn(r.center_um);
    // Lengths carry no direction, so the sides swap without a change of sign.
    r.size_um = {r.size_um[1], r.size_um[0]};
  }
  // A circle or a ring looks the same after the turn, so moving its centre is enough.
  for (CircleSpec& c : out.circle) c.center_um = turn(c.center_um);
  for (RingSpec& r : out.ring) r.center_um = turn(r.center_um);
  // The cut was at x = c, and the turn sends x to −y; without the sign the cut would miss the
  // turned shapes.
  out.cut_um = -cut_um;
  return out;
}

std::array<std::string, 2> cross_section_axes(TravelAxis travel) {
  return {std::string(axis_name(across_axis(travel))), "z"};
}

std::vector<double> te_fractions(const std::vector<VectorMode>& modes) {
  std::vector<double> out;
  out.reserve(modes.size());
  for (const VectorMode& m : modes) out.push_back(mode::vector::te_fraction(m));
  return out;
}

core::Result<std::vector<stack::ShapeEntry>> collect_shape_items(
    const stack::Structure& structure) {
  return stack::collect_outlines(structure);
}

// Expects the modes already sorted, since the labels number them as they come. Events are written
// as they are made, so those before a stop or a failure stay in the run.
core::Result<bool> emit_modes(run::Run& run, parallel::FunctionRef<bool()> stopped,
                              const std::vector<VectorMode>& modes,
                              const CrossSection& cross_section, const ModesFrame& frame) {
  const auto [lo, hi] = frame.window;
  const auto [z0, z1] = frame.z_um;
  for (std::size_t m = 0; m < modes.size(); ++m) {
    // Asked before a mode's work and not between its two events, so a stop doesn't part a `mode`
    // from its `mode_field`.
    if (stopped()) return false;
    const Complex n_eff = mode::vector::effective_index(modes[m]);
    QL_ASSIGN_OR_RETURN(const mode::vector::ModeFields fields,
                        mode::vector::mode_fields(modes[m], cross_section));
    const std::string label = mode_label(m + 1, modes.size());
    QL_TRY(run.emit(run::events::Mode{
        .label = label,
        .wavelength_um = frame.wavelength_um,
        .effective_index = n_eff,
        .te_fraction = mode::vector::te_fraction(modes[m]),
        .intensity = intensity_raster(fields, cross_section, lo, hi, z0, z1, frame.step_um),
        .cut_y_um = frame.cut_um}));
    auto [component, values] =
        mode_field_raster(fields, cross_section, lo, hi, z0, z1, frame.step_um, frame.across);
    QL_TRY(run.emit(run::events::ModeField{.label = label,
                                           .wavelength_um = frame.wavelength_um,
                                           .component = std::move(component),
                                           .values = std::move(values)}));
  }
  // No stop is asked for in this loop: once the last mode is out, its residuals follow.
  for (std::size_t m = 0; m < modes.size(); ++m) {
    QL_ASSIGN_OR_RETURN(const double error, mode::vector::residual(modes[m], cross_section));
    QL_TRY(run.emit(
        run::events::SolveError{.point = std::nullopt,
                                .value = frame.wavelength_um,
                                .measure = "eigen-residual, " + mode_label(m + 1, modes.size()),
                                .error = error}));
  }
  return true;
}

// Checks first, then solves and writes. Up to the scene nothing is emitted, so a refused job
// leaves no events; after it the order is cut, permittivity, solver, modes, residuals and sweep,
// each step using what the earlier ones built.
core::Result<void> run_modes(const Job& job, run::Run& run, const run::RunControl& control) {
  QL_ASSIGN_OR_RETURN(const ModesTask task, load_modes_task(job));
  QL_TRY(check_modes_task(task));
  QL_TRY(check_wavelength_um(task.wavelength_um));
  QL_ASSIGN_OR_RETURN(const TravelAxis travel, task.propagation_axis());
  QL_ASSIGN_OR_RETURN(const Pair window, task.window_across());
  QL_ASSIGN_OR_RETURN(const double cut, task.cut_position());
  const std::string view =
      "cross-section at " + std::string(axis_name(travel)) + " = " + plain(cut) + " um";
  QL_ASSIGN_OR_RETURN(const stack::Structure structure,
                      structure_with(task, task.rect, task.circle, task.ring));
  QL_ASSIGN_OR_RETURN(const Pair z_um,
                      default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  QL_TRY(check_cross_section(task, structure, z_um));
  // The threshold is tested at the task's wavelength and, for a wavelength sweep, at both ends as
  // well.
  std::vector<double> wavelengths_um = {task.wavelength_um};
  if (const auto sweep = SweepSpec::is_wavelength(task.sweep)) {
    wavelengths_um.push_back(sweep->from);
    wavelengths_um.push_back(sweep->to);
  }
  QL_TRY(check_modes_above(task, structure, z_um, wavelengths_um));
  // Memory is checked before the scene is written: first the main search, with the figure for the
  // threads it uses, then the events of the sweep.
  QL_TRY(check_modes_memory(task, z_um, memory::obtainable_bytes(search_work(task))));
  QL_TRY(check_modes_sweep_memory(task, z_um, memory::obtainable_bytes()));
  QL_ASSIGN_OR_RETURN(run::events::Scene scene, modes_scene(task, structure));
  QL_TRY(run.emit(std::move(scene)));
  // The cut is reported as an event when the task gives its propagation.
  if (task.propagation) {
    QL_TRY(run.emit(run::events::Cut{.normal = std::string(axis_name(travel)), .at_um = cut}));
  }
  // Not const, because the context for the sweep takes it by move at the end; the map and the
  // cross-section read it before that.
  FramedShapes turned_shapes = rotate_to_y(travel, task.rect, task.circle, task.ring, cut);
  QL_ASSIGN_OR_RETURN(
      const stack::Structure turned,
      structure_with(task, turned_shapes.rect, turned_shapes.circle, turned_shapes.ring));
  // Nanometres to micrometres: 20 becomes 0.02.
  const double step_um = task.step_nm / 1000;
  // The map once begun is written: the run's first stop test after the scene is the search's.
  QL_ASSIGN_OR_RETURN(raster::Raster side,
                      side_view(turned, turned_shapes.cut_um, window[0], window[1], z_um[0],
                                z_um[1], step_um, task.wavelength_um));
  QL_TRY(run.emit(run::events::Permittivity{.view = view,
                                            .axes = cross_section_axes(travel),
                                            .wavelength_um = task.wavelength_um,
                                            .raster = std::move(side)}));
  // Built from the turned structure together with the turned shapes; mixing frames would put the
  // nodes away from the edges of the materials.
  QL_ASSIGN_OR_RETURN(const CrossSection cross_section,
                      build_cross_section(turned, turned_shapes, window[0], window[1], z_um[0],
                                          z_um[1], step_um, task.wavelength_um));
  const std::uint64_t count = task.modes.value_or(kDefaultModes);
  // Used twice: reported with the solver, and later to size the batches of the sweep.
  const std::uint64_t unknowns = mode::vector::unknown_count(cross_section);
  std::string asked;
  if (task.modes_above) {
    asked = "every one with n_eff above " + plain(*task.modes_above);
  } else {
    // Worked out here for the text alone; `search_modes` finds the bound it filters by itself,
    // from the same structure and height range.
    QL_ASSIGN_OR_RETURN(const double bound,
                        surrounding_index(structure, z_um[0], z_um[1], task.wavelength_um));
    asked = numbers::integer(count) + ", the guided ones kept: n_eff above " +
            numbers::fixed(bound, 4) +
            ", the highest index of the media around the guides (the window has no absorbing "
            "layers, so a mode below it is the window's own)";
  }
  const std::string solver_text =
      task.modes_above
          ? "contour integrals (FEAST) over n_eff from the threshold to the highest index, 16 "
            "points, each a multifrontal LU; an eigenpair is accepted at a residual of 1e-10"
          : "shift-and-invert Arnoldi about the highest index with Krylov-Schur restarts, sparse "
            "LU of the shifted matrix; an eigenpair is accepted at a residual of 1e-9";
  QL_TRY(run.emit(run::events::Solver{
      .module = "mode::vector",
      .cells = {cross_section.nx() - 1, cross_section.ny() - 1},
      .step_um = step_um,
      .unknowns = unknowns,
      .details = {{"modes asked for", asked},
                  {"eigen-solver", solver_text},
                  {"nodes",
                   "on every shape's edge and layer interface, cells of about the step "
                   "between them"}}}));
  QL_ASSIGN_OR_RETURN(
      mode::vector::ModeSearch found,
      search_modes(control, task, structure, z_um, count, cross_section, task.wavelength_um));
  // Stopped during the search: a success, with the scene, map and solver events already written.
  if (!found) return {};
  std::vector<VectorMode> modes = std::move(*found);
  // The order fixes the labels, so it is set before any mode is emitted, as in `solve_point`.
  mode::vector::sort_by_effective_index(modes);
  const std::string across(axis_name(across_axis(travel)));
  const ModesFrame frame{.window = window,
                         .z_um = z_um,
                         .step_um = step_um,
                         .across = across,
                         .wavelength_um = task.wavelength_um,
                         .cut_um = cut};
  // The control's answer is reduced to stopped or not, which is what `emit_modes` asks for.
  QL_ASSIGN_OR_RETURN(
      const bool complete,
      emit_modes(
          run, [&control] { return control.check().has_value(); }, modes, cross_section, frame));
  // A stop among the modes also skips the sweep.
  if (!complete) return {};
  if (!task.sweep) return {};
  const SweepSpec& sweep = *task.sweep;
  QL_TRY(run.emit(run::events::Sweep{
      .parameter = sweep.parameter, .from = sweep.from, .to = sweep.to, .points = sweep.points}));
  // Sized from the main solve's unknowns. A sweep of shapes moves the nodes, so a point's own
  // count can differ somewhat from this one.
  const std::uint64_t batch = run::batch_size_for(
      unknowns, kBytesPerUnknown, parallel::concurrency(), memory::obtainable_bytes());
  const Context ctx{.job = job,
                    .control = control,
                    .task = task,
                    .structure = structure,
                    .turned = turned,
                    .travel = travel,
                    .across = across,
                    .window = window,
                    .z_um = z_um,
                    .cut_um = cut,
                    .turned_shapes = std::move(turned_shapes),
                    .step_um = step_um,
                    .count = count,
                    .view = view};
  // The lambda holds the context by reference, so the context must stay alive until `run_sweep`
  // returns. Points are handed over by index, and each works out its own value from it.
  return run::run_sweep(run, control, 0, sweep.points, batch,
                        [&ctx](std::uint64_t i) { return solve_point(ctx, i); });
}

}  // namespace job

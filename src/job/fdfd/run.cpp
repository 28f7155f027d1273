// The run of an fdfd job, one wavelength's events, and the S-parameters without a run.
#include "job/fdfd/run.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "backend/auto.h"
#include "backend/registry.h"
#include "core/assert.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "job/checks.h"
#include "job/fdfd/internal/solve.h"
#include "run/sweep.h"
#include "stack/scene.h"

namespace job::fdfd {
namespace {

// How far the scene reaches under and over the task's layer (µm).
constexpr double kSceneMargin_um = 1.0;
// Two modes whose complex effective indices differ by less than this are the same guide's.
constexpr double kSameGuide = 1e-8;

// The cells each end of an axis of n cells that field outputs leave out: the PML and two more,
// when the axis is wide enough to keep something.
std::uint64_t margin_of(std::uint64_t n, std::uint64_t pml_cells) {
  // Testing pml_cells against n first also keeps the addition below from wrapping on a huge
  // pml_cells. With 20 PML cells m is 22: an axis of 100 cells keeps 56, one of 45 keeps a single
  // cell, and one of 44 is too narrow, so it gets a margin of 0 and is shown whole, PMLs included.
  if (n == 0 || pml_cells >= n) return 0;
  const std::uint64_t m = pml_cells + 2;
  return (n - 1) / 2 >= m ? m : 0;  // n > 2m, without forming 2m
}

// The largest value, NaN skipped, never below the smallest normal double.
double largest(std::span<const double> values) {
  // fmax returns the other operand when one is NaN, which is how NaN values drop out. The floor on
  // the last line keeps the result usable as a divisor: an all-zero field scales to zeros instead
  // of 0/0.
  double m = 0;
  for (const double v : values) m = std::fmax(m, v);
  return std::fmax(m, std::numeric_limits<double>::min());
}

// The cell size is passed apart from `view` because coarse rasters have larger cells. The far
// edges follow from the cells really present: 3 blocks of 3 cells taken from a view 10 cells wide
// end at x0 + 9 dx, not at the view's own edge.
raster::Raster view_raster(std::vector<float> values, const ::fdfd::Grid2d& view, std::uint64_t nx,
                           std::uint64_t ny, double cell_x, double cell_y) {
  return raster::Raster{.values = std::move(values),
                        .nx = nx,
                        .ny = ny,
                        .x0 = view.x0,
                        .x1 = view.x0 + static_cast<double>(nx) * cell_x,
                        .y0 = view.y0,
                        .y1 = view.y0 + static_cast<double>(ny) * cell_y};
}

// Rows are laid end to end, so in an n × n matrix the entry s[i][j] lands at i·n + j.
std::vector<Complex> flatten(const std::vector<std::vector<Complex>>& rows) {
  std::vector<Complex> out;
  for (const std::vector<Complex>& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// The mode that launches port 1's wave: the same guide's mode at the outermost column a port could
// take on port 1's side, so the wave crosses all of the window; port 1's own when the guide there
// is another one or has no mode.
::fdfd::ports::Port source_port(const Plan& plan, const ::fdfd::Problem& problem,
                                const ::fdfd::ports::Port& first) {
  // The columns chosen here are the extreme ones place_port accepts, two cells clear of the PML.
  // On 100 columns with 20 PML cells they are 22 for a left port and 77 for a right one.
  const ::fdfd::Grid2d& g = problem.grid();
  const std::uint64_t p = plan.pml_cells();
  std::uint64_t column = 0;
  if (first.side == ::fdfd::ports::PortSide::kLeft) {
    column = p + 2;
  } else {
    // Without this test the unsigned subtraction below would wrap on a grid narrower than the PML
    // and its clearance.
    if (g.nx < p + 3) return first;
    column = g.nx - p - 3;
  }
  // The rows must be those port 1's own mode was solved on, or the two indices compared below
  // would belong to different cross-sections. So y_um is rounded and clipped as in place_port, and
  // a port without y_um takes the whole height.
  std::uint64_t from = 0;
  std::uint64_t to = g.ny;
  if (const std::optional<Pair>& y = plan.task.port.front().y_um) {
    const auto row = [&](double t) -> std::uint64_t {
      const double cells = (t - g.y0) / g.dy;
      if (!(cells > 0)) return 0;
      const double r = std::round(cells);
      return r < static_cast<double>(g.ny) ? static_cast<std::uint64_t>(r) : g.ny;
    };
    from = row((*y)[0]);
    to = row((*y)[1]);
  }
  core::Result<std::vector<::fdfd::ports::PortMode>> modes =
      ::fdfd::ports::port_mode(problem, column, from, to, 1);
  // A failed or empty mode solve isn't an error here: port 1 has a valid mode already, and the
  // field can be launched from its own column.
  if (!modes.ok() || modes.value().empty()) return first;
  ::fdfd::ports::PortMode& edge = modes.value().front();
  const Complex n_edge = edge.beta / edge.k0;
  const Complex n_first = first.mode.beta / first.mode.k0;
  // Written as a negated "less than" so that a NaN index also falls back to port 1's own mode.
  if (!(std::abs(n_edge - n_first) < kSameGuide)) return first;
  // Only the mode and its column change; the side stays port 1's, so the launch direction derived
  // from it does too.
  return ::fdfd::ports::Port{.mode = std::move(edge), .side = first.side};
}

core::Result<std::string> solver_description(const Plan& plan) {
  if (!plan.solver.is_auto()) {
    // A solver the job names outright has no fallback: if the registry can't supply it, its error
    // is returned.
    QL_ASSIGN_OR_RETURN(const std::shared_ptr<const backend::DirectSolver> solver,
                        backend::registry::lookup(plan.solver));
    const backend::Descriptor d = solver->describe();
    return d.name + " " + d.version;
  }
  // The choice depends on the size of the system, one unknown per grid cell, so it is made from
  // the plan's grid before anything is assembled.
  const backend::automatic::Choice choice = backend::automatic::choose_for(
      {.kind = "fdfd2d", .unknowns = plan.grid.nx * plan.grid.ny, .symmetric = true});
  std::string note = choice.reason;
  // Both steps, name to backend and backend to solver, can fail. The lambda folds them into one
  // result so that either failure leads to the same fallback.
  core::Result<std::shared_ptr<const backend::DirectSolver>> found = [&] {
    core::Result<backend::Backend> named = backend::Backend::from_name(choice.backend);
    if (!named.ok())
      return core::Result<std::shared_ptr<const backend::DirectSolver>>(named.error());
    return backend::registry::lookup(named.value());
  }();
  if (!found.ok()) {
    // The note is replaced before `found` is overwritten, since it quotes that error. The
    // description then tells the reader both which solver was chosen and why another one stands in
    // its place. Only a failure of the fallback itself is returned.
    note = choice.backend + " was chosen and couldn't be had: " + found.error().display();
    QL_ASSIGN_OR_RETURN(const backend::Backend own, backend::Backend::from_name(backend::kOwnName));
    found = backend::registry::lookup(own);
    if (!found.ok()) return std::move(found).error();
  }
  const backend::Descriptor d = found.value()->describe();
  return d.name + " " + d.version + " (auto: " + note + ")";
}

std::uint64_t field_point_of(const FdfdTask& task, std::span<const double> wavelengths) {
  // With a single wavelength, or no field_um, the full field belongs to the first point.
  if (!task.field_um || wavelengths.size() < 2) return 0;
  std::uint64_t best = 0;
  for (std::uint64_t k = 1; k < wavelengths.size(); ++k) {
    // The strict comparison gives a tie to the earlier point. For 1.50, 1.55 and 1.60 with
    // field_um 1.56 the distances are 0.06, 0.01 and 0.04, so the result is 1.
    if (std::abs(wavelengths[k] - *task.field_um) < std::abs(wavelengths[best] - *task.field_um)) {
      best = k;
    }
  }
  return best;
}

std::vector<std::array<std::string, 2>> solver_details(const Plan& plan, std::string direct) {
  const bool te = plan.polarization == mode::slab::Polarization::kTe;
  return {{"field",
           te ? "H along z: the slab's TE mode, E in the plane" : "E along z: the slab's TM mode"},
          {"permittivity", "the effective index method: each point's slab mode index, squared"},
          {"PML", numbers::integer(plan.pml_cells()) + " cells on each side, inside the window"},
          {"ports", numbers::integer(std::uint64_t{plan.task.port.size()})},
          {"linear solve",
           "sparse LU with one step of iterative refinement; a sweep analyses the sparsity once"},
          {"direct solver", std::move(direct)}};
}

}  // namespace

// `index` counts from 0 and the printed number from 1, so index 0 reads as port 1, matching the
// numbering in check_ports's messages. check_guided builds its refusals from this name as well.
std::string port_name(std::size_t index, const PortSpec& port) {
  return numbers::integer(std::uint64_t{index + 1}) + " (" + port.side +
         ", x = " + numbers::plain(port.x_um) + " um)";
}

std::vector<std::string> port_names(std::span<const PortSpec> ports) {
  std::vector<std::string> names;
  names.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) names.push_back(port_name(i, ports[i]));
  return names;
}

std::optional<double> reciprocity_error(const std::vector<std::vector<Complex>>& s) {
  // A single port has no pair to compare. The empty result, unlike an error of 0, makes
  // solve_wavelength leave the reciprocity event out.
  if (s.size() < 2) return std::nullopt;
  std::optional<double> worst;
  // Each unordered pair is visited once, below the diagonal; for two ports that is just |s[1][0] −
  // s[0][1]|. The matrix must be square.
  for (std::size_t i = 1; i < s.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const double d = std::abs(s[i][j] - s[j][i]);
      worst = worst ? std::fmax(*worst, d) : d;
    }
  }
  return worst;
}

// Averages the view over k × k blocks, then scales by the largest average. Cells that don't fill a
// block at the far ends are left out: a 10 × 7 view with k = 3 gives 3 × 2 values, without the
// last column and the last row.
raster::Raster field_record(std::span<const double> intensity, const ::fdfd::Grid2d& view,
                            std::uint64_t k) {
  QL_ASSERT(k >= 1, "a coarse field's block holds at least one cell");
  QL_ASSERT(intensity.size() == view.nx * view.ny, "a view's intensity has one value per cell");
  const std::uint64_t cnx = view.nx / k;
  const std::uint64_t cny = view.ny / k;
  std::vector<double> coarse(cnx * cny, 0.0);
  const double per_block = static_cast<double>(k) * static_cast<double>(k);
  for (std::uint64_t cy = 0; cy < cny; ++cy) {
    for (std::uint64_t cx = 0; cx < cnx; ++cx) {
      double sum = 0;
      // Cells are stored with x running fastest, so cell (c, r) is at c + nx·r; the coarse array
      // keeps the same order.
      for (std::uint64_t r = cy * k; r < cy * k + k; ++r) {
        for (std::uint64_t c = cx * k; c < cx * k + k; ++c) sum += intensity[c + view.nx * r];
      }
      coarse[cx + cnx * cy] = sum / per_block;
    }
  }
  // The scale is this record's own largest block average, so 1 means the peak of this point and
  // absolute levels can't be compared between points. Averages of 2 and 0.5 become 1 and 0.25; the
  // rounding keeps three decimals.
  const double m = largest(coarse);
  std::vector<float> values;
  values.reserve(coarse.size());
  for (const double v : coarse)
    values.push_back(static_cast<float>(std::round(v / m * 1000) / 1000));
  return view_raster(std::move(values), view, cnx, cny, static_cast<double>(k) * view.dx,
                     static_cast<double>(k) * view.dy);
}

// Solves point `i` and returns its events with the problem it built. `template_problem` is null
// for the first point of a run, whose returned problem then serves as the template for the others.
core::Result<std::pair<std::vector<run::Event>, ::fdfd::Problem>> solve_wavelength(
    const RunContext& context, std::uint64_t i, const ::fdfd::Problem* template_problem) {
  const Plan& plan = *context.plan;
  QL_ASSIGN_OR_RETURN(const double wavelength_um, check_wavelength_um(context.wavelengths_um[i]));
  // This dereferences `control`, so it may be passed on only when `control` isn't null; the two
  // calls below keep to that.
  const auto stop = [&context] { return context.control->check().has_value(); };
  QL_ASSIGN_OR_RETURN(WavelengthSolve solved,
                      context.control != nullptr
                          ? s_matrix_2d(plan, wavelength_um, template_problem, stop)
                          : s_matrix_2d(plan, wavelength_um, template_problem));
  const std::optional<double> reciprocity = reciprocity_error(solved.s);
  std::vector<run::Event> events;
  events.emplace_back(run::events::SParameters{.wavelength_um = wavelength_um,
                                               .ports = context.port_names,
                                               .effective_indices = effective_indices(solved.ports),
                                               .s = flatten(solved.s)});

  // The S-parameters are done by now. What follows is one more solve on the same problem, for the
  // picture of the field launched from port 1.
  const ::fdfd::ports::Port source = source_port(plan, solved.problem, solved.ports.front());
  // A left port sends its wave towards larger x and a right port towards smaller x, so either way
  // the wave heads into the window.
  const ::fdfd::ports::Direction direction = source.side == ::fdfd::ports::PortSide::kLeft
                                                 ? ::fdfd::ports::Direction::kForward
                                                 : ::fdfd::ports::Direction::kBackward;
  const std::vector<Complex> b = ::fdfd::ports::port_source(solved.problem, source, direction);
  QL_ASSIGN_OR_RETURN(const ::fdfd::Field field, solved.problem.solve(b));
  // The residual is that of the displayed field's solve, and needs the same `b` the field was
  // solved with.
  QL_ASSIGN_OR_RETURN(const double residual, solved.problem.residual(field, b));
  // This rectangle must match context.view exactly: field_record asserts one value per view cell,
  // and view_raster takes its extent from the view.
  const std::vector<double> intensity = field.intensity({.col0 = context.margin_x,
                                                         .row0 = context.margin_y,
                                                         .width = context.view.nx,
                                                         .height = context.view.ny});
  // Just one point of a run carries the field at full resolution; the points of a sweep otherwise
  // give only the coarse record below.
  if (i == context.field_point) {
    const double m = largest(intensity);
    std::vector<float> values;
    values.reserve(intensity.size());
    for (const double v : intensity) values.push_back(static_cast<float>(v / m));
    events.emplace_back(run::events::Field{
        .label = context.label,
        .wavelength_um = wavelength_um,
        .z_um = context.z_um,
        .intensity = view_raster(std::move(values), context.view, context.view.nx, context.view.ny,
                                 context.view.dx, context.view.dy)});
  }
  // The stride doubles as the mark of a sweep: run sets it only when the task has one. Without it
  // there is no sweep field and the solve errors carry no point number.
  const bool sweeps = context.sweep_stride.has_value();
  if (sweeps) {
    events.emplace_back(run::events::SweepField{
        .point = i,
        .value = wavelength_um,
        .label = context.label,
        .wavelength_um = wavelength_um,
        .z_um = context.z_um,
        .intensity = field_record(intensity, context.view, *context.sweep_stride)});
  }
  const std::optional<std::uint64_t> point =
      sweeps ? std::optional<std::uint64_t>(i) : std::nullopt;
  events.emplace_back(run::events::SolveError{
      .point = point, .value = wavelength_um, .measure = "linear residual", .error = residual});
  if (reciprocity) {
    events.emplace_back(run::events::SolveError{
        .point = point, .value = wavelength_um, .measure = "reciprocity", .error = *reciprocity});
  }
  // The problem is moved out last, because the source, the solve and the residual above all use
  // it.
  return std::pair{std::move(events), std::move(solved.problem)};
}

core::Result<std::vector<run::Event>> solve_wavelength_closure(
    const RunContext& context, std::uint64_t i, const ::fdfd::Problem& template_problem) {
  // The later points need no problem afterwards, so it is dropped here and only the events wait
  // for their turn.
  QL_ASSIGN_OR_RETURN(auto solved, solve_wavelength(context, i, &template_problem));
  return std::move(solved.first);
}

// Derives cells and margins from the task by the same formulas as prepare and run, so the scene
// covers the same x and y range as the field rasters. A change to either side has to be made in
// both.
core::Result<run::events::Scene> scene(const FdfdTask& task, const stack::Structure& structure) {
  const double step_um = task.step_nm / 1000;
  const std::uint64_t nx = cells_across(task.x_um[0], task.x_um[1], step_um);
  const std::uint64_t ny = cells_across(task.y_um[0], task.y_um[1], step_um);
  const double dx = (task.x_um[1] - task.x_um[0]) / static_cast<double>(nx);
  const double dy = (task.y_um[1] - task.y_um[0]) / static_cast<double>(ny);
  const std::uint64_t pml = task.pml_cells.value_or(kDefaultPmlCells);
  const std::uint64_t mx = margin_of(nx, pml);
  const std::uint64_t my = margin_of(ny, pml);
  // The scene is built once, at the task's own wavelength, even when the job sweeps.
  QL_ASSIGN_OR_RETURN(const double wavelength_um, check_wavelength_um(task.wavelength_um));
  const std::optional<stack::FoundLayer> layer = structure.stack().find_layer(task.layer);
  if (!layer) return missing_layer_error(structure.stack(), task.layer);
  // For a window from −5 to 5 µm in 100 cells with 20 PML cells, the margin is 22 cells of 0.1 µm
  // and the scene runs from −2.8 to 2.8 µm.
  const stack::Window x{task.x_um[0] + static_cast<double>(mx) * dx,
                        task.x_um[0] + static_cast<double>(nx - mx) * dx};
  const stack::Window y{task.y_um[0] + static_cast<double>(my) * dy,
                        task.y_um[0] + static_cast<double>(ny - my) * dy};
  const stack::Window z{layer->z0_um - kSceneMargin_um, layer->z1_um + kSceneMargin_um};
  QL_ASSIGN_OR_RETURN(stack::Scene scene,
                      stack::Stack::at_wavelength(structure, x, y, z, wavelength_um));
  return run::events::Scene{std::move(scene)};
}

std::vector<double> task_wavelengths(const FdfdTask& task) {
  if (!task.sweep) return {task.wavelength_um};
  const WavelengthSweep& s = *task.sweep;
  std::vector<double> out;
  out.reserve(s.points);
  // Both ends are included, so there is one interval fewer than points, and at least two points
  // are needed for the division. From 1.5 to 1.6 with 3 points the step is 0.05, giving 1.5, 1.55
  // and 1.6.
  const double step = (s.to - s.from) / static_cast<double>(s.points - 1);
  for (std::uint64_t k = 0; k < s.points; ++k)
    out.push_back(static_cast<double>(k) * step + s.from);
  return out;
}

// Finds the smallest block side, from 2 up, whose coarse fields over the whole sweep fit
// kMostSweepFieldValues. For a 300 × 200 view and 100 points, 2 gives 1,500,000 values and 3 gives
// 100 · 66 · 100 = 660,000. If no side below the shorter axis fits, the shorter axis itself is the
// side.
std::uint64_t sweep_stride(std::uint64_t nx, std::uint64_t ny, std::uint64_t points) {
  const std::uint64_t smaller = std::min(nx, ny);
  const std::uint64_t limit = smaller >= 3 ? smaller : 2;
  std::uint64_t k = limit;
  for (std::uint64_t c = 2; c < limit; ++c) {
    // The product is formed in doubles, since as integers it could wrap for a large view with many
    // points and seem to fit.
    const double values =
        static_cast<double>(nx / c) * static_cast<double>(ny / c) * static_cast<double>(points);
    if (values <= kMostSweepFieldValues) {
      k = c;
      break;
    }
  }
  // Views under 3 cells skip the loop with k = 2. The clip brings that down to 1 for a view one
  // cell wide, so at least one block fits, and the result is never 0, which field_record refuses.
  return std::min(k, std::max<std::uint64_t>(1, smaller));
}

std::uint64_t batch_size(const ::fdfd::Grid2d& grid) {
  return run::batch_size_for(grid.nx * grid.ny, kBytesPerUnknown, parallel::concurrency(),
                             memory::obtainable_bytes());
}

core::Result<void> run(const Job& job, run::Run& run, const run::RunControl& control) {
  // The plan, the solver and the scene are all obtained before the first event goes out, so a
  // failure in any of them ends the run with nothing emitted.
  QL_ASSIGN_OR_RETURN(const Plan plan, prepare(job));
  QL_ASSIGN_OR_RETURN(std::string direct, solver_description(plan));
  QL_ASSIGN_OR_RETURN(run::events::Scene scene_event, scene(plan.task, plan.structure));
  QL_TRY(run.emit(std::move(scene_event)));

  const ::fdfd::Grid2d& g = plan.grid;
  const std::uint64_t mx = margin_of(g.nx, plan.pml_cells());
  const std::uint64_t my = margin_of(g.ny, plan.pml_cells());
  // `plan` and `control` are held as pointers; both outlive the context, which is used only until
  // this function returns. The subtractions for the view can't wrap and leave at least one cell,
  // because margin_of gives a margin m only when n > 2m.
  RunContext context{.wavelengths_um = task_wavelengths(plan.task),
                     .plan = &plan,
                     .port_names = port_names(plan.task.port),
                     .field_point = 0,
                     .sweep_stride = std::nullopt,
                     .view = {.nx = g.nx - 2 * mx,
                              .ny = g.ny - 2 * my,
                              .dx = g.dx,
                              .dy = g.dy,
                              .x0 = g.x0 + static_cast<double>(mx) * g.dx,
                              .y0 = g.y0 + static_cast<double>(my) * g.dy},
                     .margin_x = mx,
                     .margin_y = my,
                     .label = plan.field_label + " from port 1, 2D by the effective index method",
                     .z_um = plan.layer_z_um[1],
                     .control = &control};
  // Set after the context is built because it is looked up in the wavelengths stored there.
  context.field_point = field_point_of(plan.task, context.wavelengths_um);

  QL_TRY(run.emit(run::events::Solver{.module = "fdfd",
                                      .cells = {g.nx, g.ny},
                                      .step_um = plan.task.step_nm / 1000,
                                      .unknowns = g.nx * g.ny,
                                      .details = solver_details(plan, std::move(direct))}));
  if (const std::optional<WavelengthSweep>& sweep = plan.task.sweep) {
    QL_TRY(run.emit(run::events::Sweep{
        .parameter = "wavelength", .from = sweep->from, .to = sweep->to, .points = sweep->points}));
    // Based on the view, not the full grid, since the coarse records leave the margins out.
    context.sweep_stride = sweep_stride(context.view.nx, context.view.ny, sweep->points);
  }
  if (control.check()) return {};

  // The first wavelength is solved alone, without a template, because every later point needs the
  // problem it returns.
  auto first = solve_wavelength(context, 0, nullptr);
  if (!first.ok()) {
    // A stop asked for during the solve comes back as an error, but it is a normal end of the run
    // and not a failure.
    if (backend::is_stopped(first.error())) return {};
    return std::move(first).error();
  }
  for (run::Event& event : first.value().first) QL_TRY(run.emit(std::move(event)));
  // Kept const and captured by reference: the points of a batch share it, and it must live until
  // run_sweep has returned.
  const ::fdfd::Problem template_problem = std::move(first.value().second);
  // Starts at 1 because point 0 is already solved and emitted.
  return run::run_sweep(run, control, 1, context.wavelengths_um.size(), batch_size(g),
                        [&](std::uint64_t i) -> run::PointOutcome {
                          core::Result<std::vector<run::Event>> events =
                              solve_wavelength_closure(context, i, template_problem);
                          if (!events.ok()) {
                            // As for the first point, a stop ends the sweep quietly, while any
                            // other error is handed on as this point's outcome.
                            if (backend::is_stopped(events.error())) return run::EndSweep{};
                            return std::move(events).error();
                          }
                          return std::move(events).value();
                        });
}

core::Result<PointSParameters> s_matrix_point(const Plan& plan,
                                              const ::fdfd::Problem& template_problem,
                                              double wavelength_um) {
  // Unlike solve_wavelength this passes no stop callback and launches no field: only the S-matrix
  // and the indices are kept, and the solved problem is dropped on return.
  QL_TRY(check_wavelength_um(wavelength_um));
  QL_ASSIGN_OR_RETURN(WavelengthSolve solved, s_matrix_2d(plan, wavelength_um, &template_problem));
  return PointSParameters{.s = std::move(solved.s),
                          .effective_index = effective_indices(solved.ports)};
}

core::Result<SParameters> s_parameters_in_batches(const Plan& plan,
                                                  std::vector<double> wavelengths_um,
                                                  std::uint64_t batch) {
  // A batch of 0 would leave `begin` where it is, and the loop below would never end.
  QL_ASSERT(batch >= 1, "a batch holds at least one wavelength");
  SParameters out{.ports = port_names(plan.task.port),
                  .wavelength_um = std::move(wavelengths_um),
                  .s = {},
                  .effective_index = {},
                  .cell_um = {plan.grid.dx, plan.grid.dy},
                  .polarization = plan.polarization};
  const std::vector<double>& w = out.wavelength_um;
  // An empty list is no error: the result has the port names and cell size but no points.
  if (w.empty()) return out;
  QL_TRY(check_wavelength_um(w[0]));
  QL_ASSIGN_OR_RETURN(WavelengthSolve first, s_matrix_2d(plan, w[0], nullptr));
  out.effective_index.push_back(effective_indices(first.ports));
  out.s.push_back(std::move(first.s));
  // Refers into `first`, whose S-matrix has been moved out but whose problem is untouched; `first`
  // has to stay in scope through the loop.
  const ::fdfd::Problem& template_problem = first.problem;
  // Index 0 is done, so batches begin at 1: 8 wavelengths in batches of 3 are solved as 0, then 1
  // to 3, 4 to 6, and 7 alone.
  for (std::size_t begin = 1; begin < w.size(); begin += batch) {
    const std::size_t end = std::min<std::size_t>(w.size(), begin + batch);
    // One slot for each wavelength, sized before the parallel part, so each call writes only its
    // own element and no lock is needed.
    std::vector<std::optional<core::Result<PointSParameters>>> results(end - begin);
    parallel::for_each(end - begin, [&](std::size_t k) {
      results[k].emplace(s_matrix_point(plan, template_problem, w[begin + k]));
    });
    // Reading the slots in order keeps the output aligned with the wavelengths whatever order the
    // solves finish in. If several fail, the error of the earliest is returned, and no further
    // batch starts.
    for (std::optional<core::Result<PointSParameters>>& result : results) {
      if (!result->ok()) return std::move(*result).error();
      PointSParameters point = std::move(*result).value();
      out.s.push_back(std::move(point.s));
      out.effective_index.push_back(std::move(point.effective_index));
    }
  }
  return out;
}

core::Result<SParameters> s_parameters(const Job& job,
                                       const std::optional<std::vector<double>>& wavelengths_um) {
  QL_ASSIGN_OR_RETURN(const Plan plan, prepare(job));
  // A given list replaces the task's wavelength and sweep altogether, though prepare still checks
  // those. Its values are checked one by one as they come up for solving, so a bad one late in the
  // list fails only after earlier batches are done.
  std::vector<double> wavelengths = wavelengths_um ? *wavelengths_um : task_wavelengths(plan.task);
  return s_parameters_in_batches(plan, std::move(wavelengths), batch_size(plan.grid));
}

}  // namespace job::fdfd

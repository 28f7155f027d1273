// The plan of an fdfd task, the placement of its ports and the check of an fdfd job.
#include "job/fdfd/plan.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/text.h"
#include "job/checks.h"
#include "job/fdfd/run.h"
#include "job/job_file.h"
#include "job/task_parameters.h"

namespace job::fdfd {
namespace {

using numbers::plain;

// A position in cells rounded to the nearest whole cell, halves away from zero; negative and NaN
// values give 0, and values past `limit` give `limit` (the callers clip there anyway).
std::uint64_t nearest_cell(double cells, std::uint64_t limit) {
  if (!(cells > 0)) return 0;
  const double rounded = std::round(cells);
  if (!(rounded < static_cast<double>(limit))) return limit;
  return static_cast<std::uint64_t>(rounded);
}

// The same without a limit of its own: a count a little beyond anything a grid can hold stands for
// every larger one.
std::uint64_t nearest_cell(double cells) { return nearest_cell(cells, std::uint64_t{1} << 62); }

bool same_number(double a, double b) { return a == b; }

core::Result<void> check_ports(const FdfdTask& task) {
  for (std::size_t i = 0; i < task.port.size(); ++i) {
    const PortSpec& port = task.port[i];
    QL_TRY(number_field("a port's x_um", port.x_um));
    if (port.y_um) {
      QL_TRY(range_field("a port's y_um", *port.y_um));
      const Pair y = *port.y_um;
      if (y[0] < task.y_um[0] - kPortTolerance_um || y[1] > task.y_um[1] + kPortTolerance_um) {
        return port_error(port, "its y_um, " + plain(y[0]) + " to " + plain(y[1]) +
                                    ", must lie inside the window's, " + plain(task.y_um[0]) +
                                    " to " + plain(task.y_um[1]));
      }
    }
    const std::span<const PortSpec> earlier(task.port.data(), i);
    if (const std::optional<std::size_t> j = find_same_port(earlier, port)) {
      return task_error("ports " + numbers::integer(std::uint64_t{*j + 1}) + " and " +
                        numbers::integer(std::uint64_t{i + 1}) +
                        " are the same (x = " + plain(port.x_um) + " um, " +
                        text::excerpt(port.side) + "): each port needs its own place");
    }
  }
  return {};
}

// What one wavelength of a sweep of `points` over `cells` grid cells holds until its caller has
// it: its place in the list of wavelengths, and its events as run_job hands them back:
// `s_parameters` (the n × n S-matrix and the n effective indices, each a pair of numbers, with the
// wavelength and the point), two `solve_error` events of three numbers, and the `sweep_field`,
// whose coarse values over the whole sweep are at most kMostSweepFieldValues and at most the
// cells a point. fdfd_s_parameters holds less: the same S-parameters as doubles, twice.
double sweep_point_bytes(std::size_t ports, std::uint64_t points, double cells) {
  const double n = static_cast<double>(ports);
  const double field = std::min(cells, kMostSweepFieldValues / static_cast<double>(points));
  const double numbers = 2 * n * n + 2 * n + 2 + 2 * 3 + 6 + field;
  return 8 + numbers * kHeldBytesPerEventNumber + 4 * kHeldBytesPerEvent;
}

core::Result<void> check_sweep_of(const FdfdTask& task) {
  if (!task.sweep) return {};
  const WavelengthSweep& sweep = *task.sweep;
  if (sweep.parameter != "wavelength") {
    return task_error("an fdfd job sweeps the wavelength, not " +
                      text::quoted_excerpt(sweep.parameter));
  }
  QL_TRY(check_sweep(sweep.from, sweep.to, sweep.points));
  QL_TRY(check_wavelength_um(sweep.from));
  QL_TRY(check_wavelength_um(sweep.to));
  const double step_um = task.step_nm / 1000;
  const double cells = static_cast<double>(cells_across(task.x_um[0], task.x_um[1], step_um)) *
                       static_cast<double>(cells_across(task.y_um[0], task.y_um[1], step_um));
  return check_sweep_memory(sweep.points, sweep_point_bytes(task.port.size(), sweep.points, cells),
                            memory::obtainable_bytes());
}

core::Result<mode::slab::Polarization> polarization_of(const FdfdTask& task) {
  const std::string word = task.polarization.value_or("te");
  if (word == "te") return mode::slab::Polarization::kTe;
  if (word == "tm") return mode::slab::Polarization::kTm;
  return task_error("unknown polarization " + text::quoted_excerpt(word) + ": te or tm");
}

// The PML cells at the low and the high end of an axis; none on a Bloch-periodic one.
std::pair<std::uint64_t, std::uint64_t> pml_cells_of(const ::fdfd::Side& side) {
  if (const auto* pml = std::get_if<::fdfd::Pml>(&side)) return {pml->cells_lo, pml->cells_hi};
  return {0, 0};
}

// The port's mode on its rows: the largest Re β of the column, with the port's side.
core::Result<::fdfd::ports::Port> port_at(const ::fdfd::Problem& problem, const PortPlace& place,
                                          const PortSpec& port) {
  core::Result<std::vector<::fdfd::ports::PortMode>> modes =
      ::fdfd::ports::port_mode(problem, place.column, place.row_from, place.row_to, 1);
  if (!modes.ok()) {
    const error::Error& e = modes.error();
    if (const auto* invalid = e.get_if<error::InvalidValue>()) {
      return port_error(port, invalid->reason);
    }
    return e;
  }
  std::vector<::fdfd::ports::PortMode> found = std::move(modes).value();
  if (found.empty()) {
    return port_error(port, "its column carries no mode on its rows, so there is none to launch");
  }
  return ::fdfd::ports::Port{.mode = std::move(found.front()), .side = place.side};
}

// The index of the port column's medium at row `row`, Re √ε: of the cell (E along z), or of the
// face between the port column and the next (H along z), the values the mode was solved with.
double index_at_row(const ::fdfd::Problem& problem, const ::fdfd::ports::PortMode& mode,
                    std::uint64_t row) {
  const Complex eps = mode.polarization == ::fdfd::Polarization::kHAlongZ
                          ? mode.column_permittivity[row]
                          : problem.permittivity().cells[mode.column + problem.grid().nx * row];
  return std::sqrt(eps).real();
}

// `value` rounded to `decimals` places (halves away from zero), without a sign on a zero.
std::string rounded_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  return plain(rounded == 0 ? 0.0 : rounded);
}

}  // namespace

std::uint64_t cells_across(double from_um, double to_um, double step_um) {
  const std::uint64_t n = nearest_cell((to_um - from_um) / step_um);
  return n < 1 ? 1 : n;
}

std::optional<std::size_t> find_same_port(std::span<const PortSpec> earlier, const PortSpec& port) {
  for (std::size_t j = 0; j < earlier.size(); ++j) {
    const PortSpec& other = earlier[j];
    if (!same_number(other.x_um, port.x_um) || other.side != port.side) continue;
    if (other.y_um.has_value() != port.y_um.has_value()) continue;
    if (port.y_um && !(same_number((*other.y_um)[0], (*port.y_um)[0]) &&
                       same_number((*other.y_um)[1], (*port.y_um)[1]))) {
      continue;
    }
    return j;
  }
  return std::nullopt;
}

error::Error port_error(const PortSpec& port, std::string_view message) {
  return task_error("the port at x = " + plain(port.x_um) + " um: " + std::string(message));
}

core::Result<Plan> prepare(const Job& job) {
  QL_ASSIGN_OR_RETURN(FdfdTask task, FdfdTask::from_table(job));
  QL_TRY(check_window(task.x_um, task.y_um, task.step_nm));
  QL_TRY(number_field("field_um", task.field_um));
  if (task.pml_cells == std::uint64_t{0}) {
    return task_error_str(
        "pml_cells must be at least 1: without PMLs the window's walls send everything back, and "
        "the S-parameters are a closed box's");
  }
  QL_TRY(check_ports(task));
  QL_TRY(check_sweep_of(task));
  QL_ASSIGN_OR_RETURN(stack::Stack stack,
                      named_stack(task.stack, task.core_nm, task.bottom_oxide_um));
  QL_ASSIGN_OR_RETURN(stack::Structure structure,
                      check_shapes(std::move(stack), task.rect, task.circle, task.ring));
  const std::optional<stack::FoundLayer> layer = structure.stack().find_layer(task.layer);
  if (!layer) return missing_layer_error(structure.stack(), task.layer);
  QL_ASSIGN_OR_RETURN(const mode::slab::Polarization polarization, polarization_of(task));
  if (task.port.empty()) return task_error_str("an fdfd job needs at least one [[task.port]]");

  const std::uint64_t pml = task.pml_cells.value_or(kDefaultPmlCells);
  const ::fdfd::Pml both{.cells_lo = pml, .cells_hi = pml};
  const double step_um = task.step_nm / 1000;
  const std::uint64_t nx = cells_across(task.x_um[0], task.x_um[1], step_um);
  const std::uint64_t ny = cells_across(task.y_um[0], task.y_um[1], step_um);
  const ::fdfd::Grid2d grid{.nx = nx,
                            .ny = ny,
                            .dx = (task.x_um[1] - task.x_um[0]) / static_cast<double>(nx),
                            .dy = (task.y_um[1] - task.y_um[0]) / static_cast<double>(ny),
                            .x0 = task.x_um[0],
                            .y0 = task.y_um[0]};
  const Pair layer_z{layer->z0_um, layer->z1_um};
  return Plan{
      .task = std::move(task),
      .structure = std::move(structure),
      .boundaries = {.x = both, .y = both, .reflection = kPmlReflection, .order = kPmlOrder},
      .solver = job.backend,
      .field_label = polarization == mode::slab::Polarization::kTe ? "|H_z|^2" : "|E_z|^2",
      .layer_z_um = layer_z,
      .grid = grid,
      .polarization = polarization};
}

core::Result<PortPlace> place_port(const ::fdfd::Grid2d& grid, const ::fdfd::Boundaries& boundaries,
                                   const PortSpec& port) {
  const double column = std::floor((port.x_um - grid.x0) / grid.dx);
  if (!(column >= 0 && column < static_cast<double>(grid.nx))) {
    return task_error("the port at x = " + plain(port.x_um) + " um is outside the window");
  }
  const auto c = static_cast<std::uint64_t>(column);
  ::fdfd::ports::PortSide side = ::fdfd::ports::PortSide::kLeft;
  if (port.side == "right") {
    side = ::fdfd::ports::PortSide::kRight;
  } else if (port.side != "left") {
    return task_error("unknown port side " + text::quoted_excerpt(port.side) + ": left or right");
  }

  PortPlace place{.row_from = 0, .row_to = grid.ny, .column = c, .side = side};
  if (port.y_um) {
    const Pair y = *port.y_um;
    const std::uint64_t a = nearest_cell((y[0] - grid.y0) / grid.dy);
    const std::uint64_t b = nearest_cell((y[1] - grid.y0) / grid.dy);
    place.row_from = std::min(a, grid.ny);
    place.row_to = std::min(b, grid.ny);
    const std::uint64_t covered = a < place.row_to ? place.row_to - place.row_from : 0;
    if (a >= place.row_to || covered < 3) {
      const auto six = [](double v) { return plain(std::round(v * 1e6) / 1e6); };
      return port_error(port, "its y_um [" + plain(y[0]) + ", " + plain(y[1]) + "] covers " +
                                  numbers::integer(covered) + (covered == 1 ? " row" : " rows") +
                                  " of the window (y from " + six(grid.y0) + " to " +
                                  six(grid.y0 + static_cast<double>(grid.ny) * grid.dy) + " um, " +
                                  numbers::integer(grid.ny) +
                                  " rows); a port needs 3 rows or more");
    }
  } else if (grid.ny < 3) {
    return port_error(port, "the window, rows 0 to " + numbers::integer(grid.ny) +
                                ", must have 3 rows or more on the grid's " +
                                numbers::integer(grid.ny));
  }

  // Written so that no sum can wrap, however many PML cells are asked for.
  const auto [lo, hi] = pml_cells_of(boundaries.x);
  const bool clear_lo = c >= lo && c - lo >= 2;
  const bool clear_hi = grid.nx - c >= 3 && grid.nx - c - 3 >= hi;
  if (!clear_lo || !clear_hi) {
    return port_error(port, "column " + numbers::integer(c) +
                                " must be two cells clear of the PMLs (" + numbers::integer(lo) +
                                " and " + numbers::integer(hi) + " cells) and the ends of " +
                                numbers::integer(grid.nx) + " columns");
  }
  return place;
}

core::Result<void> check_guided(const ::fdfd::Problem& problem, const PortPlace& place,
                                const ::fdfd::ports::PortMode& mode, const PortSpec& port,
                                std::size_t index) {
  const ::fdfd::Grid2d& g = problem.grid();
  const auto y_at = [&g](std::uint64_t row) {
    return rounded_to(g.y0 + static_cast<double>(row) * g.dy, 6);
  };
  const std::string start =
      "port " + port_name(index, port) + " has no guided mode across " +
      (port.y_um ? "its y_um, " + plain((*port.y_um)[0]) + " to " + plain((*port.y_um)[1]) + " um"
                 : "the window's height, y from " + y_at(0) + " to " + y_at(g.ny) + " um") +
      ": ";
  const std::string end =
      port.y_um ? "widen its y_um to take in the guide and some cladding on both sides"
                : "widen the window's y_um to take in the guide and some cladding on both sides, "
                  "or place the port on a guide";
  const auto refuse = [&](const std::string& why) {
    return error::Error{error::InvalidValue{"fdfd port", start + why + "; " + end}};
  };

  // The absorbing layers' stretch can hold a mode of its own, a little above the medium's index,
  // so the mode is judged on the rows outside them, where the ends are plain walls.
  const auto [pml_lo, pml_hi] = pml_cells_of(problem.boundaries().y);
  const std::uint64_t from = std::max(place.row_from, pml_lo);
  const std::uint64_t to = std::min(place.row_to, g.ny - std::min(pml_hi, g.ny));
  if (to < from + 3) {
    return refuse("fewer than 3 of its rows lie outside the absorbing layers (y from " +
                  y_at(pml_lo) + " to " + y_at(g.ny - std::min(pml_hi, g.ny)) +
                  " um), so they hold its mode and no guide does");
  }
  std::optional<::fdfd::ports::Port> walled;
  if (from != place.row_from || to != place.row_to) {
    PortPlace inner = place;
    inner.row_from = from;
    inner.row_to = to;
    QL_ASSIGN_OR_RETURN(walled, port_at(problem, inner, port));
  }
  const ::fdfd::ports::PortMode& judged = walled ? walled->mode : mode;

  // Between walls a mode decays towards an end in a medium of index n when β0 > k0·n, β0 the
  // root of its transverse eigenvalue; below that it stands on the walls. The x differences carry
  // β0 as β = (2/dx)·asin(dx·β0/2), which grows with β0, so the mode's β is set against what the
  // same map makes of k0·n: both are effective indices on this grid.
  const double n_ends =
      std::fmax(index_at_row(problem, judged, from), index_at_row(problem, judged, to - 1));
  const double k0 = judged.k0;
  const double ends_on_grid =
      ((2 / judged.dx) * std::asin(Complex{judged.dx * k0 * n_ends / 2, 0.0})).real() / k0;
  const double n_mode = judged.beta.real() / k0;
  if (n_mode > ends_on_grid) return {};
  const std::string where =
      walled ? "between walls at the ends of its rows outside the absorbing layers, y from " +
                   y_at(from) + " to " + y_at(to) + " um, its mode's effective index is "
             : "its mode's effective index is ";
  return refuse(where + rounded_to(n_mode, 4) + ", not above the " + rounded_to(ends_on_grid, 4) +
                " that the medium at " + (walled ? "those ends" : "the ends of its rows") +
                " (index " + rounded_to(n_ends, 4) +
                ") gives a wave on this grid, so the ends of its rows hold the mode and no guide "
                "does");
}

core::Result<std::vector<::fdfd::ports::Port>> collect_ports(const ::fdfd::Problem& problem,
                                                             const ::fdfd::Boundaries& boundaries,
                                                             std::span<const PortSpec> ports) {
  std::vector<::fdfd::ports::Port> out;
  out.reserve(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    QL_ASSIGN_OR_RETURN(const PortPlace place, place_port(problem.grid(), boundaries, ports[i]));
    QL_ASSIGN_OR_RETURN(::fdfd::ports::Port placed, port_at(problem, place, ports[i]));
    QL_TRY(check_guided(problem, place, placed.mode, ports[i], i));
    out.push_back(std::move(placed));
  }
  return out;
}

core::Result<void> check(const Job& job) {
  QL_ASSIGN_OR_RETURN(const Plan plan, prepare(job));
  QL_TRY(::fdfd::check_grid_and_boundaries(plan.grid, plan.boundaries));
  for (const PortSpec& port : plan.task.port) {
    QL_TRY(place_port(plan.grid, plan.boundaries, port));
  }
  std::vector<double> wavelengths = {plan.task.wavelength_um};
  if (plan.task.sweep) {
    wavelengths.push_back(plan.task.sweep->from);
    wavelengths.push_back(plan.task.sweep->to);
  }
  return check_wavelength(plan.structure.stack(), wavelengths);
}

}  // namespace job::fdfd

// The checks of a modes task: orientation, counts, threshold, sweep, cut line and indexes.
#include "job/modes/internal/checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/text.h"
#include "job/checks.h"
#include "job/job_file.h"
#include "job/modes/modes.h"
#include "job/structure/structure.h"
#include "job/task_parameters.h"
#include "sparse/library_lu.h"

namespace job {
namespace {

using numbers::plain;

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

error::Error wavelength_error(double wavelength_um) {
  return error::Error{error::InvalidValue{
      "wavelength", "must be positive and finite, got " + plain(wavelength_um) + " um"}};
}

error::Error orientation_error(std::string_view field, TravelAxis travel) {
  const std::string along(axis_name(travel));
  return task_error(std::string(field) + " is for a modes job along " +
                    std::string(axis_name(across_axis(travel))) +
                    "; this one's modes travel along " + along + " (propagation = \"" + along +
                    "\")");
}

// The index of a dataset at λ: √max(Re ε, 0), with λ inside its valid range.
core::Result<double> index_of(const material::Dataset& dataset, double wavelength_um) {
  QL_ASSIGN_OR_RETURN(const std::complex<double> eps, dataset.permittivity_checked(wavelength_um));
  return eps.real() < 0 ? 0.0 : std::sqrt(eps.real());
}

// Raises `highest` to `index`; a NaN index leaves it.
void raise(double& highest, double index) {
  if (index > highest) highest = index;
}

// The samples of the cut line: `count` + 1 across coordinates min(lo + k·d, hi) at a quarter step.
struct CutLine {
  TravelAxis travel;
  double lo;
  double hi;
  double cut;
  double spacing;
  std::uint64_t last;

  // The sample k in the structure's (x, y).
  std::array<double, 2> point(std::uint64_t k) const {
    const double across = std::min(lo + static_cast<double>(k) * spacing, hi);
    return travel == TravelAxis::kX ? std::array{cut, across} : std::array{across, cut};
  }
};

core::Result<CutLine> cut_line(const ModesTask& task) {
  QL_ASSIGN_OR_RETURN(const TravelAxis travel, task.propagation_axis());
  QL_ASSIGN_OR_RETURN(const Pair window, task.window_across());
  QL_ASSIGN_OR_RETURN(const double cut, task.cut_position());
  const double spacing = task.step_nm / 4000;
  const double samples = std::ceil((window[1] - window[0]) / spacing);
  // The record's checks bound the window to a few thousand steps; NaN or negative gives none.
  const std::uint64_t last = samples > 0 ? static_cast<std::uint64_t>(samples) : 0;
  return CutLine{.travel = travel,
                 .lo = window[0],
                 .hi = window[1],
                 .cut = cut,
                 .spacing = spacing,
                 .last = last};
}

// A sweep over a parameter is checked at its two ends: the reloaded shapes must make a structure.
core::Result<void> check_sweep_ends(const Job& job, const SweepSpec& sweep) {
  for (const double end : {sweep.from, sweep.to}) {
    QL_ASSIGN_OR_RETURN(const ModesTask task,
                        load_modes_task(job, SweepOverride{.name = sweep.parameter, .value = end}));
    QL_ASSIGN_OR_RETURN(stack::Stack stack, task.named_stack());
    auto structure = check_shapes(std::move(stack), task.rect, task.circle, task.ring);
    if (!structure.ok()) return sweep_end_error(sweep.parameter, end, structure.error());
  }
  return {};
}

}  // namespace

std::string_view axis_name(TravelAxis axis) { return axis == TravelAxis::kX ? "x" : "y"; }

TravelAxis across_axis(TravelAxis axis) {
  return axis == TravelAxis::kX ? TravelAxis::kY : TravelAxis::kX;
}

core::Result<ModesTask> load_modes_task(const Job& job,
                                        const std::optional<SweepOverride>& override) {
  return ModesTask::from_table(job.task, override);
}

core::Result<void> check_modes_task(const ModesTask& task) {
  if (task.modes && *task.modes > kMaxModes) {
    return task_error("modes must be at most " + numbers::integer(kMaxModes) + ", got " +
                      numbers::integer(*task.modes) +
                      ": the solve's time and memory grow with the modes asked for, and a guide "
                      "has a few");
  }
  QL_ASSIGN_OR_RETURN(const TravelAxis travel, task.propagation_axis());
  const bool along_x = travel == TravelAxis::kX;
  if (along_x ? task.x_um.has_value() : task.y_um.has_value()) {
    return orientation_error(along_x ? "x_um" : "y_um", travel);
  }
  if (along_x ? task.cut_y_um.has_value() : task.cut_x_um.has_value()) {
    return orientation_error(along_x ? "cut_y_um" : "cut_x_um", travel);
  }
  const std::string_view window_name = along_x ? "y_um" : "x_um";
  QL_ASSIGN_OR_RETURN(const Pair window, task.window_across());
  QL_TRY(range_field(window_name, window));
  if (task.z_um) QL_TRY(range_field("z_um", *task.z_um));
  QL_TRY(number_field("cut_x_um", task.cut_x_um));
  QL_TRY(number_field("cut_y_um", task.cut_y_um));
  if (task.modes && *task.modes == 0) return task_error_str("modes must be at least 1, got 0");
  if (task.modes_above) {
    if (task.modes) {
      return task_error("modes = " + numbers::integer(*task.modes) +
                        " and modes_above = " + plain(*task.modes_above) +
                        " are two ways to choose the modes: give a count or a threshold, not "
                        "both");
    }
    if (!positive_finite(*task.modes_above)) {
      return task_error("modes_above must be a positive effective index, got " +
                        plain(*task.modes_above));
    }
  }
  QL_TRY(check_step_nm(task.step_nm));
  QL_TRY(grid_cells(window_name, window, task.step_nm));
  if (task.z_um) QL_TRY(grid_cells("z_um", *task.z_um, task.step_nm));
  if (!task.sweep) return {};
  const SweepSpec& sweep = *task.sweep;
  QL_TRY(check_sweep(sweep.from, sweep.to, sweep.points));
  if (sweep.parameter == "width") {
    const std::uint64_t index = sweep.rect.value_or(0);
    if (index >= task.rect.size()) {
      return task_error("the width sweep's rect " + numbers::integer(index) +
                        " isn't there: rect counts from 0, so it is rectangle " +
                        numbers::integer(index + 1) + " of the job's " +
                        numbers::integer(static_cast<std::uint64_t>(task.rect.size())));
    }
    if (sweep.from <= 0 || sweep.to <= 0) {
      return task_error("a width sweep's widths must be positive, got " + plain(sweep.from) +
                        " to " + plain(sweep.to));
    }
    return {};
  }
  if (sweep.parameter == "wavelength") {
    QL_TRY(check_wavelength_um(sweep.from));
    QL_TRY(check_wavelength_um(sweep.to));
    return {};
  }
  if (!task.has_parameter(sweep.parameter)) {
    return task_error("unknown sweep parameter " + text::quoted_excerpt(sweep.parameter) +
                      ": wavelength, width or a parameter of [task.parameters]");
  }
  if (sweep.rect) {
    return task_error("the sweep of the parameter " + text::quoted_excerpt(sweep.parameter) +
                      " takes no rect: rect is for a width sweep");
  }
  return {};
}

core::Result<void> check_cross_section(const ModesTask& task, const stack::Structure& structure,
                                       Pair z_um) {
  const std::optional<stack::FoundLayer> layer = structure.stack().find_layer(task.layer);
  if (!layer) return task_error(structure.stack().missing_layer_reason(task.layer));
  if (layer->z0_um >= z_um[1] || layer->z1_um <= z_um[0]) {
    return task_error("z_um, " + plain(z_um[0]) + " to " + plain(z_um[1]) +
                      ", doesn't reach the layer " + task.layer + " (" + plain(layer->z0_um) +
                      " to " + plain(layer->z1_um) + " um): the cross-section would hold no guide");
  }
  QL_ASSIGN_OR_RETURN(const CutLine line, cut_line(task));
  QL_ASSIGN_OR_RETURN(const bool meets, structure.cut_meets_shape(line.lo, line.hi, line.spacing,
                                                                  line.travel == TravelAxis::kY,
                                                                  line.cut, 0, line.last));
  if (meets) return {};
  return task_error("the cross-section at " + std::string(axis_name(line.travel)) + " = " +
                    plain(line.cut) + " um meets no shape between " +
                    std::string(axis_name(across_axis(line.travel))) + " = " + plain(line.lo) +
                    " and " + plain(line.hi) + " um: there is no guide there to solve");
}

core::Result<void> check_modes_above(const ModesTask& task, const stack::Structure& structure,
                                     Pair z_um, std::span<const double> wavelengths_um) {
  if (!task.modes_above) return {};
  const stack::Stack& stack = structure.stack();
  for (const double wavelength_um : wavelengths_um) {
    if (!positive_finite(wavelength_um)) return wavelength_error(wavelength_um);
    QL_ASSIGN_OR_RETURN(const CutLine line, cut_line(task));
    double highest = 0;
    if (z_um[0] < 0) {
      QL_ASSIGN_OR_RETURN(const double n, index_of(stack.substrate, wavelength_um));
      raise(highest, n);
    }
    double bottom = 0;
    for (std::size_t i = 0; i < stack.layers.size(); ++i) {
      const stack::Layer& layer = stack.layers[i];
      const double top = bottom + layer.thickness_um;
      if (z_um[1] > bottom && z_um[0] < top) {
        QL_ASSIGN_OR_RETURN(const double fill, index_of(layer.fill, wavelength_um));
        raise(highest, fill);
        const std::span<const geometry::Shape> shapes = structure.shapes(i);
        bool held = false;
        for (std::uint64_t k = 0; k <= line.last && !held && !shapes.empty(); ++k) {
          const auto [x, y] = line.point(k);
          for (const geometry::Shape& shape : shapes) {
            if (shape.contains(x, y)) {
              held = true;
              break;
            }
          }
        }
        if (held) {
          QL_ASSIGN_OR_RETURN(const double core, index_of(layer.material, wavelength_um));
          raise(highest, core);
        }
      }
      bottom = top;
    }
    if (z_um[1] > bottom) {
      QL_ASSIGN_OR_RETURN(const double n, index_of(stack.cladding, wavelength_um));
      raise(highest, n);
    }
    if (!(*task.modes_above < highest)) {
      return task_error("modes_above = " + plain(*task.modes_above) +
                        " is not below the highest index the cross-section holds at " +
                        plain(wavelength_um) + " um, " + numbers::fixed(highest, 4) +
                        ": no mode lies above it (the cladding's index gives every guided mode)");
    }
  }
  return {};
}

double contour_search_bytes(double unknowns) {
  // The quadrature factorises up to eight shifted matrices at once (one per worker, half of its
  // 16 points), and its subspace grows with the modes in the window. Peak RSS of modes jobs with
  // modes_above grew by 19,990 and 22,652 bytes an unknown at 22,848 and 89,646 unknowns on eight
  // workers; 1000 + 1351·log2(n) lies at or above both.
  return unknowns * (1000 + 1351 * std::log2(std::max(unknowns, 2.0)));
}

memory::Work search_work(const ModesTask& task) {
  return task.modes_above ? memory::Work::kDenseAlgebra : sparse::library_lu_work();
}

core::Result<void> check_modes_memory(const ModesTask& task, Pair z_um, double obtainable_bytes) {
  QL_ASSIGN_OR_RETURN(const Pair window, task.window_across());
  const double step_um = task.step_nm / 1000;
  // The grid's cells are about the step's; the nodes on shape edges add a few.
  const double across = std::max(std::round((window[1] - window[0]) / step_um), 1.0);
  const double up = std::max(std::round((z_um[1] - z_um[0]) / step_um), 1.0);
  const double unknowns = 2 * (across + 1) * (up + 1);
  const std::uint64_t count = task.modes.value_or(kDefaultModes);
  const double search = task.modes_above ? contour_search_bytes(unknowns)
                                         : mode::vector::search_near_bytes(unknowns, count);
  // The map of the permittivity and, with a count, an intensity map and a field map a mode.
  const double maps = task.modes_above ? 1 : 1 + 2 * static_cast<double>(count);
  const double need = search + maps * across * up * kMapBytesPerCell;
  if (need <= obtainable_bytes) {
    memory::note_need(
        "the modes job's cross-section of " + plain(across) + " x " + plain(up) + " cells", need,
        obtainable_bytes);
    return {};
  }
  return error::Error{error::InvalidValue{
      "modes memory", "the cross-section of " + plain(across) + " x " + plain(up) +
                          " cells would take about " + memory::gigabytes(need) + " GB to solve, " +
                          memory::more_than_obtainable(obtainable_bytes) +
                          ": take a larger step_nm or a smaller window"}};
}

core::Result<void> check_modes_sweep_memory(const ModesTask& task, Pair z_um,
                                            double obtainable_bytes) {
  if (!task.sweep) return {};
  QL_ASSIGN_OR_RETURN(const Pair window, task.window_across());
  const double coarse_um = 2 * task.step_nm / 1000;
  const double cells = std::max(std::round((window[1] - window[0]) / coarse_um), 1.0) *
                       std::max(std::round((z_um[1] - z_um[0]) / coarse_um), 1.0);
  const double modes =
      task.modes_above ? 0 : static_cast<double>(task.modes.value_or(kDefaultModes));
  const bool shapes = task.sweep->parameter != "wavelength";
  // sweep_point: its value, wavelength, and an index (two numbers) and TE fraction a mode.
  double numbers = 4 + 3 * modes;
  double events = 1 + 2 * modes;
  // sweep_mode: the two maps, the effective index and six more; solve_error: three.
  numbers += modes * (2 * cells + 8 + 3);
  if (shapes) {
    numbers += cells + 8;
    events += 2;
  }
  return check_sweep_memory(task.sweep->points,
                            numbers * kHeldBytesPerEventNumber + events * kHeldBytesPerEvent,
                            obtainable_bytes);
}

core::Result<double> surrounding_index(const stack::Structure& structure, double z0_um,
                                       double z1_um, double wavelength_um) {
  if (!positive_finite(wavelength_um)) return wavelength_error(wavelength_um);
  const stack::Stack& stack = structure.stack();
  double highest = 0;
  if (z0_um < 0) {
    QL_ASSIGN_OR_RETURN(const double n, index_of(stack.substrate, wavelength_um));
    raise(highest, n);
  }
  double bottom = 0;
  for (const stack::Layer& layer : stack.layers) {
    const double top = bottom + layer.thickness_um;
    if (z1_um > bottom && z0_um < top) {
      QL_ASSIGN_OR_RETURN(const double n, index_of(layer.fill, wavelength_um));
      raise(highest, n);
    }
    bottom = top;
  }
  if (z1_um > bottom) {
    QL_ASSIGN_OR_RETURN(const double n, index_of(stack.cladding, wavelength_um));
    raise(highest, n);
  }
  return highest;
}

core::Result<void> check_modes(const Job& job) {
  QL_ASSIGN_OR_RETURN(const ModesTask task, load_modes_task(job));
  QL_TRY(check_modes_task(task));
  QL_ASSIGN_OR_RETURN(stack::Stack stack, task.named_stack());
  QL_ASSIGN_OR_RETURN(const stack::Structure structure,
                      check_shapes(std::move(stack), task.rect, task.circle, task.ring));
  QL_ASSIGN_OR_RETURN(const Pair z_um,
                      default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  QL_TRY(check_cross_section(task, structure, z_um));
  std::vector<double> further_um;
  if (const std::optional<SweepSpec> sweep = SweepSpec::is_wavelength(task.sweep)) {
    further_um = {sweep->from, sweep->to};
  }
  if (task.modes_above) {
    const std::array<double, 1> first = {task.wavelength_um};
    QL_TRY(check_wavelength(structure.stack(), first));
    QL_TRY(check_wavelength(structure.stack(), further_um));
  }
  std::vector<double> all_um = {task.wavelength_um};
  all_um.insert(all_um.end(), further_um.begin(), further_um.end());
  QL_TRY(check_modes_above(task, structure, z_um, all_um));
  if (task.sweep && task.has_parameter(task.sweep->parameter)) {
    QL_TRY(check_sweep_ends(job, *task.sweep));
  }
  QL_TRY(
      check_layer_and_wavelengths(structure.stack(), task.layer, task.wavelength_um, further_um));
  QL_TRY(check_modes_memory(task, z_um, memory::obtainable_bytes(search_work(task))));
  return check_modes_sweep_memory(task, z_um, memory::obtainable_bytes());
}

error::Error sweep_end_error(std::string_view name, double value, const error::Error& inner) {
  return task_error("at the sweep's " + std::string(name) + " = " + numbers::plain(value) + ": " +
                    inner.display());
}

}  // namespace job

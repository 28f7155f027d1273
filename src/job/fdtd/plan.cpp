// The plan's grid, time step, boundaries, spectrum, stop rule, view, margins and pulse.
#include "job/fdtd/plan.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"
#include "job/task_parameters.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using numbers::plain;

// Builds the parts of an fdtd plan from the task's raw values, each by a function that keeps no
// state of its own. The grid comes first, because boundaries_from_spec checks the absorbing cells
// against its counts and time_step needs both grid and boundaries. cpml_margins then reads the
// finished boundaries, and interior_extent reads the grid and margins stored in the plan. Bad user
// input comes back as a task error, while assertions guard what callers must already have ensured.
std::string_view letter(int axis) { return axis_letter(static_cast<Axis>(axis)); }

// round(extent / step) with halves away from zero, saturated into an unsigned count, at least 1.
std::uint64_t cells_across(double extent, double step) {
  const double r = std::round(extent / step);
  // The negated comparison catches negative and too small ratios as well: an extent of 0.004 at a
  // step of 0.01 rounds to 0 and still gets one cell.
  if (!(r >= 1)) return 1;  // also NaN
  // The literal is 2^64, the first double past the range; casting it or anything larger to the
  // integer type would be undefined.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

}  // namespace

::fdtd::Grid3d grid_from_task(const FdtdTask& task, bool three_d, double layer_bottom_um,
                              double layer_top_um, std::array<double, 2> z_window_um) {
  const double s = task.step_nm / 1000;
  // The count is rounded first and the cell size derived from it, so the cells fill the window
  // exactly: 1.03 µm at 100 nm gives 10 cells of 0.103 µm.
  const std::uint64_t nx = cells_across(task.x_um[1] - task.x_um[0], s);
  const std::uint64_t ny = cells_across(task.y_um[1] - task.y_um[0], s);
  ::fdtd::Grid3d grid{.nx = nx,
                      .ny = ny,
                      .nz = 1,
                      .dx = (task.x_um[1] - task.x_um[0]) / static_cast<double>(nx),
                      .dy = (task.y_um[1] - task.y_um[0]) / static_cast<double>(ny),
                      .dz = s,
                      .x0 = task.x_um[0],
                      .y0 = task.y_um[0],
                      .z0 = (layer_bottom_um + layer_top_um) / 2 - s / 2};
  // The 2-D values set above are replaced together here, since count, cell size and origin must
  // describe the same window. In 2-D a layer from 0 to 0.22 µm at 20 nm keeps one cell from 0.10
  // to 0.12 µm.
  if (three_d) {
    grid.nz = cells_across(z_window_um[1] - z_window_um[0], s);
    grid.dz = (z_window_um[1] - z_window_um[0]) / static_cast<double>(grid.nz);
    grid.z0 = z_window_um[0];
  }
  return grid;
}

double time_step(const ::fdtd::Grid3d& grid, const ::fdtd::Boundaries& boundaries, double courant) {
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    // Both conditions matter: a single cell between closed ends still counts. With 0.02 µm cells
    // and courant 0.9, a 2-D grid sums 5000 and gets a step of about 0.0127 µm/c; counting z too
    // would shorten it to about 0.0104.
    if (grid.n(a) == 1 && std::holds_alternative<::fdtd::Periodic>(boundaries.axis(a))) continue;
    sum += 1 / (grid.d(a) * grid.d(a));
  }
  return courant / std::sqrt(sum);
}

core::Result<::fdtd::Boundaries> boundaries_from_spec(const FdtdTask& task, bool three_d,
                                                      std::uint64_t pml_cells,
                                                      const ::fdtd::Grid3d& grid) {
  const BoundarySpec spec = task.boundaries.value_or(BoundarySpec{});
  if (!three_d && spec.z) {
    return task_error_str("boundaries.z is for a 3D job: a 2D job is periodic along z");
  }
  const Triple bloch = spec.bloch.value_or(Triple{0, 0, 0});
  // Pointers into the local spec, in axis order, let one loop treat x, y and z alike.
  const std::array<const std::optional<std::string>*, 3> words = {&spec.x, &spec.y, &spec.z};
  std::array<::fdtd::Boundary, 3> axes{};
  for (int a = 0; a < 3; ++a) {
    const double k = bloch[static_cast<std::size_t>(a)];
    // Tested before the boundary word is looked at, because a periodic axis would otherwise take
    // an infinite or NaN wavenumber as it is.
    if (!std::isfinite(k)) {
      return task_error("the Bloch wavenumber along " + std::string(letter(a)) +
                        " must be a number, got " + plain(k));
    }
    // Handled before the default word applies: "cpml" on the single z cell would always fail the
    // cell count below.
    if (!three_d && a == 2) {
      if (k != 0) {
        return task_error_str("a 2D job has no Bloch wavenumber along z: it is uniform there");
      }
      axes[2] = ::fdtd::Periodic{.bloch = 0};
      continue;
    }
    const std::string word = words[static_cast<std::size_t>(a)]->value_or("cpml");
    if (word == "periodic") {
      axes[static_cast<std::size_t>(a)] = ::fdtd::Periodic{.bloch = k};
      continue;
    }
    if (word == "cpml") {
      // With 20 absorbing cells per end the axis needs at least 44 cells, which leaves 4 between
      // the layers.
      const std::uint64_t n = grid.n(a);
      // 2·p + 4 computed without wrapping: a huge pml_cells is simply too many.
      if (pml_cells > (std::numeric_limits<std::uint64_t>::max() - 4) / 2 ||
          n < 2 * pml_cells + 4) {
        return task_error("CPMLs of " + numbers::integer(pml_cells) +
                          " cells at each end leave nothing of the " + numbers::integer(n) +
                          " cells along " + std::string(letter(a)));
      }
      axes[static_cast<std::size_t>(a)] = ::fdtd::Closed{.low = pml_cells, .high = pml_cells};
    } else if (word == "wall") {
      // A wall is a closed side with no absorbing cells, which is how cpml_margins tells it from a
      // CPML.
      axes[static_cast<std::size_t>(a)] = ::fdtd::Closed{.low = 0, .high = 0};
    } else {
      return task_error("unknown boundary " + text::quoted_excerpt(word) + " along " +
                        std::string(letter(a)) + ": cpml, wall or periodic");
    }
    // Only cpml and wall axes get here, as periodic ones have already continued; an explicit
    // wavenumber of 0 is accepted.
    if (k != 0) {
      return task_error("a Bloch wavenumber along " + std::string(letter(a)) +
                        " needs periodic sides there");
    }
  }
  return ::fdtd::Boundaries{.x = axes[0],
                            .y = axes[1],
                            .z = axes[2],
                            .cpml = ::fdtd::Cpml{.reflection = kCpmlReflection,
                                                 .sigma = std::nullopt,
                                                 .order = kCpmlOrder,
                                                 .kappa = kCpmlKappa,
                                                 .alpha = kCpmlAlpha}};
}

std::vector<double> spectrum_wavelengths(double from_um, double to_um, std::uint64_t points) {
  QL_ASSERT(points >= 2, "an evenly spread spectrum has at least two points");
  std::vector<double> wavelengths;
  wavelengths.reserve(points);
  // There is one interval fewer than points: 1.5 to 1.6 µm in 11 points gives steps of 0.01 µm. A
  // single point would divide by zero.
  const double step = (to_um - from_um) / static_cast<double>(points - 1);
  for (std::uint64_t i = 0; i < points; ++i) {
    // Each value comes from its own index, so rounding errors do not add up along the list.
    wavelengths.push_back(from_um + static_cast<double>(i) * step);
  }
  return wavelengths;
}

core::Result<StopRule> stop_from_spec(const StopSpec& stop) {
  const std::string until = stop.until.value_or("decay");
  if (until == "time") {
    // A key that belongs to the other rule is an error rather than being ignored, so a task cannot
    // mix the two rules unnoticed.
    if (stop.fraction || stop.limit_um) {
      return task_error_str(
          "fraction and limit_um are for until = \"decay\"; a run for a time takes time_um");
    }
    if (!stop.time_um) return task_error_str("until = \"time\" needs time_um");
    const double time_um = *stop.time_um;
    if (!(std::isfinite(time_um) && time_um > 0)) {
      return task_error("time_um must be positive, got " + plain(time_um));
    }
    return StopRule{TimeStop{.time_um = time_um}};
  }
  if (until == "decay") {
    if (stop.time_um) {
      return task_error_str(
          "time_um is for until = \"time\"; a run until the fields decay takes fraction and "
          "limit_um");
    }
    const double fraction = stop.fraction.value_or(kDefaultDecayFraction);
    // Also refuses NaN; being bounded on both sides, it needs no separate test for infinity,
    // unlike limit_um below.
    if (!(fraction > 0 && fraction < 1)) {
      return task_error("fraction must be between 0 and 1, got " + plain(fraction));
    }
    const double limit_um = stop.limit_um.value_or(kDefaultLimitUm);
    if (!(std::isfinite(limit_um) && limit_um > 0)) {
      return task_error("limit_um must be positive, got " + plain(limit_um));
    }
    return StopRule{DecayStop{.fraction = fraction, .limit_um = limit_um}};
  }
  return task_error("unknown until " + text::quoted_excerpt(until) + ": decay or time");
}

std::optional<ViewQuantity> view_quantity(std::string_view text) {
  if (text == "|E|^2") return ViewQuantity{.field = ::fdtd::Field::E, .axis = std::nullopt};
  if (text == "|H|^2") return ViewQuantity{.field = ::fdtd::Field::H, .axis = std::nullopt};
  const std::optional<Component> component = parse_component(text);
  if (!component) return std::nullopt;
  return ViewQuantity{.field = component->field, .axis = component->axis};
}

std::string view_quantity_text(const ViewQuantity& quantity) {
  // The X is only a filler to complete the component: without an axis, just the field is read from
  // it.
  const Component component{.field = quantity.field, .axis = quantity.axis.value_or(Axis::X)};
  if (quantity.axis) return component_text(component);
  std::string text = "|";
  text += component.field == ::fdtd::Field::E ? "E" : "H";
  text += "|^2";
  return text;
}

std::string_view default_view_field(bool three_d, bool te) {
  if (three_d) return "Ey";
  return te ? "Hz" : "Ez";
}

std::array<std::uint64_t, 2> cpml_margins(const ::fdtd::Boundaries& boundaries) {
  std::array<std::uint64_t, 2> margins{};
  for (int a = 0; a < 2; ++a) {
    const auto* closed = std::get_if<::fdtd::Closed>(&boundaries.axis(a));
    if (closed == nullptr || (closed->low == 0 && closed->high == 0)) continue;
    // The same margin serves both ends, which fits boundaries_from_spec because it sets low and
    // high equal. 20 absorbing cells give a margin of 22.
    margins[static_cast<std::size_t>(a)] = closed->low + 2;
  }
  return margins;
}

::fdtd::sources::Gaussian pulse_from_spec(const Plan& plan) {
  QL_ASSERT(std::isfinite(plan.carrier) && plan.carrier > 0, "a positive carrier");
  QL_ASSERT(std::isfinite(plan.bandwidth) && plan.bandwidth > 0, "a positive bandwidth");
  // √(2 ln 2): the power spectrum exp(−(π τ Δf)²/ …) is half its peak at f0 ± bandwidth / 2.
  const double width = 1.1774100225154747 / (std::numbers::pi * plan.bandwidth);
  return ::fdtd::sources::Gaussian{.frequency = plan.carrier, .width = width, .delay = 6 * width};
}

std::array<std::array<double, 2>, 2> interior_extent(const Plan& plan, Axis first, Axis second) {
  std::array<std::array<double, 2>, 2> extent{};
  const std::array<Axis, 2> axes = {first, second};
  for (std::size_t i = 0; i < 2; ++i) {
    const int a = static_cast<int>(axes[i]);
    // The margins have entries for x and y only, so z would index past their end.
    QL_ASSERT(a < 2, "the interior is taken along x or y");
    const double m = static_cast<double>(plan.margins[static_cast<std::size_t>(a)]);
    const double n = static_cast<double>(plan.grid.n(a));
    const double d = plan.grid.d(a);
    // Results follow the order of the arguments, not x before y. With origin -2 µm, 200 cells of
    // 0.02 µm and a margin of 22, the interior is -1.56 to 1.56 µm.
    extent[i] = {plan.grid.origin(a) + m * d, plan.grid.origin(a) + (n - m) * d};
  }
  return extent;
}

std::vector<PlaneWindow> plane_windows(const ItemSpec& item, Axis normal) {
  const std::array<const std::optional<Pair>*, 3> given = {&item.x_um, &item.y_um, &item.z_um};
  std::vector<PlaneWindow> windows;
  const int a = static_cast<int>(normal);
  // Counting on from the normal modulo 3 gives the cyclic order: for y (1) it visits 2 and 0, that
  // is z and x. A range along the normal itself is not read.
  for (const int other : {(a + 1) % 3, (a + 2) % 3}) {
    const std::optional<Pair>& range = *given[static_cast<std::size_t>(other)];
    if (range) windows.push_back(PlaneWindow{.axis = static_cast<Axis>(other), .range_um = *range});
  }
  return windows;
}

}  // namespace job::fdtd

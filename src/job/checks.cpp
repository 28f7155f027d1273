// The checks shared by the task kinds.
#include "job/checks.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "backend/registry.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "core/text.h"
#include "geometry/shape.h"
#include "job/job_file.h"
#include "job/task_parameters.h"

namespace job {
namespace {

using numbers::plain;

// NaN, both infinities, zero and negative values all fail, so callers can divide by or compare
// with a value that passed.
bool positive_finite(double value) { return std::isfinite(value) && value > 0; }
bool finite_pair(const Pair& pair) { return std::isfinite(pair[0]) && std::isfinite(pair[1]); }

// A cell count as the too-many message writes it: whole below 10^12, else 1.5e12.
std::string cell_count_text(double cells) {
  // The finiteness test keeps an infinite count away from the exponent form; it is written by
  // plain instead.
  if (std::isfinite(cells) && cells >= 1e12) return numbers::exponent(cells, 1);
  return plain(cells);
}

// A window's extent as the too-few message writes it: six decimals from 0.001 up, else 5.0e-4.
std::string extent_text(double extent_um) {
  // Scaling by 1e6 rounds to six decimals, so 0.0123456789 becomes 0.012346. The same rounding
  // would turn 0.0000004 into 0, which is why small extents take the exponent form.
  if (extent_um >= 0.001) return plain(std::round(extent_um * 1e6) / 1e6);
  return numbers::exponent(extent_um, 1);
}

// Shared by check_wavelength and check_wavelength_um, so that a list and a single value are
// refused in the same words.
error::Error wavelength_error(double wavelength_um) {
  return error::Error{error::InvalidValue{
      "wavelength", "must be positive and finite, got " + plain(wavelength_um) + " um"}};
}

}  // namespace

core::Result<void> check_window(Pair x_um, Pair y_um, double step_nm) {
  QL_TRY(range_field("x_um", x_um));
  QL_TRY(range_field("y_um", y_um));
  // The ranges and the step must pass before the cell counts, because grid_cells divides by the
  // step and lets NaN through both of its comparisons.
  QL_TRY(check_step_nm(step_nm));
  QL_TRY(grid_cells("x_um", x_um, step_nm));
  return grid_cells("y_um", y_um, step_nm);
}

core::Result<void> inside_validity(const material::Dataset& dataset, double wavelength_um) {
  // Both comparisons are false for NaN, which would therefore pass; check_wavelength tests for a
  // positive finite value before it calls this.
  if (wavelength_um < dataset.shortest_um || wavelength_um > dataset.longest_um) {
    return error::Error{error::OutsideValidity{.material = dataset.name,
                                               .wavelength_um = wavelength_um,
                                               .shortest_um = dataset.shortest_um,
                                               .longest_um = dataset.longest_um}};
  }
  return {};
}

core::Result<void> check_step_nm(double step_nm) {
  if (positive_finite(step_nm)) return {};
  return task_error("step_nm must be positive, got " + plain(step_nm));
}

core::Result<void> grid_cells(std::string_view name, Pair range_um, double step_nm) {
  const double extent_um = range_um[1] - range_um[0];
  // The window is in um and the step in nm, hence the division by 1000. A window from -2 to 2 um
  // at 20 nm is 4 / 0.02 = 200 cells.
  const double cells = extent_um / (step_nm / 1000);
  const double rounded = std::round(cells);
  // Comparing the rounded count lets a window at the limit survive small floating-point excess:
  // 10000.4 counts as 10000 and passes, while 10000.5 rounds to 10001 and is refused.
  if (rounded > kMaxGridCells) {
    return task_error(std::string(name) + " at a step of " + plain(step_nm) + " nm is " +
                      cell_count_text(rounded) + " cells, more than " + plain(kMaxGridCells) +
                      ": take a larger step_nm or a smaller window");
  }
  // The lower limit uses the unrounded count, since 1.6 cells would round up to 2 and pass. A
  // reversed range gives a negative count and is refused here too, if range_field has not already
  // caught it.
  if (cells < kMinGridCells) {
    return task_error(std::string(name) + " is " + extent_text(extent_um) +
                      " um across, less than " + plain(kMinGridCells) + " cells at a step of " +
                      plain(step_nm) + " nm: take a smaller step_nm or a larger window");
  }
  return {};
}

core::Result<void> check_sweep(double from, double to, std::uint64_t points) {
  // Finiteness is settled here, so the comparison of the two ends below never sees NaN, which
  // would count as different from itself.
  if (points < 2 || !std::isfinite(from) || !std::isfinite(to)) {
    return task_error_str("a sweep needs from, to and at least 2 points");
  }
  // Only equality is refused, so a descending sweep such as 1.6 to 1.5 is accepted, unlike a
  // window, whose range must ascend.
  if (from == to)
    return task_error("a sweep's from and to must differ, got " + plain(from) + " for both");
  return {};
}

core::Result<void> check_sweep_memory(std::uint64_t points, double bytes_per_point,
                                      double obtainable_bytes) {
  // The product saturates to infinity rather than wrapping: 2^63 points are refused like any
  // count too large to hold.
  const double need = static_cast<double>(points) * bytes_per_point;
  // A need equal to the limit passes, and an infinite limit admits every count. For example,
  // 1,000,000 points at 28,000 bytes need 2.8e10 bytes, which pass against 3.2e10 obtainable and
  // fail against 1.6e10.
  if (need <= obtainable_bytes) return {};
  return task_error("a sweep of " + numbers::integer(points) + " points would hold about " +
                    memory::gigabytes(need) + " GB of points and results, " +
                    memory::more_than_obtainable(obtainable_bytes) + ": take fewer points");
}

core::Result<stack::Stack> named_stack(std::string_view name, std::optional<double> core_nm,
                                       std::optional<double> bottom_oxide_um) {
  if (name == "soi_220") return stack::soi_220();
  if (name == "soi" || name == "nitride") {
    // Both thicknesses must be present before either optional is dereferenced below; one alone
    // gives the same error as none.
    if (!core_nm || !bottom_oxide_um) {
      return task_error("stack " + text::quoted_excerpt(name) +
                        " needs core_nm and bottom_oxide_um");
    }
    // Only the core is given in nm, so 220 becomes 0.22 um, while the oxide is already in um.
    // Their values are not judged here: an error from the stack builder is passed on as it is.
    const double core_um = *core_nm / 1000;
    return name == "soi" ? stack::soi(core_um, *bottom_oxide_um)
                         : stack::nitride(core_um, *bottom_oxide_um);
  }
  return task_error("unknown stack " + text::quoted_excerpt(name) + ": soi_220, soi or nitride");
}

core::Result<void> check_solver_direct(const Job& job, std::string_view kind) {
  // The handle only proves the solver is there; the checks keep nothing of it.
  QL_TRY(backend::registry::lookup(job.backend));
  // The lookup has already run, so an unregistered solver is refused for every kind, fdfd
  // included. The kind is compared only with fdfd and not validated, so an unknown kind with an
  // explicit solver is refused by this rule before find_task_kind sees it.
  if (kind == "fdfd" || job.backend.is_auto()) return {};
  return task_error("[solver] direct = " + text::quoted_excerpt(job.backend.text()) +
                    " is for fdfd jobs: a " + std::string(kind) +
                    " job has no direct solve to give a backend");
}

core::Result<void> number_field(std::string_view name, std::optional<double> value) {
  // An absent value passes, and so do zero and negatives; a field that needs a sign or a range has
  // to be checked separately.
  if (!value || std::isfinite(*value)) return {};
  return task_error(std::string(name) + " must be a number, got " + plain(*value));
}

core::Result<void> range_field(std::string_view name, Pair range) {
  // The order test alone would accept a range from minus to plus infinity. Equal ends are refused,
  // so the extent of a range that passes is above zero.
  if (finite_pair(range) && range[0] < range[1]) return {};
  return task_error(std::string(name) + " must go from a smaller to a larger number, got [" +
                    plain(range[0]) + ", " + plain(range[1]) + "]");
}

core::Result<void> check_wavelength(const stack::Stack& stack,
                                    std::span<const double> wavelengths_um) {
  for (const double wavelength_um : wavelengths_um) {
    // This has to come before the validity checks, whose comparisons would let NaN through.
    if (!positive_finite(wavelength_um)) return wavelength_error(wavelength_um);
    QL_TRY(inside_validity(stack.substrate, wavelength_um));
    QL_TRY(inside_validity(stack.cladding, wavelength_um));
    for (const stack::Layer& layer : stack.layers) {
      // Only the stack is known here, not the shapes, so both materials of a layer must cover the
      // wavelength even if no shape lies in that layer.
      QL_TRY(inside_validity(layer.material, wavelength_um));
      QL_TRY(inside_validity(layer.fill, wavelength_um));
    }
  }
  return {};
}

core::Result<double> check_wavelength_um(double wavelength_um) {
  if (positive_finite(wavelength_um)) return wavelength_um;
  return wavelength_error(wavelength_um);
}

core::Result<stack::Structure> check_shapes(stack::Stack stack, std::span<const RectSpec> rects,
                                            std::span<const CircleSpec> circles,
                                            std::span<const RingSpec> rings) {
  // The stack is moved from here, so later code must reach it through the structure and not
  // through the parameter.
  stack::Structure structure(std::move(stack));
  for (const RectSpec& rect : rects) {
    // Width and height are tested separately, so one zero, negative or non-finite side is enough
    // to refuse the rectangle.
    if (!finite_pair(rect.center_um) || !positive_finite(rect.size_um[0]) ||
        !positive_finite(rect.size_um[1])) {
      return error::Error{error::InvalidValue{
          "rectangle", "needs a finite centre and a positive size, got " + plain(rect.size_um[0]) +
                           " um x " + plain(rect.size_um[1]) + " um"}};
    }
    // A failed add returns at once and the partly filled structure is dropped, so callers receive
    // either every shape or an error.
    QL_TRY(structure.add_shape(
        rect.layer, geometry::Shape::Rectangle{.width_um = rect.size_um[0],
                                               .height_um = rect.size_um[1],
                                               .centre = {rect.center_um[0], rect.center_um[1]}}));
  }
  for (const CircleSpec& circle : circles) {
    // The numbers are tested before the layer name is used, so a circle with a bad radius on a
    // missing layer reports the radius.
    if (!finite_pair(circle.center_um) || !positive_finite(circle.radius_um)) {
      return error::Error{error::InvalidValue{
          "circle",
          "needs a finite centre and a positive radius, got " + plain(circle.radius_um) + " um"}};
    }
    QL_TRY(structure.add_shape(
        circle.layer,
        geometry::Shape::Circle{.radius_um = circle.radius_um,
                                .centre = {circle.center_um[0], circle.center_um[1]}}));
  }
  for (const RingSpec& ring : rings) {
    // width < 2 radius with a positive width makes the inner radius positive too.
    if (!finite_pair(ring.center_um) || !std::isfinite(ring.radius_um) ||
        !positive_finite(ring.width_um) || !(ring.width_um < 2 * ring.radius_um)) {
      return error::Error{error::InvalidValue{
          "ring", "needs a finite centre and 0 < width < 2 radius, got radius " +
                      plain(ring.radius_um) + " um and width " + plain(ring.width_um) + " um"}};
    }
    // The ring's radius runs along the middle of its width, so half the width goes to each side:
    // radius 5 um and width 0.5 um give 4.75 um inside and 5.25 um outside.
    QL_TRY(structure.add_shape(
        ring.layer, geometry::Shape::Ring{.inner_radius_um = ring.radius_um - ring.width_um / 2,
                                          .outer_radius_um = ring.radius_um + ring.width_um / 2,
                                          .centre = {ring.center_um[0], ring.center_um[1]}}));
  }
  return structure;
}

core::Result<void> check_layer_and_wavelengths(const stack::Stack& stack, std::string_view layer,
                                               double wavelength_um,
                                               std::span<const double> further_um) {
  // Tested first, so a missing layer is reported even when a wavelength is bad as well.
  if (!stack.find_layer(layer)) return missing_layer_error(stack, layer);
  // One list with the main wavelength in front keeps the order of errors: a fault in it is
  // reported before one in the further wavelengths.
  std::vector<double> wavelengths = {wavelength_um};
  wavelengths.insert(wavelengths.end(), further_um.begin(), further_um.end());
  return check_wavelength(stack, wavelengths);
}

error::Error missing_layer_error(const stack::Stack& stack, std::string_view layer) {
  // The stack words the reason, and this adds only the task error around it, so other checks can
  // report a missing layer identically.
  return task_error(stack.missing_layer_reason(layer));
}

}  // namespace job

// The sources of an fdtd task: mode sources, dipoles, plane waves and beams checked into plans.
#include <cmath>
#include <numbers>
#include <string>
#include <variant>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"
#include "job/checks.h"
#include "job/fdtd/items.h"
#include "job/fdtd/plan.h"
#include "job/task_parameters.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using numbers::plain;

std::string with_label(std::string_view label, std::string_view message) {
  return std::string(label) + ": " + std::string(message);
}

std::size_t at(Axis axis) { return static_cast<std::size_t>(axis); }

// The window along an axis as the task gives it, in µm: x_um, y_um, and in 3-D z_um or its
// default, the layer ± 1 µm.
Pair window_um(const Plan& plan, Axis axis) {
  if (axis == Axis::X) return plan.task.x_um;
  if (axis == Axis::Y) return plan.task.y_um;
  return plan.task.z_um.value_or(Pair{plan.layer_z_um[0] - 1, plan.layer_z_um[1] + 1});
}

core::Result<SourcePlan> mode_source(const Plan& plan, const ItemSpec& item,
                                     std::string_view label) {
  QL_ASSIGN_OR_RETURN(const Axis normal, normal_from_spec(item, plan, label, false));
  if (!item.at_um) return task_error(with_label(label, "needs at_um, its plane"));
  QL_ASSIGN_OR_RETURN(const std::uint64_t plane, plane_node(plan, normal, *item.at_um, label));
  QL_ASSIGN_OR_RETURN(const auto direction, direction_from_spec(item.direction, label));
  QL_ASSIGN_OR_RETURN(const auto windows, node_windows(plan, item, normal, label));
  QL_ASSIGN_OR_RETURN(const bool te, mode_polarization(plan, item, label));
  return SourcePlan{ModeSource{
      .windows = windows, .plane = plane, .normal = normal, .direction = direction, .te = te}};
}

core::Result<SourcePlan> dipole_source(const Plan& plan, const ItemSpec& item,
                                       std::string_view label) {
  QL_ASSIGN_OR_RETURN(const auto position, point_from_spec(plan, item.position_um, label));
  if (!item.component) return task_error(with_label(label, "needs a component, e.g. \"Ez\""));
  const std::optional<Component> component = parse_component(*item.component);
  if (!component) {
    return task_error(with_label(label, "unknown component " +
                                            text::quoted_excerpt(*item.component) +
                                            ": Ex, Ey, Ez, Hx, Hy or Hz"));
  }
  QL_TRY(components_for(plan.three_d, plan.te, component->field, component->axis, label));
  return SourcePlan{::fdtd::sources::Dipole{.field = component->field,
                                            .component = component->axis,
                                            .position = position,
                                            .amplitude = {1.0, 0.0},
                                            .waveform = pulse_from_spec(plan)}};
}

// The axis and sign of a plane wave's direction word: "+x" … "-y", "+z" and "-z" in 3-D.
core::Result<std::pair<Axis, std::int64_t>> plane_wave_direction(const Plan& plan,
                                                                 const ItemSpec& item,
                                                                 std::string_view label) {
  if (!item.direction) return task_error(with_label(label, "needs a direction, e.g. \"+x\""));
  const std::string& word = *item.direction;
  if (word.size() == 2 && (word[0] == '+' || word[0] == '-')) {
    const std::int64_t sign = word[0] == '+' ? 1 : -1;
    if (word[1] == 'x') return std::pair{Axis::X, sign};
    if (word[1] == 'y') return std::pair{Axis::Y, sign};
    if (word[1] == 'z' && plan.three_d) return std::pair{Axis::Z, sign};
  }
  return task_error(with_label(label, "unknown direction " + text::quoted_excerpt(word) +
                                          ": +x, -x, +y or -y" +
                                          (plan.three_d ? ", +z or -z" : "")));
}

core::Result<SourcePlan> plane_wave_source(const Plan& plan, const ItemSpec& item,
                                           std::string_view label) {
  QL_ASSIGN_OR_RETURN(const auto direction, plane_wave_direction(plan, item, label));
  // A periodic axis repeats the cell without end: the wave has no phase along it and crosses it
  // nowhere, so it can't run along one.
  if (std::holds_alternative<::fdtd::Periodic>(
          plan.boundaries.axis(static_cast<int>(direction.first)))) {
    const std::string letter(axis_letter(direction.first));
    return task_error(with_label(
        label, "its direction " + text::quoted_excerpt(*item.direction) + " runs along " + letter +
                   ", which is periodic: a plane wave runs along an axis with ends, across the "
                   "periodic ones"));
  }
  std::array<std::uint64_t, 3> low{};
  std::array<std::uint64_t, 3> high{};
  const std::array<const std::optional<Pair>*, 3> keys = {&item.x_um, &item.y_um, &item.z_um};
  for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const std::optional<Pair>& range = *keys[at(axis)];
    if (!plan.three_d && axis == Axis::Z) {
      if (range) return task_error(with_label(label, "z_um is for a 3D job"));
      low[2] = 0;
      high[2] = plan.grid.nz;
      continue;
    }
    const std::string letter(axis_letter(axis));
    if (!range) {
      return task_error(
          with_label(label, "needs its box's " + letter + "_um, the total field inside"));
    }
    QL_TRY(range_field(std::string(label) + "'s " + letter + "_um", *range));
    QL_ASSIGN_OR_RETURN(const std::uint64_t from, node_at(plan, axis, (*range)[0], label));
    QL_ASSIGN_OR_RETURN(const std::uint64_t to, node_at(plan, axis, (*range)[1], label));
    const std::uint64_t n = plan.grid.n(static_cast<int>(axis));
    if (std::holds_alternative<::fdtd::Periodic>(plan.boundaries.axis(static_cast<int>(axis)))) {
      // Along a periodic axis the box is the whole window, the wave the same in every period: its
      // ends are the window's, to the nearest node.
      if (from != 0 || to != n) {
        const Pair window = window_um(plan, axis);
        return task_error(with_label(label, "along the periodic " + letter + " its box's " +
                                                letter + "_um, " + plain((*range)[0]) + " to " +
                                                plain((*range)[1]) + ", must be the window's, " +
                                                plain(window[0]) + " to " + plain(window[1])));
      }
      low[at(axis)] = 0;
      high[at(axis)] = n;
      continue;
    }
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (const auto* closed =
            std::get_if<::fdtd::Closed>(&plan.boundaries.axis(static_cast<int>(axis)))) {
      lo = closed->low;
      hi = closed->high;
    }
    // to ≤ n (node_at), and hi ≤ n by the boundary checks, so none of these sums can wrap.
    if (from < lo + 2 || to <= from || hi > n || to + 2 > n - hi) {
      return task_error(with_label(
          label, "its box's " + letter + "_um, " + plain((*range)[0]) + " to " +
                     plain((*range)[1]) + ", must be clear of the CPMLs (" + numbers::integer(lo) +
                     " and " + numbers::integer(hi) + " cells) by two cells"));
    }
    low[at(axis)] = from;
    high[at(axis)] = to;
  }
  std::array<double, 3> polarization{};
  if (plan.three_d) {
    if (!item.polarization) {
      return task_error(with_label(label, "needs a polarization, E's direction: x, y or z"));
    }
    const std::string& word = *item.polarization;
    const std::optional<Axis> axis = word == "x"   ? std::optional(Axis::X)
                                     : word == "y" ? std::optional(Axis::Y)
                                     : word == "z" ? std::optional(Axis::Z)
                                                   : std::nullopt;
    if (!axis || *axis == direction.first) {
      return task_error(with_label(
          label, "its polarization, E's direction, must be x, y or z across its direction, got " +
                     text::quoted_excerpt(word)));
    }
    polarization[at(*axis)] = 1.0;
  } else {
    if (item.polarization) {
      return task_error(
          with_label(label, "a 2D job's polarization is the task's; leave it out here"));
    }
    const Axis e_axis = !plan.te ? Axis::Z : direction.first == Axis::X ? Axis::Y : Axis::X;
    polarization[at(e_axis)] = 1.0;
  }
  std::array<std::int64_t, 3> step{};
  step[at(direction.first)] = direction.second;
  return SourcePlan{::fdtd::sources::PlaneWave{.waveform = pulse_from_spec(plan),
                                               .low = low,
                                               .high = high,
                                               .direction = step,
                                               .polarization = polarization,
                                               .eps = 1.0}};
}

core::Result<SourcePlan> beam_source(const Plan& plan, const ItemSpec& item,
                                     std::string_view label) {
  QL_ASSIGN_OR_RETURN(const Axis normal, normal_from_spec(item, plan, label, false));
  if (!item.at_um) return task_error(with_label(label, "needs at_um, its plane"));
  QL_ASSIGN_OR_RETURN(const std::uint64_t plane, plane_node(plan, normal, *item.at_um, label));
  QL_ASSIGN_OR_RETURN(const auto direction, direction_from_spec(item.direction, label));
  const Axis across = normal == Axis::X ? Axis::Y : Axis::X;
  const std::size_t count = plan.three_d ? 2 : 1;
  if (!item.center_um || item.center_um->size() != count) {
    return task_error(with_label(label, "center_um must be where the beam crosses its plane: [" +
                                            std::string(axis_letter(across)) + "]" +
                                            (plan.three_d ? " and z" : "")));
  }
  const double across_um = (*item.center_um)[0];
  const double z_um = plan.three_d
                          ? (*item.center_um)[1]
                          : plan.grid.z0 + static_cast<double>(plan.grid.nz) * 0.5 * plan.grid.dz;
  // The plane's other axes in cyclic order: normal x → (y, z), normal y → (z, x).
  const std::array<double, 2> centre =
      normal == Axis::X ? std::array{across_um, z_um} : std::array{z_um, across_um};
  if (!item.waist_um) return task_error(with_label(label, "needs waist_um"));
  const double angle_deg = item.angle_deg.value_or(0.0);
  if (!(std::abs(angle_deg) < 90)) {
    return task_error(
        with_label(label, "angle_deg must be between -90 and 90, got " + plain(angle_deg)));
  }
  ::fdtd::sources::BeamPolarization polarization{};
  if (plan.three_d) {
    const std::string word = item.polarization.value_or("s");
    if (word == "s") {
      polarization = ::fdtd::sources::BeamPolarization::kPerpendicular;
    } else if (word == "p") {
      polarization = ::fdtd::sources::BeamPolarization::kParallel;
    } else {
      return task_error(with_label(label, "unknown polarization " + text::quoted_excerpt(word) +
                                              ": s (E across the plane of incidence) or p"));
    }
  } else {
    if (item.polarization) {
      return task_error(
          with_label(label, "a 2D job's polarization is the task's; leave it out here"));
    }
    polarization = plan.te ? ::fdtd::sources::BeamPolarization::kParallel
                           : ::fdtd::sources::BeamPolarization::kPerpendicular;
  }
  return SourcePlan{::fdtd::sources::GaussianBeam{.axis = normal,
                                                  .plane = plane,
                                                  .direction = direction,
                                                  .centre = centre,
                                                  .waist = *item.waist_um,
                                                  .focus = item.focus_um.value_or(0.0),
                                                  .tilt = across,
                                                  .angle = angle_deg * std::numbers::pi / 180,
                                                  .polarization = polarization,
                                                  .eps = 1.0}};
}

}  // namespace

core::Result<SourcePlan> source_from_spec(const Plan& plan, std::size_t index) {
  QL_ASSERT(index < plan.task.source.size(), "a source index names one of the task's sources");
  const ItemSpec& item = plan.task.source[index];
  const std::string label = item_label("source", index, item);
  const std::span<const std::string_view> keys = source_keys(item.type);
  if (keys.empty()) {
    return task_error("source " + numbers::integer(static_cast<std::uint64_t>(index + 1)) +
                      ": unknown type " + text::quoted_excerpt(item.type) +
                      ": mode, dipole, plane_wave or beam");
  }
  QL_TRY(check_item_fields(label, item, keys));
  if (item.type == "mode") return mode_source(plan, item, label);
  if (item.type == "dipole") return dipole_source(plan, item, label);
  if (item.type == "plane_wave") return plane_wave_source(plan, item, label);
  return beam_source(plan, item, label);
}

}  // namespace job::fdtd

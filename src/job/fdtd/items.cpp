// The item operations that sources and monitors share, and the monitors of an fdtd task.
#include "job/fdtd/items.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/text.h"
#include "job/checks.h"
#include "job/fdtd/plan.h"
#include "job/task_parameters.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;
using numbers::plain;

// Turns an axis into an index for the per-axis arrays, such as the box in flux_box_monitor. It
// relies on X, Y and Z being numbered 0, 1 and 2, as the other casts in these functions do.
std::size_t at(Axis axis) { return static_cast<std::size_t>(axis); }

// The two other axes of a plane normal to `normal`, in cyclic order.
std::array<Axis, 2> others(Axis normal) {
  // The modulo wraps past Z: X gives {Y, Z}, Y gives {Z, X} and Z gives {X, Y}. For Y the first
  // axis is therefore Z, not X, and each pair of windows built here follows that order. Sorting
  // the pair would swap the windows of planes normal to Y.
  const int a = static_cast<int>(normal);
  return {static_cast<Axis>((a + 1) % 3), static_cast<Axis>((a + 2) % 3)};
}

// The item's window key along an axis: x_um, y_um or z_um.
const std::optional<Pair>& window_key(const ItemSpec& item, Axis axis) {
  return axis == Axis::X ? item.x_um : axis == Axis::Y ? item.y_um : item.z_um;
}

// The CPML cells at the low and high end of an axis; 0 and 0 when periodic or bare.
std::array<std::uint64_t, 2> cpml_cells(const Plan& plan, Axis axis) {
  const auto* closed = std::get_if<::fdtd::Closed>(&plan.boundaries.axis(static_cast<int>(axis)));
  // get_if yields null when the axis holds another boundary kind than Closed, which becomes no
  // CPML at either end.
  if (closed == nullptr) return {0, 0};
  return {closed->low, closed->high};
}

std::string with_label(std::string_view label, std::string_view message) {
  return std::string(label) + ": " + std::string(message);
}

// The keys an item gives, in the order the key rule walks them.
std::vector<std::string_view> present_keys(const ItemSpec& item) {
  // The views point at string literals, so they outlive the item. A key missing from this list
  // would be invisible to check_item_fields: an item could give it for a type that doesn't take it
  // and no error would follow. The type isn't listed because it selects the key list instead of
  // being checked against it.
  std::vector<std::string_view> keys;
  const auto add = [&](bool present, std::string_view key) {
    if (present) keys.push_back(key);
  };
  add(item.name.has_value(), "name");
  add(item.normal.has_value(), "normal");
  add(item.at_um.has_value(), "at_um");
  add(item.direction.has_value(), "direction");
  add(item.x_um.has_value(), "x_um");
  add(item.y_um.has_value(), "y_um");
  add(item.z_um.has_value(), "z_um");
  add(item.position_um.has_value(), "position_um");
  add(item.component.has_value(), "component");
  add(item.polarization.has_value(), "polarization");
  add(item.center_um.has_value(), "center_um");
  add(item.waist_um.has_value(), "waist_um");
  add(item.focus_um.has_value(), "focus_um");
  add(item.angle_deg.has_value(), "angle_deg");
  add(item.wavelengths_um.has_value(), "wavelengths_um");
  return keys;
}

// A type word with a view of its key list. The spans don't own their keys, so the arrays behind
// them must have static storage, as the constants below do.
struct TypeKeys {
  std::string_view type;
  std::span<const std::string_view> keys;
};

// The order of each key list is the order in which an error message prints it. The source lists
// have no "name", so a named source is refused, while each monitor list starts with it.
constexpr std::array<std::string_view, 7> kModeSourceKeys = {
    "normal", "at_um", "direction", "x_um", "y_um", "z_um", "polarization"};
constexpr std::array<std::string_view, 2> kDipoleKeys = {"position_um", "component"};
constexpr std::array<std::string_view, 5> kPlaneWaveKeys = {"x_um", "y_um", "z_um", "direction",
                                                            "polarization"};
constexpr std::array<std::string_view, 8> kBeamKeys = {"normal",    "at_um",       "direction",
                                                       "center_um", "waist_um",    "focus_um",
                                                       "angle_deg", "polarization"};
constexpr std::array<std::string_view, 7> kModeMonitorKeys = {
    "name", "normal", "at_um", "x_um", "y_um", "z_um", "polarization"};
constexpr std::array<std::string_view, 6> kFluxKeys = {"name", "normal", "at_um",
                                                       "x_um", "y_um",   "z_um"};
constexpr std::array<std::string_view, 4> kFluxBoxKeys = {"name", "x_um", "y_um", "z_um"};
constexpr std::array<std::string_view, 2> kFieldKeys = {"name", "wavelengths_um"};
constexpr std::array<std::string_view, 3> kResonanceKeys = {"name", "position_um", "component"};

const std::array<TypeKeys, 4> kSourceTypes = {{{"mode", kModeSourceKeys},
                                               {"dipole", kDipoleKeys},
                                               {"plane_wave", kPlaneWaveKeys},
                                               {"beam", kBeamKeys}}};
// A type added here also needs its own branch in monitor_from_spec, whose last return treats
// whatever is left as a resonance monitor.
const std::array<TypeKeys, 5> kMonitorTypes = {{{"mode", kModeMonitorKeys},
                                                {"flux", kFluxKeys},
                                                {"flux_box", kFluxBoxKeys},
                                                {"field", kFieldKeys},
                                                {"resonance", kResonanceKeys}}};

// An empty span means that the type is unknown. This is unambiguous because each listed type takes
// at least two keys; a type without keys couldn't be told from an unknown one.
std::span<const std::string_view> keys_of(std::span<const TypeKeys> types, std::string_view type) {
  for (const TypeKeys& known : types) {
    if (known.type == type) return known.keys;
  }
  return {};
}

// The monitor's name: given, else its type with blanks for underscores and its position.
std::string monitor_name(const ItemSpec& item, std::size_t index) {
  // A given name is kept as it is. Without one, a flux_box at index 2 becomes "flux box 3", which
  // counts all monitors of the task and not those of its type.
  if (item.name) return *item.name;
  std::string name = item.type;
  std::replace(name.begin(), name.end(), '_', ' ');
  return name + " " + numbers::integer(static_cast<std::uint64_t>(index + 1));
}

// The half-plane window of a flux plane's [from, to] along `axis`.
core::Result<HalfPlanes> half_plane_window(const Plan& plan, Axis axis, const Pair& range,
                                           std::string_view label) {
  const std::string letter(axis_letter(axis));
  // The range is checked before either end is turned into an index, so a bad range gets the
  // message about the range itself and not one about a half-plane.
  QL_TRY(range_field(std::string(label) + "'s " + letter + "_um", range));
  QL_ASSIGN_OR_RETURN(const std::uint64_t lo, half_plane_at(plan, axis, range[0], label));
  QL_ASSIGN_OR_RETURN(const std::uint64_t hi, half_plane_at(plan, axis, range[1], label));
  // Two increasing positions can still round to the same half-plane. With an origin of 0 and cells
  // of 0.1 um, 1.02 and 1.08 lie 10.2 and 10.8 cells in, and both round to half-plane 10, so
  // nothing lies between them.
  if (hi <= lo)
    return task_error(with_label(label, "its " + letter + "_um covers less than a cell"));
  return HalfPlanes{.lo = lo, .hi = hi};
}

core::Result<MonitorPlan> mode_monitor(const Plan& plan, const ItemSpec& item,
                                       std::string_view label, std::string name) {
  // The false keeps z out even in a 3D job: a mode plane is normal to x or y. Each step below
  // returns its own error at once, so the user sees the first problem in this order: normal,
  // position, windows, polarization.
  QL_ASSIGN_OR_RETURN(const Axis normal, normal_from_spec(item, plan, label, false));
  if (!item.at_um) return task_error(with_label(label, "needs at_um, its plane"));
  QL_ASSIGN_OR_RETURN(const std::uint64_t plane, plane_node(plan, normal, *item.at_um, label));
  QL_ASSIGN_OR_RETURN(const auto windows, node_windows(plan, item, normal, label));
  QL_ASSIGN_OR_RETURN(const bool te, mode_polarization(plan, item, label));
  return MonitorPlan{ModeMonitor{
      .name = std::move(name), .plane = plane, .windows = windows, .te = te, .normal = normal}};
}

core::Result<MonitorPlan> flux_monitor(const Plan& plan, const ItemSpec& item,
                                       std::string_view label, std::string name) {
  // The true admits z as a normal, but normal_from_spec still limits it to 3D jobs.
  QL_ASSIGN_OR_RETURN(const Axis normal, normal_from_spec(item, plan, label, true));
  if (!item.at_um) return task_error(with_label(label, "needs at_um, its plane"));
  QL_ASSIGN_OR_RETURN(const std::uint64_t half_plane,
                      half_plane_at(plan, normal, *item.at_um, label));
  // A range along the normal would contradict at_um, which already fixes the plane there. In 2D a
  // z_um is refused as well, although z is one of the plane's other axes.
  if (window_key(item, normal) || (!plan.three_d && item.z_um)) {
    return task_error(
        with_label(label, std::string("give at_um, and windows along the plane's other axes") +
                              (plan.three_d ? "" : " (x or y: z is for a 3D job)")));
  }
  FluxMonitor flux{.name = std::move(name), .normal = normal, .half_plane = half_plane};
  const std::array<Axis, 2> axes = others(normal);
  for (const PlaneWindow& window : plane_windows(item, normal)) {
    QL_ASSIGN_OR_RETURN(const auto range,
                        half_plane_window(plan, window.axis, window.range_um, label));
    // The slot is the axis's place in the cyclic pair, not its alphabetical place: for a plane
    // normal to y the pair is {Z, X}, so an x_um range lands in slot 1. A slot left empty means
    // the whole axis.
    flux.windows[window.axis == axes[0] ? 0 : 1] = range;
  }
  return MonitorPlan{std::move(flux)};
}

core::Result<MonitorPlan> flux_box_monitor(const Plan& plan, const ItemSpec& item,
                                           std::string_view label, std::string name) {
  // One slot per axis, indexed by at(). In 2D the z slot stays empty, which later both skips the z
  // faces and leaves the side faces unbounded along z.
  std::array<std::optional<HalfPlanes>, 3> box{};
  for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    const std::optional<Pair>& range = window_key(item, axis);
    if (!plan.three_d && axis == Axis::Z) {
      if (range) return task_error(with_label(label, "z_um is for a 3D job"));
      continue;
    }
    const std::string letter(axis_letter(axis));
    if (!range) return task_error(with_label(label, "needs its box's " + letter + "_um"));
    QL_ASSIGN_OR_RETURN(box[at(axis)], half_plane_window(plan, axis, *range, label));
  }
  FluxBoxMonitor flux_box{.name = std::move(name), .faces = {}};
  for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    // An empty slot gives no faces, so a 2D box has four faces and a 3D box six.
    if (!box[at(axis)]) continue;
    const std::array<Axis, 2> axes = others(axis);
    // Each face is cut to the box's extent along its two other axes, so that the faces meet at the
    // edges. In 2D the x faces get {y range, none} and the y faces get {none, x range}.
    const std::array<std::optional<HalfPlanes>, 2> windows = {box[at(axes[0])], box[at(axes[1])]};
    // Flux counts as positive towards the positive normal, which points into the box at its low
    // face and out of it at its high face. The weights make the sum the net outflow: 3 through the
    // low x face and 5 through the high one add up to −3 + 5 = 2.
    flux_box.faces.push_back(FluxFace{
        .normal = axis, .half_plane = box[at(axis)]->lo, .windows = windows, .weight = -1.0});
    flux_box.faces.push_back(FluxFace{
        .normal = axis, .half_plane = box[at(axis)]->hi, .windows = windows, .weight = 1.0});
  }
  return MonitorPlan{std::move(flux_box)};
}

core::Result<MonitorPlan> field_monitor(const Plan& plan, const ItemSpec& item,
                                        std::string_view label) {
  // The default stands in for an absent list. A list that is given but empty stays empty and is
  // refused by the next check.
  std::vector<double> wavelengths = item.wavelengths_um.value_or(default_wavelengths(plan));
  if (wavelengths.empty() || wavelengths.size() > 20) {
    return task_error(with_label(label, "wavelengths_um must hold 1 to 20 wavelengths"));
  }
  QL_ASSERT(!plan.wavelengths_um.empty(), "a plan has at least one spectrum wavelength");
  const auto [shortest, longest] =
      std::minmax_element(plan.wavelengths_um.begin(), plan.wavelengths_um.end());
  // The band is compared in frequency, 1/um, where the longest wavelength is the lowest end. It is
  // the wider of the spectrum and the pulse at each end. For a spectrum of 1.5 to 1.6 um, a
  // carrier of 0.65 and a bandwidth of 0.05, the low end is min(0.625, 0.6) = 0.6 and the high end
  // max(0.6667, 0.7) = 0.7, so 1.45 um (0.6897) passes although the spectrum doesn't reach it.
  const double f_lo = std::min(1 / *longest, plan.carrier - plan.bandwidth);
  const double f_hi = std::max(1 / *shortest, plan.carrier + plan.bandwidth);
  for (const double wavelength_um : wavelengths) {
    QL_TRY(check_wavelength_um(wavelength_um));
    const double f = 1 / wavelength_um;
    if (!(f >= f_lo && f <= f_hi)) {
      // The ends swap when turned back into wavelengths: 1 / f_hi is the shortest. A band of 0.6
      // to 0.7 reads "1.4286 to 1.6667 um".
      return task_error(with_label(
          label, plain(wavelength_um) + " um is outside the pulse's band, " +
                     numbers::fixed(1 / f_hi, 4) + " to " + numbers::fixed(1 / f_lo, 4) + " um"));
    }
  }
  return MonitorPlan{FieldMonitor{.wavelengths_um = std::move(wavelengths)}};
}

core::Result<MonitorPlan> resonance_monitor(const Plan& plan, const ItemSpec& item,
                                            std::string_view label, std::string name) {
  // This fails when position_um is absent, which is what allows the plain dereference of it in the
  // plan below.
  QL_ASSIGN_OR_RETURN(const auto point, point_from_spec(plan, item.position_um, label));
  // The default goes through the same parsing and the same 2D check as a word the user gave.
  const std::string word = item.component.value_or(std::string(default_component(plan)));
  const std::optional<Component> component = parse_component(word);
  if (!component) {
    return task_error(with_label(
        label, "unknown component " + text::quoted_excerpt(word) + ": Ex, Ey, Ez, Hx, Hy or Hz"));
  }
  QL_TRY(components_for(plan.three_d, plan.te, component->field, component->axis, label));
  // The cell comes from the completed 3D point, while position_um keeps the item's own list, which
  // has two entries in a 2D job.
  return MonitorPlan{ResonanceMonitor{.name = std::move(name),
                                      .cell = cell_of_point(plan, point),
                                      .position_um = *item.position_um,
                                      .field = component->field,
                                      .component = component->axis}};
}

}  // namespace

std::string_view axis_letter(Axis axis) {
  return axis == Axis::X ? "x" : axis == Axis::Y ? "y" : "z";
}

// The returned view points into the string held by this plan, so it is valid only while the plan
// lives and its name is unchanged.
std::optional<std::string_view> MonitorPlan::name() const {
  return std::visit(
      [](const auto& monitor) -> std::optional<std::string_view> {
        // The choice has to be made at compile time, since FieldMonitor has no name member and the
        // other branch wouldn't compile for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(monitor)>, FieldMonitor>) {
          return std::nullopt;
        } else {
          return std::string_view(monitor.name);
        }
      },
      item);
}

::fdtd::monitors::FluxPlane flux_plane(Axis normal, std::uint64_t half_plane,
                                       const std::array<std::optional<HalfPlanes>, 2>& windows) {
  // Converts a window to the engine's type and keeps an absent one absent, so that it still means
  // the whole axis.
  const auto engine = [](const std::optional<HalfPlanes>& window) {
    return window ? std::optional(::fdtd::monitors::Window{.lo = window->lo, .hi = window->hi})
                  : std::nullopt;
  };
  // The half-plane index is passed as the node below the plane. windows[0] must belong to the
  // first other axis in cyclic order, because window_a and window_b carry no axis of their own.
  return ::fdtd::monitors::FluxPlane{.normal = normal,
                                     .node = half_plane,
                                     .window_a = engine(windows[0]),
                                     .window_b = engine(windows[1])};
}

std::string item_label(std::string_view list, std::size_t index, const ItemSpec& item) {
  return std::string(list) + " " + numbers::integer(static_cast<std::uint64_t>(index + 1)) + " (" +
         item.type + ")";
}

std::span<const std::string_view> source_keys(std::string_view type) {
  return keys_of(kSourceTypes, type);
}

std::span<const std::string_view> monitor_keys(std::string_view type) {
  return keys_of(kMonitorTypes, type);
}

core::Result<void> check_item_fields(std::string_view label, const ItemSpec& item,
                                     std::span<const std::string_view> taken) {
  // Stops at the first key that doesn't fit, in the order of present_keys. A first source of type
  // dipole with both waist_um and direction reports direction: "source 1 (dipole): a dipole
  // doesn't take direction (it takes position_um, component)".
  for (const std::string_view key : present_keys(item)) {
    if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
    std::string list;
    for (const std::string_view name : taken) {
      if (!list.empty()) list += ", ";
      list += name;
    }
    return task_error(std::string(label) + ": a " + item.type + " doesn't take " +
                      std::string(key) + " (it takes " + list + ")");
  }
  return {};
}

core::Result<Axis> normal_from_spec(const ItemSpec& item, const Plan& plan, std::string_view label,
                                    bool allow_z) {
  if (!item.normal) return task_error(with_label(label, "needs a normal, \"x\" or \"y\""));
  // Both the caller and the job must allow z. The error below uses the same flag, so it offers z
  // only where z would have been accepted.
  const bool z_allowed = allow_z && plan.three_d;
  if (*item.normal == "x") return Axis::X;
  if (*item.normal == "y") return Axis::Y;
  if (*item.normal == "z" && z_allowed) return Axis::Z;
  return task_error(with_label(label, "unknown normal " + text::quoted_excerpt(*item.normal) +
                                          ": x or y" + (z_allowed ? " or z" : "")));
}

core::Result<::fdtd::sources::Direction> direction_from_spec(
    const std::optional<std::string>& direction, std::string_view label) {
  if (!direction || *direction == "+") return ::fdtd::sources::Direction::kForward;
  if (*direction == "-") return ::fdtd::sources::Direction::kBackward;
  return task_error(with_label(label, "unknown direction " + text::quoted_excerpt(*direction) +
                                          ": \"+\" (towards +normal) or \"-\""));
}

core::Result<std::uint64_t> node_at(const Plan& plan, Axis axis, double x_um,
                                    std::string_view label) {
  const int a = static_cast<int>(axis);
  // A grid of n cells has n + 1 nodes, so n itself is a valid result. With an origin of −1 and a
  // step of 0.05, 0.02 lies 20.4 steps in and gives node 20. The range is tested on the rounded
  // double before the cast, because casting a negative or too large double to an unsigned integer
  // is undefined. A position less than half a cell outside an end still rounds onto it.
  const double node = std::round((x_um - plan.grid.origin(a)) / plan.grid.d(a));
  // The comparisons are false for NaN, so a position that isn't finite is refused here too.
  if (std::isfinite(x_um) && node >= 0 && node <= static_cast<double>(plan.grid.n(a))) {
    return static_cast<std::uint64_t>(node);
  }
  return task_error(with_label(
      label, std::string(axis_letter(axis)) + " = " + plain(x_um) + " um is outside the window"));
}

core::Result<std::uint64_t> plane_node(const Plan& plan, Axis axis, double at_um,
                                       std::string_view label) {
  const std::string letter(axis_letter(axis));
  // A periodic axis has no ends to keep clear of, so the margins below would mean nothing there.
  if (std::holds_alternative<::fdtd::Periodic>(plan.boundaries.axis(static_cast<int>(axis)))) {
    return task_error(with_label(
        label, "a plane normal to " + letter + " needs ends along it, not periodic ones"));
  }
  QL_ASSIGN_OR_RETURN(const std::uint64_t node, node_at(plan, axis, at_um, label));
  // The margins count from the inner edge of each CPML, or from the window's end where there is
  // none. With n = 200 and 10 CPML cells at both ends, nodes 16 to 181 pass: 10 + 6 at the low
  // side and 200 − 10 − 9 at the high side.
  const auto [lo, hi] = cpml_cells(plan, axis);
  const std::uint64_t n = plan.grid.n(static_cast<int>(axis));
  // hi ≤ n here (the boundaries leave cells between the CPMLs), so n − hi can't wrap.
  if (node < lo + 6 || hi > n || node + 9 > n - hi) {
    return task_error(with_label(
        label,
        "its plane at " + letter + " = " + plain(at_um) +
            " um must be at least 6 cells clear of the CPML or the window's end before it (" +
            numbers::integer(lo) + " cells of CPML) and 9 of those after it (" +
            numbers::integer(hi) + ")"));
  }
  return node;
}

core::Result<std::uint64_t> half_plane_at(const Plan& plan, Axis axis, double x_um,
                                          std::string_view label) {
  const int a = static_cast<int>(axis);
  // Half-plane h lies at h + 0.5 cells, hence the shift before rounding: 10.7 cells in gives 10.2
  // and so 10, and 11.2 gives 10.7 and so 11. A position exactly on a node lies between two
  // half-planes; on node 10 the 9.5 rounds up to 10. On node 0 the −0.5 rounds away from zero to
  // −1, which the next test refuses.
  const double h = std::round((x_um - plan.grid.origin(a)) / plan.grid.d(a) - 0.5);
  const auto [lo, hi] = cpml_cells(plan, axis);
  const double n = static_cast<double>(plan.grid.n(a));
  // The nodes on both sides, h and h + 1, must not lie deeper than the inner edges of the CPMLs.
  // The last condition matters when there is no CPML at the high end, and keeps node h + 1 off the
  // last node. With n = 100 the largest h is 89 for 10 high CPML cells and 98 for none.
  if (std::isfinite(x_um) && h >= static_cast<double>(lo) && h + 1 + static_cast<double>(hi) <= n &&
      h + 1 < n) {
    return static_cast<std::uint64_t>(h);
  }
  return task_error(with_label(label, std::string(axis_letter(axis)) + " = " + plain(x_um) +
                                          " um is outside the window or inside its CPMLs (" +
                                          numbers::integer(lo) + " and " + numbers::integer(hi) +
                                          " cells)"));
}

core::Result<NodeRange> node_window(const Plan& plan, Axis axis,
                                    const std::optional<Pair>& range_um, std::string_view label) {
  const int a = static_cast<int>(axis);
  const std::uint64_t n = plan.grid.n(a);
  // The whole axis includes its CPML cells. A given range may reach into them too, since it is
  // checked against the window alone.
  if (!range_um) return NodeRange{.from = 0, .to = n};
  const std::string letter(axis_letter(axis));
  QL_TRY(range_field(std::string(label) + "'s " + letter + "_um", *range_um));
  const double from = std::round(((*range_um)[0] - plan.grid.origin(a)) / plan.grid.d(a));
  const double to = std::round(((*range_um)[1] - plan.grid.origin(a)) / plan.grid.d(a));
  const std::string given =
      "its " + letter + "_um, " + plain((*range_um)[0]) + " to " + plain((*range_um)[1]);
  // Written as negations so that a NaN is refused. The start has no upper test of its own: the
  // width check below refuses a start beyond n − 3, since the end is at most n. Together they keep
  // both casts in range.
  if (!(from >= 0) || !(to <= static_cast<double>(n))) {
    return task_error(with_label(label, given + ", must lie inside the window"));
  }
  // The width is counted after rounding. With an origin of 0 and cells of 0.1 um, 1.02 to 1.26
  // becomes nodes 10 to 13 and passes, while 1.02 to 1.24 becomes 10 to 12 and is refused.
  if (to < from + 3) return task_error(with_label(label, given + ", covers fewer than 3 cells"));
  return NodeRange{.from = static_cast<std::uint64_t>(from), .to = static_cast<std::uint64_t>(to)};
}

core::Result<std::array<NodeRange, 2>> node_windows(const Plan& plan, const ItemSpec& item,
                                                    Axis normal, std::string_view label) {
  if (window_key(item, normal)) {
    return task_error(with_label(label, "its plane is normal to " +
                                            std::string(axis_letter(normal)) +
                                            ": give at_um, and windows along the other axes"));
  }
  // With z_um refused, the z range of a 2D job falls back to the whole axis in node_window.
  if (!plan.three_d && item.z_um) return task_error(with_label(label, "z_um is for a 3D job"));
  const std::array<Axis, 2> axes = others(normal);
  QL_ASSIGN_OR_RETURN(const NodeRange first,
                      node_window(plan, axes[0], window_key(item, axes[0]), label));
  QL_ASSIGN_OR_RETURN(const NodeRange second,
                      node_window(plan, axes[1], window_key(item, axes[1]), label));
  return std::array<NodeRange, 2>{first, second};
}

core::Result<bool> mode_polarization(const Plan& plan, const ItemSpec& item,
                                     std::string_view label) {
  // The polarization of a 2D job belongs to the whole plan, so an item that states one is refused
  // even when it agrees.
  if (!plan.three_d) {
    if (item.polarization) {
      return task_error(
          with_label(label, "a 2D job's polarization is the task's; leave it out here"));
    }
    return plan.te;
  }
  if (!item.polarization || *item.polarization == "te") return true;
  if (*item.polarization == "tm") return false;
  return task_error(with_label(
      label, "unknown polarization " + text::quoted_excerpt(*item.polarization) + ": te or tm"));
}

core::Result<std::array<double, 3>> point_from_spec(const Plan& plan,
                                                    const std::optional<std::vector<double>>& given,
                                                    std::string_view label) {
  if (!given) return task_error(with_label(label, "needs position_um"));
  const std::size_t count = plan.three_d ? 3 : 2;
  if (given->size() != count) {
    return task_error(with_label(
        label, std::string("position_um must be [x, y") + (plan.three_d ? ", z" : "") + "]"));
  }
  // The 2D z is put in the middle of the cell so that it passes the window check below and gives z
  // cell 0 without depending on how an edge rounds.
  std::array<double, 3> point = {(*given)[0], (*given)[1],
                                 plan.three_d ? (*given)[2] : plan.grid.z0 + plan.grid.dz / 2};
  for (int a = 0; a < 3; ++a) {
    const double p = point[static_cast<std::size_t>(a)];
    const double lo = plan.grid.origin(a);
    const double hi = lo + static_cast<double>(plan.grid.n(a)) * plan.grid.d(a);
    // Both ends of the window count as inside. A point exactly on the high end passes here, and
    // cell_of_point then has to pull it back into the last cell.
    if (!(std::isfinite(p) && p >= lo && p <= hi)) {
      return task_error(with_label(label, "its " + std::string(axis_letter(static_cast<Axis>(a))) +
                                              " = " + plain(p) + " um is outside the window"));
    }
  }
  return point;
}

std::optional<Component> parse_component(std::string_view text) {
  // The exact length makes text[0] and text[1] valid to read and also refuses longer words such as
  // "Exx".
  if (text.size() != 2) return std::nullopt;
  Component component{};
  if (text[0] == 'E') {
    component.field = Field::E;
  } else if (text[0] == 'H') {
    component.field = Field::H;
  } else {
    return std::nullopt;
  }
  if (text[1] == 'x') {
    component.axis = Axis::X;
  } else if (text[1] == 'y') {
    component.axis = Axis::Y;
  } else if (text[1] == 'z') {
    component.axis = Axis::Z;
  } else {
    return std::nullopt;
  }
  return component;
}

std::string component_text(Component component) {
  std::string text = component.field == Field::E ? "E" : "H";
  text += axis_letter(component.axis);
  return text;
}

core::Result<void> components_for(bool three_d, bool te, Field field, Axis axis,
                                  std::string_view label) {
  if (three_d) return {};
  // The inner test is true for just the TE set, because exactly one of "is H" and "lies in the
  // plane" holds there. Ex is not H but in the plane, and Hz is H but not in the plane: both true.
  // Ez has neither and Hx has both: false, so TM.
  if (te == ((field == Field::H) != (axis != Axis::Z))) return {};
  return task_error(with_label(label, component_text(Component{.field = field, .axis = axis}) +
                                          " isn't one of a 2D " + (te ? "TE" : "TM") +
                                          " job's components (" +
                                          (te ? "Ex, Ey, Hz" : "Ez, Hx, Hy") + ")"));
}

std::array<std::uint64_t, 3> cell_of_point(const Plan& plan,
                                           const std::array<double, 3>& point_um) {
  std::array<std::uint64_t, 3> cell{};
  for (int a = 0; a < 3; ++a) {
    const double t =
        std::floor((point_um[static_cast<std::size_t>(a)] - plan.grid.origin(a)) / plan.grid.d(a));
    // Needs at least one cell along the axis; with n = 0 the unsigned subtraction would wrap.
    const std::uint64_t last = plan.grid.n(a) - 1;
    // The clamping is done on the double, before the cast. The negated test sends negative values
    // and NaN to cell 0. A point on the high end of 50 cells gives t = 50 and ends in cell 49.
    cell[static_cast<std::size_t>(a)] = !(t > 0) ? 0
                                        : t >= static_cast<double>(last)
                                            ? last
                                            : static_cast<std::uint64_t>(t);
  }
  return cell;
}

std::vector<double> default_wavelengths(const Plan& plan) { return {plan.task.wavelength_um}; }

std::string_view default_component(const Plan& plan) {
  return default_view_field(plan.three_d, plan.te);
}

core::Result<MonitorPlan> monitor_from_spec(const Plan& plan, std::size_t index) {
  // An index out of range is a mistake of the calling code, so it asserts, while mistakes in the
  // task come back as errors.
  QL_ASSERT(index < plan.task.monitor.size(), "a monitor index names one of the task's monitors");
  const ItemSpec& item = plan.task.monitor[index];
  const std::string label = item_label("monitor", index, item);
  std::string name = monitor_name(item, index);
  const std::span<const std::string_view> keys = monitor_keys(item.type);
  // This message builds its own prefix instead of using the label, because the label would repeat
  // the unknown type in full and unquoted.
  if (keys.empty()) {
    return task_error("monitor " + numbers::integer(static_cast<std::uint64_t>(index + 1)) +
                      ": unknown type " + text::quoted_excerpt(item.type) +
                      ": mode, flux, flux_box, field or resonance");
  }
  // The key rule runs before the builders, which therefore don't look for keys their type doesn't
  // take. They still check the keys that depend on the normal or on a 2D job.
  QL_TRY(check_item_fields(label, item, keys));
  if (item.type == "mode") return mode_monitor(plan, item, label, std::move(name));
  if (item.type == "flux") return flux_monitor(plan, item, label, std::move(name));
  if (item.type == "flux_box") return flux_box_monitor(plan, item, label, std::move(name));
  if (item.type == "field") return field_monitor(plan, item, label);
  // Resonance is the one type left: unknown words were refused above through their empty key list.
  return resonance_monitor(plan, item, label, std::move(name));
}

}  // namespace job::fdtd

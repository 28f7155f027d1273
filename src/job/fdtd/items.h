// The sources and monitors of an fdtd task as checked plans, and the item operations they share:
// the key rule, labels, normals, directions, plane nodes and half-planes, windows, polarizations,
// points and field components.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/sources/beam.h"
#include "fdtd/sources/dipole.h"
#include "fdtd/sources/direction.h"
#include "fdtd/sources/plane_wave.h"
#include "job/fdtd_task.h"

namespace job::fdtd {

struct Plan;

// Nodes `from` to `to` along one axis (from < to); the cells between them.
struct NodeRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  friend bool operator==(const NodeRange&, const NodeRange&) = default;
};

// A mode source: the guided mode of the plane `plane` (a node index along `normal`, x or y) inside
// `windows` along the plane's two other axes in cyclic order, launched towards `direction`.
struct ModeSource {
  std::array<NodeRange, 2> windows{};
  std::uint64_t plane = 0;
  ::fdtd::Axis normal = ::fdtd::Axis::X;
  ::fdtd::sources::Direction direction = ::fdtd::sources::Direction::kForward;
  bool te = true;
};

// One checked source. A dipole and a plane wave carry the plan's pulse; a mode source and a beam
// carry none (the run supplies it). The `eps` of a plane wave and a beam is 1 here: the run
// replaces it by the permittivity it samples where they enter.
struct SourcePlan {
  using Mode = ModeSource;
  using Dipole = ::fdtd::sources::Dipole;
  using PlaneWave = ::fdtd::sources::PlaneWave;
  using Beam = ::fdtd::sources::GaussianBeam;
  std::variant<Mode, Dipole, PlaneWave, Beam> item;
};

// A mode monitor: the amplitudes of the guided mode of a plane, like a mode source's.
struct ModeMonitor {
  std::string name;
  std::uint64_t plane = 0;
  std::array<NodeRange, 2> windows{};
  bool te = true;
  ::fdtd::Axis normal = ::fdtd::Axis::X;
};

// Half-planes `lo` to `hi` (lo < hi) across a flux plane: from halfway after node lo to halfway
// after node hi.
struct HalfPlanes {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  friend bool operator==(const HalfPlanes&, const HalfPlanes&) = default;
};

// One plane of flux: halfway between nodes `half_plane` and `half_plane` + 1 along `normal`,
// inside optional windows of half-plane indices along the plane's first and second other axis
// (absent: the whole axis).
struct FluxFace {
  ::fdtd::Axis normal = ::fdtd::Axis::X;
  std::uint64_t half_plane = 0;
  std::array<std::optional<HalfPlanes>, 2> windows{};
  double weight = 1;
  friend bool operator==(const FluxFace&, const FluxFace&) = default;
};

// The power through one plane towards its positive normal.
struct FluxMonitor {
  std::string name;
  ::fdtd::Axis normal = ::fdtd::Axis::X;
  std::uint64_t half_plane = 0;
  std::array<std::optional<HalfPlanes>, 2> windows{};
};

// The power leaving a box: its faces low then high per axis, the low ones weighted −1.
struct FluxBoxMonitor {
  std::string name;
  std::vector<FluxFace> faces;
};

// The field in the frequency domain at 1 to 20 wavelengths (µm); keeps no name.
struct FieldMonitor {
  std::vector<double> wavelengths_um;
};

// The resonances of one field component at one cell, `position_um` as the item states it
// ((x, y, z) in 3-D, (x, y) in 2-D).
struct ResonanceMonitor {
  std::string name;
  std::array<std::uint64_t, 3> cell{};
  std::vector<double> position_um;
  ::fdtd::Field field = ::fdtd::Field::E;
  ::fdtd::Axis component = ::fdtd::Axis::X;
};

// One checked monitor.
struct MonitorPlan {
  using Mode = ModeMonitor;
  using Flux = FluxMonitor;
  using FluxBox = FluxBoxMonitor;
  using Field = FieldMonitor;
  using Resonance = ResonanceMonitor;
  std::variant<Mode, Flux, FluxBox, Field, Resonance> item;

  // The name the monitor keeps; none for a field monitor.
  std::optional<std::string_view> name() const;
};

// The engine's flux plane of a face or of a flux monitor.
::fdtd::monitors::FluxPlane flux_plane(::fdtd::Axis normal, std::uint64_t half_plane,
                                       const std::array<std::optional<HalfPlanes>, 2>& windows);

// A field component: E or H along one axis.
struct Component {
  ::fdtd::Field field = ::fdtd::Field::E;
  ::fdtd::Axis axis = ::fdtd::Axis::X;
  friend bool operator==(const Component&, const Component&) = default;
};

// "x", "y" or "z".
std::string_view axis_letter(::fdtd::Axis axis);

// "source {i} ({type})" or "monitor {i} ({type})", i counted from 1.
std::string item_label(std::string_view list, std::size_t index, const ItemSpec& item);

// The keys each item type takes, in the order messages list them.
std::span<const std::string_view> source_keys(std::string_view type);
std::span<const std::string_view> monitor_keys(std::string_view type);

// The first key present in the item that `taken` lacks: "{label}: a {type} doesn't take {key}
// (it takes {taken, joined by ", "})". Parse "task".
core::Result<void> check_item_fields(std::string_view label, const ItemSpec& item,
                                     std::span<const std::string_view> taken);

// The item's `normal`: x or y, z too when `allow_z` and the task is 3-D. Parse "task".
core::Result<::fdtd::Axis> normal_from_spec(const ItemSpec& item, const Plan& plan,
                                            std::string_view label, bool allow_z);

// "+" (or absent) is Forward, "-" Backward. Parse "task".
core::Result<::fdtd::sources::Direction> direction_from_spec(
    const std::optional<std::string>& direction, std::string_view label);

// The node nearest `x_um` along `axis` (halves away from zero), 0 to n. Parse "task".
core::Result<std::uint64_t> node_at(const Plan& plan, ::fdtd::Axis axis, double x_um,
                                    std::string_view label);

// The node of a plane normal to `axis` at `at_um`: ends along the axis, and at least 6 cells past
// the low CPML and 9 before the high end. Parse "task".
core::Result<std::uint64_t> plane_node(const Plan& plan, ::fdtd::Axis axis, double at_um,
                                       std::string_view label);

// The half-plane h (between nodes h and h + 1) nearest `x_um` along `axis`, clear of the CPMLs.
// Parse "task".
core::Result<std::uint64_t> half_plane_at(const Plan& plan, ::fdtd::Axis axis, double x_um,
                                          std::string_view label);

// The node range of an optional [from, to] µm along `axis`: the whole axis when absent, else at
// least 3 cells inside the window. Errors: Parse "task" (range_field's own when not increasing).
core::Result<NodeRange> node_window(const Plan& plan, ::fdtd::Axis axis,
                                    const std::optional<Pair>& range_um, std::string_view label);

// The node ranges of a plane normal to `normal` along its two other axes in cyclic order.
core::Result<std::array<NodeRange, 2>> node_windows(const Plan& plan, const ItemSpec& item,
                                                    ::fdtd::Axis normal, std::string_view label);

// Whether a mode plane wants TE: "te" or "tm" in 3-D (TE when absent), the task's in 2-D.
core::Result<bool> mode_polarization(const Plan& plan, const ItemSpec& item,
                                     std::string_view label);

// The item's `position_um` in µm: (x, y, z) in 3-D; (x, y) in 2-D with z in the middle of the one
// cell. Each coordinate inside the window. Parse "task".
core::Result<std::array<double, 3>> point_from_spec(const Plan& plan,
                                                    const std::optional<std::vector<double>>& given,
                                                    std::string_view label);

// "Ex" … "Hz", case-sensitive; none for anything else.
std::optional<Component> parse_component(std::string_view text);
// The component's text, "Ez".
std::string component_text(Component component);

// In 2-D a TE task has Ex, Ey, Hz and a TM task Ez, Hx, Hy; every component passes in 3-D.
core::Result<void> components_for(bool three_d, bool te, ::fdtd::Field field, ::fdtd::Axis axis,
                                  std::string_view label);

// The cell holding a point: floor((p − origin) / step) per axis, clamped to 0 … n − 1.
std::array<std::uint64_t, 3> cell_of_point(const Plan& plan, const std::array<double, 3>& point_um);

// The checked source `index` (from 0) of the task, read against the plan built so far.
core::Result<SourcePlan> source_from_spec(const Plan& plan, std::size_t index);

// The checked monitor `index` (from 0) of the task.
core::Result<MonitorPlan> monitor_from_spec(const Plan& plan, std::size_t index);

// [the task's wavelength_um]: what a field monitor records when it names no wavelengths.
std::vector<double> default_wavelengths(const Plan& plan);
// "Ey" in 3-D, "Hz" in a 2-D TE task, "Ez" in a 2-D TM task.
std::string_view default_component(const Plan& plan);

}  // namespace job::fdtd

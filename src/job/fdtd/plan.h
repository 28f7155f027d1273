// The checked plan of an fdtd task: grid, time step, boundaries, spectrum, pulse, stop rule, view
// and margins, with the small operations that build them and that the later steps share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/sources/waveform.h"
#include "job/fdtd/items.h"
#include "job/fdtd_task.h"
#include "stack/structure.h"

namespace job::fdtd {

// Stop when the fields at the monitors have fallen below `fraction` of their peak, at the latest
// after `limit_um` (µm/c).
struct DecayStop {
  double fraction = 0;
  double limit_um = 0;
  friend bool operator==(const DecayStop&, const DecayStop&) = default;
};
// Run for exactly `time_um` (µm/c).
struct TimeStop {
  double time_um = 0;
  friend bool operator==(const TimeStop&, const TimeStop&) = default;
};
using StopRule = std::variant<DecayStop, TimeStop>;

// The field quantity that frames show: one component of E or H, or |E|² or |H|² when `axis` is
// absent.
struct ViewQuantity {
  ::fdtd::Field field = ::fdtd::Field::E;
  std::optional<::fdtd::Axis> axis{};
  friend bool operator==(const ViewQuantity&, const ViewQuantity&) = default;
};

// The defaults of a task that leaves keys out.
inline constexpr double kDefaultCourant = 0.9;
inline constexpr std::uint64_t kDefaultPmlCells = 20;
inline constexpr double kDefaultDecayFraction = 1e-8;
inline constexpr double kDefaultLimitUm = 2000;
// The fixed CPML of every fdtd job: target reflection, grading order, peak stretch and shift.
inline constexpr double kCpmlReflection = 1e-8;
inline constexpr double kCpmlOrder = 3;
inline constexpr double kCpmlKappa = 1;
inline constexpr double kCpmlAlpha = 0;

// The checked form of an fdtd task; made once by `prepare` and only read afterwards. Owns
// everything in it; move-only like its structure.
struct Plan {
  FdtdTask task;
  stack::Structure structure;
  bool three_d = false;
  // The 2-D polarization is TE; true in every 3-D plan.
  bool te = true;
  // Bottom and top z (µm) of the task's layer.
  std::array<double, 2> layer_z_um{};
  ::fdtd::Grid3d grid{};
  double courant = 0;
  ::fdtd::Boundaries boundaries{};
  // The spectrum's wavelengths (µm) in spectrum order.
  std::vector<double> wavelengths_um;
  // The pulse's carrier f0 = 1 / wavelength_um and its full width at half power (c/µm).
  double carrier = 0;
  double bandwidth = 0;
  StopRule stop = DecayStop{};
  ViewQuantity view{};
  // 3-D: the z-plane index that frames show and the z (µm) that chose it; 2-D: 0 and the layer's
  // top.
  std::uint64_t view_plane = 0;
  double view_z_um = 0;
  // µm/c between frames, when the task gives it.
  std::optional<double> frame_every_um{};
  // Per in-plane axis x, y: cells at each end that belong to the absorbing layer and its guard.
  std::array<std::uint64_t, 2> margins{};
  std::vector<SourcePlan> sources;
  std::vector<MonitorPlan> monitors;
  // How many of the mode planes' solves run at once: as many as the memory the plan was checked
  // against holds, at least 1.
  std::size_t mode_planes_at_once = 1;
};

// The grid of a task: x and y from their windows at step_nm / 1000 µm (nearest whole count,
// halves away from zero, at least 1); in 3-D z from `z_window_um` alike; in 2-D one cell of
// step_nm centred on the layer's middle.
::fdtd::Grid3d grid_from_task(const FdtdTask& task, bool three_d, double layer_bottom_um,
                              double layer_top_um, std::array<double, 2> z_window_um);

// The time step (µm/c) that the Nyquist rule assumes: courant / √K, K summing 1/d² over the axes
// except one that has a single cell and periodic ends.
double time_step(const ::fdtd::Grid3d& grid, const ::fdtd::Boundaries& boundaries, double courant);

// The boundaries of each axis from the task's `boundaries` table ("cpml" when absent), with
// `pml_cells` absorbing cells at each end of a "cpml" axis and the fixed CPML parameters. In 2-D
// z is periodic without a Bloch wavenumber. Errors: Parse "task".
core::Result<::fdtd::Boundaries> boundaries_from_spec(const FdtdTask& task, bool three_d,
                                                      std::uint64_t pml_cells,
                                                      const ::fdtd::Grid3d& grid);

// `points` wavelengths evenly from from_um to to_um (falling when to_um < from_um); points >= 2.
std::vector<double> spectrum_wavelengths(double from_um, double to_um, std::uint64_t points);

// The stop rule of a task's `stop` table (`until` absent means "decay"). Errors: Parse "task".
core::Result<StopRule> stop_from_spec(const StopSpec& stop);

// "|E|^2", "|H|^2" or a component word ("Ey"), compared exactly; none for anything else.
std::optional<ViewQuantity> view_quantity(std::string_view text);
// The text view_quantity reads back: "|H|^2", "Ey".
std::string view_quantity_text(const ViewQuantity& quantity);
// The field frames show by default: "Ey" in 3-D, "Hz" in a 2-D TE task, "Ez" in a 2-D TM task.
std::string_view default_view_field(bool three_d, bool te);

// Per in-plane axis x, y: 0 on a periodic axis or one without absorbing cells, else the absorbing
// cells at its low end + 2.
std::array<std::uint64_t, 2> cpml_margins(const ::fdtd::Boundaries& boundaries);

// The plan's pulse: a Gaussian at the carrier, width √(2 ln 2) / (π · bandwidth) and delay six
// widths, so that its power spectrum is half its peak at carrier ± bandwidth / 2.
::fdtd::sources::Gaussian pulse_from_spec(const Plan& plan);

// Along each of the two in-plane axes (x or y only), the part of the window outside the absorbing
// layers and their guard cells: [origin + m·d, origin + (n − m)·d] µm with m the axis's margin.
std::array<std::array<double, 2>, 2> interior_extent(const Plan& plan, ::fdtd::Axis first,
                                                     ::fdtd::Axis second);

// A window an item gives along one axis of its plane.
struct PlaneWindow {
  ::fdtd::Axis axis = ::fdtd::Axis::X;
  Pair range_um{};
};
// The windows the item gives along the two other axes of a plane normal to `normal`, in cyclic
// order (normal x: y, z; y: z, x; z: x, y); an axis without a window is left out.
std::vector<PlaneWindow> plane_windows(const ItemSpec& item, ::fdtd::Axis normal);

}  // namespace job::fdtd

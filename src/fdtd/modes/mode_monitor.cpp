// Mode monitors: the checks of the modes against the grid and the time step, their transforms,
// and the amplitudes read from them on the grid stretched at each mode's k0.
#include "fdtd/modes/mode_monitor.h"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "fdtd/modes/operator.h"
#include "fdtd/monitors/recording.h"

namespace fdtd::monitors {
namespace {

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

// Axis a is the normal, and the two that follow it cyclically are u and v, the order in which the
// mode counts its cells. Testing plane < n before plane + 1 < n refuses the largest integer too,
// for which plane + 1 would wrap to 0.
bool same_grid(const Grid3d& grid, const fdfd::three::PlaneMode& mode) {
  const int a = static_cast<int>(mode.axis);
  return mode.nu == grid.n((a + 1) % 3) && mode.nv == grid.n((a + 2) % 3) &&
         mode.step == grid.d(a) && mode.plane < grid.n(a) && mode.plane + 1 < grid.n(a);
}

}  // namespace

core::Result<double> mode_frequency(double k0, double dt) {
  // x is the sine in k0 = (2/dt)·sin(π·f·dt): with dt = 0.02 and k0 = 50 it is 0.5, asin gives π/6
  // and f is about 8.33. Written as a positive test, the range check also turns away a NaN; k0 = 0
  // passes it but gives f = 0 and is refused by the next test.
  const double x = k0 * 0.5 * dt;
  if (x >= 0 && x < 1) {
    const double f = std::asin(x) * (2 / dt) / (2 * std::numbers::pi);
    if (f > 0 && std::isfinite(f)) return f;
  }
  return refuse(fmt::format("the mode's k0 = {} rad/µm is beyond the time step's Nyquist frequency",
                            numbers::plain(k0)));
}

core::Result<std::size_t> add_mode_monitor(const Recording& simulation,
                                           std::span<const fdfd::three::PlaneMode> modes) {
  if (modes.empty()) return refuse("a mode monitor needs at least one mode");
  const Grid3d& grid = simulation.grid;
  // The monitor is built locally and joins the simulation after the last mode has passed, so a
  // refusal halfway leaves nothing behind.
  ModeMonitor monitor;
  monitor.reserve(modes.size());
  for (const fdfd::three::PlaneMode& mode : modes) {
    if (!same_grid(grid, mode)) {
      return refuse(
          "a mode's plane and the next must be this grid's: solve it with FDFD on the same grid");
    }
    QL_ASSIGN_OR_RETURN(const double frequency, mode_frequency(mode.k0, simulation.dt));
    const int a = static_cast<int>(mode.axis);
    std::array<std::uint64_t, 3> lo{0, 0, 0};
    std::array<std::uint64_t, 3> hi{grid.nx, grid.ny, grid.nz};
    lo[a] = mode.plane;
    // hi is exclusive, so the box spans the mode's plane and the next, the two that the
    // reciprocity product reads.
    hi[a] = mode.plane + 2;
    monitor.push_back(MonitoredMode{
        .mode = std::make_shared<const fdfd::three::PlaneMode>(mode),
        .transform = Transform{.frequencies = {frequency},
                               .boxes = component_boxes(lo, hi, {Axis::X, Axis::Y, Axis::Z})}});
  }
  settle(simulation);  // the steps that wait were taken without this monitor
  simulation.mode_monitors.push_back(std::move(monitor));
  return simulation.mode_monitors.size() - 1;
}

std::vector<AmplitudePair> mode_amplitudes(const Recording& simulation, std::size_t monitor) {
  QL_ASSERT(monitor < simulation.mode_monitors.size(),
            "a mode monitor index is one that add_mode_monitor returned");
  settle(simulation);
  const Boundaries& b = simulation.boundaries;
  const fdfd::three::Boundaries stretched{.x = b.x,
                                          .y = b.y,
                                          .z = b.z,
                                          .reflection = b.cpml.reflection,
                                          .order = b.cpml.order,
                                          .stretch = 0};
  // One mode a task: each pair is what the mode's own sweep gives, whatever the threads.
  const ModeMonitor& modes = simulation.mode_monitors[monitor];
  // The vector has its full size before the tasks start and each task writes its own slot, so the
  // pairs keep the order of the modes without a lock.
  std::vector<AmplitudePair> pairs(modes.size());
  parallel::for_each(modes.size(), [&](std::size_t i) {
    const MonitoredMode& monitored = modes[i];
    // The stretch depends on k0, and the amplitude product asserts that the grid's k0 equals the
    // mode's, so modes of different k0 can't share one stretched grid.
    const fdfd::three::StretchedGrid grid =
        fdfd::three::stretch_factors(simulation.grid, stretched, monitored.mode->k0);
    pairs[i] = fdfd::three::mode_monitor(grid, *monitored.mode, monitored.transform);
  });
  return pairs;
}

}  // namespace fdtd::monitors

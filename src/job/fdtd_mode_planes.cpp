// The modes of mode-source and mode-monitor planes, solved on a slab of the simulation's grid.
#include "job/fdtd_mode_planes.h"

#include <cmath>
#include <numbers>
#include <string>

#include "core/numbers.h"
#include "core/parallel.h"
#include "fdfd/three/operator.h"
#include "job/task_parameters.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;

// The slab's ends: bare walls along the normal, the simulation's along the plane, and PMLs graded
// like the simulation's CPMLs without a real stretch.
::fdfd::three::Boundaries slab_boundaries(const ::fdtd::Boundaries& boundaries, Axis normal) {
  std::array<::fdtd::Boundary, 3> axes = {boundaries.x, boundaries.y, boundaries.z};
  axes[static_cast<std::size_t>(normal)] = ::fdtd::Closed{.low = 0, .high = 0};
  return ::fdfd::three::Boundaries{.x = axes[0],
                                   .y = axes[1],
                                   .z = axes[2],
                                   .reflection = boundaries.cpml.reflection,
                                   .order = boundaries.cpml.order,
                                   .stretch = 0};
}

}  // namespace

::fdtd::Grid3d mode_slab_grid(const ::fdtd::Grid3d& grid, Axis normal, std::uint64_t plane) {
  ::fdtd::Grid3d slab = grid;
  // In doubles: a plane below node 3 moves the origin back instead of wrapping.
  const double shift = static_cast<double>(plane) - 3;
  switch (normal) {
    case Axis::X:
      slab.nx = 8;
      slab.x0 = grid.x0 + grid.dx * shift;
      break;
    case Axis::Y:
      slab.ny = 8;
      slab.y0 = grid.y0 + grid.dy * shift;
      break;
    case Axis::Z:
      slab.nz = 8;
      slab.z0 = grid.z0 + grid.dz * shift;
      break;
  }
  return slab;
}

core::Result<double> mode_plane_wavelength(double frequency, double dt) {
  const double omega_dt = 2 * std::numbers::pi * frequency * dt;
  if (omega_dt >= std::numbers::pi) {
    return error::Error{
        error::InvalidValue{"fdtd", ::fdtd::display(::fdtd::Frequency{frequency}) +
                                        " is beyond the time step's Nyquist frequency"}};
  }
  // The leapfrog realises Ω = (2/dt)·sin(ω dt/2); the mode must be solved at the wavenumber Ω.
  const double omega = (2 / dt) * std::sin(omega_dt / 2);
  const double wavelength_um = 2 * std::numbers::pi / omega;
  if (!(std::isfinite(wavelength_um) && wavelength_um > 0)) {
    return error::Error{error::InvalidValue{
        "wavelength", "must be positive and finite, got " + numbers::plain(wavelength_um) + " um"}};
  }
  return wavelength_um;
}

core::Result<::fdfd::three::PlaneMode> port_modes(const ::fdtd::Simulation& simulation,
                                                  const ::fdtd::Permittivity& permittivity,
                                                  const ::fdtd::Boundaries& boundaries,
                                                  const ModePlane& where, double frequency) {
  const ::fdtd::Grid3d slab = mode_slab_grid(simulation.grid, where.normal, where.plane);
  const ::fdfd::three::Boundaries ends = slab_boundaries(boundaries, where.normal);
  QL_ASSIGN_OR_RETURN(const double wavelength_um, mode_plane_wavelength(frequency, simulation.dt));
  QL_ASSIGN_OR_RETURN(const ::fdfd::three::Operator op,
                      ::fdfd::three::setup_operator(slab, wavelength_um, permittivity, ends));
  const ::fdfd::three::Window window{.u_lo = where.windows[0].from,
                                     .u_hi = where.windows[0].to,
                                     .v_lo = where.windows[1].from,
                                     .v_hi = where.windows[1].to};
  constexpr std::uint64_t kSlabPlane = 3;
  constexpr std::size_t kModesWanted = 4;
  QL_ASSIGN_OR_RETURN(std::vector<::fdfd::three::PlaneMode> modes,
                      ::fdfd::three::port_modes(op.grid, op.permittivity, where.normal, kSlabPlane,
                                                window, kModesWanted));
  if (modes.empty()) return task_error_str("no mode found");
  const int a = static_cast<int>(where.normal);
  const Axis first = static_cast<Axis>((a + 1) % 3);
  const Axis second = static_cast<Axis>((a + 2) % 3);
  const Axis across = where.normal == Axis::X ? Axis::Y : Axis::X;
  std::vector<::fdfd::three::PlaneMode> kept = ::fdfd::three::ports::keep_polarization(
      std::move(modes), slab.n(static_cast<int>(first)), slab.n(static_cast<int>(second)), first,
      second, across, where.te);
  if (kept.empty()) {
    return task_error(std::string("no ") + (where.te ? "TE" : "TM") +
                      " mode guides on the plane at " + std::string(axis_letter(where.normal)) +
                      " node " + numbers::integer(where.plane));
  }
  ::fdfd::three::PlaneMode mode = std::move(kept.front());
  mode.plane = where.plane;
  return mode;
}

core::Result<std::vector<::fdfd::three::PlaneMode>> port_modes_all(
    const ::fdtd::Simulation& simulation, const ::fdtd::Permittivity& permittivity,
    const ::fdtd::Boundaries& boundaries, const ModePlane& where,
    std::span<const double> frequencies) {
  // Each frequency's solve is independent of the others (and mostly sequential within): one task
  // per frequency on the pool.
  return parallel::map_results(frequencies.size(), [&](std::size_t i) {
    return port_modes(simulation, permittivity, boundaries, where, frequencies[i]);
  });
}

}  // namespace job::fdtd

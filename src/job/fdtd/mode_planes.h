// The guided modes of the planes of mode sources and mode monitors, solved on a thin slab of the
// simulation's own grid at the wavelength that matches the leapfrog's carrier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "fdtd/modes/plane_modes.h"
#include "fdtd/simulation.h"
#include "job/fdtd/items.h"

namespace job::fdtd {

// Where a mode is wanted: the plane `plane` (a node index along `normal`) inside `windows` along
// the plane's two other axes in cyclic order, TE or TM.
struct ModePlane {
  ::fdtd::Axis normal = ::fdtd::Axis::X;
  std::uint64_t plane = 0;
  std::array<NodeRange, 2> windows{};
  bool te = true;
};

// The grid of the slab a mode plane is solved on: the simulation's, except 8 cells along the
// normal with the plane at the slab's node 3.
::fdtd::Grid3d mode_slab_grid(const ::fdtd::Grid3d& grid, ::fdtd::Axis normal, std::uint64_t plane);

// The vacuum wavelength (µm) whose wavenumber is the leapfrog's angular frequency for f (c/µm)
// at dt: 2π / ((2 / dt) · sin(π f dt)). Errors: InvalidValue "fdtd" "{f} c/um is beyond the time
// step's Nyquist frequency" when 2π f dt >= π; InvalidValue "wavelength" when the result is not
// positive and finite.
core::Result<double> mode_plane_wavelength(double frequency, double dt);

// The first mode of the wanted polarization on the plane at `frequency` (c/µm), as the engine's
// mode source and mode monitor take it, with its plane set to the simulation's node. Errors:
// those of mode_plane_wavelength, the operator's and the plane solver's unchanged, Parse "task"
// "no mode found" or "no {TE|TM} mode guides on the plane at {axis} node {plane}".
core::Result<::fdfd::three::PlaneMode> port_modes(const ::fdtd::Simulation& simulation,
                                                  const ::fdtd::Permittivity& permittivity,
                                                  const ::fdtd::Boundaries& boundaries,
                                                  const ModePlane& where, double frequency);

// port_modes at each frequency in order; the first error in that order is the result.
core::Result<std::vector<::fdfd::three::PlaneMode>> port_modes_all(
    const ::fdtd::Simulation& simulation, const ::fdtd::Permittivity& permittivity,
    const ::fdtd::Boundaries& boundaries, const ModePlane& where,
    std::span<const double> frequencies);

// Asked whether to give up (a stop was requested or a deadline passed); borrowed for one call.
using StopCheck = parallel::FunctionRef<bool()>;

// One solve of a plane: the index of its plane in a list of planes and the frequency (c/µm).
struct PlaneSolve {
  std::size_t plane = 0;
  double frequency = 0;
};

// port_modes of each solve, in the order of `solves`, each with its own result. The slab of each
// plane is sampled once (on the pool) for all its frequencies: the samples do not depend on the
// wavelength, and only the plane's own unknowns are sampled, the only ones its solver reads (an
// unknown whose cell lies inside one medium, by media_uniformity, from that value alone). A
// plane whose samples, window, polarization and transverse grid equal an earlier plane's (a guide
// that does not change along the normal) takes that plane's records at the same frequency with
// its own `plane`: they are the records its own solve would make. The solves then run side by
// side on the pool. `stop` is asked before each block of samples and by
// each solve's eigensolver as it iterates, from any thread; nothing when it asked to give up.
core::Result<std::optional<std::vector<core::Result<::fdfd::three::PlaneMode>>>> solve_mode_planes(
    const ::fdtd::Simulation& simulation, const ::fdtd::Permittivity& permittivity,
    const ::fdtd::Boundaries& boundaries, std::span<const ModePlane> planes,
    std::span<const PlaneSolve> solves, const StopCheck& stop);

}  // namespace job::fdtd

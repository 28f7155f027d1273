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
#include "job/fdtd/plan.h"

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

// The node of a mode source's companion monitor downstream of the source's plane.
inline constexpr std::uint64_t kCompanionOffset = 3;

// The mode planes of a plan and their solves, in the order the run takes the records: for each
// mode source its plane at the carrier, then its companion's at every frequency; then each mode
// monitor's plane at every frequency.
struct PlanPlanes {
  std::vector<ModePlane> planes;
  std::vector<PlaneSolve> solves;
};
PlanPlanes plan_mode_planes(const Plan& plan, std::span<const double> frequencies);

// Bytes of the mode planes, for the estimate of a plan. `each_solve` is the most one solve maps
// at its peak, the largest plane's: what it holds (the operator's triplets, the sparse LU of the
// shifted matrix, the Krylov basis with its eigenvectors (mode::vector::krylov_space_bytes), the
// records completed from them, and what its thread keeps besides), with the room its LU's arrays
// take ahead of their fill and the dense library's work buffer for its thread. `held` is what stays
// while the solves run: each plane's slab samples and each solve's record.
struct PlaneBytes {
  double each_solve = 0;
  double held = 0;
  std::size_t solves = 0;
};
PlaneBytes mode_plane_bytes(const ::fdtd::Grid3d& grid, const ::fdtd::Boundaries& boundaries,
                            const PlanPlanes& planes);

// port_modes of each solve, in the order of `solves`, each with its own result. The slab of each
// plane is sampled once (on the pool) for all its frequencies: the samples do not depend on the
// wavelength, and only the plane's own unknowns are sampled, the only ones its solver reads (an
// unknown whose cell lies inside one medium, by media_uniformity, from that value alone). A
// plane whose samples, window, polarization and transverse grid equal an earlier plane's (a guide
// that does not change along the normal) takes that plane's records at the same frequency with
// its own `plane`: they are the records its own solve would make. The solves then run side by
// side on the pool, at most `at_once` (at least 1) of them at a time, so that their memory stays
// within what the estimate held `at_once` solves against. `stop` is asked before each block of
// samples, before each solve and by each solve's eigensolver as it iterates, from any thread;
// nothing when it asked to give up.
core::Result<std::optional<std::vector<core::Result<::fdfd::three::PlaneMode>>>> solve_mode_planes(
    const ::fdtd::Simulation& simulation, const ::fdtd::Permittivity& permittivity,
    const ::fdtd::Boundaries& boundaries, std::span<const ModePlane> planes,
    std::span<const PlaneSolve> solves, std::size_t at_once, const StopCheck& stop);

}  // namespace job::fdtd

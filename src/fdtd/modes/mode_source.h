// Mode sources: a waveguide mode solved on the simulation's own grid, launched from a grid plane
// in one direction through a one-sided total-field/scattered-field surface.
#pragma once

#include "core/result.h"
#include "fdtd/modes/plane_modes.h"
#include "fdtd/sources/direction.h"
#include "fdtd/sources/placement.h"
#include "fdtd/sources/waveform.h"

namespace fdtd::sources {

// Appends the E and then the H record of the surface at the mode's plane to the simulation's
// profile sources. The mode must come from this grid (transverse counts and normal step), its
// normal axis must be closed with the plane and the next clear of the CPMLs, and the waveform's
// carrier must run at the mode's k0 (see Simulation::fdfd_wavelength). Refusals are InvalidValue
// ("fdtd") and change nothing; a simulation with a Bloch copy is refused first.
core::Result<void> add_mode_source(const Placement& placement, const fdfd::three::PlaneMode& mode,
                                   Direction direction, const Waveform& waveform);

}  // namespace fdtd::sources

// Dipoles: point currents at arbitrary positions, spread by linear interpolation over the nearest
// sample positions of their component on the staggered grid.
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/sources/placement.h"
#include "fdtd/sources/profile.h"
#include "fdtd/sources/waveform.h"

namespace fdtd::sources {

// A point current of one component of E (an electric current density) or H (a magnetic one) at
// `position` (µm); the amplitude's phase shifts the waveform's carrier.
struct Dipole {
  Field field;
  Axis component;
  std::array<double, 3> position;
  std::complex<double> amplitude;
  Waveform waveform;
};

// "Dipole { field: E, component: X, position: [0.1, 0.0, 0.0], amplitude: Complex { re: 1.0,
// im: 0.0 }, waveform: … }".
std::string debug(const Dipole& dipole);

// Per axis, the Bloch factor e^(i·k·L) of a periodic axis whose images carry a phase, or none.
using ImageFactors = std::array<std::optional<std::complex<double>>, 3>;

// The terms of a dipole on this grid, in ascending cell order: up to eight cells with weights
// that, times the cell volume, add up to the amplitude (without image phases). Along a periodic
// axis a position beyond the period lands on its image inside the grid, with the factor's inverse
// raised to the image number when `images` holds one for that axis. Refuses a non-finite position
// or amplitude, and a position outside its component's sample positions along a closed axis
// (InvalidValue "fdtd").
core::Result<std::vector<ProfileTerm>> dipole_terms(const Grid3d& grid,
                                                    const Boundaries& boundaries,
                                                    const std::array<bool, 3>& varies,
                                                    const ImageFactors& images,
                                                    const Dipole& dipole);

// Appends the dipole's profile source to the simulation; it acts from the next half step on. A
// refused dipole changes nothing.
core::Result<void> add_dipole(const Placement& placement, const Dipole& dipole);

// z^e by repeated squaring: at most 2·64 products, whatever the exponent.
std::complex<double> integer_power(std::complex<double> z, std::uint64_t e);

}  // namespace fdtd::sources

// Gaussian beams: a focused, possibly tilted beam launched from a grid plane into a uniform
// medium, decomposed into the grid's own plane waves so that the incident field obeys the
// discrete update equations.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/sources/direction.h"
#include "fdtd/sources/placement.h"
#include "fdtd/sources/waveform.h"

namespace fdtd::sources {

// kPerpendicular: E along the axis that is neither the normal nor the tilt axis. kParallel: E in
// the plane of incidence, along +tilt at zero angle.
enum class BeamPolarization : std::uint8_t { kPerpendicular = 0, kParallel = 1 };

// A beam entering through the plane at node `plane` along `axis`, centred at `centre` (µm, along
// (axis + 1) mod 3 and (axis + 2) mod 3), with waist radius `waist` (µm) at `focus` µm from the
// centre along the propagation direction, tilted towards `tilt` by `angle` radians (|angle| <
// π/2), into a medium of relative permittivity `eps`.
struct GaussianBeam {
  Axis axis;
  std::uint64_t plane;
  Direction direction;
  std::array<double, 2> centre;
  double waist;
  double focus;
  Axis tilt;
  double angle;
  BeamPolarization polarization;
  double eps;
};

// "GaussianBeam { axis: Z, plane: 10, direction: Forward, centre: [0.5, 0.5], … }".
std::string debug(const GaussianBeam& beam);

// The geometry of the analytic beam: focus point, unit propagation vector, Rayleigh range, the
// number of varying transverse axes (2: a 3-D beam, else a 2-D one), the wavenumber in the medium
// and the unit polarization.
struct BeamFrame {
  std::array<double, 3> focus;
  std::array<double, 3> direction;
  double rayleigh_range;
  int transverse_axes;
  double k;
  std::array<double, 3> polarization;
  std::array<bool, 3> varies_along;
};

// Component `component` of the beam's complex E at point x (µm): p̂·A·exp(i·k·z + i·k·ρ²/(2q))
// with q = z − i·z_R and A = q0/q for a 3-D beam, √(q0/q) otherwise. At the focus p̂·exp(−ρ²/w0²).
std::complex<double> beam_field(const BeamFrame& frame, int component,
                                const std::array<double, 3>& x);

// The frame of a beam on the simulation's grid at the numerical angular frequency omega.
BeamFrame beam_frame(const Placement& placement, const GaussianBeam& beam, double omega);

// Appends the E and then the H record of the beam's surface to the simulation's profile sources.
// Refusals (InvalidValue "fdtd", nothing changed): a Bloch copy, a waist or permittivity not
// positive and finite or a focus not finite, a centre not finite, a tilt along the normal or
// towards a non-varying axis or by |angle| >= π/2, a periodic normal, a plane or the next inside a
// CPML or on an end, a waveform without a carrier below the Nyquist frequency, and a non-uniform
// entry medium.
core::Result<void> add_gaussian_beam(const Placement& placement, const GaussianBeam& beam,
                                     const Waveform& waveform);

}  // namespace fdtd::sources

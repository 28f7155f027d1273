// The modes of one plane of the 3-D Yee grid: the transverse eigenproblem inside a window, the
// completed and normalised mode records, their fields anywhere on the grid, the reciprocity product
// across a plane and the forward and backward amplitudes of a field.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/modes/operator.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/sources/direction.h"

namespace fdfd::three {

// A rectangle of cells across a plane: [u_lo, u_hi) × [v_lo, v_hi). Its edges act as walls.
struct Window {
  std::uint64_t u_lo = 0;
  std::uint64_t u_hi = 0;
  std::uint64_t v_lo = 0;
  std::uint64_t v_hi = 0;
};

// One mode of the plane `plane` normal to `axis`, with transverse axes u = axis + 1 and
// v = axis + 2 (mod 3). `transverse` holds E_u then E_v at every position (i_u + nu·i_v), 0 outside
// the window; `normal` holds E_a at every node, half a cell past the plane. The field m planes
// further is multiplied by exp(i·k·step·m). The forward mode has reciprocity overlap 1 with its
// backward twin, and `power` is the time-averaged flux towards +axis.
struct PlaneMode {
  std::vector<Complex> transverse;
  std::vector<Complex> normal;
  std::uint64_t plane = 0;
  std::uint64_t nu = 0;
  std::uint64_t nv = 0;
  Window window;
  double k0 = 0;
  double step = 0;
  Complex k;
  double power = 0;
  fdtd::Axis axis = fdtd::Axis::X;
};

// The direction a mode travels along its normal axis.
using Direction = fdtd::sources::Direction;

// The local numbering of the transverse unknowns of a plane inside a window: one entry per
// (pass, i_v, i_u) at pass·nu·nv + i_v·nu + i_u, pass 0 for E_u and 1 for E_v.
struct PlaneNumbering {
  std::vector<std::optional<std::uint64_t>> map;
  std::uint64_t count = 0;
};

// What complete_mode needs besides β.
struct ModeInput {
  const StretchedGrid& grid;
  std::span<const Complex> permittivity;
  fdtd::Axis axis;
  std::uint64_t plane;
  Window window;
  const PlaneNumbering& numbering;
  std::span<const Complex> eigenvector;
};

// Checks the axis, plane and window against the grid (InvalidValue "fdfd port").
core::Result<void> check_port(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane,
                              const Window& window);
// True when E_component at cell (i, j, k) counts as an unknown of the window's plane.
bool in_window(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane,
               const Window& window, const Unknown& unknown);
PlaneNumbering number_plane(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane,
                            const Window& window);

// The square root of an eigenvalue, turned so that an evanescent mode decays towards +axis.
Complex propagation_constant(Complex eigenvalue);

// The records in their mode order: propagating (|Re k| > |Im k|) first, then by |Re k| descending
// and Im k ascending; equal records keep their order.
void sort_modes(std::vector<PlaneMode>& modes);

// Up to `count` modes of the plane, sorted; empty when the eigensolver finds none.
core::Result<std::vector<PlaneMode>> port_modes(const StretchedGrid& grid,
                                                std::span<const Complex> permittivity,
                                                fdtd::Axis axis, std::uint64_t plane,
                                                const Window& window, std::size_t count);

// port_modes with a stop check, which the eigensolver asks before its factorisation and before
// each application of the inverse; nothing when it asked to give up. Only the permittivity
// samples of the plane's own unknowns (its three components at coordinate `plane` along the
// normal) are read.
core::Result<std::optional<std::vector<PlaneMode>>> port_modes_until(
    const StretchedGrid& grid, std::span<const Complex> permittivity, fdtd::Axis axis,
    std::uint64_t plane, const Window& window, std::size_t count,
    parallel::FunctionRef<bool()> stop);

// The record built from an eigenvector and β: wavenumber, normal component, normalisation, power.
PlaneMode complete_mode(const ModeInput& input, Complex beta);
// The same, also giving the product −i·dx·dy·dz·⟨F, B⟩/(4·k0) of the unscaled fields (0: the mode
// can't be normalised and its values are not finite).
PlaneMode complete_mode(const ModeInput& input, Complex beta, Complex& norm_product);

// The stretched-coordinate weight of the E unknown `component` at `cell`: start times the product
// over `axes` of the half-node factor along the chosen axis and the node factor along the others.
Complex stretch_weight(const StretchedGrid& grid, std::span<const fdtd::Axis> axes,
                       fdtd::Axis chosen, const Unknown& cell, Complex start);

// A field given at the E unknowns of the grid, by index.
using FieldAt = parallel::FunctionRef<Complex(std::uint64_t)>;

// The bilinear, antisymmetric reciprocity product of two fields across the plane `plane` normal to
// `axis`, over every position of the grid.
Complex plane_product(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane, FieldAt x,
                      FieldAt y);

// The (forward, backward) amplitudes of the mode in a field; `grid` must be the one the mode was
// solved on (same transverse counts, normal step and k0).
std::pair<Complex, Complex> mode_amplitudes(const StretchedGrid& grid, const PlaneMode& mode,
                                            FieldAt field);

// mode_amplitudes of the E values at frequency index 0 of a mode monitor's transform, which must
// hold every component on the mode's plane and the transverse ones on the next plane.
std::pair<Complex, Complex> mode_monitor(const StretchedGrid& grid, const PlaneMode& mode,
                                         const fdtd::monitors::Transform& transform);

namespace ports {

// The mode's E_component at an E unknown's cell, travelling towards +axis or −axis.
Complex window_field(const PlaneMode& mode, fdtd::Axis component, const Unknown& cell,
                     Direction direction);

// The records whose share of |E_chosen|² among |E_first|² + |E_second|² exceeds one half
// (keep_above) or doesn't (!keep_above), in order.
std::vector<PlaneMode> keep_polarization(std::vector<PlaneMode> modes, std::uint64_t nu,
                                         std::uint64_t nv, fdtd::Axis first, fdtd::Axis second,
                                         fdtd::Axis chosen, bool keep_above);

}  // namespace ports
}  // namespace fdfd::three

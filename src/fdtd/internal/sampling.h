// Permittivity sampling with sub-pixel averaging: one relative permittivity per E component and
// cell, and the E-update gains dt/ε made from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/result.h"
#include "fdtd/coefficients.h"
#include "fdtd/grid.h"
#include "fdtd/permittivity.h"

namespace fdtd {

// The average of the permittivity over the cell-sized box centred on `point` with `steps`, at n
// sub-points per axis (1 to 64): along the component's own axis the harmonic mean (the field
// crosses the layers in series), across it the arithmetic mean of those (in parallel). Reciprocals
// are formed as complex quotients with zero imaginary parts (1/ε as ε/ε²), so a sub-point of 0, ±∞
// or NaN gives NaN and a sample whose square overflows adds nothing.
double subpixel_average(const Permittivity& permittivity, const std::array<double, 3>& point,
                        const std::array<double, 3>& steps, int component, int n);

// The averaged permittivity of E component `component` at the flat cell index `cell`, centred on
// that component's Yee position, with 8 sub-points per axis.
double sample_permittivity_cell(const Grid3d& grid, int component, const Permittivity& permittivity,
                                std::uint64_t cell);

// All three components over the whole grid, in parallel over the cells; the first value (in
// component order, then flat order) that isn't finite and positive is refused.
core::Result<ComponentArrays> sample_permittivity(const Grid3d& grid,
                                                  const Permittivity& permittivity);

// sample_permittivity with the aids of SamplingAids; nothing when the stop check asked to give up.
core::Result<std::optional<ComponentArrays>> sample_permittivity(const Grid3d& grid,
                                                                 const Permittivity& permittivity,
                                                                 const SamplingAids& aids);

// dt/ε per component and cell.
ComponentArrays gain_coefficients(const ComponentArrays& permittivities, double dt);

}  // namespace fdtd

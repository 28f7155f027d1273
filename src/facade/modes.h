// The façade behind slab_modes() and vector_modes(): argument words and shapes checked, the mode
// solvers called, plain records returned.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "mode/cross_section.h"
#include "mode/fields.h"
#include "mode/slab.h"

namespace facade {

// The guided modes of a slab, each with its profile at `x_um` (µm from the lower interface, any
// order). Errors: InvalidValue with what "polarization" (not "te" or "tm" in any ASCII case),
// "slab" (the slab's checks) or "wavelength" (not positive and finite), in that order.
core::Result<std::vector<mode::slab::SlabModeField>> slab_modes(double below, double core,
                                                                double above, double thickness_um,
                                                                std::string_view polarization,
                                                                double wavelength_um,
                                                                std::span<const double> x_um);

// A cross-section as vector_modes takes it: cell edges (µm) and one permittivity per cell,
// row-major (ny, nx); side words and PML widths in the order west, east, south, north.
struct VectorModesRequest {
  std::vector<double> x_um;
  std::vector<double> y_um;
  std::vector<std::complex<double>> permittivity;
  std::array<std::string, 4> boundaries = {"zero", "zero", "zero", "zero"};
  std::array<double, 4> pml_um = {0.0, 0.0, 0.0, 0.0};
  double pml_strength = 0.0;

  // The request with the defaults: open sides, no PML.
  static VectorModesRequest make(std::vector<double> x_um, std::vector<double> y_um,
                                 std::vector<std::complex<double>> permittivity);
};

// "zero", "electric" or "magnetic", in any ASCII case. Errors: InvalidValue with what "boundary".
core::Result<mode::vector::Wall> parse_boundary(std::string_view word);

// One isotropic cell per permittivity value, x outer and y inner (the transpose of the request's
// row-major layout). The permittivity must hold ny·nx values.
std::vector<mode::vector::Cell> cells_from_permittivity(const VectorModesRequest& request);

// Refuses a mode count that a search over `unknowns` unknowns can't give or hold: more modes than
// unknowns (no eigensolver gives more), or more than `obtainable_bytes` added by the count to the
// Krylov space and fields of a search for one mode (mode::vector::krylov_space_bytes; the rest of
// a search is held against memory by check_memory, which alone refuses where the search for one
// mode doesn't fit either). InvalidValue "mode count" naming the count and the unknowns or the
// estimate. A count of 0 is left to the search.
core::Result<void> check_mode_count(double unknowns, std::size_t count, double obtainable_bytes);

// Refuses a cross-section of nx × ny cells whose cell records (cells_from_permittivity) would take
// more than `obtainable_bytes`: InvalidValue "cross-section" with the estimate.
core::Result<void> check_cell_records(std::size_t nx, std::size_t ny, double obtainable_bytes);

// Refuses a cross-section of nx × ny cells whose search for `count` modes would take more than
// `obtainable_bytes` (mode::vector::search_near_bytes and the cell records): InvalidValue
// "cross-section" with the estimate.
core::Result<void> check_memory(std::size_t nx, std::size_t ny, std::size_t count,
                                double obtainable_bytes);

// The modes with their fields, in the search's order; nothing when the run control stopped the
// search (a requested stop or the deadline), never a partial list.
using VectorModesOutcome = std::optional<std::vector<mode::vector::ModeRecord>>;

// Errors: InvalidValue with what "cross-section" (its cell count; then the memory of its cell
// records, against what this process can get; then its own checks), "boundary",
// "PML", "wavelength", then the search's: its own checks of its arguments ("mode count" at least
// 1, "mode search", "wavelength"), "mode count" (against the unknowns its walls leave, and the
// memory its Krylov space and fields add), "cross-section" (the memory of the whole search), then
// "fields", checked in that order; the eigensolver's errors unchanged.
core::Result<VectorModesOutcome> vector_modes(const VectorModesRequest& request,
                                              double wavelength_um, std::size_t count,
                                              std::optional<double> near_index,
                                              const run::RunControl& control);

}  // namespace facade

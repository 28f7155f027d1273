// The mode façade.
#include "facade/modes.h"

#include <cmath>
#include <cstdint>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "core/text.h"
#include "mode/vector_search.h"
#include "sparse/library_lu.h"

namespace facade {
namespace {

core::Result<void> check_wavelength(double wavelength_um) {
  if (wavelength_um > 0.0 && std::isfinite(wavelength_um)) return {};
  return error::Error{error::InvalidValue{
      "wavelength", "must be positive and finite, got " + numbers::plain(wavelength_um) + " um"}};
}

std::size_t cells_along(const std::vector<double>& edges) {
  return edges.empty() ? 0 : edges.size() - 1;
}

}  // namespace

core::Result<void> check_mode_count(double unknowns, std::size_t count, double obtainable_bytes) {
  const auto asked = static_cast<double>(count);
  if (asked > unknowns) {
    return error::Error{error::InvalidValue{
        "mode count", "must be at most the cross-section's " + numbers::plain(unknowns) +
                          " unknowns, got " + numbers::integer(std::uint64_t{count}) +
                          ": no eigensolver gives more modes than unknowns"}};
  }
  // What the count adds to the smallest search; the rest is the cells' (check_memory). Where the
  // smallest search doesn't fit either, the cells are to blame, and their check refuses the call.
  if (mode::vector::search_near_bytes(unknowns, 1) > obtainable_bytes) return {};
  const double need = mode::vector::krylov_space_bytes(unknowns, count) -
                      mode::vector::krylov_space_bytes(unknowns, 1);
  if (need <= obtainable_bytes) return {};
  return error::Error{error::InvalidValue{
      "mode count", numbers::integer(std::uint64_t{count}) + " modes of " +
                        numbers::plain(unknowns) + " unknowns would add about " +
                        memory::gigabytes(need) + " GB of Krylov space and fields, " +
                        memory::more_than_obtainable(obtainable_bytes) + ": ask for fewer modes"}};
}

core::Result<void> check_cell_records(std::size_t nx, std::size_t ny, double obtainable_bytes) {
  const double need = static_cast<double>(sizeof(mode::vector::Cell)) * static_cast<double>(nx) *
                      static_cast<double>(ny);
  if (need <= obtainable_bytes) return {};
  return error::Error{error::InvalidValue{
      "cross-section", numbers::integer(std::uint64_t{nx}) + " x " +
                           numbers::integer(std::uint64_t{ny}) + " cells would take about " +
                           memory::gigabytes(need) + " GB for their cell records, " +
                           memory::more_than_obtainable(obtainable_bytes) + ": give fewer cells"}};
}

core::Result<void> check_memory(std::size_t nx, std::size_t ny, std::size_t count,
                                double obtainable_bytes) {
  const double cells = static_cast<double>(nx) * static_cast<double>(ny);
  // Hx and Hy on every node; the cell records hold five complex components.
  const double unknowns = 2 * (static_cast<double>(nx) + 1) * (static_cast<double>(ny) + 1);
  const double need = mode::vector::search_near_bytes(unknowns, count) + 80 * cells;
  if (need <= obtainable_bytes) {
    memory::note_need("the mode search over " + numbers::integer(std::uint64_t{nx}) + " x " +
                          numbers::integer(std::uint64_t{ny}) + " cells",
                      need, obtainable_bytes);
    return {};
  }
  return error::Error{error::InvalidValue{
      "cross-section", numbers::integer(std::uint64_t{nx}) + " x " +
                           numbers::integer(std::uint64_t{ny}) + " cells would take about " +
                           memory::gigabytes(need) + " GB to solve, " +
                           memory::more_than_obtainable(obtainable_bytes) + ": give fewer cells"}};
}

core::Result<std::vector<mode::slab::SlabModeField>> slab_modes(double below, double core,
                                                                double above, double thickness_um,
                                                                std::string_view polarization,
                                                                double wavelength_um,
                                                                std::span<const double> x_um) {
  const std::string word = text::ascii_lower(polarization);
  mode::slab::Polarization pol;
  if (word == "te") {
    pol = mode::slab::Polarization::kTe;
  } else if (word == "tm") {
    pol = mode::slab::Polarization::kTm;
  } else {
    return error::Error{error::InvalidValue{
        "polarization", "is \"te\" or \"tm\", not " + text::quoted_excerpt(polarization)}};
  }
  QL_ASSIGN_OR_RETURN(const mode::slab::Slab slab,
                      mode::slab::check(below, core, above, thickness_um));
  QL_TRY(check_wavelength(wavelength_um));
  QL_ASSIGN_OR_RETURN(const std::vector<mode::slab::SlabMode> modes,
                      mode::slab::modes(slab, pol, wavelength_um));
  return mode::slab::mode_fields(modes, x_um);
}

VectorModesRequest VectorModesRequest::make(std::vector<double> x_um, std::vector<double> y_um,
                                            std::vector<std::complex<double>> permittivity) {
  VectorModesRequest request;
  request.x_um = std::move(x_um);
  request.y_um = std::move(y_um);
  request.permittivity = std::move(permittivity);
  return request;
}

core::Result<mode::vector::Wall> parse_boundary(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  if (lower == "zero") return mode::vector::Wall::kZero;
  if (lower == "electric") return mode::vector::Wall::kElectric;
  if (lower == "magnetic") return mode::vector::Wall::kMagnetic;
  return error::Error{error::InvalidValue{
      "boundary", "is \"zero\", \"electric\" or \"magnetic\", not " + text::quoted_excerpt(word)}};
}

std::vector<mode::vector::Cell> cells_from_permittivity(const VectorModesRequest& request) {
  const std::size_t nx = cells_along(request.x_um);
  const std::size_t ny = cells_along(request.y_um);
  QL_ASSERT(request.permittivity.size() == nx * ny, "the request holds one permittivity per cell");
  std::vector<mode::vector::Cell> cells;
  cells.reserve(nx * ny);
  for (std::size_t i = 0; i < nx; ++i) {
    for (std::size_t j = 0; j < ny; ++j) {
      const std::complex<double> eps = request.permittivity[j * nx + i];
      cells.push_back({.xx = eps, .xy = 0.0, .yx = 0.0, .yy = eps, .zz = eps});
    }
  }
  return cells;
}

core::Result<VectorModesOutcome> vector_modes(const VectorModesRequest& request,
                                              double wavelength_um, std::size_t count,
                                              std::optional<double> near_index,
                                              const run::RunControl& control) {
  const std::size_t nx = cells_along(request.x_um);
  const std::size_t ny = cells_along(request.y_um);
  if (request.permittivity.size() != ny * nx) {
    return error::Error{error::InvalidValue{
        "cross-section",
        "needs one permittivity per cell, ny × nx = " + numbers::integer(std::uint64_t{ny}) +
            " × " + numbers::integer(std::uint64_t{nx}) + ", got " +
            numbers::integer(std::uint64_t{request.permittivity.size()})}};
  }
  // The records are all that the checks before the search make; the search's own memory is held
  // against what the process can get where the search begins, once every argument has passed.
  QL_TRY(check_cell_records(nx, ny, memory::obtainable_bytes(sparse::library_lu_work())));
  QL_ASSIGN_OR_RETURN(mode::vector::CrossSection cross_section,
                      mode::vector::check_cross_section(request.x_um, request.y_um,
                                                        cells_from_permittivity(request)));
  std::array<mode::vector::Wall, 4> walls{};
  for (std::size_t side = 0; side < 4; ++side) {
    QL_ASSIGN_OR_RETURN(walls[side], parse_boundary(request.boundaries[side]));
  }
  QL_ASSIGN_OR_RETURN(
      cross_section,
      mode::vector::check_walls(
          std::move(cross_section),
          {.west = walls[0], .east = walls[1], .south = walls[2], .north = walls[3]}));
  QL_ASSIGN_OR_RETURN(cross_section, mode::vector::check_pml(std::move(cross_section),
                                                             {.west = request.pml_um[0],
                                                              .east = request.pml_um[1],
                                                              .south = request.pml_um[2],
                                                              .north = request.pml_um[3],
                                                              .strength = request.pml_strength}));
  QL_TRY(check_wavelength(wavelength_um));
  // The search's own checks of its arguments, then those of the count against the unknowns the
  // walls leave and what its Krylov space and fields add, then the whole search with the cells:
  // the search's memory is held against what the process can get once its arguments have passed.
  QL_TRY(mode::vector::check_search_near(cross_section, wavelength_um, count, near_index));
  QL_TRY(check_mode_count(static_cast<double>(mode::vector::unknown_count(cross_section)), count,
                          memory::obtainable_bytes(sparse::library_lu_work())));
  QL_TRY(check_memory(nx, ny, count, memory::obtainable_bytes(sparse::library_lu_work())));
  QL_ASSIGN_OR_RETURN(
      mode::vector::ModeSearch found,
      mode::vector::search_near(cross_section, wavelength_um, count, near_index, control));
  if (!found) return VectorModesOutcome(std::nullopt);
  // The modes' fields are independent of one another: one task per mode on the pool.
  QL_ASSIGN_OR_RETURN(std::vector<mode::vector::ModeRecord> records,
                      parallel::map_results(found->size(), [&](std::size_t i) {
                        return mode::vector::fields_map_step((*found)[i], cross_section);
                      }));
  return VectorModesOutcome(std::move(records));
}

}  // namespace facade

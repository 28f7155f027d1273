// fdtd::sources::Placement: the parts of a simulation that a source is checked against and
// entered into, lent by the simulation so that the sources need not know it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "fdtd/coefficients.h"
#include "fdtd/cpml.h"
#include "fdtd/grid.h"
#include "fdtd/sources/profile.h"

namespace fdtd::sources {

class TfsfBox;

// The Bloch copy's share of a placement: the phase (cos, sin) and whether the axis wraps, per
// axis, and the copy's profile sources, which receive the imaginary part of a complex source.
struct BlochSources {
  const std::array<std::pair<double, double>, 3>& phases;
  const std::array<bool, 3>& wraps;
  std::vector<ProfileSource>& profile_sources;
};

// Borrowed from one simulation for the time of one call: its grid, boundaries, time step, the
// axes its field varies along, the CPML's 1/κ tables, its E factors and the E cells governed by a
// dispersive medium (read), and the source lists that a new source is appended to.
struct Placement {
  const Grid3d& grid;
  const Boundaries& boundaries;
  double dt;
  const std::array<bool, 3>& varies_along;
  const AxisTables& inv_kappa_e;
  const AxisTables& inv_kappa_h;
  const ECoefficients& coefficients;
  const std::set<std::pair<std::uint8_t, std::uint64_t>>& media_cells;
  std::vector<ProfileSource>& profile_sources;
  std::vector<TfsfBox>& tfsf_boxes;
  // Present when the simulation has a Bloch copy.
  std::optional<BlochSources> bloch;

  // Whether some dispersive medium governs E component c (0-2) at a cell.
  bool in_medium(std::uint8_t component, std::uint64_t cell) const {
    return media_cells.contains({component, cell});
  }
};

}  // namespace fdtd::sources

// CPML grading, the slabs that hold the recursion coefficients and ψ, and the per-field kernel
// state (neighbour offsets, inverse stretched steps, the zero row) that the updates read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "fdtd/grid.h"

namespace fdtd {

// Per axis, one entry per index: the flat offset of the cell a difference takes its second value
// from, or none beyond a closed end (read as 0).
using NeighbourTables = std::array<std::vector<std::optional<std::int64_t>>, 3>;
// Per axis, one value per index.
using AxisTables = std::array<std::vector<double>, 3>;

// One closed end's CPML for one field and one corrected component. The slab's box spans the whole
// grid across `axis` and the layers start <= index < start + count along it; `psi` holds that box
// in its own flat order (x fastest, the box's own extents), `b` and `c` one value per layer.
struct CpmlSlab {
  std::vector<double> b;
  std::vector<double> c;
  std::vector<double> psi;
  std::uint64_t start;
  std::uint64_t count;
  Field field;
  std::uint8_t component;
  Axis axis;
};

// The kernel state of one field: H looks forward (E at j + 1 minus j), E backward (H at j minus
// j − 1). `inv_steps` holds 1/(κ·d) at the field's positions, `row` nx zeros that stand in for a
// missing neighbour row.
struct CpmlPart {
  NeighbourTables neighbours;
  AxisTables inv_steps;
  std::vector<double> row;
  Field field;
};

struct CpmlState {
  CpmlPart e;
  CpmlPart h;

  // Assembles one part; the zero row has nx values.
  static CpmlPart for_field(const Grid3d& grid, Field field, NeighbourTables neighbours,
                            AxisTables inv_steps);
};

// What the grading of one axis needs: its CPML ends in cells, its cell count and step, the CPML
// parameters and the time step.
struct AxisProfile {
  std::uint64_t low;
  std::uint64_t high;
  std::uint64_t n;
  double d;
  Cpml cpml;
  double dt;
};

// The graded conductivity σ and stretch κ at position t (in cells from the low face; E-type
// quantities sit at integers, H-type ones half a cell further). Outside the layers σ = 0, κ = 1.
struct CpmlGrade {
  double sigma;
  double kappa;
};
CpmlGrade cpml_grade(const AxisProfile& profile, double t);

// The recursion factor b and gain c at position index + offset.
std::pair<double, double> cpml_coefficients(const AxisProfile& profile, double offset,
                                            std::uint64_t index);

// The graded 1/κ profiles of both fields and the CPML slabs of a grid.
struct CpmlProfiles {
  AxisTables inv_kappa_e;
  AxisTables inv_kappa_h;
  std::vector<CpmlSlab> slabs;
};

// The profiles (1 along a periodic axis) and the slabs of every closed end with cells: by axis
// x, y, z; low end before high; E before H; component (a + 1) mod 3 before (a + 2) mod 3.
CpmlProfiles cpml_profiles(const Grid3d& grid, const Boundaries& boundaries, double dt);

// The neighbour tables of `field` (forward for H, backward for E); a periodic axis wraps, a
// one-cell periodic axis has the offset 0, a closed end has none.
NeighbourTables neighbour_offsets(const Grid3d& grid, const Boundaries& boundaries, Field field);

// Each value of profiles[a] divided by the step along a.
AxisTables inverse_steps(const Grid3d& grid, const AxisTables& profiles);

}  // namespace fdtd

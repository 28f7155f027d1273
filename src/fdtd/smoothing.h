// Anisotropic smoothing: the E update advances a displacement field D, and E is found from D with
// a per-cell inverse-permittivity tensor whose off-diagonal terms couple the components.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "fdtd/cell_array.h"
#include "fdtd/cpml.h"
#include "fdtd/grid.h"

namespace fdtd::smoothing {

// One coefficient per cell for each component pair, indexed by the third axis (pair y–z at 0,
// x–z at 1, x–y at 2).
struct PairCoefficients {
  std::array<std::vector<double>, 3> pairs;
};
// Per E component c, three coefficients per cell: the one for the other component o at 3·cell + o.
struct VectorCoefficients {
  std::array<std::vector<double>, 3> components;
};
// A block index per cell into `blocks`; entry 8·c + 4·t + m of a block is weight m (0-3) of the
// t-th other component ((c + 1) mod 3 for t = 0, (c + 2) mod 3 for t = 1) of component c.
struct BlockCoefficients {
  std::vector<std::uint32_t> index;
  std::vector<std::array<double, 24>> blocks;
};
using OffDiagonal = std::variant<PairCoefficients, VectorCoefficients, BlockCoefficients>;

// Every per-cell array holds one value per cell of `grid` in the flat order. `own_neighbours[a]`
// and `other_neighbours[a]` hold, per index along axis a, the offset to the neighbour along a or
// none.
struct AnisotropicSmoothing {
  OffDiagonal off_diagonal;
  std::array<CellArray, 3> d;
  std::array<CellArray, 3> d_gain;
  std::array<std::vector<double>, 3> diagonal;
  std::array<std::vector<std::uint8_t>, 3> off_diagonal_flags;
  NeighbourTables own_neighbours;
  NeighbourTables other_neighbours;
  Grid3d grid;
};

// E from D: per component x, y, z, in parallel over z-planes, E_c = 0 where `e_gain` holds the
// cell at zero, else diagonal_c·D_c plus, where the cell's flag is set, the off-diagonal terms
// of the other components averaged over the four points around the cell (a missing neighbour
// drops its points, the factor staying ¼). Stops the program when an array doesn't cover the grid.
void e_from_d(const AnisotropicSmoothing& smoothing, const std::array<double*, 3>& e,
              const std::array<const double*, 3>& e_gain);

}  // namespace fdtd::smoothing

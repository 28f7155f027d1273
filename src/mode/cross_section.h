// The input of the full-vector mode solver: a window cut by node lines, one permittivity tensor
// per cell, walls and perfectly matched layers on its four sides; and graded node lists.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace mode::vector {

using Complex = std::complex<double>;

// The relative permittivity [[xx, xy, 0], [yx, yy, 0], [0, 0, zz]] of one cell.
struct Cell {
  Complex xx;
  Complex xy;
  Complex yx;
  Complex yy;
  Complex zz;
};

// Thicknesses (µm) of the perfectly matched layers along each side (0: none) and their common
// dimensionless strength.
struct Pml {
  double west = 0.0;
  double east = 0.0;
  double south = 0.0;
  double north = 0.0;
  double strength = 0.0;
};

enum class Wall : std::uint8_t {
  kZero = 0,      // the window ends; the field beyond counts as zero
  kElectric = 1,  // electric mirror: normal H vanishes on the wall
  kMagnetic = 2,  // magnetic mirror: tangential transverse H vanishes on the wall
};

struct Walls {
  Wall west = Wall::kZero;
  Wall east = Wall::kZero;
  Wall south = Wall::kZero;
  Wall north = Wall::kZero;
};

// West is low x, east high x, south low y, north high y. The cell between nodes ix, ix + 1 and
// iy, iy + 1 is cells[(ny − 1)·ix + iy].
struct CrossSection {
  std::vector<double> x_nodes;  // µm, at least 3, finite, strictly increasing
  std::vector<double> y_nodes;
  std::vector<Cell> cells;
  Pml pml;
  Walls walls;

  std::size_t nx() const { return x_nodes.size(); }
  std::size_t ny() const { return y_nodes.size(); }
};

// A cross-section with these nodes and cells, no PML and `zero` walls. Errors: InvalidValue with
// what "cross-section" (node counts, finite increasing nodes, cell count, finite permittivities).
core::Result<CrossSection> check_cross_section(std::vector<double> x_nodes,
                                               std::vector<double> y_nodes,
                                               std::vector<Cell> cells);

// Sets the walls; a mirror wall needs the cells along its side to have xy = yx = 0. Errors:
// InvalidValue with what "cross-section".
core::Result<CrossSection> check_walls(CrossSection cross_section, Walls walls);

// Sets the PML (after the walls: a layer needs an open side). Errors: InvalidValue with what
// "PML".
core::Result<CrossSection> check_pml(CrossSection cross_section, Pml pml);

// The cell at (ix, iy) clamped into the window: outside positions take the nearest edge cell.
Cell cell_at(const CrossSection& cross_section, std::ptrdiff_t ix, std::ptrdiff_t iy);

// Nodes from a to b (µm), `h` apart inside [box_low, box_high] and growing by `growth` per µm of
// distance from the box up to max(maximum, h), with every fixed point strictly inside (a, b)
// among them and short last intervals evened out. Errors: InvalidValue with what "grid" when
// a < b are not finite, h is not positive and finite, growth is not finite and >= 0, maximum,
// box or a fixed point is NaN, or the step is too small for the span (more than a million nodes,
// or a step that no longer advances a coordinate).
core::Result<std::vector<double>> graded_nodes(double a, double b, double box_low, double box_high,
                                               double h, double growth, double maximum,
                                               std::span<const double> fixed_points);

}  // namespace mode::vector

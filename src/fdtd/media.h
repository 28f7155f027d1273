// Dispersive media: E cells whose response runs through pole recursions, advanced once per step
// after the E update, with the polarisation term entering E through a centred time difference.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace fdtd::media {

// One E cell a medium governs: component 0-2 and flat index.
struct Cell {
  std::uint8_t component;
  std::uint64_t index;
};

// One pole's recursion A ← q0·A + q1·B + q2·g, B being A one step earlier and g the centred
// difference of E.
struct Pole {
  double q0;
  double q1;
  double q2;
};

// A medium: its cells, the per-cell weight of the polarisation term, the poles (at least one, the
// same for all cells) and the factor of the older E value. Per cell, in the order of `cells`:
// E one step before the saved value (`previous`), E as the current E update began (`saved`), and
// per pole (cell-major) the current amplitudes (`state`) and those of one step earlier
// (`state_before`). Zero initial values suit fields that start at zero.
struct Medium {
  std::vector<Cell> cells;
  std::vector<double> cell_coefficient;
  std::vector<Pole> poles;
  double scale = 0;
  std::vector<double> previous;
  std::vector<double> saved;
  std::vector<double> state;
  std::vector<double> state_before;
};

// The three E components, each one value per cell in the flat order.
using EArrays = std::array<double*, 3>;

// Records E at every medium's cells as the E update begins.
void snapshot(std::span<Medium> media, const std::array<const double*, 3>& e);

// The step of cell i of `medium`: from E as the E update left it (`e_now`) returns the new E
// value, advances the cell's pole amplitudes `a` and `b` (P values each, the old `a` becoming
// `b`) and moves `previous` to `saved`.
double update_cell(const Medium& medium, std::size_t i, double e_now, double dt, double& previous,
                   double saved, std::span<double> a, std::span<double> b);

// The pole update of every medium in list order: the new values of a medium's cells are found in
// parallel from E, then written back in cell order (a cell listed twice takes the last value).
// Stops the program when a medium breaks its invariants (no pole, arrays of the wrong length, a
// cell outside E of `cells` values per component).
void update_chunked(std::span<Medium> media, const EArrays& e, std::uint64_t cells, double dt);

}  // namespace fdtd::media

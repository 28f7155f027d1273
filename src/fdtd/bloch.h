// The Bloch copy: the imaginary parts of the fields of a Bloch-periodic simulation, stepped beside
// it, and the boundary-layer correction that gives the wrapped neighbours their phase.
#pragma once

#include <array>
#include <optional>
#include <utility>

#include "fdtd/grid.h"
#include "fdtd/simulation.h"

namespace fdtd {

// A copy of the simulation as it was built, whose fields hold the imaginary parts; its own
// `bloch` is absent. phases[a] = (cos φ_a, sin φ_a) with φ_a = k_a·n_a·d_a; wraps[a] is set on a
// periodic axis with k_a ≠ 0.
struct BlochCopy {
  Simulation simulation;
  std::array<std::pair<double, double>, 3> phases;
  std::array<bool, 3> wraps;
};

// The deep copy of a simulation, its Bloch copy included.
Simulation clone_state(const Simulation& simulation);

}  // namespace fdtd

namespace fdtd::bloch {

// The copy of a freshly built simulation, or none when every axis has k = 0 (a closed axis counts
// as 0).
std::optional<BlochCopy> phases(const Simulation& simulation);

// The correction after a half step of `field` (H after the H update, E after the E update) on the
// boundary layer of every wrapping axis, x, y, z in order: the plain periodic update used the
// wrapped neighbour X + iY itself, and this adds (e^(±iφ) − 1)·(X + iY) to the difference.
void wrap(BlochCopy& copy, Field field, Simulation& simulation);

}  // namespace fdtd::bloch

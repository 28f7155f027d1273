// The permittivity that a simulation is built from, and what its sampling may ask besides.
#pragma once

#include <array>
#include <functional>
#include <optional>

namespace fdtd {

// The relative permittivity at a point (x, y, z) in µm: real, positive and finite inside the grid
// and half a cell beyond. Called concurrently from worker threads while a simulation is built.
using Permittivity = std::function<double(double, double, double)>;

// What the permittivity sampling may ask besides the permittivity. `uniform`, when given, tells
// the one value the permittivity takes everywhere in the closed box from `lo` to `hi` (µm), or
// nothing when it may take more than one there; a cell whose box it answers is averaged from that
// value alone, which gives the same bits as asking the permittivity at each of its sub-points.
// `stop`, when given, is asked before each block of cells, from any thread. Both must be safe to
// call from several threads at once. `flat_z` says that the permittivity does not depend on z (a
// two-dimensional structure): the sub-points of a cell that differ only in z are then asked once,
// which gives the same bits.
struct SamplingAids {
  std::function<std::optional<double>(const std::array<double, 3>& lo,
                                      const std::array<double, 3>& hi)>
      uniform;
  std::function<bool()> stop;
  bool flat_z = false;
};

}  // namespace fdtd

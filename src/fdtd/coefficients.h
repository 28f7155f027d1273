// fdtd::ECoefficients: the E update's per-cell factors of a simulation, with the runs of equal
// values that the blocked kernel reads in their place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "fdtd/cell_array.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/blocked.h"
#include "fdtd/kernel/rows.h"

namespace fdtd {

// Three per-cell arrays, one per component x, y, z, in the flat cell order.
using ComponentArrays = std::array<CellArray, 3>;

// Per E component and cell: the factor on the old E value (decay: 1, or 0 on a conductor face)
// and the factor on the curl of H (gain: dt/ε, or 0 on a conductor face). The values change only
// through the methods below, each of which drops the runs, so the runs that `runs` hands out
// always describe the values they are read with. A copy has its own arrays and builds its own
// runs.
class ECoefficients {
 public:
  ECoefficients() = default;
  ECoefficients(ComponentArrays decay, ComponentArrays gain);

  const ComponentArrays& decay() const { return decay_; }
  const ComponentArrays& gain() const { return gain_; }
  // The arrays as the kernels read them, without runs.
  kernel::Coefficients arrays() const;

  // Sets both factors of component c (0-2) at a cell of the arrays.
  void set(int c, std::uint64_t cell, double decay, double gain);
  // Exchanges the gain arrays with `other`, arrays of the same cells (the D gain of a smoothing
  // record, which the E update advances D with in place of E).
  void swap_gain(ComponentArrays& other);

  // The runs of the arrays on `grid` for a simulation with `media` dispersive media, built on the
  // pool when there are none yet or the arrays or the media have changed since.
  const kernel::CoefficientRuns& runs(const Grid3d& grid, std::size_t media);
  // Whether runs are held, and the runs held (empty when none).
  bool has_runs() const { return cache_.built; }
  const kernel::CoefficientRuns& held_runs() const { return cache_.runs; }

 private:
  ComponentArrays decay_;
  ComponentArrays gain_;
  kernel::blocked::CoefficientCache cache_;
};

}  // namespace fdtd

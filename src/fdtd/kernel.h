// The row kernel: the curl update of one field over contiguous x-rows, and its CPML pass over the
// z-planes of each slab. The default kernel of the per-field updates.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "fdtd/cpml.h"
#include "fdtd/grid.h"

namespace fdtd::kernel {

// The three components of a field, each nx·ny·nz values in the flat cell order.
using FieldPointers = std::array<double*, 3>;
using ConstFieldPointers = std::array<const double*, 3>;

// The E update's per-cell factors on the old value (decay) and on the curl (gain).
struct Coefficients {
  ConstFieldPointers decay;
  ConstFieldPointers gain;
};

// Rows (x-rows r = j + ny·k) per task of update_field: about 4096 cells, at least one row.
std::uint64_t rows_per_chunk(const Grid3d& grid);

// The curl update of the three components of F over rows [first_row, last_row), with G the other
// field and `state` F's kernel state (its `field` says whether F is H or E). E needs
// `coefficients`; H passes none and is advanced with dt.
void update_rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                 const CpmlPart& state, const Coefficients* coefficients, double dt,
                 std::uint64_t first_row, std::uint64_t last_row);

// update_rows over the whole grid, in fixed chunks of rows_per_chunk rows on the pool.
void update_field(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                  const CpmlPart& state, const Coefficients* coefficients, double dt);

// ψ and the correction of one slab over the z-plane k (a global index inside the slab's box):
// f_c is the corrected component, g_s the differentiated one, gain_c the E gains (E only).
void update_slab_plane(const Grid3d& grid, CpmlSlab& slab, double* f_c, const double* g_s,
                       const double* gain_c, const CpmlPart& state, double dt, std::uint64_t k);

// The CPML corrections of field `field`: every slab of that field in list order, each in
// parallel over its z-planes. `gain` is needed for E only.
void update_cpml_slabs(const Grid3d& grid, std::span<CpmlSlab> slabs, Field field,
                       const FieldPointers& f, const ConstFieldPointers& g,
                       const ConstFieldPointers& gain, const CpmlPart& state, double dt);

// The z-planes a slab's box covers: its layers for a slab along z, every plane otherwise.
inline std::uint64_t slab_first_plane(const CpmlSlab& slab) {
  return slab.axis == Axis::Z ? slab.start : 0;
}
inline std::uint64_t slab_plane_count(const Grid3d& grid, const CpmlSlab& slab) {
  return slab.axis == Axis::Z ? slab.count : grid.nz;
}

}  // namespace fdtd::kernel

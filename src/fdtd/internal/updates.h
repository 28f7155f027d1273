// The kernels' loops on the shared pool: the row kernel over fixed chunks of rows, the reference
// kernel over z-planes, the blocked kernel over its tiles and bands, and the coefficient runs.
// The kernels themselves are plain functions over ranges; only these loops talk to the pool.
#pragma once

#include <cstdint>
#include <span>

#include "fdtd/cpml.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/blocked.h"
#include "fdtd/kernel/rows.h"

namespace fdtd::updates {

// Rows (x-rows r = j + ny·k) per task of the row loop: about 4096 cells, at least one row.
std::uint64_t rows_per_chunk(const Grid3d& grid);

// kernel::update_rows over the whole grid, in fixed chunks of rows_per_chunk rows on the pool.
void field(const Grid3d& grid, const kernel::FieldPointers& f, const kernel::ConstFieldPointers& g,
           const CpmlPart& state, const kernel::Coefficients* coefficients,
           std::span<CpmlSlab> slabs, double dt, const kernel::RowVisitor* before_row = nullptr);

// The runs of the arrays of `coefficients` on `grid`: a run ends where the decay or the gain
// changes in any bit; a row of more than max(1, nx/16) runs gets none. Built on the pool, with
// the same result on any number of threads.
kernel::CoefficientRuns coefficient_runs(const Grid3d& grid,
                                         const kernel::Coefficients& coefficients);

// The reference kernel's curl update of the three components of F, each in parallel over its
// z-planes, with the tables built anew from the boundaries and the 1/κ profiles of F (inv_kappa_h
// for H, inv_kappa_e for E).
void reference_field(const Grid3d& grid, const Boundaries& boundaries, Field field,
                     const kernel::FieldPointers& f, const kernel::ConstFieldPointers& g,
                     const AxisTables& inv_kappa, const kernel::Coefficients* coefficients,
                     double dt);

// The reference kernel's CPML corrections of `field`: for each of its slabs in list order, first
// ψ over the slab's planes, then the corrections over the planes of F_c that the slab covers,
// each in parallel over the planes.
void reference_cpml(const Grid3d& grid, const Boundaries& boundaries, std::span<CpmlSlab> slabs,
                    Field field, const kernel::FieldPointers& f,
                    const kernel::ConstFieldPointers& g, const kernel::ConstFieldPointers& gain,
                    double dt);

// Advances the fields of `context` by `steps` leapfrog steps through the blocked kernel (nothing
// with 0): the tiles of each pass in parallel, each on its own rows only, or for a call of one
// step the bands and valleys in one parallel loop.
void blocked(const kernel::blocked::BlockedContext& context,
             const kernel::blocked::BlockedParams& params, std::uint64_t steps);

}  // namespace fdtd::updates

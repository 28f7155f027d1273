// The row kernel: the update of one field over contiguous x-rows, with the CPML corrections of
// each row applied while the row is in cache. The default kernel of the per-field updates.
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

// The update of the three components of F over rows [first_row, last_row), with G the other
// field and `state` F's kernel state (its `field` says whether F is H or E): the curl update of
// each row, then the CPML corrections of the slabs of F that hold the row, in list order (ψ
// advanced, the correction added). E needs `coefficients`; H passes none and is advanced with dt.
// Every cell sees the same operations in the same order as with a separate CPML pass after the
// whole curl update, since ψ and the curl read G only.
void update_rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                 const CpmlPart& state, const Coefficients* coefficients, std::span<CpmlSlab> slabs,
                 double dt, std::uint64_t first_row, std::uint64_t last_row);

// update_rows over the whole grid, in fixed chunks of rows_per_chunk rows on the pool.
void update_field(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                  const CpmlPart& state, const Coefficients* coefficients,
                  std::span<CpmlSlab> slabs, double dt);

}  // namespace fdtd::kernel

// The row kernel: the update of one field over contiguous x-rows, with the CPML corrections of
// each row applied while the row is in cache. The default kernel of the per-field updates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "fdtd/cpml.h"
#include "fdtd/grid.h"

namespace fdtd::kernel {

// The three components of a field, each nx·ny·nz values in the flat cell order.
using FieldPointers = std::array<double*, 3>;
using ConstFieldPointers = std::array<const double*, 3>;

// A run of cells of one x-row of one E component with the same decay and gain: the cells before
// `end` (an index along the row) and from the end of the previous run.
struct CoefficientRun {
  double decay;
  double gain;
  std::uint64_t end;
};

// The E coefficients as runs of equal values along each x-row, per component: the runs of row r
// are runs[c][first[c][r] .. first[c][r + 1]), and a row without runs (too many distinct values
// along it) is read from the per-cell arrays. The runs hold the arrays' own doubles, so an update
// through them gives the same bits, while a grid of few materials moves a few bytes per row
// instead of 48 per cell.
struct CoefficientRuns {
  std::array<std::vector<std::uint64_t>, 3> first;
  std::array<std::vector<CoefficientRun>, 3> runs;
};

// The E update's per-cell factors on the old value (decay) and on the curl (gain), and optionally
// the same values as runs, which the updates then read instead of the arrays where a row has them.
struct Coefficients {
  ConstFieldPointers decay;
  ConstFieldPointers gain;
  const CoefficientRuns* runs = nullptr;
};

// The most runs a row of nx cells may have: max(1, nx/16).
std::uint64_t most_runs_per_row(std::uint64_t nx);

// Counts the runs of the x-rows [first_row, last_row) of one component's decay and gain arrays (nx
// cells a row): counts[r] is the number of runs of row r, or 0 for a row of more than `most`. A
// run ends where the decay or the gain changes in any bit.
void count_row_runs(std::uint64_t nx, const double* decay, const double* gain, std::uint64_t most,
                    std::uint64_t first_row, std::uint64_t last_row, std::uint64_t* counts);

// Writes the runs of the x-rows [first_row, last_row) of one component to runs[first[r] ..
// first[r + 1]), leaving a row with first[r + 1] == first[r] alone; `first` holds the offsets that
// count_row_runs's counts sum to.
void fill_row_runs(std::uint64_t nx, const double* decay, const double* gain,
                   const std::uint64_t* first, std::uint64_t first_row, std::uint64_t last_row,
                   CoefficientRun* runs);

// Called by the row loop with each row r = j + ny·k of the updated field just before its update,
// while the row still holds the values of the step before: a reader of those values takes them
// there, where the row is on its way into cache anyway. It changes no field value, and it is
// called concurrently for different rows.
struct RowVisitor {
  void (*visit)(const void* context, std::uint64_t row);
  const void* context;
};

// The update of the three components of F over rows [first_row, last_row), with G the other
// field and `state` F's kernel state (its `field` says whether F is H or E): the curl update of
// each row, then the CPML corrections of the slabs of F that hold the row, in list order (ψ
// advanced, the correction added). E needs `coefficients`; H passes none and is advanced with dt.
// Every cell sees the same operations in the same order as with a separate CPML pass after the
// whole curl update, since ψ and the curl read G only. `before_row`, when given, visits each row
// first.
void update_rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                 const CpmlPart& state, const Coefficients* coefficients, std::span<CpmlSlab> slabs,
                 double dt, std::uint64_t first_row, std::uint64_t last_row,
                 const RowVisitor* before_row = nullptr);

}  // namespace fdtd::kernel

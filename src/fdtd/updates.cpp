// The kernels' loops on the shared pool.
#include "fdtd/internal/updates.h"

#include <vector>

#include "core/assert.h"
#include "core/parallel.h"
#include "fdtd/internal/reference_kernel.h"
#include "fdtd/kernel/blocked_schedule.h"

namespace fdtd::updates {
namespace {

// Cells per task of the row loop.
constexpr std::uint64_t kCellsPerChunk = 4096;

}  // namespace

// Rounds up, so a chunk holds at least kCellsPerChunk cells and never fewer than one row: nx = 100
// gives 4195 / 100 = 41 rows, nx = 5000 gives 1. The grid's nx must not be zero, since it is the
// divisor.
std::uint64_t rows_per_chunk(const Grid3d& grid) {
  return (kCellsPerChunk + grid.nx - 1) / grid.nx;
}

void field(const Grid3d& grid, const kernel::FieldPointers& f, const kernel::ConstFieldPointers& g,
           const CpmlPart& state, const kernel::Coefficients* coefficients,
           std::span<CpmlSlab> slabs, double dt, const kernel::RowVisitor* before_row) {
  // Rows are numbered through the whole grid, ny·nz of them, so a task's range [first, last) may
  // run from one z plane into the next.
  parallel::for_chunks(
      grid.ny * grid.nz, rows_per_chunk(grid), [&](std::size_t first, std::size_t last) {
        kernel::update_rows(grid, f, g, state, coefficients, slabs, dt, first, last, before_row);
      });
}

// Works in two parallel passes for each component: the first counts the runs of each row, the
// second writes them. The serial sum between them gives every row its own place in one shared
// array.
kernel::CoefficientRuns coefficient_runs(const Grid3d& grid,
                                         const kernel::Coefficients& coefficients) {
  const std::uint64_t nx = grid.nx;
  const std::uint64_t rows = grid.ny * grid.nz;
  const std::uint64_t most = kernel::most_runs_per_row(nx);
  const std::uint64_t chunk = rows_per_chunk(grid);
  kernel::CoefficientRuns out;
  for (int c = 0; c < 3; ++c) {
    const double* decay = coefficients.decay[c];
    const double* gain = coefficients.gain[c];
    // Runs per row (0 for a row with too many), then their offsets, then the runs.
    std::vector<std::uint64_t>& first = out.first[c];
    // The extra entry stays 0. Counts are written one place later, through first.data() + 1, so
    // that the sum below can turn them into offsets in place.
    first.assign(rows + 1, 0);
    parallel::for_chunks(rows, chunk, [&](std::size_t lo, std::size_t hi) {
      kernel::count_row_runs(nx, decay, gain, most, lo, hi, first.data() + 1);
    });
    // Counts 2, 0, 3 are stored as {0, 2, 0, 3} and become {0, 2, 2, 5}: row r owns the runs from
    // first[r] up to first[r + 1], and the last entry is the total.
    for (std::uint64_t r = 0; r < rows; ++r) first[r + 1] += first[r];
    std::vector<kernel::CoefficientRun>& runs = out.runs[c];
    // Sized before the second pass, because the tasks write through a raw pointer and must not
    // make the vector grow.
    runs.resize(first[rows]);
    parallel::for_chunks(rows, chunk, [&](std::size_t lo, std::size_t hi) {
      kernel::fill_row_runs(nx, decay, gain, first.data(), lo, hi, runs.data());
    });
  }
  return out;
}

void reference_field(const Grid3d& grid, const Boundaries& boundaries, Field field,
                     const kernel::FieldPointers& f, const kernel::ConstFieldPointers& g,
                     const AxisTables& inv_kappa, const kernel::Coefficients* coefficients,
                     double dt) {
  const NeighbourTables tables = neighbour_offsets(grid, boundaries, field);
  const AxisTables steps = inverse_steps(grid, inv_kappa);
  for (int c = 0; c < 3; ++c) {
    // Without coefficients both pointers are null, and curl_plane receives them that way.
    const double* decay = coefficients ? coefficients->decay[c] : nullptr;
    const double* gain = coefficients ? coefficients->gain[c] : nullptr;
    parallel::for_each(grid.nz, [&](std::size_t k) {
      kernel::reference::curl_plane(grid, field, c, f[c], g, tables, steps, decay, gain, dt, k);
    });
  }
}

void reference_cpml(const Grid3d& grid, const Boundaries& boundaries, std::span<CpmlSlab> slabs,
                    Field field, const kernel::FieldPointers& f,
                    const kernel::ConstFieldPointers& g, const kernel::ConstFieldPointers& gain,
                    double dt) {
  const NeighbourTables tables = neighbour_offsets(grid, boundaries, field);
  for (CpmlSlab& slab : slabs) {
    if (slab.field != field) continue;
    const std::uint64_t first = kernel::reference::slab_first_plane(slab);
    const std::uint64_t planes = kernel::reference::slab_plane_count(grid, slab);
    // The psi of every plane of the slab is updated before the second loop corrects any field
    // value with that slab. Slabs are taken one after another; only the planes within one run in
    // parallel.
    parallel::for_each(planes, [&](std::size_t q) {
      kernel::reference::cpml_psi_plane(grid, tables, slab, g, first + q);
    });
    parallel::for_each(planes, [&](std::size_t q) {
      kernel::reference::cpml_correct_plane(grid, slab, f, gain, dt, first + q);
    });
  }
}

void blocked(const kernel::blocked::BlockedContext& context,
             const kernel::blocked::BlockedParams& params, std::uint64_t steps) {
  using kernel::blocked::Tile;
  // Leaves before the schedule is built, so zero steps change nothing.
  if (steps == 0) return;
  QL_ASSERT(context.samples.size() >= steps * context.box_cells,
            "the sample buffer holds every box of every step");
  QL_ASSERT(steps == 1 || (context.before_row[0] == nullptr && context.before_row[1] == nullptr),
            "row visitors see the rows of a call of one step");
  const std::vector<std::vector<Tile>> all =
      kernel::blocked::passes(context.grid.ny, params, steps);
  // When the schedule qualifies, its first two passes are handed together to one sweep and run
  // band by band, in place of the pass loop below.
  if (kernel::blocked::one_step_passes(all, steps)) {
    kernel::blocked::OneStepBands sweep(context, all[0], all[1]);
    parallel::for_each(sweep.band_count(), [&](std::size_t b) { sweep.band(b); });
    return;
  }
  // Passes run in order and the tiles of one pass run at the same time, so a tile may rely on
  // earlier passes but not on another tile of its own pass.
  for (const std::vector<Tile>& pass : all) {
    parallel::for_each(pass.size(),
                       [&](std::size_t t) { kernel::blocked::tile_kernel(context, pass[t]); });
  }
}

}  // namespace fdtd::updates

// The blocked kernel: whole leapfrog steps (H, then E) advanced band of rows by band of rows, the
// z-planes of a band swept with the steps skewed in time, with the same results bit for bit as
// the per-field updates.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "fdtd/cpml.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/blocked_schedule.h"
#include "fdtd/kernel/rows.h"

namespace fdtd::kernel::blocked {

// One source contribution to one cell at one step: H_c[cell] −= value (dt already included) or
// E_c[cell] −= gain_c[cell]·value. `row_key` is cell div nx, the index j + ny·k of its x-row.
struct InjectionTerm {
  std::uint64_t component;
  std::uint64_t cell;
  std::uint64_t row_key;
  double value;
  Field field;
};

// A box of cells of one component whose values are recorded after every step of a call: the
// half-open ranges [i0, i1) × [j0, j1) × [k0, k1). Empty when a range runs backwards.
struct CellBox {
  std::uint64_t component;
  std::uint64_t i0, i1, j0, j1, k0, k1;
  Field field;

  std::uint64_t cell_count() const {
    if (i1 < i0 || j1 < j0 || k1 < k0) return 0;
    return (i1 - i0) * (j1 - j0) * (k1 - k0);
  }
};

// The E coefficients of a simulation as runs, kept between blocked calls with what they were built
// from: the six arrays' storage, the cell count and the number of dispersive media. `current`
// tells whether they still describe the arrays; a change of values in place within the same
// storage is not seen, and whoever makes one resets the cache.
// A copy starts empty: its arrays are other storage, which a later allocation could place where
// the recorded arrays were.
struct CoefficientCache {
  CoefficientRuns runs;
  std::array<const double*, 6> arrays{};
  std::uint64_t cells = 0;
  std::size_t media = 0;
  bool built = false;

  CoefficientCache() = default;
  CoefficientCache(CoefficientRuns r, const std::array<const double*, 6>& from,
                   std::uint64_t cell_count, std::size_t media_count)
      : runs(std::move(r)), arrays(from), cells(cell_count), media(media_count), built(true) {}
  CoefficientCache(const CoefficientCache&) {}
  CoefficientCache& operator=(const CoefficientCache& other) {
    if (this != &other) *this = CoefficientCache{};
    return *this;
  }
  CoefficientCache(CoefficientCache&&) noexcept = default;
  CoefficientCache& operator=(CoefficientCache&&) noexcept = default;

  bool current(const std::array<const double*, 6>& now, std::uint64_t now_cells,
               std::size_t now_media) const {
    return built && arrays == now && cells == now_cells && media == now_media;
  }
};

// What one call works on. The fields, the ψ of the slabs and the sample buffer are written; the
// rest is read. `injections` holds one list per step of the call (step 0 first), each sorted by
// row key; a step without a list has no sources. `samples` holds steps·box_cells doubles: step s
// owns [s·box_cells, (s + 1)·box_cells), in which the boxes follow one another in list order,
// each x fastest, then y, then z.
struct BlockedContext {
  FieldPointers e;
  FieldPointers h;
  Coefficients coefficients;
  std::span<CpmlSlab> slabs;
  const CpmlState* state;
  Grid3d grid;
  double dt;
  std::span<const std::span<const InjectionTerm>> injections;
  std::span<const CellBox> boxes;
  std::uint64_t box_cells = 0;
  std::span<double> samples;
  // For a call of one step only: visitors of the H and E row updates (either may be none), called
  // as the row kernel's before_row is, once per row of the field just before the row is updated.
  std::array<const RowVisitor*, 2> before_row{};
};

// Whether the neighbour tables allow blocking: in both parts every y entry is ±nx (or 0 with one
// y cell) and every z entry ±nx·ny (or 0 with one z cell), + for H and − for E. A periodic y or z
// axis of several cells wraps and rules it out.
bool applies(const Grid3d& grid, const CpmlState& state);

// The tile that the automatic choice takes for a grid on `workers` workers (clamped to 1..16), or
// none when the grid is too small to gain: N·96 bytes under 2^26, or fewer than four y-rows per
// worker.
std::optional<std::uint64_t> auto_tile(const Grid3d& grid, std::size_t workers);

// Whether a call's passes are the trapezoids and then the valleys of one step, which
// OneStepBands sweeps in one parallel loop instead of two passes.
bool one_step_passes(const std::vector<std::vector<Tile>>& passes, std::uint64_t steps);

// One step whose trapezoids and valleys share one parallel loop instead of two passes: the bands
// (the step's trapezoids) and the valleys between them, each valley advanced by the bands beside
// it as they go. Made once per step; `band` is called once for every band, concurrently, and the
// step is complete when all of them have returned.
class OneStepBands {
 public:
  OneStepBands(const BlockedContext& context, std::span<const Tile> bands,
               std::span<const Tile> valleys);
  OneStepBands(const OneStepBands&) = delete;
  OneStepBands& operator=(const OneStepBands&) = delete;

  std::size_t band_count() const { return bands_.size(); }
  // Band b's sweep over its planes, with its share of the valleys at its two ends.
  void band(std::size_t b);

 private:
  // Per band the planes it has finished; per cut the valley's next plane, taken by one band at a
  // time, and how many of the two bands beside it have finished. A cache line each.
  struct alignas(64) Progress {
    std::atomic<std::uint64_t> planes{0};
  };
  struct alignas(64) Cut {
    std::atomic<bool> busy{false};
    std::atomic<int> bands_finished{0};
    std::uint64_t next_plane = 0;
    std::array<RowRange, 2> rows{};
  };

  bool close_valley(std::size_t c, std::uint64_t limit);
  void finished(std::size_t c);

  const BlockedContext& context_;
  std::span<const Tile> bands_;
  std::vector<Progress> progress_;
  std::vector<Cut> cuts_;
};

// One tile: its steps and planes in the skewed order; each (step, plane) advances the item's H
// rows of the plane, then its E rows, each row by the curl, the CPML corrections in slab order,
// the step's injection terms in list order and the copy of the sampled cells.
void tile_kernel(const BlockedContext& context, const Tile& tile);

}  // namespace fdtd::kernel::blocked

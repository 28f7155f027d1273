// The schedule of the blocked kernel: step groups, the cut rows between bands, the passes of
// trapezoids and valleys, the rows of an item at each step and the skewed order of a tile.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "fdtd/grid.h"

namespace fdtd::kernel::blocked {

// `tile`: the target band thickness in rows (0 counts as 1). `group`: steps fused per group (0
// counts as 1, never more than the call's steps). `staggered`: the schedule whose cuts move
// between groups (false: each group's trapezoids, then its valleys, in two passes).
struct BlockedParams {
  std::uint64_t tile = 0;
  std::uint64_t group = 1;
  bool staggered = true;
};

// A run of steps of a call: the first step's index within the call and the number of steps.
struct StepGroup {
  std::uint64_t start;
  std::uint64_t count;
};

// The rows [lo, hi) of a band, advanced while the updated rows shrink by one at each inner end
// per step.
struct Trapezoid {
  std::uint64_t lo;
  std::uint64_t hi;
};
// The rows around a cut that the trapezoids on both sides of it left, advanced while they grow.
struct Valley {
  std::uint64_t cut;
};

struct TileItem {
  std::variant<Trapezoid, Valley> shape;
  StepGroup steps;
};

// One piece of work of a pass: items whose steps follow one another without gap, on the rows
// [lo, hi) that the tile owns during the pass. The tiles of a pass own disjoint rows.
struct Tile {
  std::vector<TileItem> items;
  std::uint64_t lo;
  std::uint64_t hi;
};

// A half-open range of rows along y; empty when hi <= lo.
struct RowRange {
  std::uint64_t lo;
  std::uint64_t hi;
};

// The steps 0..steps − 1 cut into groups of min(group, steps) (group 0 counts as 1).
std::vector<StepGroup> step_groups(std::uint64_t group, std::uint64_t steps);

// The cut rows of a grid of ny rows for a tile and a group extent e: the boundaries between o
// blocks of at least 2e + 2 rows and at least `tile` rows where ny allows (none with one block),
// and the midpoints between consecutive boundaries.
struct Cuts {
  std::vector<std::uint64_t> boundaries;
  std::vector<std::uint64_t> midpoints;
};
Cuts cuts(std::uint64_t ny, std::uint64_t tile, std::uint64_t group_extent);

// The passes of a call of `steps` steps on ny rows: each pass a list of tiles in ascending rows.
std::vector<std::vector<Tile>> passes(std::uint64_t ny, const BlockedParams& params,
                                      std::uint64_t steps);

// The rows that an item updates at its local step j for the half-step of `field` (H first).
RowRange item_rows(const TileItem& item, std::uint64_t j, std::uint64_t ny, Field field);

// Calls visit(s, k) for the steps s of a tile of `tile_steps` steps and the planes k < nz in the
// skewed order: diagonal t = 0, 1, …, and on it s = 0, 1, … with k = t − s. Plane k at step s
// then follows plane k + 1 at step s − 1 and plane k − 1 at step s, which is what its H and E
// updates read.
template <class Visit>
void for_each_diagonal(std::uint64_t nz, std::uint64_t tile_steps, Visit&& visit) {
  if (tile_steps == 0) return;
  for (std::uint64_t t = 0; t + 1 < nz + tile_steps; ++t) {
    const std::uint64_t last = t < tile_steps - 1 ? t : tile_steps - 1;
    for (std::uint64_t s = 0; s <= last; ++s) {
      if (t - s < nz) visit(s, t - s);
    }
  }
}

// Cells of the runs of planes in which a one-step tile advances thin bands of small planes.
inline constexpr std::uint64_t kCellsPerRun = 4096;

// The order of a tile's work: visit(s, k0, k1) advances tile step s on the planes [k0, k1), H
// then E. With several steps, plane by plane in the skewed order. With one step, runs of planes
// of about kCellsPerRun cells (`plane_cells` a plane of the band), so that thin bands of small
// planes don't pay a call per plane: E of a plane reads H of the plane below, which the run has
// advanced already, and H reads E of the plane above, which no run has changed yet.
template <class Visit>
void for_each_plane_run(std::uint64_t nz, std::uint64_t tile_steps, std::uint64_t plane_cells,
                        Visit&& visit) {
  if (tile_steps == 1) {
    const std::uint64_t run = plane_cells >= kCellsPerRun ? 1 : kCellsPerRun / plane_cells;
    for (std::uint64_t k0 = 0; k0 < nz; k0 += run) visit(0, k0, k0 + run < nz ? k0 + run : nz);
    return;
  }
  for_each_diagonal(nz, tile_steps, [&](std::uint64_t s, std::uint64_t k) { visit(s, k, k + 1); });
}

}  // namespace fdtd::kernel::blocked

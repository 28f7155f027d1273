// The schedule of the blocked kernel: which rows each tile advances at each step, pass by pass.
#include "fdtd/kernel/blocked_schedule.h"

#include <algorithm>

#include "core/assert.h"

namespace fdtd::kernel::blocked {
namespace {

// The ranges [0, K_0), [K_0, K_1), …, [K_last, ny) of a list of cuts.
std::vector<RowRange> ranges(const std::vector<std::uint64_t>& cut_rows, std::uint64_t ny) {
  std::vector<RowRange> out;
  std::uint64_t lo = 0;
  for (const std::uint64_t cut : cut_rows) {
    out.push_back({lo, cut});
    lo = cut;
  }
  out.push_back({lo, ny});
  return out;
}

// A tile of one valley: the rows [Q − L − 1, Q + L) that its steps read and write.
Tile valley_tile(std::uint64_t cut, const StepGroup& steps) {
  QL_ASSERT(cut >= steps.count + 1, "a valley lies inside the grid's rows");
  return Tile{.items = {TileItem{.shape = Valley{cut}, .steps = steps}},
              .lo = cut - steps.count - 1,
              .hi = cut + steps.count};
}

std::uint64_t group_extent(std::uint64_t group, std::uint64_t steps) {
  return group == 0 ? 1 : std::min(group, steps);
}

}  // namespace

std::vector<StepGroup> step_groups(std::uint64_t group, std::uint64_t steps) {
  std::vector<StepGroup> out;
  if (steps == 0) return out;
  const std::uint64_t e = group_extent(group, steps);
  for (std::uint64_t start = 0; start < steps; start += e) {
    out.push_back({start, std::min(e, steps - start)});
  }
  return out;
}

Cuts cuts(std::uint64_t ny, std::uint64_t tile, std::uint64_t group_extent) {
  // Blocks of at least 2e + 2 rows, so that the valley of a cut, which reaches L + 1 rows below
  // it and L rows above it, lies inside the next pass's band that holds the cut.
  const std::uint64_t blocks = std::max<std::uint64_t>(
      1, std::min(ny / std::max<std::uint64_t>(tile, 1), ny / (2 * group_extent + 2)));
  Cuts out;
  for (std::uint64_t i = 1; i < blocks; ++i) out.boundaries.push_back(i * ny / blocks);
  for (std::size_t i = 0; i + 1 < out.boundaries.size(); ++i) {
    out.midpoints.push_back((out.boundaries[i] + out.boundaries[i + 1]) / 2);
  }
  return out;
}

std::vector<std::vector<Tile>> passes(std::uint64_t ny, const BlockedParams& params,
                                      std::uint64_t steps) {
  std::vector<std::vector<Tile>> out;
  const std::vector<StepGroup> groups = step_groups(params.group, steps);
  if (groups.empty()) return out;
  const Cuts c = cuts(ny, params.tile, groups.front().count);
  if (!params.staggered) {
    for (const StepGroup& g : groups) {
      std::vector<Tile>& trapezoids = out.emplace_back();
      for (const RowRange& r : ranges(c.boundaries, ny)) {
        trapezoids.push_back(
            {.items = {{.shape = Trapezoid{r.lo, r.hi}, .steps = g}}, .lo = r.lo, .hi = r.hi});
      }
      if (c.boundaries.empty()) continue;
      std::vector<Tile>& valleys = out.emplace_back();
      for (const std::uint64_t cut : c.boundaries) valleys.push_back(valley_tile(cut, g));
    }
    return out;
  }
  // Even groups cut at the boundaries, odd ones at the midpoints; each band first closes the
  // valley that the previous group left inside it.
  const auto cut_list = [&](std::size_t g) -> const std::vector<std::uint64_t>& {
    return g % 2 == 0 ? c.boundaries : c.midpoints;
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::vector<Tile>& pass = out.emplace_back();
    for (const RowRange& r : ranges(cut_list(g), ny)) {
      Tile tile{.items = {}, .lo = r.lo, .hi = r.hi};
      if (g > 0) {
        for (const std::uint64_t q : cut_list(g - 1)) {
          if (r.lo < q && q < r.hi) {
            tile.items.push_back({.shape = Valley{q}, .steps = groups[g - 1]});
            break;
          }
        }
      }
      tile.items.push_back({.shape = Trapezoid{r.lo, r.hi}, .steps = groups[g]});
      pass.push_back(std::move(tile));
    }
  }
  const std::vector<std::uint64_t>& last_cuts = cut_list(groups.size() - 1);
  if (!last_cuts.empty()) {
    std::vector<Tile>& pass = out.emplace_back();
    for (const std::uint64_t q : last_cuts) pass.push_back(valley_tile(q, groups.back()));
  }
  return out;
}

RowRange item_rows(const TileItem& item, std::uint64_t j, std::uint64_t ny, Field field) {
  if (const auto* valley = std::get_if<Valley>(&item.shape)) {
    // H [Q − j − 1, Q + j), E [Q − j − 1, Q + j + 1).
    const std::uint64_t lo = valley->cut - j - 1;
    return {lo, valley->cut + j + (field == Field::E ? 1 : 0)};
  }
  // H [lo + j, hi − j − 1), E [lo + j + 1, hi − j − 1); an outer end of the grid stays put.
  const Trapezoid& t = std::get<Trapezoid>(item.shape);
  const std::uint64_t lo = t.lo == 0 ? 0 : t.lo + j + (field == Field::E ? 1 : 0);
  const std::uint64_t hi = t.hi == ny ? ny : (t.hi >= j + 1 ? t.hi - j - 1 : 0);
  return {lo, std::max(lo, hi)};
}

}  // namespace fdtd::kernel::blocked

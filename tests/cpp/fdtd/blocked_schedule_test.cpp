// The blocked kernel's schedule, checked by replaying it on time levels: every row of every plane
// is advanced once per half-step, each update finds its neighbours at the right level, and the
// tiles of a pass touch only their own, disjoint rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fdtd/kernel/blocked.h"
#include "test_scale.h"

namespace fdtd::kernel::blocked {
namespace {

// Completed half-steps of H and E per (plane, row); the replay stops at the first fault.
class Replay {
 public:
  // `nx` only sets how many planes a one-step tile takes at once.
  Replay(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz)
      : nx_(nx), ny_(ny), nz_(nz), h_(ny * nz, 0), e_(ny * nz, 0) {}

  // Runs the passes one tile after another (tiles of a pass that keep to their rows cannot tell
  // the difference) and returns the first fault, or "" when there is none.
  std::string run(const std::vector<std::vector<Tile>>& passes, std::uint64_t steps) {
    for (std::size_t p = 0; p < passes.size(); ++p) {
      const std::vector<Tile>& tiles = passes[p];
      for (std::size_t t = 0; t < tiles.size(); ++t) {
        const Tile& tile = tiles[t];
        if (tile.lo >= tile.hi || tile.hi > ny_) return at(p, t, "rows outside the grid");
        if (t > 0 && tiles[t - 1].hi > tile.lo) return at(p, t, "overlaps the previous tile");
        if (std::string f = run_tile(tile); !f.empty()) return at(p, t, f);
      }
    }
    for (std::size_t i = 0; i < h_.size(); ++i) {
      if (h_[i] != steps || e_[i] != steps) return "row " + std::to_string(i % ny_) + " unfinished";
    }
    return "";
  }

 private:
  static std::string at(std::size_t pass, std::size_t tile, const std::string& what) {
    return "pass " + std::to_string(pass) + " tile " + std::to_string(tile) + ": " + what;
  }

  std::string run_tile(const Tile& tile) {
    std::vector<std::pair<const TileItem*, std::uint64_t>> locals;
    for (const TileItem& item : tile.items) {
      if (item.steps.start != tile.items.front().steps.start + locals.size()) return "step gap";
      for (std::uint64_t j = 0; j < item.steps.count; ++j) locals.push_back({&item, j});
    }
    std::string fault;
    const std::uint64_t plane_cells = nx_ * (tile.hi - tile.lo);
    for_each_plane_run(nz_, locals.size(), plane_cells,
                       [&](std::uint64_t s, std::uint64_t k0, std::uint64_t k1) {
                         const auto [item, j] = locals[s];
                         const std::uint64_t step = tile.items.front().steps.start + s;
                         for (const Field field : {Field::H, Field::E}) {
                           const RowRange rows = item_rows(*item, j, ny_, field);
                           for (std::uint64_t k = k0; k < k1; ++k) {
                             for (std::uint64_t r = rows.lo; r < rows.hi && fault.empty(); ++r) {
                               fault = update(tile, field, step, k, r);
                             }
                           }
                         }
                       });
    return fault;
  }

  // H at step s reads E of rows r, r + 1 and of plane k + 1 at level s; E reads H of rows r,
  // r − 1 and of plane k − 1 at level s + 1. Every row touched must be the tile's.
  std::string update(const Tile& tile, Field field, std::uint64_t step, std::uint64_t k,
                     std::uint64_t r) {
    const auto fault = [&](const char* what) {
      return std::string(what) + " at step " + std::to_string(step) + ", plane " +
             std::to_string(k) + ", row " + std::to_string(r);
    };
    if (r < tile.lo || r >= tile.hi) return fault("updates a row it doesn't own");
    std::vector<std::uint64_t>& own = field == Field::H ? h_ : e_;
    const std::vector<std::uint64_t>& other = field == Field::H ? e_ : h_;
    const std::uint64_t level = field == Field::H ? step : step + 1;
    if (own[k * ny_ + r] != step) return fault("updates out of turn");
    const bool h = field == Field::H;
    // (plane, row) of each read; a read beyond a closed end is none.
    const std::pair<std::uint64_t, std::uint64_t> reads[] = {
        {k, r},
        {k, h ? r + 1 : r - 1},
        {h ? k + 1 : k - 1, r},
    };
    const bool present[] = {true, h ? r + 1 < ny_ : r > 0, h ? k + 1 < nz_ : k > 0};
    for (int n = 0; n < 3; ++n) {
      if (!present[n]) continue;
      const auto [kk, rr] = reads[n];
      if (rr < tile.lo || rr >= tile.hi) return fault("reads a row it doesn't own");
      if (other[kk * ny_ + rr] != level) return fault("reads a neighbour at the wrong level");
    }
    ++own[k * ny_ + r];
    return "";
  }

  std::uint64_t nx_;
  std::uint64_t ny_;
  std::uint64_t nz_;
  std::vector<std::uint64_t> h_;
  std::vector<std::uint64_t> e_;
};

TEST(BlockedScheduleTest, EveryRowOnceAndInDependencyOrder) {
  // Three planes give every z dependency; 2·group + 1 steps make several groups, the last short.
  const std::uint64_t ny_last = test_support::scaled_count(200);
  for (std::uint64_t ny = 1; ny <= ny_last; ++ny) {
    for (std::uint64_t tile = 0; tile <= 20; ++tile) {
      for (std::uint64_t group = 1; group <= 5; ++group) {
        for (const bool staggered : {false, true}) {
          const std::uint64_t steps = 2 * group + 1;
          const BlockedParams params{.tile = tile, .group = group, .staggered = staggered};
          const std::uint64_t nx =
              ny % 2 == 0 ? 1 : 5000;  // one-step tiles: runs, or plane by plane
          const std::string fault = Replay(nx, ny, 3).run(passes(ny, params, steps), steps);
          ASSERT_EQ(fault, "") << "ny " << ny << ", tile " << tile << ", group " << group
                               << (staggered ? ", staggered" : ", two-pass");
        }
      }
    }
  }
}

TEST(BlockedScheduleTest, OddCallsAndPlaneCounts) {
  // One step, a group larger than the call, group 0, one plane and many planes; one-step tiles
  // taking their planes one by one (wide rows) and in runs (narrow rows).
  struct Case {
    std::uint64_t nx, ny, nz, tile, group, steps;
  };
  const Case cases[] = {{1, 64, 1, 8, 1, 1},    {1, 64, 7, 8, 9, 4},    {1, 64, 5, 8, 0, 3},
                        {1, 37, 2, 3, 2, 7},    {1, 150, 4, 16, 3, 10}, {1, 9, 9, 1, 1, 2},
                        {5000, 64, 6, 8, 1, 3}, {300, 40, 50, 4, 1, 2}, {1, 1, 900, 4, 1, 2}};
  for (const Case& c : cases) {
    for (const bool staggered : {false, true}) {
      const BlockedParams params{.tile = c.tile, .group = c.group, .staggered = staggered};
      EXPECT_EQ(Replay(c.nx, c.ny, c.nz).run(passes(c.ny, params, c.steps), c.steps), "")
          << "ny " << c.ny << ", nz " << c.nz << ", group " << c.group;
    }
  }
}

TEST(BlockedScheduleTest, GroupsBlocksAndCuts) {
  // Group 0 counts as 1 and a group never holds more steps than the call.
  EXPECT_EQ(step_groups(0, 3).size(), 3u);
  ASSERT_EQ(step_groups(7, 3).size(), 1u);
  EXPECT_EQ(step_groups(7, 3)[0].count, 3u);
  ASSERT_EQ(step_groups(3, 7).size(), 3u);
  EXPECT_EQ(step_groups(3, 7)[2].start, 6u);
  EXPECT_EQ(step_groups(3, 7)[2].count, 1u);
  EXPECT_TRUE(step_groups(3, 0).empty());
  EXPECT_TRUE(passes(50, {.tile = 4, .group = 1, .staggered = true}, 0).empty());

  // 64 rows, tile 8, one step: eight blocks of 8 rows, midpoints between the boundaries.
  const Cuts c = cuts(64, 8, 1);
  EXPECT_EQ(c.boundaries, (std::vector<std::uint64_t>{8, 16, 24, 32, 40, 48, 56}));
  EXPECT_EQ(c.midpoints, (std::vector<std::uint64_t>{12, 20, 28, 36, 44, 52}));
  // Blocks of at least 2e + 2 rows: with e = 3 at most 64 div 8 = 8 blocks, with e = 5 five.
  EXPECT_EQ(cuts(64, 1, 3).boundaries.size(), 7u);
  EXPECT_EQ(cuts(64, 1, 5).boundaries.size(), 4u);

  // ny < 2·tile or ny < 4e + 4: one block over all rows and no valley pass.
  for (const auto& [ny, tile, group] : {std::tuple{15, 8, 1}, std::tuple{11, 2, 2}}) {
    for (const bool staggered : {false, true}) {
      const auto p = passes(
          ny, {.tile = std::uint64_t(tile), .group = std::uint64_t(group), .staggered = staggered},
          std::uint64_t(group));
      ASSERT_EQ(p.size(), 1u) << ny;
      ASSERT_EQ(p[0].size(), 1u);
      EXPECT_EQ(p[0][0].lo, 0u);
      EXPECT_EQ(p[0][0].hi, std::uint64_t(ny));
    }
  }

  // With one group both schedules make the same two passes: trapezoids, then valleys.
  for (const bool staggered : {false, true}) {
    const auto p = passes(64, {.tile = 8, .group = 1, .staggered = staggered}, 1);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].size(), 8u);
    ASSERT_EQ(p[1].size(), 7u);
    EXPECT_EQ(p[1][0].lo, 6u);  // the valley at 8 over [8 − 1 − 1, 8 + 1)
    EXPECT_EQ(p[1][0].hi, 9u);
  }
}

}  // namespace
}  // namespace fdtd::kernel::blocked

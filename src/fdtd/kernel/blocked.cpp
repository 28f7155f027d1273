// The blocked kernel: inside a tile the skewed sweep of its steps over the z-planes, and the bands
// of a one-step call, each row updated by the row kernel's own code.
#include "fdtd/kernel/blocked.h"

#include <algorithm>
#include <atomic>

#include "core/assert.h"

namespace fdtd::kernel::blocked {
namespace {

// Every present entry of a neighbour table equals `offset`, or 0 on an axis of one cell.
bool table_is(const std::vector<std::optional<std::int64_t>>& table, std::int64_t offset,
              std::uint64_t n) {
  return std::all_of(table.begin(), table.end(), [&](const std::optional<std::int64_t>& o) {
    return !o || *o == offset || (*o == 0 && n == 1);
  });
}

// The injection terms of one call step for the rows [first_row, last_row) (row keys), field F:
// H_c[cell] −= value, E_c[cell] −= gain_c[cell]·value, in list order.
template <Field kField>
void inject(const BlockedContext& context, std::span<const InjectionTerm> terms,
            std::uint64_t first_row, std::uint64_t last_row) {
  auto it = std::lower_bound(
      terms.begin(), terms.end(), first_row,
      [](const InjectionTerm& term, std::uint64_t key) { return term.row_key < key; });
  for (; it != terms.end() && it->row_key < last_row; ++it) {
    if (it->field != kField) continue;
    if constexpr (kField == Field::H) {
      context.h[it->component][it->cell] -= it->value;
    } else {
      context.e[it->component][it->cell] -=
          context.coefficients.gain[it->component][it->cell] * it->value;
    }
  }
}

// Copies the values of field F that the boxes sample in rows [lo, hi) of plane k after the
// half-step into the slot of call step `step`; a box's values follow those of the boxes before it.
void record(const BlockedContext& context, Field field, std::uint64_t step, std::uint64_t k,
            std::uint64_t lo, std::uint64_t hi) {
  const Grid3d& g = context.grid;
  const FieldPointers& values = field == Field::E ? context.e : context.h;
  double* slot = context.samples.data() + step * context.box_cells;
  std::uint64_t offset = 0;
  for (const CellBox& b : context.boxes) {
    const std::uint64_t count = b.cell_count();
    const std::uint64_t first = std::max(lo, b.j0);
    const std::uint64_t last = std::min(hi, b.j1);
    if (count > 0 && b.field == field && b.k0 <= k && k < b.k1 && first < last) {
      const std::uint64_t dx = b.i1 - b.i0;
      const std::uint64_t dy = b.j1 - b.j0;
      for (std::uint64_t r = first; r < last; ++r) {
        const double* from = values[b.component] + b.i0 + g.nx * (r + g.ny * k);
        std::copy(from, from + dx, slot + offset + ((k - b.k0) * dy + (r - b.j0)) * dx);
      }
    }
    offset += count;
  }
}

// The item that holds a tile's step s, and s's local step within it.
std::pair<const TileItem*, std::uint64_t> locate(const Tile& tile, std::uint64_t s) {
  for (const TileItem& item : tile.items) {
    if (s < item.steps.count) return {&item, s};
    s -= item.steps.count;
  }
  QL_ASSERT(false, "a tile step lies in one of the tile's items");
  return {nullptr, 0};
}

// Advances the rows `rows` of the planes [k0, k1) by the half-step of `field` at call step `step`:
// the row kernel, then the step's injection terms of those rows, then the copies of the sampled
// cells. Where the rows are the whole plane the planes' rows are one run of flat rows.
void advance_rows(const BlockedContext& context, Field field, std::uint64_t step, RowRange rows,
                  std::uint64_t k0, std::uint64_t k1) {
  const Grid3d& g = context.grid;
  if (rows.hi <= rows.lo) return;
  const CpmlState& state = *context.state;
  const bool h = field == Field::H;
  const bool whole = rows.lo == 0 && rows.hi == g.ny;
  for (std::uint64_t k = k0; k < k1; k = whole ? k1 : k + 1) {
    const std::uint64_t first = k * g.ny + rows.lo;
    const std::uint64_t last = (whole ? k1 - 1 : k) * g.ny + rows.hi;
    update_rows(g, h ? context.h : context.e,
                h ? ConstFieldPointers{context.e[0], context.e[1], context.e[2]}
                  : ConstFieldPointers{context.h[0], context.h[1], context.h[2]},
                h ? state.h : state.e, h ? nullptr : &context.coefficients, context.slabs,
                context.dt, first, last, context.before_row[h ? 0 : 1]);
    if (step < context.injections.size()) {
      if (h) {
        inject<Field::H>(context, context.injections[step], first, last);
      } else {
        inject<Field::E>(context, context.injections[step], first, last);
      }
    }
  }
  if (context.boxes.empty()) return;
  for (std::uint64_t k = k0; k < k1; ++k) record(context, field, step, k, rows.lo, rows.hi);
}

}  // namespace

bool one_step_passes(const std::vector<std::vector<Tile>>& passes, std::uint64_t steps) {
  if (steps != 1 || passes.size() != 2) return false;
  const auto all = [](const std::vector<Tile>& tiles, auto shape) {
    return std::all_of(tiles.begin(), tiles.end(), [&](const Tile& t) {
      return t.items.size() == 1 && std::holds_alternative<decltype(shape)>(t.items[0].shape);
    });
  };
  return all(passes[0], Trapezoid{}) && all(passes[1], Valley{});
}

bool applies(const Grid3d& grid, const CpmlState& state) {
  const auto nx = static_cast<std::int64_t>(grid.nx);
  const auto plane = static_cast<std::int64_t>(grid.nx * grid.ny);
  for (const auto& [part, d] : {std::pair{&state.e, -1}, std::pair{&state.h, 1}}) {
    if (!table_is(part->neighbours[1], d * nx, grid.ny)) return false;
    if (!table_is(part->neighbours[2], d * plane, grid.nz)) return false;
  }
  return true;
}

std::optional<std::uint64_t> auto_tile(const Grid3d& grid, std::size_t workers) {
  const std::uint64_t w = std::clamp<std::uint64_t>(workers, 1, 16);
  const std::uint64_t cells = grid.nx * grid.ny * grid.nz;
  // Below 2^26 bytes of the 12 per-cell arrays the fields stay in the caches anyway.
  if (cells * 96 < (std::uint64_t{1} << 26) || grid.ny / w < 4) return std::nullopt;
  return std::min<std::uint64_t>(grid.ny / w, 16);
}

// Band b sweeps its planes; after each plane it advances the valleys of the cuts at its two ends
// on the planes that both bands beside the cut have finished, while its own rows next to the cut
// are in cache. Whichever band beside a cut finishes last closes what remains of that valley.
//
// Why the order is sound, for the cut Q between bands b − 1 and b: the valley's H row Q − 1 on
// plane m reads E rows Q − 1 and Q of planes m and m + 1, which no trapezoid writes and the valley
// writes only later (planes in ascending order); its E rows read H rows Q − 2 (band b − 1, done up
// to plane m when band b − 1 has finished plane m) and Q (band b, done up to plane m). The
// trapezoids' reads of the valley's E rows (H rows Q − 2 and Q on planes m − 1 and m) come before
// their own plane m is published. Every cell thus sees the values of the two passes.
//
// Each band's progress is published (release) after a plane and read (acquire) by its
// neighbours; a valley's next plane is taken under its cut's flag (acquire, released after), and
// the cut's counter (acquire-release) orders the last band's closing after the other band's
// sweep. No band ever waits for another: a band that finds the flag taken leaves the valley to
// the band that holds it.
OneStepBands::OneStepBands(const BlockedContext& context, std::span<const Tile> bands,
                           std::span<const Tile> valleys)
    : context_(context), bands_(bands), progress_(bands.size()), cuts_(valleys.size()) {
  QL_ASSERT(valleys.size() + 1 == bands.size(), "one valley lies between two consecutive bands");
  for (std::size_t c = 0; c < valleys.size(); ++c) {
    const TileItem& item = valleys[c].items.front();
    QL_ASSERT(std::get<Valley>(item.shape).cut == bands[c].hi && bands[c].hi == bands[c + 1].lo,
              "the valley of a cut lies between the bands that meet there");
    cuts_[c].rows = {item_rows(item, 0, context.grid.ny, Field::H),
                     item_rows(item, 0, context.grid.ny, Field::E)};
  }
}

// Advances the valley of cut c over the planes before `limit` that it has not done yet, unless
// the band on the cut's other side is doing so (it is then the one that trails, and goes on).
bool OneStepBands::close_valley(std::size_t c, std::uint64_t limit) {
  Cut& cut = cuts_[c];
  if (cut.busy.exchange(true, std::memory_order_acquire)) return false;
  for (; cut.next_plane < limit; ++cut.next_plane) {
    const std::uint64_t k = cut.next_plane;
    advance_rows(context_, Field::H, 0, cut.rows[0], k, k + 1);
    advance_rows(context_, Field::E, 0, cut.rows[1], k, k + 1);
  }
  cut.busy.store(false, std::memory_order_release);
  return true;
}

// The last of the two bands beside cut c to finish closes what remains of its valley; the other
// band has let go of it before counting itself finished.
void OneStepBands::finished(std::size_t c) {
  if (cuts_[c].bands_finished.fetch_add(1, std::memory_order_acq_rel) == 1) {
    const bool closed = close_valley(c, context_.grid.nz);
    QL_ASSERT(closed, "no band holds a valley once both bands beside it have finished");
  }
}

void OneStepBands::band(std::size_t b) {
  const Grid3d& g = context_.grid;
  const std::uint64_t nz = g.nz;
  const TileItem& item = bands_[b].items.front();
  QL_ASSERT(std::holds_alternative<Trapezoid>(item.shape) && item.steps.count == 1,
            "a band of a single step is one trapezoid of one step");
  const RowRange h_rows = item_rows(item, 0, g.ny, Field::H);
  const RowRange e_rows = item_rows(item, 0, g.ny, Field::E);
  const bool below = b > 0;
  const bool above = b < cuts_.size();
  for (std::uint64_t k = 0; k < nz; ++k) {
    advance_rows(context_, Field::H, 0, h_rows, k, k + 1);
    advance_rows(context_, Field::E, 0, e_rows, k, k + 1);
    progress_[b].planes.store(k + 1, std::memory_order_release);
    // The valleys on both sides, on the planes that the band beyond has finished too.
    if (below) {
      close_valley(b - 1, std::min(k + 1, progress_[b - 1].planes.load(std::memory_order_acquire)));
    }
    if (above) {
      close_valley(b, std::min(k + 1, progress_[b + 1].planes.load(std::memory_order_acquire)));
    }
  }
  if (below) finished(b - 1);
  if (above) finished(b);
}

void tile_kernel(const BlockedContext& context, const Tile& tile) {
  const Grid3d& g = context.grid;
  QL_ASSERT(!tile.items.empty(), "a tile has work");
  std::uint64_t tile_steps = 0;
  for (const TileItem& item : tile.items) {
    QL_ASSERT(item.steps.start == tile.items.front().steps.start + tile_steps,
              "a tile's steps follow one another without gap");
    tile_steps += item.steps.count;
  }
  const std::uint64_t first_step = tile.items.front().steps.start;
  // The half-step of `field` at tile step s over the planes [k0, k1).
  const auto half_step = [&](Field field, std::uint64_t s, std::uint64_t k0, std::uint64_t k1) {
    const auto [item, j] = locate(tile, s);
    const RowRange rows = item_rows(*item, j, g.ny, field);
    if (rows.hi <= rows.lo) return;
    QL_ASSERT(tile.lo <= rows.lo && rows.hi <= tile.hi, "a tile updates its own rows only");
    advance_rows(context, field, first_step + s, rows, k0, k1);
  };
  for_each_plane_run(g.nz, tile_steps, g.nx * (tile.hi - tile.lo),
                     [&](std::uint64_t s, std::uint64_t k0, std::uint64_t k1) {
                       half_step(Field::H, s, k0, k1);
                       half_step(Field::E, s, k0, k1);
                     });
}

}  // namespace fdtd::kernel::blocked

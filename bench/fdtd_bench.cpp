// Time-domain engine throughput: million cell-updates per second of the leapfrog step on a grid
// (200³ by default) with a 10-cell CPML on every face and a sub-pixel averaged ε = 12 block filling
// an eighth of the volume, with the row kernel and with the blocked kernel, on one thread and on
// all threads, beside a STREAM-like triad that measures this machine's memory bandwidth in the
// same run. Prints one JSON line per measurement (name, size, seconds, throughput, and the
// figures named below). Bytes per update count the traffic that each kernel needs at the least;
// the bandwidth bound is the triad's bandwidth divided by them.
//
// The blocked kernel runs one step a call with the automatic choice's tile (bands of at most 16
// rows), one step a call with one band per worker, and four steps a call fused into one group.
//
// Usage: fdtd_bench [N or NXxNYxNZ] [steps] [threads…]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "fdtd/kernel/blocked.h"
#include "fdtd/simulation.h"
#include "json/writer.h"
#include "json_line.h"

namespace {

using bench::Clock;
using bench::Line;
using bench::seconds_since;

// a = b + s·c over arrays far larger than the caches, in fixed chunks on the pool; the best of
// several passes. Bytes counted as STREAM does: two reads and one write of 8 bytes per element.
double triad_bytes_per_second(std::vector<double>& a, const std::vector<double>& b,
                              const std::vector<double>& c, std::size_t threads) {
  constexpr std::size_t kChunk = 1 << 16;
  const double s = 3.0;
  double best = 1e300;
  parallel::with_threads(threads, [&] {
    for (int pass = 0; pass < 6; ++pass) {
      const auto start = Clock::now();
      parallel::for_chunks(a.size(), kChunk, [&](std::size_t begin, std::size_t end) {
        double* __restrict pa = a.data();
        const double* __restrict pb = b.data();
        const double* __restrict pc = c.data();
        for (std::size_t i = begin; i < end; ++i) pa[i] = pb[i] + s * pc[i];
      });
      best = std::min(best, seconds_since(start));
    }
  });
  return 24.0 * static_cast<double>(a.size()) / best;
}

// Bytes of memory traffic per cell and step that a kernel needs at the least: each array read
// once and each written array written once. Row kernel, one pass per field: H: E and H read, H
// written (9 values); E: H, E, decay and gain read, E written (15 values). Blocked kernel, both
// half-steps of a plane while its rows are in cache: E and H read and written (12 values), and
// the coefficients as runs (coefficient_bytes). A CPML slab cell adds its ψ, read and written; the
// row it corrects, and the rows it differentiates, are still in cache from the curl update of that
// row. A group of several steps reads and writes its band once for all of them: its bytes are those
// of one blocked step over the steps (the valleys' second reads of their few rows left out).
// kBlockedWide: one step a call with bands of ny/threads rows, one band per worker, beside the
// automatic choice's bands of at most 16 rows.
enum class Way { kRows, kBlocked, kBlockedWide, kBlockedGroup };
constexpr double kGroupSteps = 4;

// The blocked kernel reads the E coefficients as runs along the rows (kernel::CoefficientRuns):
// per component its row offsets and runs, and the per-cell decay and gain of the rows without runs.
double coefficient_bytes(const fdtd::Simulation& sim) {
  const fdtd::kernel::CoefficientRuns& runs = sim.coefficients.held_runs();
  double bytes = 0;
  for (int c = 0; c < 3; ++c) {
    const std::vector<std::uint64_t>& first = runs.first[c];
    bytes += 8.0 * static_cast<double>(first.size()) +
             static_cast<double>(sizeof(fdtd::kernel::CoefficientRun) * runs.runs[c].size());
    for (std::size_t r = 0; r + 1 < first.size(); ++r) {
      if (first[r + 1] == first[r]) bytes += 16.0 * static_cast<double>(sim.grid.nx);
    }
  }
  return bytes;
}

double bytes_per_update(const fdtd::Simulation& sim, std::uint64_t cells, Way way) {
  double bytes = way == Way::kRows ? 24.0 * 8 * static_cast<double>(cells)
                                   : 12.0 * 8 * static_cast<double>(cells) + coefficient_bytes(sim);
  for (const fdtd::CpmlSlab& slab : sim.cpml_slabs)
    bytes += 16.0 * static_cast<double>(slab.psi.size());
  return bytes / static_cast<double>(cells) / (way == Way::kBlockedGroup ? kGroupSteps : 1);
}

double state_bytes_per_cell(const fdtd::Simulation& sim, std::uint64_t cells) {
  double doubles = 12.0 * static_cast<double>(cells);
  for (const fdtd::CpmlSlab& slab : sim.cpml_slabs) doubles += static_cast<double>(slab.psi.size());
  return 8 * doubles / static_cast<double>(cells);
}

// "200" is a cube; "400x400x200" gives the three counts.
std::array<std::uint64_t, 3> grid_size(const char* text) {
  std::array<std::uint64_t, 3> n{};
  char* end = nullptr;
  n[0] = std::strtoull(text, &end, 10);
  for (int a = 1; a < 3; ++a) n[a] = *end == 'x' ? std::strtoull(end + 1, &end, 10) : n[0];
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::array<std::uint64_t, 3> n = grid_size(argc > 1 ? argv[1] : "200");
  const int steps = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<std::size_t> thread_counts;
  for (int a = 3; a < argc; ++a) thread_counts.push_back(std::strtoull(argv[a], nullptr, 10));
  if (thread_counts.empty()) thread_counts = {1, parallel::concurrency()};

  // 20 cells per µm: the grid spans n/20 µm along each axis; the block is the central box of
  // half the sides, so its faces cut cells and are averaged.
  const double d = 0.05;
  const std::array<double, 3> side{static_cast<double>(n[0]) * d, static_cast<double>(n[1]) * d,
                                   static_cast<double>(n[2]) * d};
  const fdtd::Grid3d grid{
      .nx = n[0], .ny = n[1], .nz = n[2], .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
  const auto inside = [](double v, double length) { return v > length / 4 && v < 3 * length / 4; };
  const fdtd::Permittivity block = [inside, side](double x, double y, double z) {
    return inside(x, side[0]) && inside(y, side[1]) && inside(z, side[2]) ? 12.0 : 1.0;
  };
  const fdtd::Cpml cpml{
      .reflection = 1e-8, .sigma = std::nullopt, .order = 3, .kappa = 1, .alpha = 0};
  const fdtd::Boundaries ends{.x = fdtd::Closed{10, 10},
                              .y = fdtd::Closed{10, 10},
                              .z = fdtd::Closed{10, 10},
                              .cpml = cpml};
  const std::uint64_t cells = n[0] * n[1] * n[2];

  auto start = Clock::now();
  auto built = fdtd::Simulation::create(grid, block, ends, 0.5);
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.error().display().c_str());
    return 1;
  }
  fdtd::Simulation sim = std::move(built).value();
  Line("fdtd_build", cells, seconds_since(start), static_cast<double>(cells) / seconds_since(start))
      .count("threads", parallel::concurrency())
      .print();
  // One point source in the block's corner region, so that every component carries a field.
  sim.dipoles.push_back(
      fdtd::Dipole{fdtd::Field::E, 2, n[0] / 3 + n[0] * (n[1] / 3 + n[1] * (n[2] / 3)),
                   fdtd::sources::Gaussian{.frequency = 1 / 1.55, .width = 2, .delay = 0.5}});
  sim.kernel = fdtd::KernelChoice{.tag = fdtd::KernelTag::Rows};
  for (int s = 0; s < 2; ++s) sim.step();
  // Every way of stepping, at every thread count, starts from these fields, so that all of them
  // step the same field history, as a peer started afresh does: a pulse that has spread further
  // leaves more cells at tiny (subnormal) values, which cost more to compute.
  const fdtd::Simulation initial = sim;

  std::vector<double> a(std::size_t{1} << 25, 0.0);
  std::vector<double> b(a.size(), 1.0);
  std::vector<double> cc(a.size(), 2.0);
  for (const std::size_t threads : thread_counts) {
    const double bandwidth = triad_bytes_per_second(a, b, cc, threads);
    Line("triad", a.size(), 24.0 * static_cast<double>(a.size()) / bandwidth, bandwidth)
        .count("threads", threads)
        .print();
    // The blocked kernel with the tile that the automatic choice takes for this many workers
    // (or a band of ny/threads rows, at most 16, on grids it would leave to the row kernel).
    const std::uint64_t tile = fdtd::kernel::blocked::auto_tile(grid, threads)
                                   .value_or(std::clamp<std::uint64_t>(n[1] / threads, 1, 16));
    // Three ways to step: the row kernel, the blocked kernel one step a call (what step does),
    // and the blocked kernel kGroup steps a call fused into one group (step_blocked).
    constexpr auto kGroup = static_cast<std::uint64_t>(kGroupSteps);
    double row_rate = 0;
    const std::uint64_t wide = std::max<std::uint64_t>(1, n[1] / threads);
    for (const Way way : {Way::kRows, Way::kBlocked, Way::kBlockedWide, Way::kBlockedGroup}) {
      const bool blocked = way != Way::kRows;
      const std::uint64_t band = way == Way::kBlockedWide ? wide : tile;
      const std::uint64_t per_call = way == Way::kBlockedGroup ? kGroup : 1;
      sim = initial;
      sim.kernel = blocked ? fdtd::KernelChoice{.tag = fdtd::KernelTag::Blocked1, .tile = band}
                           : fdtd::KernelChoice{.tag = fdtd::KernelTag::Rows};
      const auto advance = [&] {
        if (per_call == 1) {
          sim.step();
        } else {
          sim.step_blocked({.tile = band, .group = per_call, .staggered = true}, per_call);
        }
      };
      // The mean over all calls is the figure; the best single call is the one to set beside
      // the triad's best pass on a machine that others load.
      const int calls = std::max<int>(1, steps / static_cast<int>(per_call));
      double seconds = 0;
      double best_call = 1e300;
      parallel::with_threads(threads, [&] {
        advance();  // the first blocked call builds the source templates
        for (int s = 0; s < calls; ++s) {
          const auto call_start = Clock::now();
          advance();
          const double call_seconds = seconds_since(call_start);
          seconds += call_seconds;
          best_call = std::min(best_call, call_seconds);
        }
      });
      const double done = static_cast<double>(calls) * static_cast<double>(per_call);
      const double updates = static_cast<double>(cells) * done / seconds;
      const double best_updates = static_cast<double>(cells) * per_call / best_call;
      const double per_update = bytes_per_update(sim, cells, way);
      const double bound = bandwidth / per_update;
      if (!blocked) row_rate = updates;
      Line("fdtd_step", cells, seconds, updates)
          .label("kernel", way == Way::kRows          ? "rows"
                           : way == Way::kBlocked     ? "blocked"
                           : way == Way::kBlockedWide ? "blocked_wide"
                                                      : "blocked_group")
          .count("threads", threads)
          .count("tile", blocked ? band : 0)
          .count("steps_per_call", per_call)
          .count("steps", static_cast<std::uint64_t>(done))
          .field("mcells_per_second", updates / 1e6)
          .field("speedup_over_rows", updates / row_rate)
          .field("bytes_per_cell_state", state_bytes_per_cell(sim, cells))
          .field("bytes_per_update", per_update)
          .field("achieved_bytes_per_second", updates * per_update)
          .field("bandwidth_bytes_per_second", bandwidth)
          .field("bandwidth_bound_mcells_per_second", bound / 1e6)
          .field("fraction_of_bound", updates / bound)
          .field("best_call_mcells_per_second", best_updates / 1e6)
          .field("best_call_fraction_of_bound", best_updates / bound)
          .print();
    }
  }
  return 0;
}

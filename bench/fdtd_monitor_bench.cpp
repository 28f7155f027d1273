// The cost of a running Fourier transform: steps per second of the 200³ grid of fdtd_bench (10-cell
// CPML on every face, a sub-pixel averaged ε = 12 block, one point source) with one field
// transform over a central box of 50³ cells at 10 frequencies, against the same simulation
// without monitors. The two are measured in alternating rounds on the same simulation, so that
// the load of a shared machine falls on both alike. Prints one JSON line per configuration and
// thread count (name, size, seconds, throughput = steps per second) and one with the overhead.
//
// Usage: fdtd_monitor_bench [cells per side] [box side] [steps per round] [rounds] [threads…]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/simulation.h"
#include "fdtd/sources/dipole.h"
#include "json/writer.h"
#include "json_line.h"
#include "timing.h"

namespace {

using bench::Clock;
using bench::Line;
using bench::seconds_since;

using bench::Timing;

// `steps` steps of `sim`, each timed.
void time_steps(fdtd::Simulation& sim, int steps, Timing& timing) {
  bench::time_calls(steps, [&] { sim.step(); }, timing);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const std::uint64_t box = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50;
  const int steps = argc > 3 ? std::atoi(argv[3]) : 10;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  std::vector<std::size_t> thread_counts;
  for (int a = 5; a < argc; ++a) thread_counts.push_back(std::strtoull(argv[a], nullptr, 10));
  if (thread_counts.empty()) thread_counts = {1, parallel::concurrency()};
  if (box == 0 || box > n) {
    std::fprintf(stderr, "the box side must be in [1, %llu]\n", static_cast<unsigned long long>(n));
    return 1;
  }

  const double d = 0.05;
  const double side = static_cast<double>(n) * d;
  const fdtd::Grid3d grid{
      .nx = n, .ny = n, .nz = n, .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
  const auto inside = [side](double v) { return v > side / 4 && v < 3 * side / 4; };
  const fdtd::Permittivity block = [inside](double x, double y, double z) {
    return inside(x) && inside(y) && inside(z) ? 12.0 : 1.0;
  };
  const fdtd::Cpml cpml{
      .reflection = 1e-8, .sigma = std::nullopt, .order = 3, .kappa = 1, .alpha = 0};
  const fdtd::Boundaries ends{.x = fdtd::Closed{10, 10},
                              .y = fdtd::Closed{10, 10},
                              .z = fdtd::Closed{10, 10},
                              .cpml = cpml};
  const std::uint64_t cells = n * n * n;

  auto built = fdtd::Simulation::create(grid, block, ends, 0.5);
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.error().display().c_str());
    return 1;
  }
  fdtd::Simulation sim = std::move(built).value();
  const double c = static_cast<double>(n / 3) * d;
  const auto added = fdtd::sources::add_dipole(
      sim.placement(),
      {.field = fdtd::Field::E,
       .component = fdtd::Axis::Z,
       .position = {c, c, c + d / 2},
       .amplitude = 1.0,
       .waveform = fdtd::sources::Gaussian{.frequency = 1 / 1.55, .width = 2, .delay = 0.5}});
  if (!added.ok()) {
    std::fprintf(stderr, "%s\n", added.error().display().c_str());
    return 1;
  }
  // Ten frequencies around the source's carrier.
  std::vector<double> frequencies;
  for (int m = 0; m < 10; ++m) frequencies.push_back(0.55 + 0.02 * m);
  const std::uint64_t lo = (n - box) / 2;
  const std::uint64_t hi = lo + box - 1;
  const auto transform =
      fdtd::monitors::add_transform(sim.recording(), {lo, lo, lo}, {hi, hi, hi}, frequencies);
  if (!transform.ok()) {
    std::fprintf(stderr, "%s\n", transform.error().display().c_str());
    return 1;
  }
  std::vector<fdtd::monitors::Transform> monitors = std::move(sim.transforms);
  sim.transforms.clear();
  for (int s = 0; s < 2; ++s) sim.step();

  const std::uint64_t accumulators = 6 * box * box * box * frequencies.size();
  for (const std::size_t threads : thread_counts) {
    Timing bare;
    Timing monitored;
    parallel::with_threads(threads, [&] {
      for (int r = 0; r < rounds; ++r) {
        time_steps(sim, steps, bare);
        sim.transforms = std::move(monitors);
        time_steps(sim, steps, monitored);
        monitors = std::move(sim.transforms);
        sim.transforms.clear();
      }
    });
    const double total_steps = static_cast<double>(steps) * rounds;
    Line("fdtd_step_without_monitors", cells, bare.total, total_steps / bare.total)
        .count("threads", threads)
        .count("steps", static_cast<std::uint64_t>(total_steps))
        .field("best_step_seconds", bare.best)
        .print();
    Line("fdtd_step_with_transform", cells, monitored.total, total_steps / monitored.total)
        .count("threads", threads)
        .count("steps", static_cast<std::uint64_t>(total_steps))
        .count("box_cells", box * box * box)
        .count("frequencies", frequencies.size())
        .count("accumulators", accumulators)
        .field("best_step_seconds", monitored.best)
        .print();
    Line("fdtd_transform_overhead", cells, monitored.total - bare.total,
         monitored.total / bare.total - 1)
        .count("threads", threads)
        .field("overhead_of_mean", monitored.total / bare.total - 1)
        .field("overhead_of_best_step", monitored.best / bare.best - 1)
        .field("accumulators_per_second",
               static_cast<double>(accumulators) * total_steps / (monitored.total - bare.total))
        .print();
  }
  return 0;
}

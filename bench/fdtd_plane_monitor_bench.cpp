// The cost of plane monitors as an fdtd job sets them up: a 120 x 80 x 44 grid by default (8-cell
// CPML on every face, an ε = 12 strip along x, one point source) with two mode monitors of five
// modes each (a source's companion and a downstream monitor at a quarter and three quarters of x,
// one frequency per mode, E x, y, z on a plane and the next) and one flux plane at seven tenths of
// x at the same five frequencies, all normal to x. A grid given as NXxNYxNZ (say 160x100x56, as
// large as the fdtd job benchmark's, where the blocked kernel steps) replaces it. Bare steps and
// monitored steps alternate in rounds on the same simulation, so that the load of a shared machine
// falls on both alike; the monitored steps gather their values during the next step's updates, as
// the job's loop does, and each round ends by adding the steps that wait. Prints one JSON line per
// configuration and thread count (name, size, seconds, throughput = steps per second), one with the
// overhead, and one timing the accumulation alone (the monitors' additions after a step, on the
// fields as they stand, in the same rounds).
//
// Usage: fdtd_plane_monitor_bench [NXxNYxNZ] [steps per round] [rounds] [threads…]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "fdtd/blocked_step.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/mode_record.h"
#include "fdtd/simulation.h"
#include "fdtd/sources/dipole.h"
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

// The monitors a simulation holds, moved out of it and back in.
struct Monitors {
  std::vector<fdtd::monitors::FluxMonitor> flux;
  std::vector<fdtd::monitors::ModeMonitor> modes;
};
void swap_monitors(fdtd::Simulation& sim, Monitors& held) {
  std::swap(sim.flux_planes, held.flux);
  std::swap(sim.mode_monitors, held.modes);
}

}  // namespace

int main(int argc, char** argv) {
  std::array<std::uint64_t, 3> n{120, 80, 44};
  int first = 1;
  if (argc > 1 && std::strchr(argv[1], 'x') != nullptr) {
    unsigned long long nx = 0;
    unsigned long long ny = 0;
    unsigned long long nz = 0;
    if (std::sscanf(argv[1], "%llux%llux%llu", &nx, &ny, &nz) != 3 || nx < 40 || ny < 20 ||
        nz < 20) {
      std::fprintf(stderr, "a grid is NXxNYxNZ, at least 40x20x20, got %s\n", argv[1]);
      return 1;
    }
    n = {nx, ny, nz};
    first = 2;
  }
  const int steps = argc > first ? std::atoi(argv[first]) : 20;
  const int rounds = argc > first + 1 ? std::atoi(argv[first + 1]) : 5;
  std::vector<std::size_t> thread_counts;
  for (int a = first + 2; a < argc; ++a) {
    thread_counts.push_back(std::strtoull(argv[a], nullptr, 10));
  }
  if (thread_counts.empty()) thread_counts = {1, parallel::concurrency()};

  const double d = 0.05;
  const fdtd::Grid3d grid{
      .nx = n[0], .ny = n[1], .nz = n[2], .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
  const double cy = static_cast<double>(n[1] / 2) * d;
  const double cz = static_cast<double>(n[2] / 2) * d;
  const fdtd::Permittivity strip = [cy, cz](double, double y, double z) {
    return std::abs(y - cy) < 0.25 && std::abs(z - cz) < 0.11 ? 12.0 : 2.1;
  };
  const fdtd::Cpml cpml{
      .reflection = 1e-8, .sigma = std::nullopt, .order = 3, .kappa = 1, .alpha = 0};
  const fdtd::Boundaries ends{
      .x = fdtd::Closed{8, 8}, .y = fdtd::Closed{8, 8}, .z = fdtd::Closed{8, 8}, .cpml = cpml};
  const std::uint64_t cells = grid.nx * grid.ny * grid.nz;
  auto built = fdtd::Simulation::create(grid, strip, ends, 0.5);
  if (!built.ok()) {
    std::fprintf(stderr, "%s\n", built.error().display().c_str());
    return 1;
  }
  fdtd::Simulation sim = std::move(built).value();
  const auto added = fdtd::sources::add_dipole(
      sim.placement(),
      {.field = fdtd::Field::E,
       .component = fdtd::Axis::Y,
       .position = {1.5, cy, cz},
       .amplitude = 1.0,
       .waveform = fdtd::sources::Gaussian{.frequency = 1 / 1.55, .width = 2, .delay = 0.5}});
  if (!added.ok()) {
    std::fprintf(stderr, "%s\n", added.error().display().c_str());
    return 1;
  }

  std::vector<double> frequencies;
  for (int m = 0; m < 5; ++m) frequencies.push_back(1 / (1.5 + 0.025 * m));
  // A mode monitor's transforms as add_mode_monitor makes them (the accumulation never reads the
  // mode itself).
  for (const std::uint64_t plane : {n[0] / 4, 3 * n[0] / 4}) {
    fdtd::monitors::ModeMonitor monitor;
    for (const double f : frequencies) {
      monitor.push_back(fdtd::monitors::MonitoredMode{
          .mode = nullptr,
          .transform =
              fdtd::monitors::Transform{.frequencies = {f},
                                        .boxes = fdtd::monitors::component_boxes(
                                            {plane, 0, 0}, {plane + 2, grid.ny, grid.nz},
                                            {fdtd::Axis::X, fdtd::Axis::Y, fdtd::Axis::Z})}});
    }
    sim.mode_monitors.push_back(std::move(monitor));
  }
  const auto flux = fdtd::monitors::add_flux_plane(sim.recording(),
                                                   {.normal = fdtd::Axis::X,
                                                    .node = 7 * n[0] / 10,
                                                    .window_a = std::nullopt,
                                                    .window_b = std::nullopt},
                                                   frequencies);
  if (!flux.ok()) {
    std::fprintf(stderr, "%s\n", flux.error().display().c_str());
    return 1;
  }
  std::uint64_t accumulators = 0;
  for (const auto& monitor : sim.mode_monitors) {
    for (const auto& mode : monitor) {
      for (const auto& box : mode.transform.boxes) accumulators += box.values.size();
    }
  }
  for (const auto& box : sim.flux_planes[0][0].transform.boxes) accumulators += box.values.size();

  Monitors held;
  swap_monitors(sim, held);
  for (int s = 0; s < 2; ++s) sim.step();

  for (const std::size_t threads : thread_counts) {
    Timing bare;
    Timing monitored;
    Timing alone;
    const fdtd::monitors::FieldValues fields{
        .e = {sim.e[0].data(), sim.e[1].data(), sim.e[2].data()},
        .h = {sim.h[0].data(), sim.h[1].data(), sim.h[2].data()}};
    parallel::with_threads(threads, [&] {
      for (int r = 0; r < rounds; ++r) {
        time_steps(sim, steps, bare);
        swap_monitors(sim, held);
        // As the job's loop steps: each step's values are gathered during the next step's
        // updates; the round's last steps are added (settle) within the monitored time.
        sim.accumulation.gather_in_next_step = true;
        time_steps(sim, steps, monitored);
        const auto settle_start = Clock::now();
        fdtd::monitors::settle(sim.recording());
        monitored.total += seconds_since(settle_start);
        sim.accumulation.gather_in_next_step = false;
        for (int s = 0; s < steps; ++s) {
          const auto start = Clock::now();
          fdtd::monitors::accumulate_monitors(sim.recording(), fields, nullptr, 1.0, 0.5);
          const double seconds = seconds_since(start);
          alone.total += seconds;
          alone.best = std::min(alone.best, seconds);
        }
        swap_monitors(sim, held);
      }
    });
    const double total_steps = static_cast<double>(steps) * rounds;
    Line("fdtd_step_bare", cells, bare.total, total_steps / bare.total)
        .count("threads", threads)
        .count("steps", static_cast<std::uint64_t>(total_steps))
        .field("best_step_seconds", bare.best)
        .print();
    bool blocked = false;
    parallel::with_threads(threads, [&] { blocked = fdtd::blocked_choice(sim).has_value(); });
    Line("fdtd_step_with_plane_monitors", cells, monitored.total, total_steps / monitored.total)
        .count("threads", threads)
        .count("blocked_kernel", blocked ? 1 : 0)
        .count("steps", static_cast<std::uint64_t>(total_steps))
        .count("accumulators", accumulators)
        .field("best_step_seconds", monitored.best)
        .print();
    Line("fdtd_plane_monitor_overhead", cells, monitored.total - bare.total,
         monitored.total / bare.total - 1)
        .count("threads", threads)
        .field("overhead_of_mean", monitored.total / bare.total - 1)
        .field("overhead_of_best_step", monitored.best / bare.best - 1)
        .print();
    Line("fdtd_plane_monitor_accumulation", accumulators, alone.total,
         static_cast<double>(accumulators) * total_steps / alone.total)
        .count("threads", threads)
        .field("best_seconds", alone.best)
        .field("share_of_bare_step", alone.total / bare.total)
        .field("best_share_of_best_bare_step", alone.best / bare.best)
        .print();
  }
  return 0;
}

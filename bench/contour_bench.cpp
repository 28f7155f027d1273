// Every mode above n = 1.5 of a multimode 2.0 × 0.4 µm silicon strip in silica at 1.55 µm (a
// 4 × 3 µm window of N × N cells): the contour search over the index window against repeated
// shift-invert searches near the highest index whose mode count doubles until a mode below the
// threshold appears. Prints one JSON line per method: time, modes found, factorisations.
//
// contour_bench [N]   (default 200)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/numbers.h"
#include "core/run_control.h"
#include "mode/cross_section.h"
#include "mode/vector_search.h"
#include "mode/window_search.h"

namespace {

using Clock = std::chrono::steady_clock;
using mode::vector::Complex;

constexpr double kWavelength = 1.55;
constexpr double kThreshold = 1.5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

mode::vector::CrossSection multimode_strip(int cells) {
  std::vector<double> x, y;
  for (int i = 0; i <= cells; ++i) {
    x.push_back(-2.0 + 4.0 * i / cells);
    y.push_back(-1.5 + 3.0 * i / cells);
  }
  std::vector<mode::vector::Cell> cs;
  for (int i = 0; i < cells; ++i) {
    for (int j = 0; j < cells; ++j) {
      const double cx = (x[i] + x[i + 1]) / 2, cy = (y[j] + y[j + 1]) / 2;
      const double n = (std::fabs(cx) < 1.0 && std::fabs(cy) < 0.2) ? 3.4757 : 1.444;
      const Complex eps(n * n);
      cs.push_back({eps, 0.0, 0.0, eps, eps});
    }
  }
  auto section = mode::vector::check_cross_section(std::move(x), std::move(y), std::move(cs));
  auto walled = mode::vector::check_walls(std::move(section).value(), {});
  return mode::vector::check_pml(std::move(walled).value(), {}).value();
}

void report(const char* name, int cells, double seconds, std::size_t modes,
            std::size_t factorizations, double lowest) {
  std::printf(
      "{\"name\": \"%s\", \"size\": %d, \"seconds\": %s, \"throughput\": %s, \"modes\": %zu, "
      "\"factorizations\": %zu, \"lowest_index\": %s}\n",
      name, cells, numbers::json_event(seconds).c_str(),
      numbers::json_event(static_cast<double>(modes) / seconds).c_str(), modes, factorizations,
      numbers::json_event(lowest).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int cells = argc > 1 ? std::atoi(argv[1]) : 200;
  const mode::vector::CrossSection section = multimode_strip(cells);
  const run::RunControl control = run::RunControl::make();

  auto start = Clock::now();
  auto window = mode::vector::search_window(
      section, kWavelength, kThreshold,
      {.subspace = std::nullopt, .points = 16, .tolerance = 1e-10, .passes = 40}, control);
  const double window_seconds = seconds_since(start);
  if (!window.ok() || !window->has_value()) {
    std::fprintf(stderr, "window search failed: %s\n",
                 window.ok() ? "stopped" : window.error().display().c_str());
    return 1;
  }
  const auto& found = **window;
  const double window_lowest =
      found.modes.empty() ? 0.0 : mode::vector::effective_index(found.modes.back()).real();
  report("contour_window", cells, window_seconds, found.modes.size(), found.factorizations,
         window_lowest);
  std::fprintf(stderr, "contour: estimate %s, rank %zu, passes %zu\n",
               numbers::plain(found.estimate).c_str(), found.rank, found.passes);

  // Shift-invert: one factorisation per search; the count doubles until the window is passed.
  start = Clock::now();
  std::size_t count = 2, searches = 0, above = 0;
  double lowest = 0.0;
  for (;;) {
    auto near = mode::vector::search_near(section, kWavelength, count, std::nullopt, control);
    ++searches;
    if (!near.ok() || !near->has_value()) {
      std::fprintf(stderr, "shift-invert search failed\n");
      return 1;
    }
    std::vector<mode::vector::VectorMode> modes = std::move(**near);
    mode::vector::sort_by_effective_index(modes);
    lowest = mode::vector::effective_index(modes.back()).real();
    above = 0;
    for (const auto& m : modes) above += mode::vector::effective_index(m).real() > kThreshold;
    if (lowest < kThreshold) break;
    count *= 2;
  }
  report("shift_invert_repeated", cells, seconds_since(start), above, searches, lowest);
  return 0;
}

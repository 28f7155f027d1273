// Timing for the benchmark programs: the best wall-clock time of a few runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace bench {

// The shortest of three runs of `run`, in seconds on the monotonic clock.
inline double best_seconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace bench

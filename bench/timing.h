// Timing for the benchmark programs: the best wall-clock time of a few runs, and the total and
// best of repeated calls.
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

// Seconds summed over calls, and the shortest single call.
struct Timing {
  double total = 0;
  double best = 1e300;
};

// Times `count` calls of `call` one by one into `timing`.
template <class Call>
void time_calls(int count, Call&& call, Timing& timing) {
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    timing.total += elapsed.count();
    timing.best = std::min(timing.best, elapsed.count());
  }
}

}  // namespace bench

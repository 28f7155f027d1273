// The sweep executor.
#include "run/sweep.h"

#include <algorithm>
#include <optional>

#include "core/overloaded.h"

namespace run {

core::Result<void> run_sweep(Run& run, const RunControl& control, std::uint64_t first,
                             std::uint64_t last, std::uint64_t batch_size,
                             parallel::FunctionRef<PointOutcome(std::uint64_t)> point) {
  QL_ASSERT(batch_size >= 1, "a sweep's batch holds at least one point");
  const std::uint64_t batch_limit = std::min(batch_size, kMostPointsPerBatch);
  // The next index is produced as the sweep goes: the point count never sizes anything.
  std::uint64_t next = first;
  std::vector<std::optional<PointOutcome>> outcomes;
  while (next < last) {
    if (control.check()) return {};
    const std::uint64_t count = std::min(batch_limit, last - next);
    outcomes.assign(count, std::nullopt);
    parallel::for_each(count, [&](std::size_t i) { outcomes[i] = point(next + i); });
    for (std::optional<PointOutcome>& outcome : outcomes) {
      QL_ASSERT(outcome.has_value(), "every point of a batch has an outcome");
      std::optional<core::Result<void>> end = std::visit(
          core::Overloaded{
              [&](std::vector<Event>& events) -> std::optional<core::Result<void>> {
                for (const Event& event : events) {
                  core::Result<void> emitted = run.emit(event);
                  if (!emitted.ok()) return emitted;
                }
                return std::nullopt;
              },
              [](EndSweep&) -> std::optional<core::Result<void>> { return core::Result<void>(); },
              [](error::Error& error) -> std::optional<core::Result<void>> {
                return core::Result<void>(std::move(error));
              },
          },
          *outcome);
      if (end) return std::move(*end);
    }
    next += count;
  }
  return {};
}

std::uint64_t batch_size_for(std::uint64_t unknowns, std::uint64_t bytes_per_unknown,
                             std::size_t threads, double obtainable_bytes) {
  // The product saturates: a problem too large to count is as large as it gets.
  const double bytes =
      std::max(static_cast<double>(bytes_per_unknown) * static_cast<double>(unknowns), 1.0);
  // A NaN budget fails the comparison and leaves 8e9.
  const double budget = obtainable_bytes < 8e9 ? obtainable_bytes : 8e9;
  const double fitting = std::floor(budget / bytes);
  const auto by_memory = fitting >= 1e18 ? std::uint64_t{1'000'000'000'000'000'000u}
                                         : static_cast<std::uint64_t>(fitting);
  return std::max<std::uint64_t>(std::min<std::uint64_t>(by_memory, threads), 1);
}

}  // namespace run

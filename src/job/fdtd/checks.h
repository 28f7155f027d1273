// Reading an fdtd task into its checked plan, in the fixed order of its checks, and the memory a
// plan's simulation will take.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/result.h"
#include "job/fdtd/plan.h"

namespace job {
struct Job;
}

namespace job::fdtd {

// The most cells an fdtd grid may have.
inline constexpr std::uint64_t kMaxCells = 20000000;
// The most points of a spectrum.
inline constexpr std::uint64_t kMaxSpectrumPoints = 1000;
// Frequencies must stay below this share of the time step's Nyquist frequency.
inline constexpr double kNyquistShare = 0.8;

// The task of `job` read and checked into a plan; the first failure, nearly always Parse "task".
// Touches no file and allocates nothing large: the simulation's memory is estimated last, and a
// plan whose simulation can't fit in `memory_bytes` (what this process can get when absent) is
// refused with InvalidValue "fdtd memory".
core::Result<Plan> prepare(const Job& job, std::optional<double> memory_bytes = std::nullopt);

// prepare, with the plan dropped: the fdtd branch of check_job.
core::Result<void> check(const Job& job);

// Bytes that a run of the plan will hold, resident: the field and coefficient arrays (twice with
// a Bloch copy), the CPML state, and the running transforms and mode records of the monitors, all
// held while the largest event (a permittivity view or a field event) is written; before that,
// while the set-up solves the mode planes, the fields and CPMLs with the planes' samples and
// records (`plane_held`) and `planes_at_once` solves of `plane_solve` bytes each (what a solve
// maps, above what it holds, so that it fits under an address-space limit too); then, once the
// simulation is gone, the run's log handed back as texts (`outputs`). The need is the largest of
// the three moments.
struct MemoryEstimate {
  double fields = 0;
  double cpml = 0;
  double monitors = 0;
  double largest_event = 0;
  double outputs = 0;
  double plane_held = 0;
  double plane_solve = 0;
  std::size_t plane_solves = 0;
  std::size_t planes_at_once = 0;
  double mode_planes() const {
    return plane_held + static_cast<double>(planes_at_once) * plane_solve;
  }
  double total() const {
    return std::max(
        {fields + cpml + monitors + largest_event, fields + cpml + mode_planes(), outputs});
  }
};

// The estimate of the plan with as many of its plane solves at once as `obtainable_bytes` holds
// at the set-up, at least one (where even one doesn't fit, total() says so) and at most one a
// thread of the pool and one a solve.
MemoryEstimate memory_estimate(const Plan& plan, double obtainable_bytes);

}  // namespace job::fdtd

// The automatic choice of a direct solver from this machine's benchmark records, and the turning
// of any requested solver into a usable one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.h"
#include "backend/registry.h"
#include "backend/solver.h"

namespace backend {

// A solver chosen for a problem: how it came to be used (when that is worth telling), the solver,
// and an analysis to reuse instead of a new one (made by `share`, never by `resolve`).
struct SolverHandle {
  std::optional<std::string> note;
  std::shared_ptr<const DirectSolver> solver;
  std::shared_ptr<const Analysis> analysis;
};

namespace automatic {

// What is to be solved: its kind ("fdfd2d"; a kind containing "3d" switches the memory model),
// its number of unknowns, and whether it is complex-symmetric up to a diagonal scaling.
struct Problem {
  std::string_view kind;
  std::uint64_t unknowns = 0;
  bool symmetric = false;
};

// One measured run of one solver.
struct BenchRecord {
  std::optional<std::uint64_t> bytes;  // memory the run needed
  std::string kind;
  std::string backend;  // registry name of the solver that ran
  std::uint64_t unknowns = 0;
  std::uint64_t threads = 0;
  double seconds = 0;
  std::uint64_t measured_at = 0;  // Unix time in whole seconds, UTC
  bool symmetric = false;
  bool failed_check = false;  // the run's result failed its accuracy check
};

// The free memory of the machine.
class MemoryProbe {
 public:
  virtual ~MemoryProbe() = default;
  virtual std::optional<std::uint64_t> free_bytes() const = 0;
};

// The records of a machine (their order decides some ties) and an optional memory probe; both
// shared, never copied.
struct Profile {
  std::shared_ptr<const std::vector<BenchRecord>> records;
  std::shared_ptr<const MemoryProbe> probe;
};

// The registry name of the chosen solver and why it was chosen.
struct Choice {
  std::string backend;
  std::string reason;

  static Choice own_with_reason(std::string reason) {
    return Choice{std::string(kOwnName), std::move(reason)};
  }
};

// The calling thread's override if one is set, else the process-wide default (empty: the system
// measures no records itself). Never fails.
Profile profile();

// Sets the calling thread's profile override for the lifetime of this value, restoring the one
// before it afterwards.
class ScopedProfile {
 public:
  explicit ScopedProfile(Profile profile);
  ~ScopedProfile();
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;

 private:
  std::optional<Profile> previous_;
};

// The choice for a problem on the records of `profile()`, the available registered solvers, the
// thread count of the pool running the caller and the probe's free memory. Never fails.
Choice choose_for(const Problem& problem);

// The decision itself: `names` are the available registered solvers, `threads` the pool's thread
// count, `free_bytes` the free memory when known. Falls back to the own solver, with the reason,
// whenever the records make no clear case. Never fails.
Choice choose(const Problem& problem, std::span<const BenchRecord> records,
              std::span<const std::string> names, std::uint64_t threads,
              std::optional<std::uint64_t> free_bytes);

// The UTC calendar date (yyyy-mm-dd) of a Unix time in seconds.
std::string utc_date(std::uint64_t unix_seconds);

}  // namespace automatic

// Any requested solver as a usable one: Own and Named are looked up (their errors passed on);
// Auto is chosen by `choose_for` and looked up, and when the choice can't be had the own solver is
// used with the note "{} was chosen and couldn't be had: {}".
core::Result<SolverHandle> resolve(const Backend& backend, const automatic::Problem& problem);

// The last step of `resolve` for Auto: the choice looked up in `registry`, falling back to its own
// solver with a note.
core::Result<SolverHandle> resolve_choice(const automatic::Choice& choice,
                                          const registry::Registry& registry);

}  // namespace backend

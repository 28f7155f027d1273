// The process-wide registry of named direct solvers: the own solver and the library-backed one.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "backend/backend.h"
#include "backend/solver.h"

namespace backend::registry {

// A solver that can be used.
struct Available {
  std::shared_ptr<const DirectSolver> solver;
};
// A solver that is known by name but cannot be used, with the reason why.
struct Unavailable {
  std::string name;
  std::string reason;
};
using Entry = std::variant<Available, Unavailable>;

// An entry's name with its description (available) or its reason (unavailable).
struct Listing {
  std::string name;
  std::variant<Descriptor, std::string> details;
};

// The name of an entry: its solver's described name, or the stored one.
std::string entry_name(const Entry& entry);

// An ordered list of entries behind a read-write lock. The entries are fixed at construction; the
// lock is only ever taken for reading, and never while a solver does long work (looking up and
// describing are all that happen under it).
class Registry {
 public:
  explicit Registry(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // The solver registered under the backend's name ("quenlight" for Auto and Own), by the first
  // entry whose name matches byte for byte. Fails with InvalidValue "backend": "the direct solver
  // {} isn't available: {}" or "no direct solver is registered as {}: there are auto, {}".
  core::Result<std::shared_ptr<const DirectSolver>> lookup(const Backend& backend) const;
  // Every entry in order. Never fails with the present lock, which cannot be left held.
  core::Result<std::vector<Listing>> names() const;

 private:
  std::vector<Entry> entries_;
  mutable std::shared_mutex lock_;
};

// The registry of the process, created on first use (concurrent first users wait for it) with the
// own solver without kernels, then the library-backed solver, both available.
const Registry& global();

// `lookup` and `names` of the process's registry.
core::Result<std::shared_ptr<const DirectSolver>> lookup(const Backend& backend);
core::Result<std::vector<Listing>> names();

}  // namespace backend::registry

// The registry of direct solvers and its lookups.
#include "backend/registry.h"

#include <mutex>

#include "backend/internal/library.h"
#include "backend/internal/own.h"
#include "core/text.h"

namespace backend::registry {
namespace {

error::Error invalid(std::string reason) {
  return error::Error{error::InvalidValue{kWhat, std::move(reason)}};
}

}  // namespace

std::string entry_name(const Entry& entry) {
  if (const auto* available = std::get_if<Available>(&entry))
    return available->solver->describe().name;
  return std::get<Unavailable>(entry).name;
}

core::Result<std::shared_ptr<const DirectSolver>> Registry::lookup(const Backend& backend) const {
  const std::string name(backend.if_named() ? backend.text() : kOwnName);
  std::shared_lock guard(lock_);
  for (const Entry& entry : entries_) {
    if (entry_name(entry) != name) continue;
    if (const auto* available = std::get_if<Available>(&entry)) return available->solver;
    return invalid("the direct solver " + text::quoted_excerpt(name) +
                   " isn't available: " + std::get<Unavailable>(entry).reason);
  }
  std::string known;
  for (const Entry& entry : entries_) known += ", " + entry_name(entry);
  return invalid("no direct solver is registered as " + text::quoted_excerpt(name) +
                 ": there are auto" + known);
}

core::Result<std::vector<Listing>> Registry::names() const {
  std::shared_lock guard(lock_);
  std::vector<Listing> listings;
  listings.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    if (const auto* available = std::get_if<Available>(&entry)) {
      Descriptor d = available->solver->describe();
      std::string name = d.name;
      listings.push_back({std::move(name), std::move(d)});
    } else {
      const auto& unavailable = std::get<Unavailable>(entry);
      listings.push_back({unavailable.name, unavailable.reason});
    }
  }
  return listings;
}

const Registry& global() {
  static const Registry registry(std::vector<Entry>{
      Available{std::make_shared<const OwnSolver>()},
      Available{std::make_shared<const LibrarySolver>()},
  });
  return registry;
}

core::Result<std::shared_ptr<const DirectSolver>> lookup(const Backend& backend) {
  return global().lookup(backend);
}

core::Result<std::vector<Listing>> names() { return global().names(); }

}  // namespace backend::registry

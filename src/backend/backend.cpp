// The direct-solver request and its name rule.
#include "backend/backend.h"

#include <string>
#include <vector>

#include "backend/registry.h"
#include "core/text.h"

namespace backend {

namespace {

// The names a request may give: auto and every registered solver, available or not.
std::string known_names() {
  std::vector<std::string> names{std::string(kAutoName)};
  if (auto listings = registry::names(); listings.ok()) {
    for (registry::Listing& listing : *listings) names.push_back(std::move(listing.name));
  }
  return text::joined_excerpt(names);
}

}  // namespace

core::Result<void> check_name(std::string_view name) {
  bool good = !name.empty();
  for (const char c : name) {
    // Every byte of a multi-byte character lies above 0x7F, so a non-ASCII name fails here too.
    good = good && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (good) return {};
  return error::Error{error::InvalidValue{
      "backend", "a backend's name is lower-case letters, digits, '-' and '_', got " +
                     text::quoted_excerpt(name) + ": there are " + known_names()}};
}

core::Result<Backend> Backend::from_name(std::string_view name) {
  QL_TRY(check_name(name));
  if (name == kAutoName) return Backend{Auto{}};
  if (name == kOwnName) return Backend{Own{}};
  return Backend{Named{std::string(name)}};
}

std::string_view Backend::text() const {
  if (is_auto()) return kAutoName;
  if (is_own()) return kOwnName;
  return if_named()->name;
}

}  // namespace backend

// The direct-solver lookup of the job checks.
#include "job/internal/solver_lookup.h"

#include <string>

#include "core/text.h"

namespace job::internal {

// The own solver is the only one this build registers; a library-backed solver joins it through
// the solver registry.
core::Result<void> lookup_direct_solver(const backend::Backend& backend) {
  const backend::Backend::Named* named = backend.if_named();
  if (named == nullptr) return {};
  return error::Error{error::InvalidValue{
      "backend", "no direct solver is registered as " + text::quoted(named->name) +
                     ": there are auto, " + std::string(backend::kOwnName)}};
}

}  // namespace job::internal

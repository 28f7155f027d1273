// Looking a job's direct-solver request up among the solvers this build can run.
#pragma once

#include "backend/backend.h"
#include "core/result.h"

namespace job::internal {

// Succeeds when the request names a solver that can be used: auto and the own solver look up the
// own solver, a named request its name. Fails with InvalidValue "backend" "no direct solver is
// registered as {}: there are auto, {}" (the name quoted, then the registered names).
core::Result<void> lookup_direct_solver(const backend::Backend& backend);

}  // namespace job::internal

// The conformance cases: a fixed call of each module function through the façade, recorded with
// the result that this build computes for it.
#pragma once

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "facade/conformance/json.h"

namespace facade::conformance {

// The sixteen cases, in their fixed order. Writes into `scratch`: a new run folder under
// scratch/runs, and the Touchstone files mzi.s4p (engineering convention, shortest digits) and
// written-by-core.s4p (physics convention, 12 digits), each written whole on every call. The first
// failure of any case is the error, and no case is returned; files written before it stay.
core::Result<std::vector<Case>> cases(const std::filesystem::path& scratch);

}  // namespace facade::conformance

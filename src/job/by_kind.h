// Checking and running a loaded job by the kind of its task.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "core/run_control.h"
#include "run/run.h"

namespace job {

struct Job;

// Checks the job without computing anything or writing anywhere: the task's kind, the
// `[solver] direct` rule, then the checks of that kind in their order. The first error found.
core::Result<void> check_job(const Job& job);

// Runs the job into `run`: the kind and the `[solver] direct` rule (a failure writes nothing),
// `started`, the kind's runner, then `finished` with the control's stop reason and the seconds
// since the run began. A failed runner leaves its events and no `finished`.
core::Result<void> run_job(const Job& job, run::Run& run, const run::RunControl& control);

// Parse "task" "at the sweep's {name} = {value}: {the inner error's display text}".
error::Error sweep_end_error(std::string_view name, double value, const error::Error& inner);

// Parse "task" "the stack has no layer {name}".
error::Error missing_layer_error(std::string_view layer);

}  // namespace job

// The task kinds a job file can name, and checking and running a job among them.
#pragma once

#include <span>

#include "core/result.h"
#include "core/run_control.h"
#include "job/by_kind.h"
#include "run/run.h"

namespace job {

// structure, modes, fdfd and fdtd: each with its checks and its runner.
std::span<const TaskKind> task_kinds();

// check_job (job/by_kind.h) among task_kinds().
core::Result<void> check_job(const Job& job);

// run_job (job/by_kind.h) among task_kinds().
core::Result<void> run_job(const Job& job, run::Run& run, const run::RunControl& control);

}  // namespace job

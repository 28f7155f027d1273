// The modes task as the job kinds see it: checking a modes job and running it.
#pragma once

#include "core/result.h"
#include "core/run_control.h"
#include "run/run.h"

namespace job {

struct Job;

// Checks a modes job without solving anything: the record's own checks, the structure and its
// height window, the cross-section, the threshold's wavelengths, the ends of a sweep over a
// parameter, the layer and the wavelengths, then the memory the search needs; the first failure.
core::Result<void> check_modes(const Job& job);

// Runs a modes job into `run`: every event of the task, or the first failure (the events written
// stay). A stop by the control is a success.
core::Result<void> run_modes(const Job& job, run::Run& run, const run::RunControl& control);

}  // namespace job

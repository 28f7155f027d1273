// The run of an fdtd job with a call at each stage its set-up enters, for tests that stop a run at
// a known point of its set-up.
#pragma once

#include <functional>

#include "core/result.h"
#include "core/run_control.h"
#include "run/run.h"

namespace job {
struct Job;
}

namespace job::fdtd {

// The stages of a run that take the run control, in the order the run enters them.
enum class RunStage {
  kSampling,    // the simulation's permittivity sampling
  kModePlanes,  // the modes of the mode planes (entered also by a plan without any)
  kTimeLoop,    // the first pass of the time loop
};

// run() that calls `entering` (when it is set) on the run's thread as each stage begins, before
// the stage's first look at the run control.
core::Result<void> run_with_stages(const Job& job, run::Run& run, const run::RunControl& control,
                                   const std::function<void(RunStage)>& entering);

}  // namespace job::fdtd

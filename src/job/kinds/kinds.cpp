// The task kinds a job file can name.
#include "job/kinds/kinds.h"

#include <array>

#include "job/fdfd/plan.h"
#include "job/fdfd/run.h"
#include "job/fdtd/checks.h"
#include "job/fdtd/run.h"
#include "job/modes/modes.h"
#include "job/structure/structure.h"

namespace job {
namespace {

constexpr std::array<TaskKind, 4> kTaskKinds = {{
    {.name = "structure", .check = check_structure, .run = run_structure},
    {.name = "modes", .check = check_modes, .run = run_modes},
    {.name = "fdfd", .check = fdfd::check, .run = fdfd::run},
    {.name = "fdtd", .check = fdtd::check, .run = fdtd::run},
}};

}  // namespace

std::span<const TaskKind> task_kinds() { return kTaskKinds; }

core::Result<void> check_job(const Job& job) { return check_job(job, task_kinds()); }

core::Result<void> run_job(const Job& job, run::Run& run, const run::RunControl& control) {
  return run_job(job, run, control, task_kinds());
}

}  // namespace job

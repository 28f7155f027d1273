// Checking and running a loaded job by the kind of its task.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/run_control.h"
#include "run/run.h"

namespace job {

struct Job;

// A task kind: the word of its `kind = "…"`, its checks and its runner. The kinds themselves sit
// above this folder (job/kinds/kinds.h lists them), so that jobs are read and checked here without
// the engines their runners need.
struct TaskKind {
  std::string_view name;
  core::Result<void> (*check)(const Job& job);
  core::Result<void> (*run)(const Job& job, run::Run& run, const run::RunControl& control);
};

// The text of the task's `kind`, as the task gives it. Errors: Parse "task" "needs a kind, e.g.
// kind = "structure"" when the task has none or its kind is not a text.
core::Result<std::string> task_kind_word(const Job& job);

// The kind named `name` among `kinds`, compared exactly. Errors: Parse "task" "unknown kind …"
// with the name quoted.
core::Result<const TaskKind*> find_task_kind(std::string_view name,
                                             std::span<const TaskKind> kinds);

// Checks the job without computing anything or writing anywhere: the task's kind, the
// `[solver] direct` rule, then the checks of that kind in their order. The first error found;
// Parse "task" "unknown kind …" for a kind not in `kinds`.
core::Result<void> check_job(const Job& job, std::span<const TaskKind> kinds);

// Runs the job into `run`: the kind and the `[solver] direct` rule (a failure writes nothing),
// `started`, the kind's runner, then `finished` with the control's stop reason and the seconds
// since the run began. A failed runner leaves its events and no `finished`; a kind not in `kinds`
// fails after `started`.
core::Result<void> run_job(const Job& job, run::Run& run, const run::RunControl& control,
                           std::span<const TaskKind> kinds);

}  // namespace job

// Checking and running a loaded job by the kind of its task.
#include "job/by_kind.h"

#include <string>

#include "core/text.h"
#include "job/checks.h"
#include "job/job_file.h"
#include "job/task_parameters.h"

namespace job {
namespace {

// The task's kind with the `[solver] direct` rule applied to it.
core::Result<std::string> checked_kind(const Job& job) {
  QL_ASSIGN_OR_RETURN(std::string kind, task_kind_word(job));
  // The rule runs before the kind is looked up in any table, so check_job and run_job report an
  // unregistered solver ahead of an unknown kind.
  QL_TRY(check_solver_direct(job, kind));
  return kind;
}

}  // namespace

core::Result<std::string> task_kind_word(const Job& job) {
  const Value* kind = job.task.find("kind");
  // A missing kind and a kind that is not a text both end as a null pointer here, so they share
  // one error.
  const std::string* text = kind == nullptr ? nullptr : kind->if_string();
  if (text == nullptr) return task_error_str("needs a kind, e.g. kind = \"structure\"");
  return *text;
}

core::Result<const TaskKind*> find_task_kind(std::string_view name,
                                             std::span<const TaskKind> kinds) {
  for (const TaskKind& kind : kinds) {
    // The pointer refers into the caller's span, so the table behind kinds must outlive its use.
    if (kind.name == name) return &kind;
  }
  return task_error("unknown kind " + text::quoted_excerpt(name));
}

core::Result<void> check_job(const Job& job, std::span<const TaskKind> kinds) {
  QL_ASSIGN_OR_RETURN(const std::string kind, checked_kind(job));
  QL_ASSIGN_OR_RETURN(const TaskKind* found, find_task_kind(kind, kinds));
  return found->check(job);
}

core::Result<void> run_job(const Job& job, run::Run& run, const run::RunControl& control,
                           std::span<const TaskKind> kinds) {
  QL_ASSIGN_OR_RETURN(std::string kind, checked_kind(job));
  // Emitted before the lookup below, so reordering the two would change what an unknown kind
  // leaves in the run.
  QL_TRY(run.emit(run::events::Started{.job = job.name, .kind = kind}));
  QL_ASSIGN_OR_RETURN(const TaskKind* found, find_task_kind(kind, kinds));
  QL_TRY(found->run(job, run, control));
  // The stop reason is read after the runner returns, so a stop that the runner ends without an
  // error is still reported here.
  return run.emit(
      run::events::Finished{.stopped = control.stop_reason(), .seconds = run.seconds()});
}

}  // namespace job

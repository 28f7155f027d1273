// Typed reading of a task: the table expanded, then read into the record of its kind.
#include "job/fdfd_task.h"
#include "job/fdtd_task.h"
#include "job/job_file.h"
#include "job/modes_task.h"
#include "job/structure_task.h"
#include "job/task_parameters.h"

namespace job {
namespace {

template <class Task>
core::Result<Task> read_expanded(const Table& task, const std::optional<SweepOverride>& override) {
  QL_ASSIGN_OR_RETURN(Table expanded, expand_parameters(task, override));
  auto record = Task::from_value(Value(std::move(expanded)));
  if (!record.ok()) return record.error().to_error();
  return std::move(record).value();
}

}  // namespace

core::Result<StructureTask> StructureTask::from_table(const Job& job) {
  return read_expanded<StructureTask>(job.task, std::nullopt);
}

core::Result<FdfdTask> FdfdTask::from_table(const Job& job) {
  return read_expanded<FdfdTask>(job.task, std::nullopt);
}

core::Result<FdtdTask> FdtdTask::from_table(const Job& job) {
  return read_expanded<FdtdTask>(job.task, std::nullopt);
}

core::Result<ModesTask> ModesTask::from_table(const Table& task,
                                              const std::optional<SweepOverride>& override) {
  QL_ASSIGN_OR_RETURN(ModesTask record, read_expanded<ModesTask>(task, override));
  record.parameter_names = find_task_parameters(task);
  return record;
}

}  // namespace job

// Checking and running a loaded job by the kind of its task.
#include "job/by_kind.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/text.h"
#include "job/checks.h"
#include "job/fdfd/plan.h"
#include "job/fdfd/run.h"
#include "job/fdtd/checks.h"
#include "job/fdtd/run.h"
#include "job/job_file.h"
#include "job/modes/checks.h"
#include "job/modes/run.h"
#include "job/structure/structure.h"
#include "job/structure_task.h"
#include "job/task_parameters.h"

namespace job {
namespace {

// The task's kind with the `[solver] direct` rule applied to it.
core::Result<std::string> checked_kind(const Job& job) {
  const Value* kind = job.task.find("kind");
  const std::string* text = kind == nullptr ? nullptr : kind->if_string();
  if (text == nullptr) return task_error_str("needs a kind, e.g. kind = \"structure\"");
  QL_TRY(check_solver_direct(job, *text));
  return *text;
}

// A kind other than those handled, or no kind at all.
error::Error kind_error(std::string_view kind) {
  return task_error("unknown kind " + text::quoted(kind));
}

// The layer must be in the stack, then every wavelength, the task's first, inside the valid range
// of its materials.
core::Result<void> check_layer_and_wavelengths(const stack::Stack& stack, std::string_view layer,
                                               double wavelength_um,
                                               std::span<const double> further_um = {}) {
  if (!stack.find_layer(layer)) return missing_layer_error(layer);
  std::vector<double> wavelengths = {wavelength_um};
  wavelengths.insert(wavelengths.end(), further_um.begin(), further_um.end());
  return check_wavelength(stack, wavelengths);
}

core::Result<void> check_structure(const Job& job) {
  QL_ASSIGN_OR_RETURN(const CheckedStructure checked, checked_structure(job));
  const StructureTask& task = checked.task;
  const stack::Structure& structure = checked.structure;
  QL_TRY(default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  return check_layer_and_wavelengths(structure.stack(), task.layer, task.wavelength_um);
}

// A sweep over a parameter is checked at its two ends: the reloaded shapes must make a structure.
core::Result<void> check_sweep_ends(const Job& job, const SweepSpec& sweep) {
  for (const double end : {sweep.from, sweep.to}) {
    QL_ASSIGN_OR_RETURN(const ModesTask task,
                        load_modes_task(job, SweepOverride{.name = sweep.parameter, .value = end}));
    QL_ASSIGN_OR_RETURN(stack::Stack stack, task.named_stack());
    auto structure = check_shapes(std::move(stack), task.rect, task.circle, task.ring);
    if (!structure.ok()) return sweep_end_error(sweep.parameter, end, structure.error());
  }
  return {};
}

core::Result<void> check_modes(const Job& job) {
  QL_ASSIGN_OR_RETURN(const ModesTask task, load_modes_task(job));
  QL_TRY(check_modes_task(task));
  QL_ASSIGN_OR_RETURN(stack::Stack stack, task.named_stack());
  QL_ASSIGN_OR_RETURN(const stack::Structure structure,
                      check_shapes(std::move(stack), task.rect, task.circle, task.ring));
  QL_ASSIGN_OR_RETURN(const Pair z_um,
                      default_z_range(task.z_um, task.layer, structure.stack(), task.step_nm));
  QL_TRY(check_cross_section(task, structure, z_um));
  std::vector<double> further_um;
  if (const std::optional<SweepSpec> sweep = SweepSpec::is_wavelength(task.sweep)) {
    further_um = {sweep->from, sweep->to};
  }
  if (task.modes_above) {
    const std::array<double, 1> first = {task.wavelength_um};
    QL_TRY(check_wavelength(structure.stack(), first));
    QL_TRY(check_wavelength(structure.stack(), further_um));
  }
  std::vector<double> all_um = {task.wavelength_um};
  all_um.insert(all_um.end(), further_um.begin(), further_um.end());
  QL_TRY(check_modes_above(task, structure, z_um, all_um));
  if (task.sweep && task.has_parameter(task.sweep->parameter)) {
    QL_TRY(check_sweep_ends(job, *task.sweep));
  }
  QL_TRY(
      check_layer_and_wavelengths(structure.stack(), task.layer, task.wavelength_um, further_um));
  return check_modes_memory(task, z_um, memory::obtainable_bytes());
}

}  // namespace

core::Result<void> check_job(const Job& job) {
  QL_ASSIGN_OR_RETURN(const std::string kind, checked_kind(job));
  if (kind == "structure") return check_structure(job);
  if (kind == "modes") return check_modes(job);
  if (kind == "fdfd") return fdfd::check(job);
  if (kind == "fdtd") return fdtd::check(job);
  return kind_error(kind);
}

core::Result<void> run_job(const Job& job, run::Run& run, const run::RunControl& control) {
  QL_ASSIGN_OR_RETURN(std::string kind, checked_kind(job));
  QL_TRY(run.emit(run::events::Started{.job = job.name, .kind = kind}));
  if (kind == "structure") {
    QL_TRY(run_structure(job, run, control));
  } else if (kind == "modes") {
    QL_TRY(run_modes(job, run, control));
  } else if (kind == "fdtd") {
    QL_TRY(fdtd::run(job, run, control));
  } else if (kind == "fdfd") {
    QL_TRY(fdfd::run(job, run, control));
  } else {
    return kind_error(kind);
  }
  return run.emit(
      run::events::Finished{.stopped = control.stop_reason(), .seconds = run.seconds()});
}

error::Error sweep_end_error(std::string_view name, double value, const error::Error& inner) {
  return task_error("at the sweep's " + std::string(name) + " = " + numbers::plain(value) + ": " +
                    inner.display());
}

error::Error missing_layer_error(std::string_view layer) {
  return task_error("the stack has no layer " + std::string(layer));
}

}  // namespace job

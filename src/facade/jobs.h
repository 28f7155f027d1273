// The job operations behind the module functions check_job, run_job and fdfd_s_parameters.
#pragma once

#include <array>
#include <complex>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "facade/job_source.h"
#include "job/job_file.h"

namespace facade {

// What a run leaves: its folder, each line of its events.jsonl as compact JSON text with the
// members of every object in name order, and why it stopped early ("requested", "timeout") or
// nothing when it went to its end.
struct RunResult {
  std::filesystem::path dir;
  std::vector<std::string> events;
  std::optional<std::string> stopped;
};

// The loaded job of a path (format from its extension) or of a text with its format word, matched
// whole after ASCII lower-casing: "toml", "json", "yaml" or "yml". Errors: InvalidValue "job
// format" for another word; those of the job readers.
core::Result<job::Job> parse_job(const JobSource& source);

// Loads and checks the job; makes nothing on disk.
core::Result<void> check_job(const JobSource& source);

// The run's control: the caller's stop flag, with the earlier of the caller's deadline and the
// job's time limit counted from now. A limit beyond the clock's range adds no deadline.
run::RunControl job_run_control(const job::Job& job, const run::RunControl& caller);

// Loads the job, makes its run folder under `runs_dir`, runs it under job_run_control, closes the
// log and reads it back. A failure after the folder was made leaves the folder as it is. A stop
// that comes while the log is read back (and is not the one that stopped the run) ends the
// reading: the result holds the events read so far and the stop's reason as `stopped`.
core::Result<RunResult> run_job(const JobSource& source, const std::filesystem::path& runs_dir,
                                const run::RunControl& caller);

// An fdfd job's S-parameters in flat lists: `s` holds nλ·n·n values (wavelength, row, column,
// the last fastest) and `effective_index` nλ·n (wavelength, port); `cell_um` is the solve grid's
// dx and dy, `polarization` "te" or "tm".
struct FdfdSParameters {
  std::vector<std::string> ports;
  std::vector<double> wavelength_um;
  std::vector<std::complex<double>> s;
  std::vector<double> effective_index;
  std::string polarization;
  std::array<double, 2> cell_um{};
};

// Loads an fdfd job and solves it at `wavelengths_um`, or at the job's own wavelengths when none
// are given; no run folder, no events, no stop control. Errors: those of loading; Parse "task"
// for a task without a kind or of an unknown kind, as check_job gives them; InvalidValue "task
// kind" for a task of another known kind (named in the message), before the task is read; then
// those of the job's checks and of each wavelength's solve.
core::Result<FdfdSParameters> fdfd_s_parameters(
    const JobSource& source, const std::optional<std::vector<double>>& wavelengths_um);

}  // namespace facade

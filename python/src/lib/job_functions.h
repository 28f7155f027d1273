// The job functions of the module as descriptors: check_job(), run_job() and fdfd_s_parameters().
#pragma once

#include <filesystem>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "facade/job_source.h"
#include "facade/jobs.h"
#include "lib/binding.h"
#include "lib/function.h"
#include "lib/worker.h"

namespace python {

struct CheckJob {
  static constexpr const char* kName = "check_job";
  static constexpr const char* kSummary =
      "Checks a job, given as a file path or as a text in `format`, without running it.";
  static constexpr Execution kExecution = Execution::kDetached;
  static constexpr bool kBudgeted = true;

  using Arguments = JobArguments;
  static constexpr std::tuple kFields{
      field("path", &JobArguments::path, Presence::kRequiredOrNone),
      field("text", &JobArguments::text, Presence::kRequiredOrNone),
      field("format", &JobArguments::format),
  };
  using Request = facade::JobSource;
  struct Response {};
  static std::optional<Request> request(Arguments&& arguments) {
    return job_source(std::move(arguments));
  }
  static core::Result<Response> call(Request&& source);
  static Ref convert(Response&&) { return Ref::borrow(Py_None); }
};

struct RunJob {
  static constexpr const char* kName = "run_job";
  static constexpr const char* kSummary =
      "Runs a job into a folder under `runs_dir`: a dict of its folder, its events (JSON text,\n"
      "one each) and why it stopped early, if it did.";
  // The call waits for its worker thread detached, attaching only to look at signals.
  static constexpr Execution kExecution = Execution::kDetached;
  static constexpr bool kBudgeted = true;

  struct Arguments {
    JobArguments job;
    std::filesystem::path runs_dir;
    std::optional<double> timeout_s;
  };
  static constexpr std::tuple kFields{
      field("path", &Arguments::job, &JobArguments::path, Presence::kRequiredOrNone),
      field("text", &Arguments::job, &JobArguments::text, Presence::kRequiredOrNone),
      field("format", &Arguments::job, &JobArguments::format),
      field("runs_dir", &Arguments::runs_dir),
      field("timeout_s", &Arguments::timeout_s, Presence::kRequiredOrNone),
  };
  struct Request {
    facade::JobSource source;
    std::filesystem::path runs_dir;
    run::RunControl control;
  };
  // The façade's result with what the wait kept: a kept exception is raised in its place.
  struct Response {
    core::Result<facade::RunResult> result;
    KeptException kept;
  };
  // The job source rule and the timeout, each refused with a ValueError.
  static std::optional<Request> request(Arguments&& arguments);
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& response);
};

struct FdfdSParameters {
  static constexpr const char* kName = "fdfd_s_parameters";
  static constexpr const char* kSummary =
      "An `\"fdfd\"` job's S-parameters, a dict with S as an `(nλ, n, n)` array.";
  static constexpr Execution kExecution = Execution::kDetached;
  static constexpr bool kBudgeted = true;

  struct Arguments {
    JobArguments job;
    std::optional<std::vector<double>> wavelength_um;
  };
  static constexpr std::tuple kFields{
      field("path", &Arguments::job, &JobArguments::path, Presence::kRequiredOrNone),
      field("text", &Arguments::job, &JobArguments::text, Presence::kRequiredOrNone),
      field("format", &Arguments::job, &JobArguments::format),
      field("wavelength_um", &Arguments::wavelength_um, Presence::kRequiredOrNone),
  };
  struct Request {
    facade::JobSource source;
    std::optional<std::vector<double>> wavelength_um;
  };
  using Response = facade::FdfdSParameters;
  // The job source rule, refused with a ValueError.
  static std::optional<Request> request(Arguments&& arguments);
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& response);
};

// The wait of run_job: facade::run_job on a worker thread while the caller, detached, looks at
// Python's signals every 50 ms.
core::Result<facade::RunResult> wait_run_job(const facade::JobSource& source,
                                             const std::filesystem::path& runs_dir,
                                             KeptException& kept, const run::RunControl& control);

}  // namespace python

// The job functions of the module: requests, façade calls, the run's worker and results.
#include "lib/job_functions.h"

#include <utility>

#include "lib/errors.h"
#include "lib/results.h"

namespace python {
namespace {

Ref run_result_dict(facade::RunResult&& result) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const bool ok = set_item(dict.get(), "dir", path_object(result.dir)) &&
                  set_item(dict.get(), "events", text_list(result.events)) &&
                  set_item(dict.get(), "stopped", optional_text(result.stopped));
  return ok ? std::move(dict) : Ref();
}

}  // namespace

core::Result<CheckJob::Response> CheckJob::call(Request&& source) {
  QL_TRY(facade::check_job(source));
  return Response{};
}

std::optional<RunJob::Request> RunJob::request(Arguments&& arguments) {
  std::optional<facade::JobSource> source = job_source(std::move(arguments.job));
  if (!source) return std::nullopt;
  std::optional<run::RunControl> control = run_control(arguments.timeout_s);
  if (!control) return std::nullopt;
  return Request{.source = std::move(*source),
                 .runs_dir = std::move(arguments.runs_dir),
                 .control = std::move(*control)};
}

core::Result<facade::RunResult> wait_run_job(const facade::JobSource& source,
                                             const std::filesystem::path& runs_dir,
                                             KeptException& kept, const run::RunControl& control) {
  return wait_for_worker([&] { return facade::run_job(source, runs_dir, control); }, kept, control);
}

core::Result<RunJob::Response> RunJob::call(Request&& request) {
  KeptException kept;
  core::Result<facade::RunResult> result =
      wait_run_job(request.source, request.runs_dir, kept, request.control);
  return Response{.result = std::move(result), .kept = std::move(kept)};
}

Ref RunJob::convert(Response&& response) {
  // A kept signal exception wins over whatever the run returned.
  if (response.kept.held()) return Ref(response.kept.restore());
  if (!response.result.ok()) return Ref(set_core_error(std::move(response.result).error()));
  return run_result_dict(std::move(response.result).value());
}

std::optional<FdfdSParameters::Request> FdfdSParameters::request(Arguments&& arguments) {
  std::optional<facade::JobSource> source = job_source(std::move(arguments.job));
  if (!source) return std::nullopt;
  return Request{.source = std::move(*source), .wavelength_um = std::move(arguments.wavelength_um)};
}

core::Result<FdfdSParameters::Response> FdfdSParameters::call(Request&& request) {
  return facade::fdfd_s_parameters(request.source, request.wavelength_um);
}

Ref FdfdSParameters::convert(Response&& response) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const std::size_t count = response.wavelength_um.size();
  const std::size_t n = response.ports.size();
  const std::array<std::size_t, 3> s_shape = {count, n, n};
  const std::array<std::size_t, 2> index_shape = {count, n};
  const bool ok =
      set_item(dict.get(), "ports", text_list(response.ports)) &&
      set_item(dict.get(), "wavelength_um", real_array(std::move(response.wavelength_um))) &&
      set_item(dict.get(), "s", complex_array(std::move(response.s), s_shape)) &&
      set_item(dict.get(), "effective_index",
               real_array(std::move(response.effective_index), index_shape)) &&
      set_item(dict.get(), "cell_um", float_pair(response.cell_um[0], response.cell_um[1])) &&
      set_item(dict.get(), "polarization", text(response.polarization));
  return ok ? std::move(dict) : Ref();
}

}  // namespace python

// The job operations of the façade.
#include "facade/jobs.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "core/text.h"
#include "job/fdfd/run.h"
#include "job/kinds/kinds.h"
#include "mode/slab.h"
#include "run/run.h"

namespace facade {

core::Result<job::Job> parse_job(const JobSource& source) {
  if (const JobPath* path = std::get_if<JobPath>(&source)) {
    return job::load_job_file(path->path.native());
  }
  const auto& text = std::get<JobText>(source);
  const std::optional<job::JobFormat> format = job::format_from_word(text.format);
  if (!format) {
    return error::Error{error::InvalidValue{
        "job format",
        "is \"toml\", \"json\" or \"yaml\", not " + text::quoted_excerpt(text.format)}};
  }
  return job::parse_job(text.text, *format);
}

core::Result<void> check_job(const JobSource& source) {
  QL_ASSIGN_OR_RETURN(const job::Job job, parse_job(source));
  return job::check_job(job);
}

run::RunControl job_run_control(const job::Job& job, const run::RunControl& caller) {
  if (!job.time_limit) return caller;
  // The limit is held at the duration's largest value; deadline_after turns an instant beyond the
  // clock's range into no deadline rather than an overflow.
  const auto limit_ns =
      static_cast<std::uint64_t>(std::max<std::int64_t>(job.time_limit->count(), 0));
  return caller.with_timeout(
      run::Timeout{.seconds = limit_ns / 1'000'000'000u,
                   .nanoseconds = static_cast<std::uint32_t>(limit_ns % 1'000'000'000u)});
}

core::Result<RunResult> run_job(const JobSource& source, const std::filesystem::path& runs_dir,
                                const run::RunControl& caller) {
  QL_ASSIGN_OR_RETURN(const job::Job job, parse_job(source));
  const run::RunControl control = job_run_control(job, caller);
  std::filesystem::path dir;
  {
    QL_ASSIGN_OR_RETURN(
        run::Run run,
        run::Run::create(runs_dir, run::JobCopy{.name = job.name,
                                                .extension = job::format_word(job.format),
                                                .text = job.text}));
    dir = run.folder();
    QL_TRY(job::run_job(job, run, control));
  }  // the run's log is closed here, before it is read back
  // The log is read back whole, and `stopped` is the log's own: a deadline that passes meanwhile
  // plays no part. A stop requested now (Ctrl+C), when the run itself did not end for one, ends
  // the reading at the next line.
  QL_ASSIGN_OR_RETURN(run::EventTexts texts, run::read_event_texts(dir, control, control.check()));
  std::optional<std::string> stopped =
      texts.stopped_early ? std::optional<std::string>(run::stop_reason_text(*texts.stopped_early))
                          : run::stopped_from_texts(texts.events);
  return RunResult{.dir = dir, .events = std::move(texts.events), .stopped = std::move(stopped)};
}

namespace {

// fdfd_s_parameters solves the ports of an fdfd task. A task without a kind, or of a kind no job
// may name, is refused as check_job refuses it; one of another kind, before it is read.
core::Result<void> check_fdfd_kind(const job::Job& job) {
  QL_ASSIGN_OR_RETURN(const std::string kind, job::task_kind_word(job));
  QL_ASSIGN_OR_RETURN(const job::TaskKind* found, job::find_task_kind(kind, job::task_kinds()));
  if (found->name == "fdfd") return {};
  return error::Error{error::InvalidValue{
      "task kind", "is \"fdfd\" for fdfd_s_parameters, not " + text::quoted_excerpt(kind)}};
}

}  // namespace

core::Result<FdfdSParameters> fdfd_s_parameters(
    const JobSource& source, const std::optional<std::vector<double>>& wavelengths_um) {
  QL_ASSIGN_OR_RETURN(const job::Job job, parse_job(source));
  QL_TRY(check_fdfd_kind(job));
  QL_ASSIGN_OR_RETURN(job::fdfd::SParameters solved, job::fdfd::s_parameters(job, wavelengths_um));
  FdfdSParameters out{.ports = std::move(solved.ports),
                      .wavelength_um = std::move(solved.wavelength_um),
                      .s = {},
                      .effective_index = {},
                      .polarization = mode::slab::polarization_word(solved.polarization),
                      .cell_um = solved.cell_um};
  const std::size_t n = out.ports.size();
  out.s.reserve(out.wavelength_um.size() * n * n);
  out.effective_index.reserve(out.wavelength_um.size() * n);
  for (std::size_t k = 0; k < solved.s.size(); ++k) {
    for (const std::vector<std::complex<double>>& row : solved.s[k]) {
      out.s.insert(out.s.end(), row.begin(), row.end());
    }
    const std::vector<double>& indices = solved.effective_index[k];
    out.effective_index.insert(out.effective_index.end(), indices.begin(), indices.end());
  }
  return out;
}

}  // namespace facade

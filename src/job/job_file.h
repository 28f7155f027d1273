// Job files: the formats, the record a job file holds, and loading it into a checked job.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "core/result.h"
#include "job/value.h"
#include "run/run.h"

namespace job {

enum class JobFormat { kToml, kJson, kYaml };

// The format's first word: "toml", "json" or "yaml" (the extension of the run folder's copy).
std::string_view format_word(JobFormat format);

// The format a word names, ignoring ASCII case: "toml", "json", "yaml" or "yml"; none otherwise.
std::optional<JobFormat> format_from_word(std::string_view word);

// The format named by the extension of the path's file name (the text after its last dot; a name
// whose only dot is its first character has none), ignoring ASCII case. None for another
// extension, no extension, or an extension that is not UTF-8.
std::optional<JobFormat> format_from_extension(std::string_view path);

// The `[solver]` table of a job file.
struct SolverFile {
  std::optional<std::string> direct{};  // a direct solver's registry name, or "auto"

  friend bool operator==(const SolverFile&, const SolverFile&) = default;
};

// The record of a job file, as read before any check.
struct JobFile {
  std::string name{};
  std::optional<double> timeout_minutes{};
  std::optional<SolverFile> solver{};
  Table task{};

  friend bool operator==(const JobFile&, const JobFile&) = default;
};

// A loaded job: the record with its checks passed, the requested direct solver, the time limit,
// and the text exactly as given or read, with the format it was read in.
struct Job {
  std::string name{};
  std::optional<double> timeout_minutes{};
  std::optional<SolverFile> solver{};
  backend::Backend backend{};  // auto without `[solver] direct`
  // timeout_minutes × 60 s to the nearest nanosecond; a limit beyond the duration's range (some
  // 150 million minutes) is held at its largest value.
  std::optional<std::chrono::nanoseconds> time_limit{};
  Table task{};
  std::string text{};
  JobFormat format = JobFormat::kToml;
};

// The largest job file read; anything larger is refused with `Io` before it is read.
inline constexpr std::uint64_t kMaxJobFileBytes = std::uint64_t{64} << 20;

// The job name rule is the run folder's (run::check_job_name): non-empty, ASCII letters, digits,
// '-', '_' and '.'; InvalidValue "job name" otherwise. Run folders check it again.
using run::check_job_name;

// Reads `text` in `format` into a loaded job: the record by the format's reader (its failures are
// `Parse` "job" with the reader's text and position), then the name, the timeout
// (InvalidValue "timeout") and the `[solver] direct` name (InvalidValue "backend"), in this order.
core::Result<Job> parse_job(std::string_view text, JobFormat format);

// Reads the job file at `path`: a regular file of at most kMaxJobFileBytes, valid UTF-8 (else Io
// with the path as given), in the format of its extension (TOML without a known one). A `Parse`
// failure names the path in place of "job".
core::Result<Job> load_job_file(std::string_view path);

}  // namespace job

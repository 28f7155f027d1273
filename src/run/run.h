// run::Run: a run folder with its job copy, meta.json and the append-only event log, and reading
// the log back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "json/value.h"
#include "run/event.h"

namespace run {

// The job as a run folder records it. `extension` is the job's format word as stored: "toml",
// "json" or "yaml" (a job read as yml is stored as yaml).
struct JobCopy {
  std::string_view name;
  std::string_view extension;
  std::string_view text;
};

// A UTC instant split into its calendar date and time of day.
struct UtcTime {
  std::int64_t year;
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// The proleptic Gregorian date and time of `seconds` since the Unix epoch (negative counts as 0).
UtcTime utc_from_unix_seconds(std::int64_t seconds);

// The job name rule: at least one character, each an ASCII letter, digit, '-', '_' or '.'.
// InvalidValue "job name" with "must be letters, digits, '-', '_' or '.', got {}" (the name
// quoted).
core::Result<void> check_job_name(std::string_view name);

// A run folder being written. Used by one thread (the run's worker); movable, not copyable.
class Run {
 public:
  // Makes the folder `runs_dir`/{yyyymmdd}-{hhmmss}-{name} (with -2, -3, … when it exists; a
  // folder is never reused), writes the job copy `job.{extension}` and meta.json, and opens
  // events.jsonl. The job name is checked again here, whoever built the job. Errors: Io for the
  // path that could not be made or written; InvalidValue "job name". What was made before a
  // failure stays in place.
  static core::Result<Run> create(const std::filesystem::path& runs_dir, const JobCopy& job);

  // create() at a given UTC instant (seconds since the epoch) and hardware thread count, for
  // reproducible folder names and meta.json.
  static core::Result<Run> create_at(const std::filesystem::path& runs_dir, const JobCopy& job,
                                     std::int64_t unix_seconds, unsigned threads);

  Run(Run&& other) noexcept;
  Run& operator=(Run&& other) noexcept;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run();

  // Serialises the event and appends it as one line.
  core::Result<void> emit(const Event& event);

  // Appends one serialised event and a line feed to events.jsonl, completely or not at all: a
  // failed write is cut back to the last whole line and marks the log broken, so every later
  // append fails too. Errors: Parse "event"
  // "an event's line has a newline" (nothing written); Io for events.jsonl.
  core::Result<void> append_event_line(std::string_view line);

  const std::filesystem::path& folder() const { return folder_; }
  // Seconds since the run was created, on the monotonic clock.
  double seconds() const;

 private:
  Run(std::filesystem::path folder, int log_fd);

  // append_event_line for the line in line_.
  core::Result<void> write_line();

  std::filesystem::path folder_;
  int log_fd_ = -1;
  bool broken_ = false;
  std::uint64_t complete_bytes_ = 0;  // the log's length in whole lines
  std::string line_;                  // reused for each line with its line feed
  std::chrono::steady_clock::time_point start_;
};

// Writes the whole file `name` in `folder`, replacing a file of that name. Io error for its path.
core::Result<void> write_file(const std::filesystem::path& folder, std::string_view name,
                              std::string_view bytes);

// The Io error of a path with the operating system's message for `code`.
error::Error io_error_with_path(const std::filesystem::path& path, std::error_code code);

// The events of a run folder's events.jsonl in file order; an unterminated last line is dropped.
// The log is read a line at a time. Errors, the first of these kinds found anywhere in the log:
// Io for the log (it cannot be opened or read), Io "stream did not contain valid UTF-8", Parse
// "{path} line {n}" with the JSON reader's message for the first line that is not JSON.
core::Result<std::vector<json::Value>> read_events(const std::filesystem::path& folder);

// `stopped` of the last event when it is a finished event holding a text, else nothing.
std::optional<std::string> stopped_from_events(const std::vector<json::Value>& events);

// The events of a log as the caller of a run gets them: each line's value as its compact text
// with the members of every object in name order (json::to_text of read_events' value), and the
// reason the reading ended early, if it did.
struct EventTexts {
  std::vector<std::string> events;
  std::optional<StopReason> stopped_early;
};

// read_events written back as texts, with the same errors, holding the texts and one line (read
// and written) at a time. Asks `control`'s stop flag (not its deadline, which a log read back
// whole no longer needs) before each line and ends early, with the texts so far and
// kRequested, when the flag is set and `settled` is not kRequested: `settled` is the reason the
// run itself already stopped for, whose log is wanted whole (none for a run that went to its end).
core::Result<EventTexts> read_event_texts(const std::filesystem::path& folder,
                                          const RunControl& control,
                                          std::optional<StopReason> settled);

// stopped_from_events for the texts of read_event_texts.
std::optional<std::string> stopped_from_texts(const std::vector<std::string>& events);

}  // namespace run

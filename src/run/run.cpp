// Run folders: names from the UTC clock, exclusive creation, whole-file writes, the event log
// written a complete line at a time, and reading the log back.
#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "json/reader.h"
#include "json/writer.h"

#ifndef QUENLIGHT_VERSION
#error "QUENLIGHT_VERSION is defined by the build from the project's version"
#endif

namespace run {
namespace {

std::string two_digits(unsigned value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string four_digits(std::int64_t year) {
  std::string digits = numbers::integer(year);
  return std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const std::size_t length = utf8::sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes all of `bytes` to `fd`, going on after partial writes and interrupted calls.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::string meta_json(std::string_view name, const UtcTime& t, unsigned threads) {
  std::string out;
  json::Writer w(out, json::DoubleForm::kEvent, json::Layout::kIndented);
  const std::string started = four_digits(t.year) + "-" + two_digits(t.month) + "-" +
                              two_digits(t.day) + "T" + two_digits(t.hour) + ":" +
                              two_digits(t.minute) + ":" + two_digits(t.second) + "Z";
  w.begin_object()
      .key("quenlight")
      .string(QUENLIGHT_VERSION)
      .key("job")
      .string(name)
      .key("started")
      .string(started)
      .key("threads")
      .integer(threads)
      .end_object();
  return out;
}

// Makes the first free folder among base, base-2, base-3, … inside runs_dir (which exists).
core::Result<std::filesystem::path> make_free_folder(const std::filesystem::path& runs_dir,
                                                     const std::string& base) {
  for (std::uint64_t counter = 1;; ++counter) {
    const std::string name = counter == 1 ? base : base + "-" + numbers::integer(counter);
    std::filesystem::path candidate = runs_dir / name;
    // mkdir fails on an existing folder: two runs can never take the same one.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return io_error_with_path(candidate, last_error());
  }
}

}  // namespace

UtcTime utc_from_unix_seconds(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  // Civil date from a day count: eras of 400 years (146097 days), years counted from March.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const auto month =
      static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return UtcTime{.year = year,
                 .month = month,
                 .day = day,
                 .hour = static_cast<unsigned>(of_day / 3600),
                 .minute = static_cast<unsigned>(of_day % 3600 / 60),
                 .second = static_cast<unsigned>(of_day % 60)};
}

core::Result<void> check_job_name(std::string_view name) {
  bool ok = !name.empty();
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    ok = ok && allowed;
  }
  if (ok) return {};
  return error::Error{error::InvalidValue{
      "job name", "must be letters, digits, '-', '_' or '.', got " + text::quoted_excerpt(name)}};
}

error::Error io_error_with_path(const std::filesystem::path& path, std::error_code code) {
  return error::Error{error::Io{path.string(), code.message()}};
}

core::Result<void> write_file(const std::filesystem::path& folder, std::string_view name,
                              std::string_view bytes) {
  const std::filesystem::path path = folder / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_with_path(path, last_error());
  std::error_code failure = write_all(fd, bytes);
  if (::close(fd) != 0 && !failure) failure = last_error();
  if (failure) return io_error_with_path(path, failure);
  return {};
}

Run::Run(std::filesystem::path folder, int log_fd)
    : folder_(std::move(folder)), log_fd_(log_fd), start_(std::chrono::steady_clock::now()) {}

Run::Run(Run&& other) noexcept
    : folder_(std::move(other.folder_)),
      log_fd_(std::exchange(other.log_fd_, -1)),
      broken_(other.broken_),
      complete_bytes_(other.complete_bytes_),
      line_(std::move(other.line_)),
      start_(other.start_) {}

Run& Run::operator=(Run&& other) noexcept {
  if (this != &other) {
    if (log_fd_ >= 0) ::close(log_fd_);
    folder_ = std::move(other.folder_);
    log_fd_ = std::exchange(other.log_fd_, -1);
    broken_ = other.broken_;
    complete_bytes_ = other.complete_bytes_;
    line_ = std::move(other.line_);
    start_ = other.start_;
  }
  return *this;
}

Run::~Run() {
  // Every line was handed to the operating system when it was appended: nothing to flush.
  if (log_fd_ >= 0) ::close(log_fd_);
}

core::Result<Run> Run::create(const std::filesystem::path& runs_dir, const JobCopy& job) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  return create_at(runs_dir, job, std::chrono::duration_cast<std::chrono::seconds>(now).count(),
                   threads);
}

core::Result<Run> Run::create_at(const std::filesystem::path& runs_dir, const JobCopy& job,
                                 std::int64_t unix_seconds, unsigned threads) {
  QL_TRY(check_job_name(job.name));
  QL_ASSERT(job.extension == "toml" || job.extension == "json" || job.extension == "yaml",
            "a job is stored as job.toml, job.json or job.yaml");
  const UtcTime t = utc_from_unix_seconds(unix_seconds);
  std::error_code code;
  std::filesystem::create_directories(runs_dir, code);
  if (code) return io_error_with_path(runs_dir, code);

  const std::string base = four_digits(t.year) + two_digits(t.month) + two_digits(t.day) + "-" +
                           two_digits(t.hour) + two_digits(t.minute) + two_digits(t.second) + "-" +
                           std::string(job.name);
  QL_ASSIGN_OR_RETURN(std::filesystem::path folder, make_free_folder(runs_dir, base));
  QL_TRY(write_file(folder, "job." + std::string(job.extension), job.text));
  QL_TRY(write_file(folder, "meta.json", meta_json(job.name, t, threads)));

  const std::filesystem::path log = folder / "events.jsonl";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_with_path(log, last_error());
  return Run(std::move(folder), fd);
}

core::Result<void> Run::emit(const Event& event) {
  std::string line;
  event.serialize(line);
  return append_event_line(line);
}

core::Result<void> Run::append_event_line(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) {
    return error::Error{error::Parse{"event", "an event's line has a newline"}};
  }
  const std::filesystem::path log = folder_ / "events.jsonl";
  if (broken_) {
    return error::Error{
        error::Io{log.string(), "an earlier event could not be written whole; the log is closed"}};
  }
  // The line and its line feed go out in one write in the common case; the loop covers partial
  // writes and interruptions.
  line_.assign(line);
  line_ += '\n';
  if (const std::error_code failure = write_all(log_fd_, line_)) {
    // Take back what part of the line went out, so the log ends with its last whole line; the
    // log stays closed to later events either way.
    broken_ = true;
    while (::ftruncate(log_fd_, static_cast<off_t>(complete_bytes_)) != 0 && errno == EINTR) {
    }
    return io_error_with_path(log, failure);
  }
  complete_bytes_ += line_.size();
  return {};
}

double Run::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

core::Result<std::vector<json::Value>> read_events(const std::filesystem::path& folder) {
  const std::filesystem::path log = folder / "events.jsonl";
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error_with_path(log, last_error());
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::error_code code = last_error();
      ::close(fd);
      return io_error_with_path(log, code);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!is_utf8(text)) {
    return error::Error{error::Io{log.string(), "stream did not contain valid UTF-8"}};
  }
  auto values = json::parse_lines(text);
  if (!values.ok()) {
    const json::LineError& failure = values.error();
    return error::Error{error::Parse{log.string() + " line " + numbers::integer(failure.line),
                                     failure.error.text()}};
  }
  return std::move(values).value();
}

std::optional<std::string> stopped_from_events(const std::vector<json::Value>& events) {
  if (events.empty()) return std::nullopt;
  const json::Object* last = events.back().if_object();
  if (last == nullptr) return std::nullopt;
  const json::Value* type = last->find("type");
  const json::Value* stopped = last->find("stopped");
  if (type == nullptr || stopped == nullptr || type->if_string() == nullptr ||
      *type->if_string() != "finished" || stopped->if_string() == nullptr) {
    return std::nullopt;
  }
  return *stopped->if_string();
}

}  // namespace run

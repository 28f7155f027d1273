// Run folders: names from the UTC clock, exclusive creation, whole-file writes, the event log
// written a complete line at a time, and reading the log back.
#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/descriptors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "json/canonical.h"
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
  const int fd = descriptors::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
  const int fd =
      descriptors::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return io_error_with_path(log, last_error());
  return Run(std::move(folder), fd);
}

core::Result<void> Run::emit(const Event& event) {
  // Serialised straight into the line buffer, which keeps its size from one event to the next:
  // a raster's hundreds of megabytes are neither grown again nor copied once more.
  line_.clear();
  event.serialize(line_);
  return write_line();
}

core::Result<void> Run::append_event_line(std::string_view line) {
  line_.assign(line);
  return write_line();
}

core::Result<void> Run::write_line() {
  if (line_.find('\n') != std::string::npos) {
    return error::Error{error::Parse{"event", "an event's line has a newline"}};
  }
  const std::filesystem::path log = folder_ / "events.jsonl";
  if (broken_) {
    return error::Error{
        error::Io{log.string(), "an earlier event could not be written whole; the log is closed"}};
  }
  // The line and its line feed go out in one write in the common case; the loop covers partial
  // writes and interruptions.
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

namespace {

constexpr std::size_t kReadBytes = 65536;

// events.jsonl read a whole line at a time. A line that lies within the bytes of one read is
// handed out where it lies; a longer one is gathered from its reads into one buffer of its exact
// length, so that no more than the line and one read are held.
class LogLines {
 public:
  static core::Result<LogLines> open(const std::filesystem::path& log) {
    const int fd = descriptors::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_error_with_path(log, last_error());
    return LogLines(log, fd);
  }

  LogLines(LogLines&& other) noexcept
      : log_(std::move(other.log_)),
        fd_(std::exchange(other.fd_, -1)),
        chunk_(std::move(other.chunk_)),
        begin_(other.begin_),
        end_(other.end_),
        parts_(std::move(other.parts_)),
        line_(std::move(other.line_)),
        tail_is_utf8_(other.tail_is_utf8_) {}
  LogLines& operator=(LogLines&&) = delete;
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  ~LogLines() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The next line without its line feed, valid until the next call; none at the end of the log,
  // where an unterminated last line is left out. Io error for a failed read.
  core::Result<std::optional<std::string_view>> next() {
    if (line_.capacity() > kReadBytes) std::string().swap(line_);
    for (;;) {
      const char* const data = chunk_.data();
      const void* feed = std::memchr(data + begin_, '\n', end_ - begin_);
      if (feed != nullptr) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(feed) - data);
        const std::string_view rest(data + begin_, at - begin_);
        begin_ = at + 1;
        if (parts_.empty()) return std::optional<std::string_view>(rest);
        std::size_t length = rest.size();
        for (const std::string& part : parts_) length += part.size();
        line_.clear();
        line_.reserve(length);
        for (std::string& part : parts_) {
          line_ += part;
          std::string().swap(part);
        }
        parts_.clear();
        line_ += rest;
        return std::optional<std::string_view>(line_);
      }
      // The rest of this read begins a line that goes on in the next.
      if (begin_ < end_) {
        chunk_.resize(end_);
        chunk_.erase(0, begin_);
        parts_.push_back(std::move(chunk_));
        chunk_ = std::string();
      }
      QL_ASSIGN_OR_RETURN(const std::size_t got, fill());
      if (got == 0) {
        tail_is_utf8_ = std::all_of(parts_.begin(), parts_.end(),
                                    [](const std::string& part) { return is_utf8(part); });
        if (!tail_is_utf8_ && parts_.size() > 1) {
          std::string tail;
          for (const std::string& part : parts_) tail += part;
          tail_is_utf8_ = is_utf8(tail);  // a sequence may straddle two reads
        }
        parts_.clear();
        return std::optional<std::string_view>();
      }
    }
  }

  // Whether the unterminated last line, once next() has found the end, is valid UTF-8.
  bool tail_is_utf8() const { return tail_is_utf8_; }

 private:
  LogLines(std::filesystem::path log, int fd) : log_(std::move(log)), fd_(fd) {}

  // Reads the next bytes into a fresh chunk; 0 at the end of the file.
  core::Result<std::size_t> fill() {
    chunk_.resize(kReadBytes);
    begin_ = 0;
    end_ = 0;
    for (;;) {
      const ssize_t got = ::read(fd_, chunk_.data(), chunk_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return io_error_with_path(log_, last_error());
      }
      end_ = static_cast<std::size_t>(got);
      return end_;
    }
  }

  std::filesystem::path log_;
  int fd_ = -1;
  std::string chunk_;  // the last read, its unread part from begin_ to end_
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::vector<std::string> parts_;  // earlier reads of a line not yet ended
  std::string line_;                // a line gathered from its parts
  bool tail_is_utf8_ = true;
};

// Hands each line of the log to `take`, which gives the reader's error for a line that is not
// JSON. Of the faults of a log, the one reported is the first in this order wherever it lies: a
// read error, invalid UTF-8, the first line that is not JSON; the rest of the log is still read
// (only to find faults of the first kinds) once a line has failed. With a control, it is asked
// before each line, and a reason other than `settled` ends the reading early: that reason is the
// result (or, once a line has failed, that failure).
template <class Take>
core::Result<std::optional<StopReason>> for_each_line(const std::filesystem::path& folder,
                                                      const RunControl* control,
                                                      std::optional<StopReason> settled,
                                                      Take&& take) {
  const std::filesystem::path log = folder / "events.jsonl";
  QL_ASSIGN_OR_RETURN(LogLines lines, LogLines::open(log));
  std::optional<error::Error> failure;  // the first line that is not JSON
  bool utf8 = true;
  for (std::size_t number = 1;; ++number) {
    if (control != nullptr) {
      const std::optional<StopReason> reason = control->check();
      if (reason && reason != settled) {
        if (failure) return *std::move(failure);
        if (!utf8) break;
        return reason;
      }
    }
    QL_ASSIGN_OR_RETURN(const std::optional<std::string_view> line, lines.next());
    if (!line) break;
    if (!utf8) continue;
    if (failure) {
      utf8 = is_utf8(*line);
      continue;
    }
    std::optional<json::ParseError> error = take(*line);
    if (!error) continue;
    // A line that reads as JSON is valid UTF-8; one that does not may not be.
    utf8 = is_utf8(*line);
    failure = error::Error{
        error::Parse{log.string() + " line " + numbers::integer(number), error->text()}};
  }
  if (!utf8 || !lines.tail_is_utf8()) {
    return error::Error{error::Io{log.string(), "stream did not contain valid UTF-8"}};
  }
  if (failure) return *std::move(failure);
  return std::optional<StopReason>();
}

}  // namespace

core::Result<std::vector<json::Value>> read_events(const std::filesystem::path& folder) {
  std::vector<json::Value> values;
  QL_TRY(for_each_line(folder, nullptr, std::nullopt,
                       [&](std::string_view line) -> std::optional<json::ParseError> {
                         core::Result<json::Value, json::ParseError> value = json::parse(line);
                         if (!value.ok()) return std::move(value).error();
                         values.push_back(std::move(value).value());
                         return std::nullopt;
                       }));
  return values;
}

core::Result<EventTexts> read_event_texts(const std::filesystem::path& folder,
                                          const RunControl& control,
                                          std::optional<StopReason> settled) {
  EventTexts texts;
  const RunControl flag_only = control.with_deadline(std::nullopt);
  QL_ASSIGN_OR_RETURN(texts.stopped_early,
                      for_each_line(folder, &flag_only, settled,
                                    [&](std::string_view line) -> std::optional<json::ParseError> {
                                      std::string text;
                                      // Texts are written in a few bytes more than their lines in
                                      // the common case.
                                      text.reserve(line.size() + line.size() / 64 + 64);
                                      if (!json::append_canonical(text, line)) {
                                        core::Result<json::Value, json::ParseError> value =
                                            json::parse(line);
                                        if (!value.ok()) return std::move(value).error();
                                        text = json::to_text(*value);
                                      }
                                      if (text.capacity() - text.size() > text.size() / 16 + 64) {
                                        text.shrink_to_fit();
                                      }
                                      texts.events.push_back(std::move(text));
                                      return std::nullopt;
                                    }));
  return texts;
}

namespace {

// `stopped` of an event that is a finished event holding a text.
std::optional<std::string> stopped_of(const json::Value& event) {
  const json::Object* last = event.if_object();
  if (last == nullptr) return std::nullopt;
  const json::Value* type = last->find("type");
  const json::Value* stopped = last->find("stopped");
  if (type == nullptr || stopped == nullptr || type->if_string() == nullptr ||
      *type->if_string() != "finished" || stopped->if_string() == nullptr) {
    return std::nullopt;
  }
  return *stopped->if_string();
}

}  // namespace

std::optional<std::string> stopped_from_events(const std::vector<json::Value>& events) {
  if (events.empty()) return std::nullopt;
  return stopped_of(events.back());
}

std::optional<std::string> stopped_from_texts(const std::vector<std::string>& events) {
  // The text of a finished event holds "type":"finished" as the writer writes it: a last text
  // without it is no finished event and is not read again.
  if (events.empty() || events.back().find(R"("type":"finished")") == std::string::npos) {
    return std::nullopt;
  }
  core::Result<json::Value, json::ParseError> last = json::parse(events.back());
  if (!last.ok()) return std::nullopt;
  return stopped_of(*last);
}

}  // namespace run

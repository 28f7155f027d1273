// Loading a job: the format, the text, the record by the format's reader, and the checks of the
// name, the timeout and the requested direct solver.
#include "job/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "core/descriptors.h"
#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"
#include "job/internal/job_readers.h"

namespace job {
namespace {

struct FormatWord {
  std::string_view word;
  JobFormat format;
};

// The words of the formats; a format's first word is its name.
constexpr std::array<FormatWord, 4> kFormatWords = {{{"toml", JobFormat::kToml},
                                                     {"json", JobFormat::kJson},
                                                     {"yaml", JobFormat::kYaml},
                                                     {"yml", JobFormat::kYaml}}};

bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t length = utf8::sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

core::Result<void> check_timeout(std::optional<double> minutes) {
  if (!minutes || (*minutes > 0 && std::isfinite(*minutes))) return {};
  return error::Error{error::InvalidValue{
      "timeout", "must be positive and finite, got " + numbers::plain(*minutes) + " minutes"}};
}

std::optional<std::chrono::nanoseconds> time_limit(std::optional<double> minutes) {
  if (!minutes) return std::nullopt;
  const double nanoseconds = *minutes * 60.0 * 1e9;
  // 2^63 is the first double past the duration's range.
  if (nanoseconds >= 9223372036854775808.0) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(std::llround(nanoseconds));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

error::Error io_error(std::string_view path, std::string reason) {
  return error::Error{error::Io{std::string(path), std::move(reason)}};
}

// The whole file, if it is a regular file of at most kMaxJobFileBytes.
core::Result<std::string> read_file(std::string_view path) {
  const std::string path_text(path);
  if (path_text.find('\0') != std::string::npos) {
    return io_error(path, "a path can't hold a NUL character");
  }
  const int fd = descriptors::open(path_text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_error(path, last_error().message());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return io_error(path, last_error().message());
  if (!S_ISREG(status.st_mode)) return io_error(path, "is not a regular file");
  if (static_cast<std::uint64_t>(status.st_size) > kMaxJobFileBytes) {
    return io_error(path, "is larger than a job file may be (" +
                              numbers::integer(kMaxJobFileBytes) + " bytes)");
  }
  std::string bytes;
  // One byte past the cap shows a file that grew while it was read.
  bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error(path, last_error().message());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (filled > kMaxJobFileBytes) {
      return io_error(path, "is larger than a job file may be (" +
                                numbers::integer(kMaxJobFileBytes) + " bytes)");
    }
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string_view format_word(JobFormat format) {
  for (const FormatWord& entry : kFormatWords) {
    if (entry.format == format) return entry.word;
  }
  return "toml";
}

std::optional<JobFormat> format_from_word(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  for (const FormatWord& entry : kFormatWords) {
    if (entry.word == lower) return entry.format;
  }
  return std::nullopt;
}

std::optional<JobFormat> format_from_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = file.substr(dot + 1);
  if (!valid_utf8(extension)) return std::nullopt;
  return format_from_word(extension);
}

core::Result<Job> parse_job(std::string_view text, JobFormat format) {
  core::Result<JobFile> read = format == JobFormat::kToml   ? detail::read_toml_job(text)
                               : format == JobFormat::kJson ? detail::read_json_job(text)
                                                            : detail::read_yaml_job(text);
  if (!read.ok()) return std::move(read).error();
  JobFile file = std::move(read).value();
  QL_TRY(check_job_name(file.name));
  QL_TRY(check_timeout(file.timeout_minutes));
  backend::Backend request;
  if (file.solver && file.solver->direct) {
    QL_ASSIGN_OR_RETURN(request, backend::Backend::from_name(*file.solver->direct));
  }
  return Job{.name = std::move(file.name),
             .timeout_minutes = file.timeout_minutes,
             .solver = std::move(file.solver),
             .backend = std::move(request),
             .time_limit = time_limit(file.timeout_minutes),
             .task = std::move(file.task),
             .text = std::string(text),
             .format = format};
}

core::Result<Job> load_job_file(std::string_view path) {
  QL_ASSIGN_OR_RETURN(std::string text, read_file(path));
  if (!valid_utf8(text)) return io_error(path, "stream did not contain valid UTF-8");
  auto job = parse_job(text, format_from_extension(path).value_or(JobFormat::kToml));
  if (!job.ok()) {
    error::Error failure = std::move(job).error();
    if (auto* parse = std::get_if<error::Parse>(&failure.variant())) parse->what = path;
    return failure;
  }
  return job;
}

}  // namespace job

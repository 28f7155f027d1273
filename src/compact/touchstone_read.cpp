// Reading Touchstone files: the file, the kept lines, the option line, numbers and complex values,
// and the dispatch to the Version 1 and 2.0 readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <system_error>

#include "compact/internal/concat.h"
#include "compact/internal/touchstone_text.h"
#include "core/descriptors.h"
#include "core/text.h"
#include "core/utf8.h"

namespace compact::touchstone {
namespace internal {
namespace {

// The White_Space characters beyond ASCII: next line, no-break space, ogham space mark, the
// spaces from en quad to hair space, line and paragraph separators, narrow no-break space, medium
// mathematical space and ideographic space.
bool is_unicode_white_space(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t unicode_space_length(const char* p, const char* end) {
  char32_t code = 0;
  const std::size_t length = utf8::decode(reinterpret_cast<const unsigned char*>(p),
                                          static_cast<std::size_t>(end - p), code);
  return length != 0 && is_unicode_white_space(code) ? length : 0;
}

std::string_view trim(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin != end) {
    const std::size_t skip = space_length(begin, end);
    if (skip == 0) break;
    begin += skip;
  }
  // White space at the end: step back over the last character (ASCII, or a UTF-8 sequence whose
  // lead byte is found by skipping continuation bytes).
  while (end != begin) {
    const char* last = end - 1;
    while (last != begin && (static_cast<unsigned char>(*last) & 0xC0) == 0x80) --last;
    if (space_length(last, end) != static_cast<std::size_t>(end - last)) break;
    end = last;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

bool LineCursor::more() {
  if (source_ == nullptr || !source_->more(position_)) return false;
  text_ = source_->view();
  position_ = 0;
  return true;
}

void LineCursor::advance() {
  stale_ = false;
  next_.reset();
  while (!finished_) {
    // The end of the physical line at position_: a LF, a CR, or a CR LF pair; a break that the
    // text holds only in part (a CR at its end) waits for more text.
    const char* base = text_.data();
    std::size_t size = text_.size();
    std::size_t stop = position_;
    for (;;) {
      const void* lf = std::memchr(base + stop, '\n', size - stop);
      const std::size_t lf_at =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : size;
      const void* cr = std::memchr(base + stop, '\r', lf_at - stop);
      stop = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : lf_at;
      const bool complete = stop < size && !(base[stop] == '\r' && stop + 1 == size);
      if (complete) break;
      const std::size_t scanned = stop - position_;
      if (!more()) break;
      base = text_.data();
      size = text_.size();
      stop = std::min(scanned, size);
    }
    std::string_view line(base + position_, stop - position_);
    ++number_;
    if (stop >= size) {
      finished_ = true;
      position_ = size;
    } else {
      position_ =
          stop + ((base[stop] == '\r' && stop + 1 < size && base[stop + 1] == '\n') ? 2 : 1);
    }
    const std::size_t bang = line.find('!');
    if (bang != std::string_view::npos) line = line.substr(0, bang);
    line = trim(line);
    if (!line.empty()) {
      next_ = TouchstoneLine{.text = line, .number = number_};
      return;
    }
  }
}

std::size_t LineCursor::bytes_left() const {
  const std::size_t here = text_.size() - std::min(position_, text_.size());
  return here + (next_ ? next_->text.size() : 0) + (source_ ? source_->bytes_to_come() : 0);
}

}  // namespace internal

namespace {

using internal::at_end;
using internal::at_line;
using internal::whole_file;

constexpr std::size_t kChunkBytes = std::size_t{1} << 22;  // read from a file at a time

// A path as the errors of reading show it: cut as messages cut a name, since a netlist may name
// any file.
std::string shown_path(const std::filesystem::path& path) { return ::text::excerpt(path.string()); }

error::Error io_error(const std::filesystem::path& path, std::string reason) {
  return error::Io{shown_path(path), std::move(reason)};
}

std::string system_message(int code) { return std::generic_category().message(code); }

// The length of the well-formed UTF-8 prefix of [p, p + n). A sequence cut off by the end counts
// as well-formed so far unless `at_end`; `invalid` tells whether the prefix stops at a byte that
// can't begin a well-formed sequence.
std::size_t utf8_prefix(const unsigned char* p, std::size_t n, bool at_end, bool& invalid) {
  invalid = false;
  std::size_t k = 0;
  while (k < n) {
    // Eight ASCII bytes at a time: the common case of a Touchstone file.
    while (n - k >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + k, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      k += 8;
    }
    if (k == n) break;
    if (p[k] < 0x80) {
      ++k;
      continue;
    }
    const std::size_t length = utf8::sequence_length(p + k, p + n);
    if (length == 0) {
      invalid = at_end || n - k >= 4;
      break;
    }
    k += length;
  }
  return k;
}

// A regular file read in pieces of a few MB, each checked to be UTF-8 before the reader sees it.
// Anything but a regular file (a folder, a FIFO, a device) is refused before a byte is read; a
// FIFO is opened without waiting for a writer. A failure (of the system, or bytes that are not
// UTF-8) ends the text and is kept; the reader's result gives way to it.
class FileSource final : public internal::TextSource {
 public:
  static core::Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path) {
    const int fd = descriptors::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return io_error(path, system_message(errno));
    auto source = std::unique_ptr<FileSource>(new FileSource(path, fd));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return io_error(path, system_message(errno));
    if (!S_ISREG(info.st_mode)) return io_error(path, "is not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    source->file_size_ = static_cast<std::size_t>(info.st_size);
    source->more(0);
    return source;
  }

  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::string_view view() const override { return {buffer_.data(), valid_}; }

  bool more(std::size_t consumed) override {
    QL_ASSERT(consumed <= valid_, "a text source drops only text it has handed out");
    // An empty buffer has no storage to move within (memmove from a null pointer is undefined).
    if (size_ > consumed) {
      std::memmove(buffer_.data(), buffer_.data() + consumed, size_ - consumed);
    }
    size_ -= consumed;
    valid_ -= consumed;
    dropped_ += consumed;
    const std::size_t had = valid_;
    while (!at_end_ && !failure_ && valid_ == had) {
      if (size_ == buffer_.size()) buffer_.resize(std::max(kChunkBytes, 2 * buffer_.size()));
      const ssize_t got = ::read(fd_, buffer_.data() + size_, buffer_.size() - size_);
      if (got < 0) {
        if (errno == EINTR) continue;
        failure_ = io_error(path_, system_message(errno));
        break;
      }
      at_end_ = got == 0;
      size_ += static_cast<std::size_t>(got);
      bool invalid = false;
      valid_ += utf8_prefix(reinterpret_cast<const unsigned char*>(buffer_.data()) + valid_,
                            size_ - valid_, at_end_, invalid);
      if (invalid) {
        failure_ = io_error(
            path_, "is not valid UTF-8 (at byte " + internal::count_text(dropped_ + valid_) + ")");
      }
    }
    return valid_ > had;
  }

  std::size_t bytes_to_come() const override {
    const std::size_t seen = dropped_ + size_;
    return (file_size_ > seen ? file_size_ - seen : 0) + (size_ - valid_);
  }

  // Reads the rest of the file (its bytes are dropped), so that a failure anywhere in it is known.
  void drain() {
    while (more(valid_)) {
    }
  }
  const std::optional<error::Error>& failure() const { return failure_; }

 private:
  FileSource(const std::filesystem::path& path, int fd) : path_(path), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
  std::vector<char> buffer_;
  std::size_t size_ = 0;     // bytes read into buffer_
  std::size_t valid_ = 0;    // of which checked to be UTF-8
  std::size_t dropped_ = 0;  // bytes of the file before buffer_
  std::size_t file_size_ = 0;
  bool at_end_ = false;
  std::optional<error::Error> failure_;
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[k]) return false;
  }
  return true;
}

// Whether a decimal text (digits, an optional point, an optional exponent; no sign) that a double
// can't hold is too large (refused) rather than too small (read as a signed zero). Out of range
// means a decimal exponent beyond about ±308, so the sign of the exponent of the first nonzero
// digit decides.
bool is_too_large(std::string_view text) {
  std::int64_t integer_digits = 0;  // digits left of the point
  std::int64_t index = 0;           // digits seen, left and right of the point
  std::int64_t first_nonzero = -1;
  std::size_t k = 0;
  bool seen_point = false;
  for (; k < text.size() && text[k] != 'e' && text[k] != 'E'; ++k) {
    if (text[k] == '.') {
      seen_point = true;
      continue;
    }
    if (first_nonzero < 0 && text[k] != '0') first_nonzero = index;
    ++index;
    if (!seen_point) ++integer_digits;
  }
  if (first_nonzero < 0) return false;
  std::int64_t exponent = 0;
  if (k < text.size()) {
    std::string_view e = text.substr(k + 1);
    const bool negative = e.front() == '-';
    if (e.front() == '-' || e.front() == '+') e.remove_prefix(1);
    for (char c : e) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - first_nonzero + exponent > 0;
}

}  // namespace

std::vector<TouchstoneLine> lines(std::string_view text) {
  std::vector<TouchstoneLine> out;
  internal::LineCursor cursor(text);
  while (auto line = cursor.take()) out.push_back(*line);
  return out;
}

namespace {

// Reads a number in decimal floating-point notation from the start of [p, end) into `value`; the
// position after it, or null when no number starts there (or it is out of a double's range).
// A number followed by other text is the caller's to refuse.
const char* scan_number(const char* p, const char* end, double& value) {
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // The grammar check also gathers what the exact fast path needs: up to 19 significant digits as
  // an integer, and the number of digits after the point.
  const char* digits_begin = p;
  std::size_t digits = 0;
  std::uint64_t mantissa = 0;
  int significant = 0;
  int after_point = 0;
  auto digit = [&](char c) {
    ++digits;
    if (significant > 0 || c != '0') {
      ++significant;
      if (significant <= 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    }
  };
  while (p != end && *p >= '0' && *p <= '9') digit(*p++);
  if (p != end && *p == '.') {
    ++p;
    while (p != end && *p >= '0' && *p <= '9') {
      digit(*p++);
      ++after_point;
    }
  }
  if (digits == 0) return nullptr;
  int exponent = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* exponent_begin = p;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    if (p == exponent_begin) return nullptr;
    if (negative_exponent) exponent = -exponent;
  }
  const char* stop = p;

  // Exact fast path: an integer mantissa below 2^53 times or divided by an exact power of ten is
  // one correctly rounded operation.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const int scale = exponent - after_point;
  if (significant <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const auto m = static_cast<double>(mantissa);
    value = scale >= 0 ? m * kPowers[scale] : m / kPowers[-scale];
    if (negative) value = -value;
    return stop;
  }

  value = 0.0;
  const auto [read_to, ec] = std::from_chars(digits_begin, stop, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (is_too_large(
            std::string_view(digits_begin, static_cast<std::size_t>(stop - digits_begin)))) {
      return nullptr;
    }
    value = 0.0;
  } else if (ec != std::errc() || read_to != stop) {
    return nullptr;
  }
  if (negative) value = -value;
  return stop;
}

}  // namespace

std::optional<double> parse_number(std::string_view token) {
  double value = 0.0;
  const char* end = token.data() + token.size();
  if (scan_number(token.data(), end, value) != end) return std::nullopt;
  return value;
}

core::Result<void> append_numbers(const TouchstoneLine& line, std::string_view path_text,
                                  std::vector<double>& out) {
  // One pass over the line: each token is read as a number where it starts, and must end where
  // the number does.
  const char* p = line.text.data();
  const char* end = p + line.text.size();
  while (p != end) {
    const std::size_t skip = internal::space_length(p, end);
    if (skip != 0) {
      p += skip;
      continue;
    }
    double value = 0.0;
    const char* stop = scan_number(p, end, value);
    if (stop == nullptr || (stop != end && internal::space_length(stop, end) == 0)) {
      const char* token_end = stop == nullptr ? p : stop;
      while (token_end != end && internal::space_length(token_end, end) == 0) ++token_end;
      return at_line(path_text, line.number,
                     internal::not_a_number({p, static_cast<std::size_t>(token_end - p)}));
    }
    out.push_back(value);
    p = stop;
  }
  return {};
}

core::Result<std::vector<double>> parse_numbers(const TouchstoneLine& line,
                                                std::string_view path_text) {
  std::vector<double> out;
  QL_TRY(append_numbers(line, path_text, out));
  return out;
}

Complex pair_to_complex(double a, double b, DataFormat format) {
  if (format == DataFormat::kRi) return {a, b};
  const double theta = b * (std::numbers::pi / 180.0);
  const double magnitude = format == DataFormat::kMa ? a : std::pow(10.0, a / 20.0);
  return {magnitude * std::cos(theta), magnitude * std::sin(theta)};
}

core::Result<OptionLine> parse_option_line(const TouchstoneLine& line, std::string_view path_text) {
  static constexpr std::array<std::string_view, 4> kUnits = {"hz", "khz", "mhz", "ghz"};
  static constexpr std::array<std::string_view, 5> kKinds = {"s", "y", "z", "h", "g"};
  static constexpr std::array<std::string_view, 3> kFormats = {"ri", "ma", "db"};
  OptionLine options;
  std::optional<error::Error> failure;
  bool expect_resistance = false;
  auto fail = [&](std::string reason) {
    failure = at_line(path_text, line.number, std::move(reason));
    return false;
  };
  internal::for_each_token(line.text.substr(1), [&](std::string_view token) {
    if (expect_resistance) {
      expect_resistance = false;
      const std::optional<double> r = parse_number(token);
      if (!r) return fail(internal::not_a_number(token));
      if (!(*r > 0.0)) {
        return fail("the reference resistance must be positive, got " + numbers::plain(*r));
      }
      options.reference_ohm = *r;
      return true;
    }
    for (std::size_t k = 0; k < kUnits.size(); ++k) {
      if (equals_ignoring_case(token, kUnits[k])) {
        options.frequency_unit = static_cast<FrequencyUnit>(k);
        return true;
      }
    }
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      if (equals_ignoring_case(token, kKinds[k])) {
        options.parameter = static_cast<ParameterKind>(k);
        return true;
      }
    }
    for (std::size_t k = 0; k < kFormats.size(); ++k) {
      if (equals_ignoring_case(token, kFormats[k])) {
        options.format = static_cast<DataFormat>(k);
        return true;
      }
    }
    if (equals_ignoring_case(token, "r")) {
      expect_resistance = true;
      return true;
    }
    return fail(compact::internal::concat(
        "\"", ::text::excerpt(token),
        "\" isn't an option: the units are Hz, kHz, MHz, GHz; the parameters S, Y, Z, H, G; the "
        "formats RI, MA, DB; and R n the reference"));
  });
  if (failure) return std::move(*failure);
  if (expect_resistance) {
    return at_line(path_text, line.number, "R must be followed by the reference resistance");
  }
  return options;
}

std::optional<std::uint64_t> parse_positive_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> ports_from_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension.size() < 3 || extension.front() != 's' || extension.back() != 'p') {
    return std::nullopt;
  }
  return parse_positive_count(std::string_view(extension).substr(1, extension.size() - 2));
}

core::Result<TouchstoneData> parse(std::string_view text,
                                   std::optional<std::uint64_t> expected_ports,
                                   std::string_view path_text) {
  internal::LineCursor cursor(text);
  return internal::parse_lines(cursor, expected_ports, path_text);
}

core::Result<TouchstoneData> read(const std::filesystem::path& path) {
  QL_ASSIGN_OR_RETURN(std::unique_ptr<FileSource> source, FileSource::open(path));
  internal::LineCursor cursor(*source);
  core::Result<TouchstoneData> result =
      internal::parse_lines(cursor, ports_from_file_name(path), shown_path(path));
  // The file is read whole before its text counts: a failure to read it, or bytes that are not
  // UTF-8, anywhere in it, outrank what the reader made of the part before.
  source->drain();
  if (source->failure()) return *source->failure();
  return result;
}

namespace internal {

core::Result<TouchstoneData> parse_lines(LineCursor& cursor,
                                         std::optional<std::uint64_t> expected_ports,
                                         std::string_view path_text) {
  if (!cursor.peek()) {
    return whole_file(path_text,
                      "it is empty: a Touchstone file starts with an option line (#) or [Version]");
  }
  const TouchstoneLine first = *cursor.peek();
  if (first.text.front() == '[') return parse_v2(cursor, expected_ports, path_text);
  if (first.text.front() == '#') {
    cursor.take();
    return parse_v1(cursor, first, expected_ports, path_text);
  }
  return at_line(path_text, first.number,
                 "a Touchstone file starts with its option line (# <unit> <parameter> <format> R "
                 "<n>), or [Version] 2.0");
}

}  // namespace internal

}  // namespace compact::touchstone

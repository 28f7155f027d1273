// The pieces of Touchstone reading shared by the Version 1 and 2.0 readers: white space, kept
// lines, tokens and the error forms.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compact/internal/concat.h"
#include "compact/touchstone.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/text.h"

namespace compact::touchstone::internal {

// The length of a white-space character (Unicode White_Space) that is not ASCII, or 0.
std::size_t unicode_space_length(const char* p, const char* end);

// The length of the white-space character at `p` (Unicode White_Space), or 0. The text is valid
// UTF-8.
inline std::size_t space_length(const char* p, const char* end) {
  const auto byte = static_cast<unsigned char>(*p);
  if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D) ? 1 : 0;
  return unicode_space_length(p, end);
}

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// Where a text comes from when it does not sit in memory whole: a file read in pieces.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The text that has arrived and has not been dropped.
  virtual std::string_view view() const = 0;
  // Drops the first `consumed` bytes of view() and makes more text arrive; false when no more
  // will (the end of the text, or a failure that the source keeps).
  virtual bool more(std::size_t consumed) = 0;
  // An upper bound of the bytes not yet in view().
  virtual std::size_t bytes_to_come() const = 0;
};

// The kept lines of a text, one at a time, with a one-line look-ahead. A line returned by peek()
// or take() stays valid until the next call of either (a source may move the text meanwhile).
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) {}
  explicit LineCursor(TextSource& source) : text_(source.view()), source_(&source) {}

  // The next kept line, if any, without taking it.
  const std::optional<TouchstoneLine>& peek() {
    if (stale_) advance();
    return next_;
  }
  // Takes the next kept line.
  std::optional<TouchstoneLine> take() {
    if (stale_) advance();
    stale_ = true;
    return next_;
  }
  // An upper bound of the bytes of the text not yet taken.
  std::size_t bytes_left() const;

 private:
  void advance();
  // Makes more text arrive, keeping the bytes from `position_` on; false at the end.
  bool more();

  std::string_view text_;
  TextSource* source_ = nullptr;
  std::size_t position_ = 0;
  std::size_t number_ = 0;  // of the last physical line looked at
  bool finished_ = false;
  bool stale_ = true;  // next_ is the line already taken (or none was looked for yet)
  std::optional<TouchstoneLine> next_;
};

// Splits `text` at white space: calls visit(token) for each token in order until it returns false.
// Returns false when a visit did.
template <class Visit>
bool for_each_token(std::string_view text, Visit&& visit) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    std::size_t skip = space_length(p, end);
    if (skip != 0) {
      p += skip;
      continue;
    }
    const char* begin = p;
    while (p != end && space_length(p, end) == 0) ++p;
    if (!visit(std::string_view(begin, static_cast<std::size_t>(p - begin)))) return false;
  }
  return true;
}

inline std::string count_text(std::uint64_t value) { return numbers::integer(value); }

// The three places a reading error names.
inline error::Error at_line(std::string_view path, std::size_t line, std::string reason) {
  return error::Parse{std::string(path) + ", line " + count_text(line), std::move(reason)};
}
inline error::Error at_end(std::string_view path, std::string reason) {
  return error::Parse{std::string(path) + ", at its end", std::move(reason)};
}
inline error::Error whole_file(std::string_view path, std::string reason) {
  return error::Parse{std::string(path), std::move(reason)};
}

inline std::string not_a_number(std::string_view token) {
  return compact::internal::concat("\"", ::text::excerpt(token), "\" is not a number");
}

// Whether a magnitude of `db` decibels is more than a double holds: 10^(db/20) overflows above
// about 6165 dB, and the value would turn into inf and NaN.
inline bool db_overflows(double db) {
  return db > 6000.0 && !std::isfinite(std::pow(10.0, db / 20.0));
}
inline std::string db_too_large(double db) {
  return "a magnitude in dB must be at most about 6165 (the largest double), got " +
         numbers::plain(db);
}

// A frequency whose value in Hz overflows a double (1e300 in GHz, say) would read as inf.
inline bool frequency_overflows(double frequency, double hz_per_unit) {
  return !std::isfinite(frequency * hz_per_unit);
}
inline std::string frequency_too_large() {
  return "a frequency in Hz must be less than the largest double";
}

// The Version 1 and 2.0 readers, from the option line or the "[Version]" line on.
// parse() over any cursor.
core::Result<TouchstoneData> parse_lines(LineCursor& cursor,
                                         std::optional<std::uint64_t> expected_ports,
                                         std::string_view path);
core::Result<TouchstoneData> parse_v1(LineCursor& cursor, const TouchstoneLine& option_line,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path);
core::Result<TouchstoneData> parse_v2(LineCursor& cursor,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path);

}  // namespace compact::touchstone::internal

// The pieces of Touchstone reading shared by the Version 1 and 2.0 readers: white space, kept
// lines, tokens and the error forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compact/internal/concat.h"
#include "compact/touchstone.h"
#include "core/error.h"
#include "core/numbers.h"

namespace compact::touchstone::internal {

// The length of the white-space character at `p` (Unicode White_Space), or 0. The text is valid
// UTF-8.
std::size_t space_length(const char* p, const char* end);

// `text` without white space at either end.
std::string_view trim(std::string_view text);

// The kept lines of a text, one at a time, with a one-line look-ahead.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) { advance(); }

  // The next kept line, if any, without taking it.
  const std::optional<TouchstoneLine>& peek() const { return next_; }
  // Takes the next kept line.
  std::optional<TouchstoneLine> take() {
    std::optional<TouchstoneLine> line = next_;
    advance();
    return line;
  }
  // An upper bound of the kept lines not yet taken (one per physical line left).
  std::size_t remaining_bound() const;

 private:
  void advance();

  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t number_ = 0;  // of the last physical line looked at
  bool finished_ = false;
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
  return compact::internal::concat("\"", token, "\" is not a number");
}

// The Version 1 and 2.0 readers, from the option line or the "[Version]" line on.
core::Result<TouchstoneData> parse_v1(LineCursor& cursor, const TouchstoneLine& option_line,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path);
core::Result<TouchstoneData> parse_v2(LineCursor& cursor,
                                      std::optional<std::uint64_t> expected_ports,
                                      std::string_view path);

}  // namespace compact::touchstone::internal

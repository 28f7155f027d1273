// Source excerpts with line numbers and carets under the offending characters, for the messages of
// the job-file readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace job::detail {

// A place in a text: 1-based line and column, counted in characters, and the number of characters
// marked from there (carets stop at the end of the line; at least one is drawn).
struct SourceSpan {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t length = 1;
};

// What ends a line: a line feed (with a carriage return before it, TOML), or also a lone carriage
// return, U+0085, U+2028 and U+2029 (YAML).
enum class LineBreaks { kLineFeed, kYaml };

// The text of the 1-based line `line` of `text`, without its line break (and without a leading
// UTF-8 byte-order mark on the first line); empty past the last line.
std::string_view source_line(std::string_view text, std::size_t line,
                             LineBreaks breaks = LineBreaks::kLineFeed);

// Three lines, each ended by a line feed:
//   "  |"
//   "3 | name = 5"
//   "  |        ^"
// The gutter is one space wider than the line number; carets start under the span's column (a
// column past the line's end stands right after it). A line longer than 100 characters shows
// only 100 of them around the column, with "…" where it was cut, so that a message stays short
// whatever the length of the line.
std::string caret_block(std::string_view text, SourceSpan span,
                        LineBreaks breaks = LineBreaks::kLineFeed);

// The number of characters (UTF-8 sequences; any other byte counts as one) of `line`.
std::size_t character_count(std::string_view line);

}  // namespace job::detail

// Source excerpts with carets.
#include "job/internal/diagnostic.h"

#include <algorithm>

#include "core/numbers.h"
#include "core/text.h"
#include "core/utf8.h"

namespace job::detail {

std::size_t character_count(std::string_view line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* end = p + line.size();
  std::size_t count = 0;
  while (p < end) {
    const std::size_t length = utf8::sequence_length(p, end);
    p += length == 0 ? 1 : length;
    ++count;
  }
  return count;
}

namespace {

// The length of the line break at `i`, or 0 when none starts there.
std::size_t break_at(std::string_view text, std::size_t i, LineBreaks breaks) {
  if (text[i] == '\n') return 1;
  if (text[i] == '\r') {
    if (i + 1 < text.size() && text[i + 1] == '\n') return 2;
    return breaks == LineBreaks::kYaml ? 1 : 0;
  }
  if (breaks != LineBreaks::kYaml) return 0;
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// What a message shows of a long line: at most kExcerptCharacters characters around the column.
struct Excerpt {
  std::string_view text;
  std::size_t first = 1;       // the 1-based character of the line that `text` begins with
  std::size_t characters = 0;  // in `text`
  bool cut_before = false;
  bool cut_after = false;
};

using text::kExcerptCharacters;
constexpr std::string_view kEllipsis = "\u2026";

// The byte offset of the 1-based character `character` of `line` (its size past the last one).
std::size_t byte_of_character(std::string_view line, std::size_t character) {
  const auto* begin = reinterpret_cast<const unsigned char*>(line.data());
  const auto* end = begin + line.size();
  const auto* p = begin;
  for (std::size_t k = 1; k < character && p < end; ++k) {
    const std::size_t length = utf8::sequence_length(p, end);
    p += length == 0 ? 1 : length;
  }
  return static_cast<std::size_t>(p - begin);
}

// The part of `line` (of `characters` characters) that holds `column`, the column kept about a
// third of the way in so that what leads up to the fault shows.
Excerpt excerpt_around(std::string_view line, std::size_t characters, std::size_t column) {
  if (characters <= kExcerptCharacters) return {line, 1, characters, false, false};
  const std::size_t lead = kExcerptCharacters / 3;
  std::size_t first = column > lead ? column - lead : 1;
  first = std::min(first, characters - kExcerptCharacters + 1);
  const std::size_t begin = byte_of_character(line, first);
  const std::size_t end = byte_of_character(line, first + kExcerptCharacters);
  return {line.substr(begin, end - begin), first, kExcerptCharacters, first > 1,
          first + kExcerptCharacters <= characters};
}

}  // namespace

std::string_view source_line(std::string_view text, std::size_t line, LineBreaks breaks) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t begin = 0;
  std::size_t number = 1;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = break_at(text, i, breaks);
    if (length == 0) {
      ++i;
      continue;
    }
    if (number == line) return text.substr(begin, i - begin);
    i += length;
    begin = i;
    ++number;
  }
  if (number == line) return text.substr(begin);
  return {};
}

std::string caret_block(std::string_view text, SourceSpan span, LineBreaks breaks) {
  const std::string number = numbers::integer(std::uint64_t{span.line});
  const std::string gutter(number.size() + 1, ' ');
  const std::string_view line = source_line(text, span.line, breaks);
  const std::size_t characters = character_count(line);
  // A place past the end of the line is the place right after its last character.
  const std::size_t column = std::clamp<std::size_t>(span.column, 1, characters + 1);
  const Excerpt excerpt = excerpt_around(line, characters, column);
  const std::size_t shown_column = column - excerpt.first + 1 + (excerpt.cut_before ? 1 : 0);
  const std::size_t room = excerpt.first + excerpt.characters - column;
  const std::size_t carets = std::max<std::size_t>(1, std::min(span.length, room));
  std::string out;
  out += gutter + "|\n";
  out += number + " | ";
  if (excerpt.cut_before) out += kEllipsis;
  out += excerpt.text;
  if (excerpt.cut_after) out += kEllipsis;
  out += '\n';
  out += gutter + "|" + std::string(shown_column, ' ') + std::string(carets, '^') + "\n";
  return out;
}

}  // namespace job::detail

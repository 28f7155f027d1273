// Source excerpts with carets.
#include "job/internal/diagnostic.h"

#include <algorithm>

#include "core/numbers.h"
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
  const std::size_t column = std::max<std::size_t>(span.column, 1);
  const std::size_t characters = character_count(line);
  const std::size_t room = characters >= column ? characters - column + 1 : 0;
  const std::size_t carets = std::max<std::size_t>(1, std::min(span.length, room));
  std::string out;
  out += gutter + "|\n";
  out += number + " | ";
  out += line;
  out += '\n';
  out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
  return out;
}

}  // namespace job::detail

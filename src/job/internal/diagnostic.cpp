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

std::string_view source_line(std::string_view text, std::size_t line) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t begin = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t feed = text.find('\n', begin);
    if (feed == std::string_view::npos) return {};
    begin = feed + 1;
  }
  std::size_t end = text.find('\n', begin);
  if (end == std::string_view::npos) end = text.size();
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

std::string caret_block(std::string_view text, SourceSpan span) {
  const std::string number = numbers::integer(std::uint64_t{span.line});
  const std::string gutter(number.size() + 1, ' ');
  const std::string_view line = source_line(text, span.line);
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

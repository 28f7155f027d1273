// Small text helpers.
#include "core/text.h"

#include "core/utf8.h"

namespace text {

// Prepares text for messages by escaping it, cutting it to a number of characters and joining
// lists. Cutting comes before quoting, so the limit counts source characters and an escape is not
// split.
std::string quoted(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u{";
          // A leading zero digit is left out: byte 0x1b ends in {1b}, byte 0x01 in {1}.
          if (byte >= 0x10) out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string excerpt(std::string_view value, std::size_t max_characters) {
  const auto* begin = reinterpret_cast<const unsigned char*>(value.data());
  const auto* end = begin + value.size();
  const auto* p = begin;
  for (std::size_t k = 0; k < max_characters && p < end; ++k) {
    const std::size_t length = utf8::sequence_length(p, end);
    // A byte that begins no well-formed sequence still advances p by one, so the loop makes
    // progress on broken input.
    p += length == 0 ? 1 : length;
  }
  std::string out(value.substr(0, static_cast<std::size_t>(p - begin)));
  if (p < end) out += "\u2026";
  return out;
}

std::string quoted_excerpt(std::string_view value) { return quoted(excerpt(value)); }

std::string joined_excerpt(std::span<const std::string> names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
    // A character takes at most 4 bytes: the list is long enough to be cut, and the rest of it
    // would only be dropped.
    if (out.size() > 4 * (kExcerptCharacters + 1)) break;
  }
  // After an early break, out holds at least 405 bytes and so over 100 characters: the cut and its
  // ellipsis are certain.
  return excerpt(out);
}

std::string ascii_lower(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    // The explicit range avoids the locale and leaves UTF-8 bytes alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace text

// The bytes that a JSON string holds as they are, shared by the reader and the writer.
#pragma once

#include <array>
#include <cstddef>

namespace json::detail {

// Printable ASCII other than the quote and the backslash: everything else in a string is an
// escape, a control character or the start of a multi-byte UTF-8 sequence.
inline constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace json::detail

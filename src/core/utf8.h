// UTF-8 well-formedness and decoding, shared by every reader of outside text.
#pragma once

#include <cstddef>

namespace utf8 {

// What a lead byte asks of the bytes after it: the sequence's length (1 for ASCII, 0 for a byte
// that begins no sequence) and the bounds of its second byte, narrower after some lead bytes
// (Unicode's table of well-formed byte sequences: no overlong forms, no surrogates, nothing above
// U+10FFFF); later bytes lie in 0x80 … 0xBF.
struct Lead {
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
};

inline Lead lead(unsigned byte) {
  if (byte < 0x80) return {.length = 1};
  if (byte >= 0xC2 && byte <= 0xDF) return {.length = 2};
  if (byte >= 0xE0 && byte <= 0xEF) {
    return {.length = 3, .low = byte == 0xE0 ? 0xA0u : 0x80u, .high = byte == 0xED ? 0x9Fu : 0xBFu};
  }
  if (byte >= 0xF0 && byte <= 0xF4) {
    return {.length = 4, .low = byte == 0xF0 ? 0x90u : 0x80u, .high = byte == 0xF4 ? 0x8Fu : 0xBFu};
  }
  return {};
}

// How many of the `available` bytes at `p` (at least one) continue the sequence its lead byte
// begins, up to that sequence's length: the whole length for a well-formed sequence, less for one
// cut short or broken (its maximal subpart), 1 for a byte that begins none.
inline std::size_t prefix_length(const unsigned char* p, std::size_t available) {
  const Lead l = lead(p[0]);
  if (l.length == 0) return 1;
  std::size_t k = 1;
  while (k < l.length && k < available) {
    const unsigned byte = p[k];
    const bool fits = k == 1 ? byte >= l.low && byte <= l.high : byte >= 0x80 && byte <= 0xBF;
    if (!fits) break;
    ++k;
  }
  return k;
}

// The length (1 to 4) of the well-formed UTF-8 sequence at `p`, of which `available` bytes may be
// read, with its code point in `code`; 0 when the bytes there are not one.
inline std::size_t decode(const unsigned char* p, std::size_t available, char32_t& code) {
  if (available == 0) return 0;
  const std::size_t length = lead(p[0]).length;
  if (length == 0 || prefix_length(p, available) != length) return 0;
  code = length == 1 ? p[0] : p[0] & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3Fu);
  return length;
}

// The length of the well-formed sequence at `p` (none past `end`), or 0.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  char32_t code = 0;
  return decode(p, static_cast<std::size_t>(end - p), code);
}

}  // namespace utf8

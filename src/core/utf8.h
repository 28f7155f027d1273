// UTF-8 well-formedness and decoding, shared by every reader of outside text.
#pragma once

#include <cstddef>

namespace utf8 {

// The length (1 to 4) of the well-formed UTF-8 sequence at `p`, of which `available` bytes may be
// read, with its code point in `code`; 0 when the bytes there are not one (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF).
inline std::size_t decode(const unsigned char* p, std::size_t available, char32_t& code) {
  if (available == 0) return 0;
  const unsigned lead = p[0];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned low = 0x80;  // bounds of the second byte, narrower after some lead bytes
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  code = lead & (0xFFu >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3Fu);
  return length;
}

// The length of the well-formed sequence at `p` (none past `end`), or 0.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  char32_t code = 0;
  return decode(p, static_cast<std::size_t>(end - p), code);
}

}  // namespace utf8

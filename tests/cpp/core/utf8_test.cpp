// UTF-8 decoding and the length of a broken sequence's maximal subpart, on the edges of Unicode's
// table of well-formed byte sequences.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Test, DecodeAndPrefixLengthOnTheTableEdges) {
  struct Case {
    std::string bytes;
    std::size_t decoded;  // 0: not a well-formed sequence
    char32_t code;
    std::size_t prefix;
  };
  for (const Case& c : {
           Case{"A", 1, U'A', 1}, Case{"\xc2\x80", 2, 0x80, 2}, Case{"\xdf\xbf", 2, 0x7FF, 2},
           Case{"\xe0\xa0\x80", 3, 0x800, 3}, Case{"\xed\x9f\xbf", 3, 0xD7FF, 3},
           Case{"\xf0\x90\x80\x80", 4, 0x10000, 4}, Case{"\xf4\x8f\xbf\xbf", 4, 0x10FFFF, 4},
           Case{"\xc0\xaf", 0, 0, 1},          // overlong: C0 begins nothing
           Case{"\xe0\x9f\x80", 0, 0, 1},      // overlong three-byte form
           Case{"\xed\xa0\x80", 0, 0, 1},      // a surrogate
           Case{"\xf4\x90\x80\x80", 0, 0, 1},  // above U+10FFFF
           Case{"\x80", 0, 0, 1},              // a lone continuation byte
           Case{"\xe2\x82", 0, 0, 2},          // cut short: two bytes of three
           Case{"\xf0\x9f\x98x", 0, 0, 3},     // broken after three of four
       }) {
    SCOPED_TRACE(c.bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    char32_t code = 0;
    EXPECT_EQ(utf8::decode(p, c.bytes.size(), code), c.decoded);
    if (c.decoded != 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(utf8::prefix_length(p, c.bytes.size()), c.prefix);
  }
  char32_t code = 0;
  EXPECT_EQ(utf8::decode(nullptr, 0, code), 0u);
}

}  // namespace

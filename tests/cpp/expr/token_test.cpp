// Tokenizer: kinds, texts, columns, number conversion, Unicode classes and the messages.
#include "expr/parse/token.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "expr/internal/unicode.h"

namespace {

using expr::parse::Token;
using expr::parse::tokenize;
using expr::parse::TokenKind;

// A compact picture of a token list: "N:2@1 O*:*@2 A:w@3 E@5" (kind, op, text, column).
std::string picture(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    static constexpr const char* kLetters[] = {"N", "A", "O", "LE", "GE", "EQ", "NE", "E"};
    out += kLetters[static_cast<int>(t.kind)];
    if (t.kind == TokenKind::kOperator) out += t.op;
    if (t.kind != TokenKind::kEnd) out.append(":").append(t.text);
    out.append("@").append(std::to_string(t.column));
  }
  return out;
}

TEST(TokenTest, KindsTextsAndColumns) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"", "E@1"},
      {"   ", "E@4"},
      {"2*w + 300 nm", "N:2@1 O*:*@2 A:w@3 O+:+@5 N:300@7 A:nm@11 E@13"},
      {"x**2", "A:x@1 O^:**@2 N:2@4 E@5"},
      {"2\u00B73", "N:2@1 O*:\u00B7@2 N:3@3 E@4"},
      {"2\u00D73", "N:2@1 O*:\u00D7@2 N:3@3 E@4"},
      {"5\u22121", "N:5@1 O-:\u2212@2 N:1@3 E@4"},
      {"a == b", "A:a@1 EQ:==@3 A:b@6 E@7"},
      {"a<=b>=c!=d<e>f",
       "A:a@1 LE:<=@2 A:b@4 GE:>=@5 A:c@7 NE:!=@8 A:d@10 O<:<@11 A:e@12 "
       "O>:>@13 A:f@14 E@15"},
      {"f(a, b)^-c/d",
       "A:f@1 O(:(@2 A:a@3 O,:,@4 A:b@6 O):)@7 O^:^@8 O-:-@9 A:c@10 O/:/@11 "
       "A:d@12 E@13"},
      {"2x", "N:2@1 A:x@2 E@3"},
      {"1e", "N:1@1 A:e@2 E@3"},
      {"3e+", "N:3@1 A:e@2 O+:+@3 E@4"},
      {"3E-x", "N:3@1 A:E@2 O-:-@3 A:x@4 E@5"},
      {"\u00B5m \u00E9t\u00E9 x\u00B2 _a1",
       "A:\u00B5m@1 A:\u00E9t\u00E9@4 A:x\u00B2@8 A:_a1@11 E@14"},
      // Blanks of the White_Space property, a no-break space and an ideographic space among them.
      {"\t1\u00A0+\u30002\n", "N:1@2 O+:+@4 N:2@6 E@8"},
      // Characters of four bytes count as one column each.
      {"\U0001D465+1", "A:\U0001D465@1 O+:+@2 N:1@3 E@4"},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize(c.text);
    ASSERT_TRUE(tokens.ok()) << c.text;
    EXPECT_EQ(picture(tokens.value()), c.tokens) << c.text;
  }
}

TEST(TokenTest, NumberValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"1.5e3", 1500},
      {"2e-3", 0.002},
      {"2E+3", 2000},
      {".5", 0.5},
      {"5.", 5},
      {"5.e1", 50},
      {"007", 7},
      {"0.1", 0.1},
      {"1e400", inf},
      {"1e-400", 0},
      {"0e999999", 0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.000000000000000000000000000000000000000000000000001e360", inf},
      {"100000000000000000000000000000e-340", 1e-311},
      {"2.4703282292062328e-324", 5e-324},  // just above half the least subnormal: rounds up
      {"2.4703282292062327e-324", 0},       // just below: rounds to zero
      {"1e99999999999999999999999999", inf},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize(c.text);
    ASSERT_TRUE(tokens.ok()) << c.text;
    ASSERT_EQ(tokens->size(), 2u) << c.text;
    EXPECT_EQ(tokens->front().kind, TokenKind::kNumber) << c.text;
    EXPECT_EQ(tokens->front().value, c.value) << c.text;
    EXPECT_EQ(tokens->front().text, c.text);
  }
}

TEST(TokenTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
    unsigned column;
  };
  const Case cases[] = {
      {"1.2.3", "\"1.2.3\" isn't a number", 1},
      {"x + 1..2e5", "\"1..2e5\" isn't a number", 5},
      {".", "unexpected \".\"", 1},
      {"1 + .e", "unexpected \".\"", 5},
      {"a = b", "unexpected \"=\"", 3},
      {"  !", "unexpected \"!\"", 3},
      {"\u00B2", "unexpected \"\u00B2\"", 1},
      {"\u00E9 $", "unexpected \"$\"", 3},
      {"\u03BCm & 1", "unexpected \"&\"", 4},
      {"a\"b", "unexpected \"\\\"\"", 2},  // quoted, so a quote in the message stays readable
      {"1\x01", "unexpected \"\\u{1}\"", 2},
      // Bytes that are not UTF-8: a stray continuation byte, an overlong form, a surrogate, a
      // code beyond U+10FFFF, a truncated sequence.
      {"\xC3\xA9\x80",
       "must be valid UTF-8, found a malformed character starting with the byte 0x80", 2},
      {"1+\xC0\xAF", "must be valid UTF-8, found a malformed character starting with the byte 0xc0",
       3},
      {"\xED\xA0\x80",
       "must be valid UTF-8, found a malformed character starting with the byte 0xed", 1},
      {"\xF4\x90\x80\x80",
       "must be valid UTF-8, found a malformed character starting with the byte 0xf4", 1},
      {"x\xE2\x88", "must be valid UTF-8, found a malformed character starting with the byte 0xe2",
       2},
  };
  for (const Case& c : cases) {
    const auto tokens = tokenize(c.text);
    ASSERT_FALSE(tokens.ok()) << c.text;
    EXPECT_EQ(tokens.error().message, c.message) << c.text;
    EXPECT_EQ(tokens.error().column, c.column) << c.text;
  }
}

TEST(TokenTest, NamesIn) {
  EXPECT_EQ(expr::parse::names_in("a * sin(b) + a + 3 nm"),
            (std::vector<std::string>{"a", "sin", "b", "a", "nm"}));
  EXPECT_TRUE(expr::parse::names_in("a = b").empty());
}

TEST(TokenTest, UnicodeClasses) {
  EXPECT_STREQ(expr::unicode::kVersion, "15.0.0");
  struct Case {
    char32_t code;
    bool alphabetic;
    bool number;
    bool blank;
  };
  const Case cases[] = {
      {U'a', true, false, false},     {U'_', false, false, false},
      {U'5', false, true, false},     {0x00B5, true, false, false},  // micro sign (Ll)
      {0x00B2, false, true, false},                                  // superscript two (No)
      {0x00BD, false, true, false},    // vulgar fraction one half (No)
      {0x0345, true, false, false},    // combining ypogegrammeni: Mn, but Other_Alphabetic
      {0x0300, false, false, false},   // combining grave accent: Mn, not alphabetic
      {0x0661, false, true, false},    // Arabic-Indic digit one (Nd)
      {0x2160, true, true, false},     // Roman numeral one (Nl): both
      {0x4E00, true, false, false},    // first CJK ideograph, inside a First/Last range
      {0x9FFF, true, false, false},    // last CJK ideograph of Unicode 14 and later
      {0xAC00, true, false, false},    // first Hangul syllable
      {0x1F600, false, false, false},  // emoji
      {0x31350, true, false, false},   // CJK Extension H, new in Unicode 15.0
      {0x0085, false, false, true},   {0x3000, false, false, true},
      {0x200B, false, false, false},  {0x10FFFF, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr::unicode::is_alphabetic(c.code), c.alphabetic)
        << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(expr::unicode::is_number(c.code), c.number)
        << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(expr::unicode::is_white_space(c.code), c.blank)
        << std::hex << static_cast<std::uint32_t>(c.code);
  }
}

}  // namespace

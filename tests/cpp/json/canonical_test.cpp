// The one-pass canonical text against the plain road (the value read, then its compact text): on
// random texts with every number form, escapes, Unicode, white space, deep nesting and members out
// of order, on those texts broken byte by byte, and on large number lists.
#include "json/canonical.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

// The plain road's text, or none when the reader refuses the text.
std::optional<std::string> plain(std::string_view text) {
  auto value = json::parse(text);
  if (!value.ok()) return std::nullopt;
  return json::to_text(*value);
}

// Checks the one-pass text against the plain one; `must_take` says that the text is one the fast
// road takes when it is valid (no repeated name).
// Says whether the fast road took it.
bool expect_same(std::string_view text, bool must_take) {
  const std::optional<std::string> expected = plain(text);
  std::string out = "prefix";
  const bool taken = json::append_canonical(out, text);
  if (taken) {
    EXPECT_TRUE(expected.has_value()) << "taken but refused by the reader: " << text;
    if (expected) {
      EXPECT_EQ(out, "prefix" + *expected) << text;
    }
  } else {
    EXPECT_EQ(out, "prefix") << text;
    EXPECT_FALSE(must_take && expected.has_value()) << "left to the plain road: " << text;
  }
  return taken;
}

TEST(CanonicalTest, NumbersInEveryFormMatchThePlainRoad) {
  const char* const numbers[] = {
      // integers: zero, signs, the 64-bit limits and just beyond them
      "0",
      "-0",
      "7",
      "-7",
      "123456789012345678",
      "-123456789012345678",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "100000000000000000000000",
      // doubles: zeros, plain and exponent spellings of the same values
      "0.0",
      "-0.0",
      "0e0",
      "-0E-0",
      "0.000e99",
      "1.0",
      "1.5",
      "-2.50",
      "1e0",
      "1E+0",
      "10e-1",
      "0.1e1",
      "100e-2",
      "1.0000000000000000000000001",
      "1.10000000000000000000",
      "0.00001",
      "0.000001",
      "1e-5",
      "1e-6",
      "123456789012345.0",
      "1234567890123456.0",
      "1e15",
      "1e16",
      "1.5e16",
      "9.99e15",
      "1e21",
      "1E22",
      "1e-7",
      "2.5e-300",
      // 15, 16 and 17 significant digits
      "0.123456789012345",
      "0.1234567890123456",
      "0.12345678901234567",
      "9.00719925474099e15",
      "9007199254740993",
      "9007199254740993.0",
      "0.30000000000000004",
      "3.141592653589793",
      "2.718281828459045e-12",
      "1.7976931348623157e308",
      "-1.7976931348623157e308",
      // the edges of the normal and subnormal doubles
      "1e-307",
      "9.99999999999999e307",
      "1e308",
      "2.2250738585072014e-308",
      "2.225073858507201e-308",
      "4.9e-324",
      "5e-324",
      "1e-320",
      "1e-400",
      "-1e-400",
      "0.0000000000000000000000000000000000000000000000001e-280",
      // above the doubles: the reader refuses these
      "1e309",
      "-1e400",
      "1e999999999999999999999",
      // single-precision values as rasters write them
      "12.085723",
      "0.1",
      "3.4028235e38",
      "1.1754944e-38",
      "1.4e-45",
      "16777216.0",
  };
  for (const char* n : numbers) {
    const std::string text = n;
    expect_same(text, true);
    expect_same("[" + text + "," + text + "]", true);
  }
  // What the plain road gives for a few of them, to see that the comparison compares something.
  std::string out;
  ASSERT_TRUE(json::append_canonical(out, "[-0,1e16,0.1e1,1E-7,5e-324,1e-400,100e-2]"));
  EXPECT_EQ(out, "[0,1e+16,1.0,1e-7,5e-324,0.0,1.0]");
}

TEST(CanonicalTest, TextsWithEscapesAndUnicodeMatchThePlainRoad) {
  const char* const texts[] = {
      R"("plain")",
      R"("")",
      R"("a\"b\\c\/d")",
      R"("\b\f\n\r\t")",
      R"("\u0000\u001f\u001F\u0020")",
      R"("\u00e9\u00E9é")",
      R"("\ud83d\ude00😀")",
      R"("\u2028\u2029")",
      R"("µm \u00b5m")",
      "\"\x7f\"",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      // refused by the reader
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\x")",
      R"("\u12")",
      "\"a\tb\"",
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xff\"",
      "\"unterminated",
      R"("\)",
  };
  for (const char* text : texts) {
    expect_same(text, true);
    expect_same(std::string("{\"k\":") + text + "}", true);
    expect_same(std::string("{") + text + ":1,\"a\":2}", true);
  }
}

TEST(CanonicalTest, ObjectsComeOutInNameOrder) {
  const char* const texts[] = {
      R"({"type":"started","job":"ring","kind":"modes"})",
      R"({"b":{"z":1,"y":[{"q":1,"p":2}]},"a":[]})",
      R"({"é":1,"z":2,"Z":3,"_":4,"":5})",
      R"({"a\u0062":1,"ab":2})",  // one name twice, once escaped: left to the value
      R"({"a":1,"a":2})",
      R"({"\u0061":1,"b":0})",
      R"( { "y" : 1 , "x" : [ 1 , 2 ] } )",
      "\t{\"y\":1,\r\n\"x\":2}\n",
      R"({"nx":2,"ny":1,"x0":0.0,"x1":1.0,"y0":0.0,"y1":1.0,"values":[1.5,null]})",
      // refused
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a:1})",
      R"({"a":1}{)",
      R"({"a":1} x)",
      R"({)",
      R"(})",
      R"([1,])",
      R"([,1])",
      R"([1 2])",
      "",
      " ",
      "nul",
      "tru",
      "falsey",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[1e]",
      "[1e+]",
      "[+1]",
      "[0x10]",
      "[NaN]",
      "[Infinity]",
  };
  for (const char* text : texts) {
    const std::string_view t(text);
    const bool repeated = t == R"({"a\u0062":1,"ab":2})" || t == R"({"a":1,"a":2})";
    expect_same(text, !repeated);
  }
}

TEST(CanonicalTest, NestingStopsWhereTheReaderStops) {
  for (const std::size_t depth : {json::kMaxDepth - 1, json::kMaxDepth, json::kMaxDepth + 1}) {
    std::string lists(depth, '[');
    lists += std::string(depth, ']');
    expect_same(lists, true);
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"b\":0,\"a\":";
    objects += "1";
    for (std::size_t i = 0; i < depth; ++i) objects += "}";
    expect_same(objects, true);
  }
}

// A random JSON text: random spellings of numbers, escapes, white space and member order.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {}

  std::string text() {
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  void space(std::string& out) {
    static const char* const spaces[] = {"", "", "", "", " ", "\t", "\r\n", "  "};
    out += spaces[pick(8)];
  }

  void value(std::string& out, int depth) {
    space(out);
    const std::size_t kind = depth > 6 ? pick(4) : pick(7);
    switch (kind) {
      case 0:
        number(out);
        break;
      case 1:
        string(out);
        break;
      case 2:
        out += pick(3) == 0 ? "null" : pick(2) == 0 ? "true" : "false";
        break;
      case 3:
        number(out);
        break;
      case 4:
      case 5: {
        out += '[';
        const std::size_t n = pick(6);
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          value(out, depth + 1);
        }
        space(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        const std::size_t n = pick(6);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          space(out);
          // Distinct names, in random order; some need escapes or sort by their UTF-8 bytes.
          static const char* const pool[] = {"type", "values",   "x0",  "nx", "a",        "B", "_",
                                             "é",    "a\\u0041", "\\t", "zz", "\\u00e9x", "Z"};
          std::string name;
          do {
            name = pool[pick(std::size(pool))];
          } while (std::find(names.begin(), names.end(), name) != names.end());
          names.push_back(name);
          out += '"' + name + '"';
          space(out);
          out += ':';
          value(out, depth + 1);
        }
        space(out);
        out += '}';
      }
    }
    space(out);
  }

  void number(std::string& out) {
    switch (pick(7)) {
      case 0:  // integers of every length
        out += std::to_string(static_cast<std::int64_t>(random_() >> pick(64)) *
                              (pick(2) == 0 ? 1 : -1));
        break;
      case 1:  // a double as the event writer writes it
        numbers::append_json_event(out, std::bit_cast<double>(random_()));
        break;
      case 2:  // a float as rasters write it
        numbers::append_json_event(out,
                                   std::bit_cast<float>(static_cast<std::uint32_t>(random_())));
        break;
      case 3: {  // random digits with a random point and exponent
        if (pick(2) == 0) out += '-';
        const std::size_t digits = 1 + pick(20);
        out += static_cast<char>('1' + pick(9));
        for (std::size_t i = 1; i < digits; ++i) out += static_cast<char>('0' + pick(10));
        if (pick(2) == 0) {
          out += '.';
          const std::size_t fraction = 1 + pick(20);
          for (std::size_t i = 0; i < fraction; ++i) out += static_cast<char>('0' + pick(10));
        }
        if (pick(2) == 0) {
          out += pick(2) == 0 ? 'e' : 'E';
          static const char* const signs[] = {"", "+", "-"};
          out += signs[pick(3)];
          out += std::to_string(pick(330));
        }
        break;
      }
      case 4: {  // zeros and leading-zero fractions
        static const char* const zeros[] = {"0",   "-0",     "0.0",       "-0.000",
                                            "0e5", "0.0001", "0.00000123"};
        out += zeros[pick(std::size(zeros))];
        break;
      }
      case 5:  // short decimals, the common case
        out += std::to_string(pick(100000)) + "." + std::to_string(pick(1000));
        break;
      default:  // trailing zeros beyond fifteen digits
        out += "1.";
        out += std::string(pick(20), '0');
        out += std::to_string(pick(10));
        out += std::string(pick(5), '0');
    }
  }

  void string(std::string& out) {
    static const char* const pieces[] = {"a",   "µ",   "\\\"",    "\\\\",    "\\/",
                                         "\\n", "\\t", "\\u0001", "\\u00E9", "\\ud83d\\ude00",
                                         "😀",  " ",   "\x7f",    "\\b",     "quote"};
    out += '"';
    const std::size_t n = pick(5);
    for (std::size_t i = 0; i < n; ++i) out += pieces[pick(std::size(pieces))];
    out += '"';
  }

  std::mt19937_64 random_;
};

TEST(CanonicalTest, RandomTextsMatchThePlainRoad) {
  Generator generator(20261217);
  int taken = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = generator.text();
    taken += expect_same(text, true) ? 1 : 0;
    if (HasFailure()) return;
  }
  // Most texts are valid (the rest hold a number above the doubles).
  EXPECT_GT(taken, 2000);
}

TEST(CanonicalTest, BrokenTextsAreNeverTaken) {
  Generator generator(7);
  std::mt19937_64 random(11);
  const char bytes[] = {'"', '\\', ',', ':', '[',    ']',    '{',    '}', '0',
                        '-', 'e',  '.', ' ', '\x01', '\xc3', '\xff', 'u', 'n'};
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = generator.text();
    if (text.empty()) continue;
    const std::size_t at = random() % text.size();
    switch (random() % 3) {
      case 0:
        text.erase(at, 1);
        break;
      case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes[random() % std::size(bytes)]);
        break;
      default:
        text[at] = bytes[random() % std::size(bytes)];
    }
    taken += expect_same(text, false) ? 1 : 0;
    if (HasFailure()) return;
  }
  // Some changes leave a valid text (a digit for a digit, a space added), most do not.
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, 2000);
}

TEST(CanonicalTest, LargeRastersMatchThePlainRoad) {
  // A raster as events write it, members in their written order, with every kind of float.
  std::mt19937_64 random(3);
  std::vector<float> values(300'000);
  for (float& v : values) {
    switch (random() % 8) {
      case 0:
        v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));  // NaN, inf, subnormal
        break;
      case 1:
        v = 12.085723f;
        break;
      case 2:
        v = 0.0f;
        break;
      default:
        v = std::uniform_real_distribution<float>(-20, 20)(random);
    }
  }
  std::string text;
  json::Writer w(text);
  w.begin_object().key("type").string("permittivity").key("view").string("top view of layer Si");
  w.key("raster").begin_object().key("nx").integer(600).key("ny").integer(500);
  w.key("x0").number(-6.0).key("x1").number(6.0).key("y0").number(-5.0).key("y1").number(5.0);
  w.key("values").number_array(values).end_object().end_object();
  expect_same(text, true);
}

}  // namespace

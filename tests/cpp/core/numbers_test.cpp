// Number texts: each form pinned by a table, and every shortest form read back bit for bit.
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

// A row of the plain, plain_float and debug tables. Only texts are compared, so NaN, which is
// unequal to itself, can be a row like any other value.
struct Case {
  double value;
  const char* text;
};

TEST(NumbersTest, PlainForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN loses its sign while zero and infinity keep theirs. The sum 0.1 + 0.2 lands on the
  // double next to 0.3, so its shortest text needs all 17 digits.
  const Case cases[] = {
      {1.0, "1"},     {0.5, "0.5"},       {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
      {-0.0, "-0"},   {0.0, "0"},         {nan, "NaN"},        {-nan, "NaN"},
      {inf, "inf"},   {-inf, "-inf"},     {0.21, "0.21"},      {3.71, "3.71"},
      {-1.5, "-1.5"}, {1234.5, "1234.5"}, {100.0, "100"},      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers::plain(c.value), c.text) << c.value;
  }
  // The smallest subnormal has its one digit at the 324th decimal place, hence 323 zeros after the
  // point.
  EXPECT_EQ(numbers::plain(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(NumbersTest, ShortestFormsReadBackExactly) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    // Any 64-bit pattern is some double, so the draws spread over the whole exponent range instead
    // of clustering near 1.
    const double value = std::bit_cast<double>(random());
    // Infinities are pinned by the table, and a NaN's payload bits cannot survive its text.
    if (!std::isfinite(value)) continue;
    for (const std::string& text : {numbers::plain(value), numbers::exponent(value)}) {
      double back = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(ec, std::errc()) << text;
      // from_chars stops quietly at the first character it cannot use, so success alone would let
      // trailing characters through.
      ASSERT_EQ(end, text.data() + text.size()) << text;
      // Comparing bits tells -0.0 from 0.0, which == on doubles would not.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    }
  }
}

TEST(NumbersTest, FixedForm) {
  struct FixedCase {
    double value;
    int decimals;
    const char* text;
  };
  // Rounding works on the exact binary value, with ties going to even: 0.25 and 2.5 are true ties
  // and give 0.2 and 2, 3.5 gives 4, and 0.35 is stored slightly below its decimal, so it gives
  // 0.3.
  const FixedCase cases[] = {
      {0.25, 1, "0.2"},
      {0.35, 1, "0.3"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {10.0, 0, "10"},
      {1.0, 6, "1.000000"},
      {0.65, 4, "0.6500"},
      {-0.0, 1, "-0.0"},
      {1e9 / 3, 2, "333333333.33"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
      {-std::numeric_limits<double>::infinity(), 2, "-inf"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(numbers::fixed(c.value, c.decimals), c.text) << c.value;
  }
}

TEST(NumbersTest, ExponentForms) {
  EXPECT_EQ(numbers::exponent(2e7), "2e7");
  EXPECT_EQ(numbers::exponent(1e-8), "1e-8");
  EXPECT_EQ(numbers::exponent(1.5e12), "1.5e12");
  EXPECT_EQ(numbers::exponent(0.0), "0e0");
  EXPECT_EQ(numbers::exponent(-2.5), "-2.5e0");
  // The second argument is the number of decimals in the mantissa; it pads as well as rounds, so
  // 5e-4 becomes 5.0e-4.
  EXPECT_EQ(numbers::exponent(3.4e-7, 1), "3.4e-7");
  EXPECT_EQ(numbers::exponent(5e-4, 1), "5.0e-4");
  EXPECT_EQ(numbers::exponent(1.5e12, 1), "1.5e12");
  // Rounding can carry into a new digit: 9.96 becomes 10.0, which must be rescaled to 1.0 with the
  // exponent raised from 0 to 1.
  EXPECT_EQ(numbers::exponent(9.96, 1), "1.0e1");
  EXPECT_EQ(numbers::exponent(2.0, 0), "2e0");
}

TEST(NumbersTest, ComplexAndDebugForms) {
  // The imaginary part's own minus joins the two parts; otherwise a plus is put in, even for zero.
  // Both parts use the plain form, so 1e-7 is written out.
  EXPECT_EQ(numbers::complex(1.5, 0.0), "1.5+0i");
  EXPECT_EQ(numbers::complex(-2.0, -0.5), "-2-0.5i");
  EXPECT_EQ(numbers::complex(0.25, 1e-7), "0.25+0.0000001i");

  // Integral values get ".0" only in positional notation. The rows fix both switches to an
  // exponent: 0.0001 and 1e15 stay positional, -3.5e-5 and 1e16 do not.
  const Case debug_cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {1e-8, "1e-8"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.5e-5, "-3.5e-5"},
      {2.5e17, "2.5e17"},
  };
  for (const Case& c : debug_cases) EXPECT_EQ(numbers::debug(c.value), c.text) << c.value;
}

TEST(NumbersTest, ShortestDecimalDigits) {
  const numbers::Decimal d = numbers::shortest_decimal(1234.5);
  EXPECT_FALSE(d.negative);
  EXPECT_EQ(d.digits, "12345");
  // The exponent is that of the first digit, not of the digits read as an integer: 1234.5 is
  // 1.2345e3, so 3.
  EXPECT_EQ(d.exponent, 3);
  const numbers::Decimal small = numbers::shortest_decimal(-1.5e-6);
  EXPECT_TRUE(small.negative);
  EXPECT_EQ(small.digits, "15");
  EXPECT_EQ(small.exponent, -6);
}

// The form of a float in messages ("floating point `2.0`"): plain, never an exponent.
TEST(NumbersTest, PlainFloatForm) {
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1e-5, "0.00001"},
      {1e-6, "0.000001"},
      {1e15, "1000000000000000.0"},
      {1e16, "10000000000000000.0"},
      {1e21, "1000000000000000000000.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers::plain_float(c.value), c.text) << c.value;
  // The zeros are padding after the shortest digits, not the exact binary value of 1e300, which
  // has other digits there.
  EXPECT_EQ(numbers::plain_float(1e300), "1" + std::string(300, '0') + ".0");
  EXPECT_EQ(numbers::plain_float(5e-324), "0." + std::string(323, '0') + "5");
}

// The significant digits of a number text: no sign, point, exponent, leading or trailing zeros.
std::string significant_digits(const std::string& text) {
  std::string digits;
  // The exponent's digits must go before the scan. Without an 'e', find returns npos and substr
  // keeps the whole text.
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const auto first = digits.find_first_not_of('0');
  // All-zero texts of any length become "0"; passing npos on to substr would throw.
  if (first == std::string::npos) return "0";
  // Both ends are trimmed, so "0.00125" gives "125" and "150.0" gives "15".
  return digits.substr(first, digits.find_last_not_of('0') - first + 1);
}

// The two JSON forms share their digits and plain range and differ only in the exponent's sign.
TEST(NumbersTest, JsonForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct JsonCase {
    double value;
    const char* event;
    const char* generic;
  };
  // The rows sit on both edges of the plain range: 1e-5 and 1e15 are written out, 1e-6 and 1e16
  // take an exponent. JSON has no NaN or infinity, so those become null.
  const JsonCase cases[] = {
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {1.0, "1.0", "1.0"},
      {5.0, "5.0", "5.0"},
      {150.0, "150.0", "150.0"},
      {-2.5, "-2.5", "-2.5"},
      {0.1, "0.1", "0.1"},
      {123.456, "123.456", "123.456"},
      {1e-5, "0.00001", "0.00001"},
      {-1.25e-5, "-0.0000125", "-0.0000125"},
      {1e-6, "1e-6", "1e-6"},
      {1.5e-6, "1.5e-6", "1.5e-6"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1.5e15, "1500000000000000.0", "1500000000000000.0"},
      {1e16, "1e16", "1e+16"},
      {1.5e16, "1.5e16", "1.5e+16"},
      {1e300, "1e300", "1e+300"},
      {-1.7976931348623157e308, "-1.7976931348623157e308", "-1.7976931348623157e+308"},
      {5e-324, "5e-324", "5e-324"},
      {nan, "null", "null"},
      {inf, "null", "null"},
      {-inf, "null", "null"},
  };
  for (const JsonCase& c : cases) {
    EXPECT_EQ(numbers::json_event(c.value), c.event) << c.value;
    EXPECT_EQ(numbers::json_generic(c.value), c.generic) << c.value;
  }
  // The append functions keep what the string holds and add no separator, so "0.5" and "2e+20" run
  // together.
  std::string out = "[";
  numbers::append_json_event(out, 0.5);
  numbers::append_json_generic(out, 2e20);
  EXPECT_EQ(out, "[0.52e+20");
}

TEST(NumbersTest, JsonFormOfSinglePrecision) {
  struct FloatCase {
    float value;
    const char* text;
  };
  // These rows fail if a float is formatted as a double: 0.1F widened would print as
  // 0.10000000149011612. The smallest float prints as 1e-45 because one digit already identifies
  // it.
  const FloatCase cases[] = {
      {0.0F, "0.0"},
      {-0.0F, "-0.0"},
      {1.0F, "1.0"},
      {0.1F, "0.1"},
      {0.3F, "0.3"},
      {-2.75F, "-2.75"},
      {1e-5F, "0.00001"},
      {1e-7F, "1e-7"},
      {16777216.0F, "16777216.0"},
      {1e16F, "1e16"},
      {3.4028235e38F, "3.4028235e38"},
      {1.4e-45F, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const FloatCase& c : cases) EXPECT_EQ(numbers::json_event(c.value), c.text) << c.value;
}

// Each JSON form reads back bit for bit and agrees with the plain and exponent forms, which are
// pinned above: plain with ".0" for integral values inside the plain range, exponent outside.
TEST(NumbersTest, JsonFormsReadBackExactly) {
  // Both loops draw from this engine, so changing the draws in the first also changes the floats
  // tested in the second.
  std::mt19937_64 random(7);
  // EXPECT is used because ASSERT needs a function returning void. After a failed parse the result
  // stays 0, which the caller's comparison rejects since zeros are skipped.
  auto read_back = [](const std::string& text) {
    double back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(ec, std::errc()) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    return std::bit_cast<std::uint64_t>(back);
  };
  // The added 1 keeps the value from being zero. The exponent runs from -40 to 19, and the cast to
  // int comes before the subtraction because unsigned arithmetic would wrap.
  auto short_decimal = [&random] {
    // A decimal of up to nine digits, as a float's shortest text or a number typed in a file is,
    // read as a double.
    const std::string text = std::to_string(random() % 1'000'000'000 + 1) + "e" +
                             std::to_string(static_cast<int>(random() % 60) - 40);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  };
  for (int i = 0; i < 150000; ++i) {
    // Random bit patterns cover all exponents; scaled integers cover the plain range's edges;
    // short decimals and floats widened to doubles the values of most documents.
    double value = 0;
    switch (i % 4) {
      case 0:
        value = std::bit_cast<double>(random());
        break;
      case 1:
        value = static_cast<double>(random() % 100000) *
                std::pow(10.0, static_cast<int>(random() % 30) - 12);
        break;
      case 2:
        value = short_decimal();
        break;
      default:
        value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    }
    // The scaled integers can produce zero; the table in JsonForms covers both zeros and the
    // non-finite values.
    if (!std::isfinite(value) || value == 0) continue;
    const std::string event = numbers::json_event(value);
    const std::string generic = numbers::json_generic(value);
    ASSERT_EQ(read_back(event), std::bit_cast<std::uint64_t>(value)) << event;
    ASSERT_EQ(read_back(generic), std::bit_cast<std::uint64_t>(value)) << generic;

    const int e = numbers::shortest_decimal(value).exponent;
    // Both bounds are inclusive and apply to the first digit's exponent, so 9.5e15 is still plain.
    if (e >= -5 && e <= 15) {
      ASSERT_EQ(generic, numbers::plain_float(value));
    } else {
      std::string expected = numbers::exponent(value);
      // "1.5e16" becomes "1.5e+16". A negative exponent already carries its sign, and 0 cannot
      // occur in this branch.
      if (e > 0) expected.insert(expected.find('e') + 1, 1, '+');
      ASSERT_EQ(generic, expected);
    }
    std::string without_plus = generic;
    if (const auto plus = without_plus.find('+'); plus != std::string::npos) {
      without_plus.erase(plus, 1);
    }
    // A text without a plus is left unchanged, so in the plain range and for negative exponents
    // the two forms must be identical.
    ASSERT_EQ(event, without_plus);
  }
  for (int i = 0; i < 100000; ++i) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    const std::string text = numbers::json_event(value);
    // The type of this variable selects float parsing; the double nearest to a float's short text
    // is usually not that float widened.
    float back = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(ec, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(value)) << text;
    // The fewest digits for a float, not the double's longer expansion of the same value.
    std::array<char, 32> shortest{};
    auto [last, ec2] = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value,
                                     std::chars_format::scientific);
    ASSERT_EQ(ec2, std::errc());
    // Only digits are compared because the layouts differ: "16777216.0" and "1.6777216e+07" both
    // reduce to "16777216". The scale is already proved by the read-back.
    ASSERT_EQ(significant_digits(text), significant_digits(std::string(shortest.data(), last)))
        << text;
  }
}

}  // namespace

// Number texts: each form pinned by a table, and every shortest form read back bit for bit.
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

struct Case {
  double value;
  const char* text;
};

TEST(NumbersTest, PlainForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, "1"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {nan, "NaN"},
      {-nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {0.21, "0.21"},
      {3.71, "3.71"},
      {-1.5, "-1.5"},
      {1234.5, "1234.5"},
      {100.0, "100"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers::plain(c.value), c.text) << c.value;
  }
  EXPECT_EQ(numbers::plain(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(NumbersTest, ShortestFormsReadBackExactly) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    for (const std::string& text : {numbers::plain(value), numbers::exponent(value)}) {
      double back = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(ec, std::errc()) << text;
      ASSERT_EQ(end, text.data() + text.size()) << text;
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
  const FixedCase cases[] = {
      {0.25, 1, "0.2"},  {0.35, 1, "0.3"},   {2.5, 0, "2"},         {3.5, 0, "4"},
      {10.0, 0, "10"},   {1.0, 6, "1.000000"}, {0.65, 4, "0.6500"}, {-0.0, 1, "-0.0"},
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
  EXPECT_EQ(numbers::exponent(3.4e-7, 1), "3.4e-7");
  EXPECT_EQ(numbers::exponent(5e-4, 1), "5.0e-4");
  EXPECT_EQ(numbers::exponent(1.5e12, 1), "1.5e12");
  EXPECT_EQ(numbers::exponent(9.96, 1), "1.0e1");
  EXPECT_EQ(numbers::exponent(2.0, 0), "2e0");
}

TEST(NumbersTest, ComplexAndDebugForms) {
  EXPECT_EQ(numbers::complex(1.5, 0.0), "1.5+0i");
  EXPECT_EQ(numbers::complex(-2.0, -0.5), "-2-0.5i");
  EXPECT_EQ(numbers::complex(0.25, 1e-7), "0.25+0.0000001i");

  const Case debug_cases[] = {
      {1.0, "1.0"},     {0.25, "0.25"},  {1e-8, "1e-8"}, {1e16, "1e16"},   {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {-3.5e-5, "-3.5e-5"}, {2.5e17, "2.5e17"},
  };
  for (const Case& c : debug_cases) EXPECT_EQ(numbers::debug(c.value), c.text) << c.value;
}

TEST(NumbersTest, ShortestDecimalDigits) {
  const numbers::Decimal d = numbers::shortest_decimal(1234.5);
  EXPECT_FALSE(d.negative);
  EXPECT_EQ(d.digits, "12345");
  EXPECT_EQ(d.exponent, 3);
  const numbers::Decimal small = numbers::shortest_decimal(-1.5e-6);
  EXPECT_TRUE(small.negative);
  EXPECT_EQ(small.digits, "15");
  EXPECT_EQ(small.exponent, -6);
}

}  // namespace

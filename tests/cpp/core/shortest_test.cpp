// The shortest decimal of a float or a double, against std::to_chars' shortest form: the same
// digits and exponent, over every kind of value the algorithm treats apart.
#include "core/internal/shortest.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "test_scale.h"

namespace {

// A stride that thins the full sweeps out in slow builds.
std::uint32_t thinned(std::uint32_t stride) {
  return stride * static_cast<std::uint32_t>(1000 / test_support::scaled_count(1000));
}

// "digits e exponent" of the first digit, trailing zeros dropped.
std::string normalized(std::string digits, int exponent_of_last) {
  int exponent = exponent_of_last + static_cast<int>(digits.size()) - 1;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits + "e" + std::to_string(exponent);
}

template <class Float>
std::string expected(Float value) {
  char text[64];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific);
  EXPECT_EQ(ec, std::errc());
  *end = '\0';
  std::string digits;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  return normalized(digits, std::atoi(p + 1) - static_cast<int>(digits.size()) + 1);
}

template <class Float>
std::string actual(Float value) {
  const numbers::internal::ShortestPair pair = numbers::internal::shortest_pair(value);
  return normalized(std::to_string(pair.significand), pair.exponent);
}

template <class Float>
void expect_same(Float value) {
  ASSERT_EQ(actual(value), expected(value))
      << std::bit_cast<std::uint64_t>(static_cast<double>(value));
}

TEST(ShortestTest, FloatsAgreeWithToChars) {
  // Every 997th bit pattern of the positive finite floats, and a dense sweep of the binades at both
  // ends (subnormals; the first normal binade, where the spacing below changes) and of one binade
  // whose decimal exponent is exact (1 to 2).
  for (std::uint32_t bits = 1; bits < 0x7F800000U; bits += thinned(997))
    expect_same(std::bit_cast<float>(bits));
  for (std::uint32_t bits = 1; bits < 0x01000000U; bits += thinned(7))
    expect_same(std::bit_cast<float>(bits));
  for (std::uint32_t bits = 0x3F800000U; bits < 0x40000000U; bits += thinned(5)) {
    expect_same(std::bit_cast<float>(bits));
  }
  for (std::uint32_t bits = 0x7F000000U; bits < 0x7F800000U; bits += thinned(11)) {
    expect_same(std::bit_cast<float>(bits));
  }
}

TEST(ShortestTest, DoublesAgreeWithToChars) {
  std::mt19937_64 random(11);
  for (int i = 0, n = test_support::scaled_count(2'000'000); i < n; ++i) {
    const std::uint64_t bits = random() & 0x7FFFFFFFFFFFFFFFULL;
    if (bits == 0 || (bits >> 52) == 0x7FF) continue;
    expect_same(std::bit_cast<double>(bits));
  }
  for (std::uint64_t exponent = 0; exponent < 0x7FF; ++exponent) {
    // The first and last values of each binade: powers of two and the values just below.
    for (std::uint64_t low = 0; low < 8; ++low) {
      if (exponent > 0 || low > 0) expect_same(std::bit_cast<double>(exponent << 52 | low));
      expect_same(std::bit_cast<double>(exponent << 52 | ((std::uint64_t{1} << 52) - 1 - low)));
    }
  }
  for (std::uint64_t c = 1; c < 200'000; c += thinned(1)) expect_same(std::bit_cast<double>(c));
  for (int i = 1, n = test_support::scaled_count(200'000); i < n; ++i) {
    // Integers and short decimals; doubles that hold a float, whose digits run to 17.
    expect_same(static_cast<double>(i));
    expect_same(i * 1e-7);
    expect_same(static_cast<double>(
        std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x7F800000U) | 1U)));
  }
}

}  // namespace

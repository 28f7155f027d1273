// How much of a long randomised test to run: the environment variable QUENLIGHT_TEST_SCALE, a
// fraction in (0, 1] (default 1), which slow builds such as the sanitizer build set.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// `count` times the scale, at least 1. A scale that is not a number in (0, 1] fails the test
// (gtest reports the exception) rather than quietly running the whole count.
inline int scaled_count(int count) {
  const char* text = std::getenv("QUENLIGHT_TEST_SCALE");
  if (text == nullptr) return count;
  const std::string_view view(text);
  double scale = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), scale);
  if (error != std::errc{} || end != view.data() + view.size() || !(scale > 0 && scale <= 1)) {
    throw std::invalid_argument("QUENLIGHT_TEST_SCALE must be a number in (0, 1], not \"" +
                                std::string(view) + "\"");
  }
  return std::max(1, static_cast<int>(count * scale));
}

}  // namespace test_support

// Excerpts of outside text for messages: cut by characters, never inside a UTF-8 sequence.
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextExcerpt, KeepsShortTextsAndCutsLongOnesByCharacters) {
  std::string mu;
  for (int i = 0; i < 150; ++i) mu += "\xC2\xB5";
  const struct {
    std::string value;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"", 100, ""},
      {std::string(100, 'a'), 100, std::string(100, 'a')},
      {std::string(101, 'a'), 100, std::string(100, 'a') + "\u2026"},
      {mu, 100, mu.substr(0, 200) + "\u2026"},
      // A byte that begins no sequence counts as one character.
      {"\xFF\xFF\xFF", 2, "\xFF\xFF\u2026"},
      {"ab", 0, "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::excerpt(c.value, c.max), c.expected) << c.value;
}

}  // namespace

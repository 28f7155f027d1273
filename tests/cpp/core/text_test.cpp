// Excerpts of outside text for messages: cut by characters, never inside a UTF-8 sequence.
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(TextExcerpt, QuotesTheCutValue) {
  // Cut first, then escaped: an escape never counts against the characters kept.
  EXPECT_EQ(text::quoted_excerpt("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(text::quoted_excerpt(std::string(99, 'a') + "\n\n"),
            "\"" + std::string(99, 'a') + "\\n\u2026\"");
  // A three-byte character across the cut stays whole.
  EXPECT_EQ(text::quoted_excerpt(std::string(99, 'a') + "\u2192\u2192"),
            "\"" + std::string(99, 'a') + "\u2192\u2026\"");
}

TEST(TextExcerpt, JoinsNamesAndCutsTheList) {
  EXPECT_EQ(text::joined_excerpt(std::vector<std::string>{}), "");
  EXPECT_EQ(text::joined_excerpt(std::vector<std::string>{"o1", "o2", "o3"}), "o1, o2, o3");
  // Ten thousand names: the list is cut at 100 characters, in the 15th name.
  std::vector<std::string> many;
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    std::string name = "p";
    name += std::to_string(1000 + i);
    if (i < 14) expected += name + ", ";
    many.push_back(std::move(name));
  }
  expected += "p1\u2026";
  EXPECT_EQ(text::joined_excerpt(many), expected);
  // One name of a megabyte of four-byte characters.
  std::string emoji;
  for (int i = 0; i < 250000; ++i) emoji += "\U0001F600";
  EXPECT_EQ(text::joined_excerpt(std::vector<std::string>{emoji, "b"}),
            emoji.substr(0, 400) + "\u2026");
}

}  // namespace

// The direct-solver request: the words it knows, the name rule and its message.
#include "backend/backend.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using backend::Backend;

TEST(BackendTest, NamesGiveTheirRequest) {
  EXPECT_TRUE(Backend::from_name("auto")->is_auto());
  EXPECT_TRUE(Backend::from_name("quenlight")->is_own());
  const auto named = Backend::from_name("fast-lu_2");
  ASSERT_TRUE(named.ok());
  ASSERT_NE(named->if_named(), nullptr);
  EXPECT_EQ(named->if_named()->name, "fast-lu_2");
  EXPECT_EQ(named->text(), "fast-lu_2");
  EXPECT_EQ(Backend{}.text(), "auto");
  EXPECT_EQ(Backend::from_name("quenlight")->text(), "quenlight");
  EXPECT_EQ(Backend{}, *Backend::from_name("auto"));
}

TEST(BackendTest, BadNamesAreRefusedWithTheNameQuoted) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"Auto", "\"Auto\""},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"lu\"x", "\"lu\\\"x\""},
      {"tab\t", "\"tab\\t\""},
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
      {"lu.2", "\"lu.2\""},
      // A name of a megabyte is quoted cut to 100 characters.
      {std::string(1 << 20, 'L'), "\"" + std::string(100, 'L') + "\u2026\""},
  };
  for (const auto& c : cases) {
    const auto result = Backend::from_name(c.name);
    ASSERT_FALSE(result.ok()) << c.shown;
    const auto* invalid = result.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "backend");
    EXPECT_EQ(invalid->reason, "a backend's name is lower-case letters, digits, '-' and '_', got " +
                                   c.shown + ": there are auto, quenlight, superlu");
    EXPECT_FALSE(backend::check_name(c.name).ok());
  }
  EXPECT_TRUE(backend::check_name("a-z_09").ok());
}

}  // namespace

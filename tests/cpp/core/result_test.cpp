// Result<T> and its propagation macros.
#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace {

core::Result<int> parse_positive(int value) {
  if (value <= 0) return error::Error{error::InvalidValue{"count", "must be positive"}};
  return value;
}

core::Result<int> doubled(int value) {
  QL_ASSIGN_OR_RETURN(const int checked, parse_positive(value));
  return 2 * checked;
}

core::Result<void> both_positive(int a, int b) {
  QL_TRY(parse_positive(a));
  QL_TRY(parse_positive(b));
  return {};
}

TEST(ResultTest, PropagatesTheFirstError) {
  EXPECT_EQ(doubled(4).value(), 8);
  const core::Result<int> failed = doubled(-1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "invalid count: must be positive");
  EXPECT_TRUE(both_positive(1, 2).ok());
  EXPECT_EQ(both_positive(1, 0).error().display(), "invalid count: must be positive");
}

TEST(ResultTest, ReadingTheWrongSideIsAnInvariantFailure) {
  const core::Result<std::string> ok = std::string("x");
  EXPECT_THROW((void)ok.error(), core::InvariantFailure);
  const core::Result<std::string> failed = error::Error{error::Gpu{"none"}};
  EXPECT_THROW((void)failed.value(), core::InvariantFailure);
  try {
    QL_ASSERT(1 + 1 == 3, "arithmetic holds");
    FAIL() << "the assertion did not fire";
  } catch (const core::InvariantFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("arithmetic holds"), std::string::npos);
  }
}

}  // namespace

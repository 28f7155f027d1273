// Compiled programs: the scalar and block forms, jump targets, referenced variables and the
// stack-depth limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/compiled.h"
#include "support.h"

namespace {

using expr::compile;
using expr::Instruction;
using expr::Opcode;
using expr::testing::picture;
using expr::testing::test_scope;

std::string block_picture(const std::vector<Instruction>& block) {
  std::vector<expr::Step> steps;
  for (const Instruction& in : block) steps.push_back({in, 0});
  return picture(steps);
}

TEST(ProgramTest, IfHasAJumpFormAndASelectForm) {
  const auto compiled = compile("if(t > 0, 1, 2)", expr::Scope::coordinates());
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  EXPECT_EQ(picture(compiled->scalar_program()), "v3@4 c0@8 b7@6 jz6@1 c1@11 j7@1 c2@14");
  EXPECT_EQ(block_picture(compiled->block_program()), "v3@0 c0@0 b7@0 c1@0 c2@0 select@0");
  EXPECT_EQ(compiled->referenced_variables(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(compiled->source(), "if(t > 0, 1, 2)");
  EXPECT_TRUE(compiled->value_type().is(expr::kNumber));
}

// Nested ifs: each jump if zero lands on the first instruction of its else-branch, each jump just
// past the end of the enclosing else-branch; piecewise gives the same instructions as the nested
// form it stands for.
TEST(ProgramTest, NestedIfsAndPiecewise) {
  const expr::Scope scope = expr::Scope::coordinates();
  const auto nested = compile("if(t < 0, -1, if(t > 0, 1, 0)) + t", scope);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(picture(nested->scalar_program()),
            "v3@4 c0@8 b5@6 jz6@1 c-1@11 j13@1 v3@18 c0@22 b7@20 jz12@15 c1@25 j13@15 c0@28 "
            "v3@34 b0@32");
  EXPECT_EQ(block_picture(nested->block_program()),
            "v3@0 c0@0 b5@0 c-1@0 v3@0 c0@0 b7@0 c1@0 c0@0 select@0 select@0 v3@0 b0@0");

  const auto piecewise = compile("piecewise(t < 0, -1, t > 0, 1, 0) + t", scope);
  ASSERT_TRUE(piecewise.ok());
  ASSERT_EQ(piecewise->scalar_program().size(), nested->scalar_program().size());
  for (std::size_t k = 0; k < nested->scalar_program().size(); ++k) {
    EXPECT_EQ(piecewise->scalar_program()[k].instruction, nested->scalar_program()[k].instruction)
        << k;
  }
  EXPECT_EQ(piecewise->block_program(), nested->block_program());
}

TEST(ProgramTest, ReferencedVariables) {
  const expr::Scope scope = expr::Scope::coordinates();
  struct Case {
    const char* text;
    std::vector<std::uint64_t> referenced;
  };
  const Case cases[] = {
      {"y + y + x", {0, 1}},
      {"s + if(t > 0, y, x) * i", {0, 1, 3, 4, 5}},
      {"2 * 3", {}},
      {"if(1, x, y)", {0}},  // the dropped branch refers to nothing
  };
  for (const Case& c : cases) {
    const auto compiled = compile(c.text, scope);
    ASSERT_TRUE(compiled.ok()) << c.text;
    EXPECT_EQ(compiled->referenced_variables(), c.referenced) << c.text;
  }
}

TEST(ProgramTest, SingleConstant) {
  const auto compiled = compile("  42", test_scope());
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(picture(compiled->scalar_program()), "c42@3");
  EXPECT_EQ(block_picture(compiled->block_program()), "c42@0");
}

// The depth limit is 64 values, counted on whichever program needs more: the block form of an if
// holds the condition and both values at once.
TEST(ProgramTest, DepthLimit) {
  // x + (x + (... (x + if(t, x, x)))): the last term needs one place more in the block form.
  auto right_nested = [](int terms, const std::string& last) {
    std::string text;
    for (int k = 1; k < terms; ++k) text += "x + (";
    text += last;
    text += std::string(static_cast<std::size_t>(terms - 1), ')');
    return text;
  };
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {right_nested(64, "x"), true},
      {right_nested(65, "x"), false},
      {right_nested(62, "if(t, x, x)"), true},   // scalar 62, block 61 + 3 = 64
      {right_nested(63, "if(t, x, x)"), false},  // block 62 + 3 = 65
      {right_nested(63, "-x"), true},
  };
  for (const Case& c : cases) {
    const auto compiled = compile(c.text, test_scope());
    ASSERT_EQ(compiled.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(compiled.error().message,
                "is nested too deeply: it needs more than 64 values at once");
      EXPECT_EQ(compiled.error().column, 1u);
    }
  }
}

}  // namespace

// Parameter sets: declaration checks, dependency order, self use and cycles, compile and
// evaluation errors under the parameter's name, and overrides.
#include "expr/parameters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/numbers.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "name=value" for every parameter, in evaluation order.
std::string evaluated(const expr::Parameters& set) {
  std::string out;
  for (const std::uint64_t k : set.order()) {
    const expr::ParameterEntry& e = set.parameters()[k];
    if (!out.empty()) out += ' ';
    out.append(set.scope()[e.scope_index].name)
        .append("=")
        .append(numbers::plain(set.values()[e.scope_index]));
  }
  return out;
}

double value_of(const expr::Parameters& set, const std::string& name) {
  return set.values()[set.scope().find(name).value()];
}

TEST(ParametersTest, Resolves) {
  struct Case {
    Pairs pairs;
    const char* evaluated;
  };
  const Case cases[] = {
      {{{"a", "2 um"}, {"b", "a * 3"}}, "a=2 b=6"},
      {{{"b", "a * 3"}, {"a", "2 um"}}, "a=2 b=6"},
      {{{"c", "a + b"}, {"b", "1"}, {"a", "2"}}, "b=1 a=2 c=3"},
      {{{"w", "2 * x + 500 nm"}}, "w=0.5"},
      {{{"n", "t + i + j"}, {"m", "n * 2"}}, "n=0 m=0"},
      {{{"g", "if(h > 1, h, 0)"}, {"h", "sqrt(4)"}, {"k", "g * h"}}, "h=2 g=2 k=4"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    const auto set = expr::resolve_parameters(c.pairs);
    ASSERT_TRUE(set.ok()) << set.error().name << ": " << set.error().message;
    EXPECT_EQ(evaluated(set.value()), c.evaluated);
    EXPECT_TRUE(set->overrides().empty());
  }
}

// A parameter's kind comes from its expression and is what later parameters see.
TEST(ParametersTest, KindsFlowIntoLaterParameters) {
  const auto set = expr::resolve_parameters(
      {{"area", "w * w"}, {"w", "300 nm"}, {"side", "sqrt(area)"}, {"ratio", "side / w"}});
  ASSERT_TRUE(set.ok()) << set.error().message;
  const expr::Scope& scope = set->scope();
  EXPECT_EQ(expr::kind_text(scope[scope.find("w").value()].kind), "a length");
  EXPECT_EQ(expr::kind_text(scope[scope.find("area").value()].kind), "an area");
  EXPECT_EQ(expr::kind_text(scope[scope.find("side").value()].kind), "a length");
  EXPECT_EQ(expr::kind_text(scope[scope.find("ratio").value()].kind), "a number");
  EXPECT_EQ(scope.size(), 11u);
  EXPECT_EQ(set->parameters()[0].text, "w * w");  // declaration order is kept
  EXPECT_EQ(set->parameters()[0].scope_index, 7u);
  EXPECT_EQ(set->order(), (std::vector<std::uint64_t>{1, 0, 2, 3}));
}

std::string own_word(const std::string& name) {
  return "\"" + name +
         "\" is the expression language's own (a function, unit, constant or coordinate)";
}

std::string not_a_name(const std::string& name) {
  return "\"" + name + "\" isn't a name: a letter or _ followed by letters, digits and _";
}

TEST(ParametersTest, Failures) {
  struct Case {
    Pairs pairs;
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {{{"x", "1"}}, "x", own_word("x")},
      {{{"a", "1"}, {"pi", "1"}}, "pi", own_word("pi")},
      {{{"um", "1"}}, "um", own_word("um")},
      {{{"if", "1"}}, "if", own_word("if")},
      {{{"smoothstep", "1"}}, "smoothstep", own_word("smoothstep")},
      {{{"2a", "1"}}, "2a", not_a_name("2a")},
      {{{"\u00E9", "1"}}, "\u00E9", not_a_name("\u00E9")},
      {{{"\u00B5m", "1"}}, "\u00B5m", not_a_name("\u00B5m")},
      {{{"", "1"}}, "", not_a_name("")},
      {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, "a", "\"a\" is defined twice"},
      {{{"a", "b"}, {"b", "1"}, {"x", "2"}}, "x", own_word("x")},  // declared before ordering
      {{{"a", "a + 1"}}, "a", "uses itself: a = a + 1"},
      {{{"b", "1"}, {"a", "b * a"}}, "a", "uses itself: a = b * a"},
      {{{"a", "b"}, {"b", "a"}},
       "",
       "the parameters a and b use each other in a cycle: a -> b -> a"},
      {{{"a", "b"}, {"b", "c"}, {"c", "b"}, {"d", "a"}},
       "",
       "the parameters a, b, c and d use each other in a cycle: b -> c -> b"},
      {{{"a", "a + b"}, {"b", "a"}},
       "",
       "the parameters a and b use each other in a cycle: a -> a"},
      {{{"b", "1 / t"}}, "b", "column 3: division by zero"},
      {{{"a", "2 um"}, {"b", "a + 1"}}, "b", "column 3: can't add a number to a length"},
      {{{"a", "1"}, {"b", "a = 2"}}, "b", "column 3: unexpected \"=\""},
      {{{"a", "ln(b)"}, {"b", "0"}}, "a", "column 1: the logarithm of 0, which isn't positive"},
      {{{"a", "foo"}}, "a", "column 1: unknown name \"foo\""},
  };
  for (const Case& c : cases) {
    const auto set = expr::resolve_parameters(c.pairs);
    ASSERT_FALSE(set.ok()) << c.message;
    EXPECT_EQ(set.error().name, c.name) << c.message;
    EXPECT_EQ(set.error().message, c.message);
  }
}

TEST(ParametersTest, SetHoldsValuesAndLeavesTheOriginal) {
  const auto base = expr::resolve_parameters({{"a", "2 um"}, {"b", "a * 3"}});
  ASSERT_TRUE(base.ok());

  const auto five = base->set("a", 5);
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(evaluated(five.value()), "a=5 b=15");
  EXPECT_EQ(evaluated(base.value()), "a=2 b=6");
  EXPECT_TRUE(base->overrides().empty());

  const auto seven = five->set("a", 7);  // replaces the override of a
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(evaluated(seven.value()), "a=7 b=21");
  ASSERT_EQ(seven->overrides().size(), 1u);

  const auto held = seven->set("b", 1);  // a stays held at 7, b is held although it uses a
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(evaluated(held.value()), "a=7 b=1");
  EXPECT_EQ(evaluated(seven.value()), "a=7 b=21");
  EXPECT_EQ(value_of(held.value(), "a"), 7);
}

TEST(ParametersTest, SetFailures) {
  const auto base = expr::resolve_parameters({{"a", "2"}, {"b", "1 / a"}});
  ASSERT_TRUE(base.ok());
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const expr::Parameters* set;
    const char* name;
    double value;
    const char* error_name;
    const char* message;
  };
  const expr::Parameters empty = expr::Parameters::empty();
  const Case cases[] = {
      {&base.value(), "x", 1, "x", "isn't a parameter"},
      {&base.value(), "j", 1, "j", "isn't a parameter"},
      {&base.value(), "c", 1, "c", "isn't a parameter"},
      {&base.value(), "x", inf, "x", "isn't a parameter"},
      {&base.value(), "a", inf, "a", "can't be set to inf"},
      {&base.value(), "a", -inf, "a", "can't be set to -inf"},
      {&base.value(), "a", nan, "a", "can't be set to NaN"},
      {&base.value(), "a", 0, "b", "column 3: division by zero"},  // b = 1 / a fails
      {&empty, "a", 1, "a", "isn't a parameter"},
  };
  for (const Case& c : cases) {
    const auto set = c.set->set(c.name, c.value);
    ASSERT_FALSE(set.ok()) << c.name;
    EXPECT_EQ(set.error().name, c.error_name);
    EXPECT_EQ(set.error().message, c.message) << c.name;
  }
  EXPECT_EQ(evaluated(base.value()), "a=2 b=0.5");
}

TEST(ParametersTest, EmptySet) {
  const expr::Parameters set = expr::Parameters::empty();
  EXPECT_EQ(set.scope().size(), 7u);
  EXPECT_EQ(set.values(), std::vector<double>(7, 0.0));
  EXPECT_TRUE(set.parameters().empty());
  EXPECT_TRUE(set.order().empty());
  const char* names[] = {"x", "y", "z", "t", "s", "i", "j"};
  const char* kinds[] = {"a length", "a length", "a length", "a number",
                         "a length", "a number", "a number"};
  for (std::size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(set.scope()[k].name, names[k]);
    EXPECT_EQ(expr::kind_text(set.scope()[k].kind), kinds[k]);
  }
}

}  // namespace

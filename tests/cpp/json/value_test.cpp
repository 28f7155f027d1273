// The generic JSON value: name-ordered objects, integer forms, its compact text, and the
// descriptions and field messages that records use.
#include "json/value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "json/messages.h"

namespace {

using json::Array;
using json::Object;
using json::Value;

TEST(ValueTest, ObjectsOrderMembersByNameBytes) {
  Object object;
  object.set("b", 1);
  object.set("\xc3\xa9", 2);  // é sorts after every ASCII name
  object.set("a", 3);
  object.set("_", 4);
  object.set("B", 5);
  object.set("a", "replaced");
  EXPECT_EQ(json::to_text(object), R"({"B":5,"_":4,"a":"replaced","b":1,"é":2})");
  ASSERT_NE(object.find("a"), nullptr);
  EXPECT_EQ(*object.find("a"), Value("replaced"));
  EXPECT_EQ(object.find("c"), nullptr);
  EXPECT_EQ(object.size(), 5U);

  // Built from members in any order, the later of two members of one name is kept.
  const Object listed{{"z", 1}, {"y", 2}, {"z", 3}, {"x", 4}, {"y", 5}};
  EXPECT_EQ(json::to_text(listed), R"({"x":4,"y":5,"z":3})");
  EXPECT_EQ(listed, (Object{{"x", 4}, {"y", 5}, {"z", 3}}));
}

TEST(ValueTest, IntegersHaveOneFormWhateverTheirType) {
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(Value(5U), Value(5));
  EXPECT_EQ(Value(std::uint64_t{5}), Value(std::int64_t{5}));
  EXPECT_NE(Value(5), Value(5.0));
  EXPECT_EQ(Value(5).type(), Value::Type::kInteger);
  EXPECT_EQ(Value(kTop).type(), Value::Type::kInteger);
  EXPECT_EQ(Value(kTop).as_uint64(), kTop);
  EXPECT_EQ(Value(kTop).as_int64(), std::nullopt);
  EXPECT_EQ(Value(-1).as_uint64(), std::nullopt);
  EXPECT_EQ(Value(-1).as_int64(), -1);
  EXPECT_EQ(Value(7).as_number(), 7.0);
  EXPECT_EQ(Value(0.5).as_number(), 0.5);
  EXPECT_EQ(Value(0.5).as_int64(), std::nullopt);
  EXPECT_EQ(Value("7").as_number(), std::nullopt);
  EXPECT_TRUE(Value().is_null());
  EXPECT_EQ(json::to_text(Value(kTop)), "18446744073709551615");
  EXPECT_EQ(json::to_text(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

// The compact text: no white space, members by name, integers without a point, doubles in the
// generic form and non-finite doubles as null.
TEST(ValueTest, CompactText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A record set member by member in an order other than the names'.
  Object mode;
  mode.set("x_um", Array{-1.0, 0.0, 1.0});
  mode.set("polarization", "te");
  mode.set("order", 0);
  mode.set("field", Array{0.25, nan, -inf});
  mode.set("effective_index", 2.5);
  struct Case {
    Value value;
    std::string_view text;
  };
  const Case cases[] = {
      {mode, R"({"effective_index":2.5,"field":[0.25,null,null],"order":0,"polarization":"te",)"
             R"("x_um":[-1.0,0.0,1.0]})"},
      {Array{2.5, 0.0}, "[2.5,0.0]"},
      {Array{1.0, -0.0}, "[1.0,-0.0]"},
      {Array{1e15, 1e16, 1e-5, 1e-6, 0.1, 150.0},
       "[1000000000000000.0,1e+16,0.00001,1e-6,0.1,150.0]"},
      {Array{nullptr, true, false, Array{}, Object{}}, "[null,true,false,[],{}]"},
      {"\"\\\t\x01", R"("\"\\\t\u0001")"},
      {"\xce\xbb\xe2\x82\x82/\x7f", "\"\xce\xbb\xe2\x82\x82/\x7f\""},
      {Object{{"field", 1}, {"effective_index", 2}, {"Z", 3}},
       R"({"Z":3,"effective_index":2,"field":1})"},
      {Object{{"a\"b", Object{}}}, R"({"a\"b":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_text(c.value), c.text);
}

TEST(ValueTest, DescriptionsAndFieldMessages) {
  struct Case {
    Value value;
    std::string_view description;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {5, "integer `5`"},
      {-7, "integer `-7`"},
      {std::numeric_limits<std::uint64_t>::max(), "integer `18446744073709551615`"},
      {2.0, "floating point `2.0`"},
      {-0.5, "floating point `-0.5`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {"a\"b\\c\td", R"(string "a\"b\\c\td")"},
      {Array{1}, "sequence"},
      {Object{}, "map"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::describe(c.value), c.description);

  static constexpr std::array<std::string_view, 4> kJob = {"name", "timeout_minutes", "solver",
                                                           "task"};
  static constexpr std::array<std::string_view, 1> kSolver = {"direct"};
  EXPECT_EQ(json::unknown_field("kind", kJob),
            "unknown field `kind`, expected one of `name`, `timeout_minutes`, `solver`, `task`");
  EXPECT_EQ(json::unknown_field("x", kSolver), "unknown field `x`, expected `direct`");
  EXPECT_EQ(json::duplicate_field("name"), "duplicate field `name`");
  EXPECT_EQ(json::missing_field("ports"), "missing field `ports`");
  EXPECT_EQ(json::invalid_type(json::describe(nullptr), "any valid TOML value"),
            "invalid type: null, expected any valid TOML value");
  EXPECT_EQ(json::invalid_length(0, "struct JobFile with 4 elements"),
            "invalid length 0, expected struct JobFile with 4 elements");
}

}  // namespace

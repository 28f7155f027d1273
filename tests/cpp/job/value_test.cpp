// The generic task value: tables ordered by the bytes of their keys, one entry per key.
#include "job/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace job {
namespace {

std::vector<std::string> keys(const Table& table) {
  std::vector<std::string> out;
  for (const Entry& entry : table) out.push_back(entry.key);
  return out;
}

TEST(TaskTable, OrdersKeysByTheirBytes) {
  // Capitals and `_` sort before small letters; bytes above 0x7f (UTF-8) after every ASCII one.
  const Table table{{"kind", 1},  {"\xc3\xa9tat", 2}, {"_x", 3},
                    {"Stack", 4}, {"k", 5},           {"Kind", 6}};
  EXPECT_EQ(keys(table),
            (std::vector<std::string>{"Kind", "Stack", "_x", "k", "kind", "\xc3\xa9tat"}));
}

TEST(TaskTable, KeepsOneEntryPerKey) {
  Table table{{"a", 1}, {"b", 2}, {"a", 3}};
  EXPECT_EQ(table.size(), 2u);
  ASSERT_NE(table.find("a"), nullptr);
  EXPECT_EQ(*table.find("a"), Value(3));  // the later of two entries wins

  table.set("b", "two");
  table.set("0", false);
  EXPECT_EQ(keys(table), (std::vector<std::string>{"0", "a", "b"}));
  ASSERT_NE(table.find("b"), nullptr);
  EXPECT_EQ(*table.find("b"), Value("two"));
  EXPECT_EQ(table.find("c"), nullptr);

  EXPECT_TRUE(table.erase("a"));
  EXPECT_FALSE(table.erase("a"));
  EXPECT_EQ(keys(table), (std::vector<std::string>{"0", "b"}));

  const std::vector<Entry> entries = std::move(table).release();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].key, "b");
}

TEST(TaskValue, KeepsItsKind) {
  EXPECT_EQ(Value(2).kind(), Value::Kind::kInteger);
  EXPECT_EQ(Value(2.0).kind(), Value::Kind::kFloat);
  EXPECT_EQ(Value(true).kind(), Value::Kind::kBool);
  EXPECT_EQ(Value("2024-05-01").kind(), Value::Kind::kString);
  EXPECT_EQ(Value(DateTime{"2024-05-01"}).kind(), Value::Kind::kDateTime);
  EXPECT_EQ(Value(Array{}).kind(), Value::Kind::kArray);
  EXPECT_EQ(Value(Table{}).kind(), Value::Kind::kTable);
  // A date-time and a text of the same characters are different values.
  EXPECT_NE(Value(DateTime{"2024-05-01"}), Value("2024-05-01"));
  EXPECT_NE(Value(2), Value(2.0));
}

}  // namespace
}  // namespace job

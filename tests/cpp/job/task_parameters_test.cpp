// Expansion of task tables: parameters, shape lengths under bare and `_um` keys, sweep ends, the
// override of a sweep point, the messages of each failure, and typed reading by task kind.
#include "job/task_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "job/fdfd_task.h"
#include "job/fdtd_task.h"
#include "job/job_file.h"
#include "job/modes_task.h"
#include "job/structure_task.h"
#include "job/tables.h"

namespace job {
namespace {

using testing::modes_table;
using testing::structure_table;
using testing::with;

Table expand(const Table& task, std::optional<SweepOverride> override = std::nullopt) {
  auto expanded = expand_parameters(task, override);
  EXPECT_TRUE(expanded.ok()) << expanded.error().display();
  return expanded.ok() ? std::move(expanded).value() : Table{};
}

// The reason of the expansion's failure, checked to be `Parse` "task"; "expanded" on success.
std::string refusal(const Table& task, std::optional<SweepOverride> override = std::nullopt) {
  auto expanded = expand_parameters(task, override);
  if (expanded.ok()) return "expanded";
  const auto* parse = expanded.error().get_if<error::Parse>();
  EXPECT_NE(parse, nullptr);
  if (parse == nullptr) return "";
  EXPECT_EQ(parse->what, "task");
  return parse->reason;
}

Table one(std::string_view kind, Table element, Table parameters = {}) {
  Table task{{std::string(kind), Array{std::move(element)}}};
  if (!parameters.empty()) task.set("parameters", std::move(parameters));
  return task;
}

// The entry `key` of `table`; a test failure and a stand-in when `table` is null or has none.
const Value& entry(const Table* table, std::string_view key) {
  static const Value kMissing("missing");
  const Value* found = table != nullptr ? table->find(key) : nullptr;
  EXPECT_NE(found, nullptr) << key;
  return found != nullptr ? *found : kMissing;
}

const Value& first(const Table& task, std::string_view kind, std::string_view key) {
  const Array* list = entry(&task, kind).if_array();
  return entry(list != nullptr && !list->empty() ? list->front().if_table() : nullptr, key);
}

TEST(ExpandParameters, ShapeLengthsBecomeMicrometres) {
  const struct {
    const char* kind;
    Table element;
    Table parameters;
    const char* key;
    Value expected;
  } cases[] = {
      {"rect", {{"center", Array{"1 um", "2 um"}}}, {}, "center_um", Array{1.0, 2.0}},
      {"circle", {{"radius", "500 nm"}}, {}, "radius_um", 0.5},
      {"circle", {{"radius_um", 2}}, {}, "radius_um", 2},
      {"circle", {{"radius_um", "2"}}, {}, "radius_um", 2.0},
      {"circle", {{"radius_um", "2 um"}}, {}, "radius_um", 2.0},
      {"ring", {{"width", "w / 2"}}, {{"w", "1 um"}}, "width_um", 0.5},
      {"rect", {{"center", Array{"w", "0 um"}}}, {{"w", "1.5 um"}}, "center_um", Array{1.5, 0.0}},
      // Under the _um key numbers stay as they are beside an expression.
      {"rect", {{"size_um", Array{3, "w"}}}, {{"w", "250 nm"}}, "size_um", Array{3, 0.25}},
  };
  for (const auto& c : cases) {
    const Table expanded = expand(one(c.kind, c.element, c.parameters));
    EXPECT_EQ(first(expanded, c.kind, c.key), c.expected) << c.kind << " " << c.key;
    EXPECT_EQ(expanded.find("parameters"), nullptr);
  }
  // The bare key is gone once converted.
  const Table expanded = expand(one("circle", {{"radius", "1 um"}, {"layer", "core"}}));
  EXPECT_EQ(entry(&expanded, "circle"), Value(Array{Table{{"layer", "core"}, {"radius_um", 1.0}}}));
}

TEST(ExpandParameters, ShapeRefusals) {
  const struct {
    const char* kind;
    Table element;
    Table parameters;
    const char* reason;
  } cases[] = {
      {"circle",
       {{"radius", 2}},
       {},
       "[[task.circle]] #1, radius: needs a length, got a number: give its unit (\"2 um\" or "
       "\"2 nm\"), or use the _um key"},
      {"circle",
       {{"radius_um", "30 deg"}},
       {},
       "[[task.circle]] #1, radius: needs a length, got an angle"},
      {"circle",
       {{"radius", "1 um * 1 um"}},
       {},
       "[[task.circle]] #1, radius: needs a length, got an area"},
      {"rect",
       {{"center", Array{"w", "0 um"}}},
       {{"w", 1.5}},
       "[[task.rect]] #1, center: value 1: needs a length, got a number: give its unit (\"w um\" "
       "or \"w nm\"), or use the _um key"},
      {"rect",
       {{"size", Array{1, 2}}, {"size_um", Array{1, 2}}},
       {},
       "[[task.rect]] #1, size: give size or size_um, not both"},
      {"rect", {{"center", "1 um"}}, {}, "[[task.rect]] #1, center: needs a list of 2 values"},
      {"rect",
       {{"center", Array{"1 um"}}},
       {},
       "[[task.rect]] #1, center: needs a list of 2 values"},
      {"circle",
       {{"radius", Array{"1 um"}}},
       {},
       "[[task.circle]] #1, radius: needs one value, not a list"},
      {"circle",
       {{"radius", "x + 1 um"}},
       {},
       "[[task.circle]] #1, radius: x is a coordinate, which this field has no value of"},
      {"circle",
       {{"radius", "s + z"}},
       {},
       "[[task.circle]] #1, radius: z is a coordinate, which this field has no value of"},
      {"circle",
       {{"radius", true}},
       {},
       "[[task.circle]] #1, radius: must be an expression or a number, got true"},
      {"rect",
       {{"center", Array{"1 um", Array{1}}}},
       {},
       "[[task.rect]] #1, center: value 2: must be an expression or a number, got [1]"},
      {"ring",
       {{"width_um", "1 +"}},
       {},
       "[[task.ring]] #1, width: column 4: expected a number, a name or \"(\", found the end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(one(c.kind, c.element, c.parameters)), c.reason) << c.reason;
  }
  // Elements are numbered by their place in the list, skipped ones included.
  const Table task{{"rect", Array{5, Table{{"size", Array{1, 2}}, {"size_um", Array{1, 2}}}}}};
  EXPECT_EQ(refusal(task), "[[task.rect]] #2, size: give size or size_um, not both");
}

// The evaluation's strict rule refuses an operation that makes a non-finite value of finite
// operands, and nothing else: a value already beyond a double's range passes through, whether the
// task uses it or not, and the task's own checks judge what it becomes.
TEST(ExpandParameters, OnlyAnOverflowOfFiniteValuesIsRefused) {
  const Table unused[] = {
      {{"a", "1 um"}, {"g", "1e999 um"}},
      {{"g", "1e999 um - 1e999 um"}},
      {{"g", "-1e999"}, {"h", "g * 0"}},
  };
  for (const Table& parameters : unused) {
    EXPECT_EQ(refusal(with(structure_table(), "parameters", parameters)), "expanded");
  }
  const Table used = one("rect", Table{{"center", Array{"g", "0 um"}}}, Table{{"g", "1e999 um"}});
  EXPECT_EQ(first(expand(used), "rect", "center_um"), Value(Array{INFINITY, 0.0}));
  EXPECT_EQ(refusal(Table{{"parameters", Table{{"g", "1e200 um * 1e200"}}}}),
            "[task.parameters] g: column 10: overflows");
  // At a sweep's point, as without one.
  const Table branch{{"parameters", Table{{"w", "1 um"}, {"h", "if(w > 2 um, 1e999 um, w)"}}},
                     {"rect", Array{Table{{"size", Array{"w", "h"}}}}}};
  EXPECT_EQ(first(expand(branch, SweepOverride{"w", 3}), "rect", "size_um"),
            Value(Array{3.0, INFINITY}));
  EXPECT_EQ(refusal(with(branch, "parameters", Table{{"w", "1 um"}, {"h", "w * 1e308"}}),
                    SweepOverride{"w", 3}),
            "[task.parameters] w, at the sweep's 3: column 3: overflows");
}

TEST(ExpandParameters, ParameterRefusals) {
  const struct {
    Value parameters;
    const char* reason;
  } cases[] = {
      {5, "[task.parameters] must be a table: name = \"expression\""},
      {Table{{"width", "1 um"}},
       "[task.parameters] width: \"width\" is a sweep's own (the job's wavelength, or a "
       "rectangle's width): give the parameter another name"},
      {Table{{"wavelength", 1.5}},
       "[task.parameters] wavelength: \"wavelength\" is a sweep's own (the job's wavelength, or "
       "a rectangle's width): give the parameter another name"},
      {Table{{"g", Array{1}}},
       "[task.parameters] g: must be an expression in a string, e.g. \"500 nm\", or a number, got "
       "[1]"},
      {Table{{"g", Table{{"a b", "x\"y"}}}},
       "[task.parameters] g: must be an expression in a string, e.g. \"500 nm\", or a number, got "
       "{ \"a b\" = \"x\\\"y\" }"},
      {Table{{"g", DateTime{"1979-05-27"}}},
       "[task.parameters] g: must be an expression in a string, e.g. \"500 nm\", or a number, got "
       "1979-05-27"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(Table{{"parameters", c.parameters}}), c.reason) << c.reason;
  }
  // Failures of the set's resolution keep its words, under the name or, for a cycle, alone.
  const std::string cycle = refusal(Table{{"parameters", Table{{"a", "b"}, {"b", "a"}}}});
  EXPECT_TRUE(cycle.starts_with("[task.parameters]: ")) << cycle;
  EXPECT_NE(cycle.find("cycle"), std::string::npos) << cycle;
  const std::string bad = refusal(Table{{"parameters", Table{{"g", "1 +"}}}});
  EXPECT_TRUE(bad.starts_with("[task.parameters] g: column ")) << bad;
  // Reserved names are refused even without a sweep.
  EXPECT_NE(refusal(with(structure_table(), "parameters", Table{{"width", 1}})), "expanded");
}

Table swept(Value parameters, Value from, std::string_view parameter = "g") {
  Table task = modes_table();
  if (parameters.if_table() != nullptr && !parameters.if_table()->empty()) {
    task.set("parameters", parameters);
  }
  task.set("sweep", Table{{"parameter", std::string(parameter)}, {"from", from}, {"to", 1}});
  return task;
}

const Value& sweep_from(const Table& task) {
  return entry(entry(&task, "sweep").if_table(), "from");
}

TEST(ExpandParameters, SweepEndsFollowTheSweptQuantity) {
  const Table length{{"g", "1 um"}};
  const Table angle{{"g", "10 deg"}};
  const struct {
    Table parameters;
    std::string_view parameter;
    Value from;
    Value expected;
  } cases[] = {
      {length, "g", "0.4 um", 0.4},
      {length, "g", "0.4", 0.4},
      {angle, "g", "10 deg", 10 * std::numbers::pi / 180},
      {angle, "g", "0.2", 0.2},
      {{}, "wavelength", "1500 nm", 1.5},
      {{}, "wavelength", "1.5", 1.5},
      {{}, "width", "2 um", 2.0},
      {{}, "anything", "30 deg", 30 * std::numbers::pi / 180},
      {{}, "x", "1 um * 1 um", 1.0},
      {length, "g", 7, 7},  // a number is never touched
      {length, "g", "g * 2", 2.0},
  };
  for (const auto& c : cases) {
    const Table expanded = expand(swept(c.parameters, c.from, c.parameter));
    const Value& from = sweep_from(expanded);
    const double* number = from.if_float();
    if (c.expected.if_integer() != nullptr) {
      EXPECT_EQ(from, c.expected);
      continue;
    }
    ASSERT_NE(number, nullptr) << c.parameter;
    EXPECT_NEAR(*number, *c.expected.if_float(), 1e-15) << c.parameter;
  }
  EXPECT_EQ(refusal(swept(length, "30 deg")), "[task.sweep] from: needs a length, got an angle");
  EXPECT_EQ(refusal(swept(Table{}, "30 deg", "wavelength")),
            "[task.sweep] from: needs a length, got an angle");
  EXPECT_EQ(refusal(swept(length, "t")),
            "[task.sweep] from: t is a coordinate, which this field has no value of");
  // A sweep that is not a table, or whose parameter is not a text, is left to the reader.
  EXPECT_EQ(expand(with(modes_table(), "sweep", 5)), with(modes_table(), "sweep", 5));
  const Table no_text = with(modes_table(), "sweep", Table{{"parameter", 1}, {"from", "x"}});
  EXPECT_EQ(expand(no_text), no_text);
}

TEST(ExpandParameters, OverridesHoldASweepPoint) {
  const Table task{{"parameters", Table{{"w", "1 um"}, {"h", "w * 2"}}},
                   {"rect", Array{Table{{"size", Array{"w", "h"}}}}}};
  EXPECT_EQ(first(expand(task, SweepOverride{"w", 0.25}), "rect", "size_um"),
            Value(Array{0.25, 0.5}));
  EXPECT_EQ(first(expand(task), "rect", "size_um"), Value(Array{1.0, 2.0}));
  EXPECT_EQ(refusal(task, SweepOverride{"x", 1}),
            "[task.parameters] x, at the sweep's 1: isn't a parameter");
  EXPECT_EQ(refusal(task, SweepOverride{"q", 1}),
            "[task.parameters] q, at the sweep's 1: isn't a parameter");
  EXPECT_EQ(refusal(task, SweepOverride{"w", INFINITY}),
            "[task.parameters] w, at the sweep's inf: can't be set to inf");
}

TEST(ExpandParameters, LeavesTheCallersTableAlone) {
  const Table task{{"parameters", Table{{"w", "1 um"}}},
                   {"rect", Array{Table{{"center", Array{"w", "2 um"}}}, 7}},
                   {"circle", Array{Table{{"radius", 3}}}}};
  const Table copy = task;
  EXPECT_FALSE(expand_parameters(task, std::nullopt).ok());  // the circle's plain 3
  EXPECT_EQ(task, copy);
  const Table good = with(task, "circle", Array{Table{{"radius", "3 um"}}});
  const Table good_copy = good;
  EXPECT_TRUE(expand_parameters(good, std::nullopt).ok());
  EXPECT_EQ(good, good_copy);
}

TEST(ExpandParameters, Helpers) {
  EXPECT_EQ(value_text(Value(-3)), "-3");
  EXPECT_EQ(value_text(Value(0.5)), "0.5");
  EXPECT_EQ(value_text(Value(std::nan(""))), "NaN");
  EXPECT_EQ(value_text(Value(-INFINITY)), "-inf");
  EXPECT_EQ(value_text(Value("1 um")), "1 um");
  EXPECT_EQ(value_text(Value(true)), std::nullopt);
  EXPECT_EQ(find_task_parameters(Table{{"parameters", Table{{"b", 1}, {"a", 2}}}}),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(find_task_parameters(Table{{"parameters", 1}}).empty());
  EXPECT_EQ(sweep_error("to", "m").display(), "can't read task: [task.sweep] to: m");
  EXPECT_EQ(task_error_str("m").display(), "can't read task: m");
}

TEST(TaskFromTable, ReadsEachKindFromTheExpandedTable) {
  Job job;
  job.task = with(structure_table(), "parameters", Table{{"r", "400 nm"}});
  job.task.set("circle",
               Array{Table{{"layer", "core"}, {"center", Array{"0 um", "r"}}, {"radius", "r"}}});
  const auto structure = StructureTask::from_table(job);
  ASSERT_TRUE(structure.ok()) << structure.error().display();
  ASSERT_EQ(structure->circle.size(), 1u);
  EXPECT_DOUBLE_EQ(structure->circle[0].radius_um, 0.4);
  EXPECT_DOUBLE_EQ(structure->circle[0].center_um[1], 0.4);

  Table modes = with(modes_table(), "parameters", Table{{"g", "1 um"}});
  modes.set("rect",
            Array{Table{{"layer", "core"}, {"center_um", Array{0, 0}}, {"size", Array{"g", "g"}}}});
  const auto read = ModesTask::from_table(modes, SweepOverride{"g", 0.5});
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(read->rect[0].size_um, (Pair{0.5, 0.5}));
  EXPECT_EQ(read->parameter_names, std::vector<std::string>{"g"});

  // The reader's refusal becomes `Parse` "task" with its text; the expansion's passes unchanged.
  job.task = with(testing::fdfd_table(), "colour", 1);
  const auto unknown = FdfdTask::from_table(job);
  ASSERT_FALSE(unknown.ok());
  const auto* unknown_parse = unknown.error().get_if<error::Parse>();
  ASSERT_NE(unknown_parse, nullptr) << unknown.error().debug();
  EXPECT_EQ(unknown_parse->reason.substr(0, 22), "unknown field `colour`");
  job.task = with(testing::fdtd_table(), "parameters", 5);
  EXPECT_EQ(FdtdTask::from_table(job).error().display(),
            "can't read task: [task.parameters] must be a table: name = \"expression\"");
  job.task = with(structure_table(), "x_um", 5);
  const auto wrong = StructureTask::from_table(job);
  ASSERT_FALSE(wrong.ok());
  const auto* parse = wrong.error().get_if<error::Parse>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->what, "task");
  EXPECT_EQ(parse->reason, "invalid type: integer `5`, expected an array of length 2\nin `x_um`\n");
}

}  // namespace
}  // namespace job

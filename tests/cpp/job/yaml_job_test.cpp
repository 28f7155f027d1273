// YAML job files: the record's fields, the typing of task values, merge keys and aliases, the
// placed messages, and the reader's budgets at and one past each limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "job/internal/yaml_document.h"
#include "job/job_file.h"
#include "support/errors.h"

namespace job {
namespace {

using detail::YamlLimits;

// The returned job is only meaningful when the text loads. On a refusal the expectation records
// the failure with the reader's message, and an empty `Job` comes back so that the calling test
// can go on comparing instead of touching a missing value.
Job load(std::string_view text) {
  auto job = parse_job(text, JobFormat::kYaml);
  EXPECT_TRUE(job.ok()) << job.error().display();
  return job.ok() ? std::move(job).value() : Job{};
}

// The first line of the reader's error text, or "loaded".
std::string message(std::string_view text, const YamlLimits& limits = {}) {
  // `parse_job` has no parameter for limits, so the reader beneath it is called directly; that
  // lets the limit tests lower one budget at a time.
  auto job = detail::read_yaml_job_with(text, limits);
  if (job.ok()) return "loaded";
  const auto* parse = job.error().get_if<error::Parse>();
  EXPECT_NE(parse, nullptr);
  if (parse == nullptr) return "";
  EXPECT_EQ(parse->what, "job");
  // The excerpt begins after the first line break. A reason without one is returned whole, because
  // `find` then gives `npos` and `substr` takes all that remains.
  return parse->reason.substr(0, parse->reason.find('\n'));
}

// The task value under `key` of the job `text`.
Value task_entry(const std::string& text, std::string_view key = "k") {
  // The job has to stay in a local variable: `found` points into its table, so reading the entry
  // from a temporary would leave the pointer dangling. The value is copied out on return.
  const Job job = load(text);
  const Value* found = job.task.find(key);
  EXPECT_NE(found, nullptr) << text;
  // The placeholder keeps a failed lookup from dereferencing null; the test has already been
  // marked as failed by then.
  return found != nullptr ? *found : Value("missing");
}

// The task value under `k` of `task: {k: <value>}`.
Value task_value(std::string_view value) {
  // The value lands behind a key indented by two spaces, so a value of several lines must bring
  // its own deeper indent. The block text `|\n    42\n` does so with four spaces and reads back as
  // "42\n".
  return task_entry("name: a\ntask:\n  k: " + std::string(value) + "\n");
}

// Shared by the cases where a null stands in for required text: as the name, whether written `~`,
// `null`, left blank or tagged `!!null`, and as a key of the record.
constexpr std::string_view kNullAsText =
    "invalid type: null, expected a string (a null can't be read as text; an optional field "
    "would take it as absent)";

TEST(YamlJob, ReadsTheRecord) {
  const Job job = load(
      "name: ring-1\ntimeout_minutes: 30\nsolver:\n  direct: quenlight\ntask:\n  kind: modes\n");
  EXPECT_EQ(job.name, "ring-1");
  EXPECT_EQ(job.timeout_minutes, 30.0);
  EXPECT_TRUE(job.backend.is_own());
  EXPECT_EQ(job.task, (Table{{"kind", "modes"}}));
  EXPECT_EQ(job.format, JobFormat::kYaml);

  // The name is taken as the text that was written, whatever type a plain scalar would get below
  // `task`: 42 stays "42" and true stays "true".
  EXPECT_EQ(load("name: 42").name, "42");
  EXPECT_EQ(load("name: true").name, "true");
  EXPECT_EQ(load("name: 'true'").name, "true");
  EXPECT_EQ(load("name: !!str 2024").name, "2024");
  // For an optional field a null means absent, but an empty mapping does not: `solver: ~` leaves
  // no solver at all, while `solver: {}` gives one with nothing set, the same as `{direct: ~}`.
  EXPECT_FALSE(load("name: a\ntimeout_minutes: ~").timeout_minutes.has_value());
  EXPECT_FALSE(load("name: a\nsolver: ~").solver.has_value());
  EXPECT_EQ(load("name: a\nsolver: {}").solver, SolverFile{});
  EXPECT_EQ(load("name: a\nsolver: {direct: ~}").solver, SolverFile{});
  EXPECT_EQ(load("name: a\nsolver: {direct: fast_lu}").backend.text(), "fast_lu");
  EXPECT_TRUE(load("name: a\ntask: ~").task.empty());
  EXPECT_TRUE(load("name: a\ntask:").task.empty());
  EXPECT_TRUE(load("name: a").task.empty());
  // The timeout is parsed from the scalar's text, so quotes and surrounding spaces do no harm: '
  // 1.5e1 ' is 1.5 times 10, or 15 minutes.
  EXPECT_EQ(load("name: a\ntimeout_minutes: ' 1.5e1 '").timeout_minutes, 15.0);
}

TEST(YamlJob, RecordRefusals) {
  // The timeout follows stricter number rules than values below `task`: `1_000` and `0x10` are
  // refused here, though the task typing reads them as 1000 and 16.
  const struct {
    const char* text;
    std::string_view message;
  } cases[] = {
      {"name: ~", kNullAsText},
      {"name: null", kNullAsText},
      {"name:", kNullAsText},
      {"name: !!null x", kNullAsText},
      {"name: !!int 5", "cannot deserialize tagged scalar into string"},
      {"name: [a]", "expected string scalar"},
      {"timeout_minutes: 1", "missing field `name`"},
      {"Name: a", "unknown field `Name`, expected one of name, timeout_minutes, solver, task"},
      {"name: a\n\"name\": b",
       "duplicate mapping key: name (repeated keys are refused; the reader's duplicate_keys "
       "setting would allow them)"},
      {"name: a\n~: 1", kNullAsText},
      {"name: a\n!!int 1: 1", "cannot deserialize tagged scalar into string"},
      {"name: a\n[k]: 1", "a mapping key must be a scalar, not a sequence or a mapping"},
      {"name: a\ntimeout_minutes: 1_000", "invalid floating point"},
      {"name: a\ntimeout_minutes: 1e400", "invalid floating point"},
      {"name: a\ntimeout_minutes: inf", "invalid floating point"},
      {"name: a\ntimeout_minutes: 0x10", "invalid floating point"},
      {"name: a\ntimeout_minutes: [1]", "expected string scalar"},
      {"name: a\nsolver: auto", "expected mapping start"},
      {"name: a\nsolver: {backend: x}", "unknown field `backend`, expected one of direct"},
      {"name: a\nsolver: {direct: [x]}", "expected string scalar"},
      {"name: a\ntask: [1]", "expected mapping start"},
      {"name: a\ntask: 5", "expected mapping start"},
      {"name: a\ntask: {k: *nope}", "alias references unknown anchor"},
      {"name: a\n<<: 5", "YAML merge value must be mapping or sequence of mappings"},
      {"name: a\n<<: [{timeout_minutes: 1}, 5]",
       "YAML merge value must be mapping or sequence of mappings"},
      {"name: a\n---\nname: b",
       "this reading takes a single document; read a stream of several with the "
       "multi-document reading"},
      {"name: [a", "did not find expected ',' or ']' while parsing a flow sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text), c.message) << c.text;
  // A stream without content and one holding only a null both count as a record with no fields, so
  // the complaint is about the missing name and not about the YAML.
  for (const char* text : {"", "~", "null", "NULL", "---\n", "--- ~\n...\n", "# only\n"}) {
    EXPECT_EQ(message(text), "missing field `name`") << text;
  }
}

TEST(YamlJob, TimeoutAndSolverChecksFollowTheRecord) {
  // The reader lets `.inf` and `.NaN` through for the timeout, unlike below `task`; the check on
  // the finished record refuses them. That is why the message carries no line, column or excerpt.
  EXPECT_EQ(parse_job("name: a\ntimeout_minutes: .inf", JobFormat::kYaml).error().display(),
            "invalid timeout: must be positive and finite, got inf minutes");
  EXPECT_EQ(parse_job("name: a\ntimeout_minutes: -.NaN", JobFormat::kYaml).error().display(),
            "invalid timeout: must be positive and finite, got NaN minutes");
  // "a b" is a valid plain scalar, so reading succeeds and the refusal comes from the rule for job
  // names.
  EXPECT_EQ(parse_job("name: a b", JobFormat::kYaml).error().display(),
            "invalid job name: must be letters, digits, '-', '_' or '.', got \"a b\"");
}

TEST(YamlJob, PlainScalarsAreTyped) {
  // Integers outside the 64-bit ranges turn into floats: 18446744073709551616 is one above the
  // largest unsigned value, and -9223372036854775809 one below the smallest signed one. Decimal
  // digits with a leading zero are floats too, so 007 is 7.0 and not octal, which needs the `0o`
  // prefix. A spelling that fits no number form, such as `1__0`, stays text.
  const struct {
    const char* text;
    Value value;
  } cases[] = {
      {"1", 1},
      {"1.0", 1.0},
      {"1e3", 1000.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"007", 7.0},
      {"-012", -12.0},
      {"0x1F", 31},
      {"0o17", 15},
      {"0b101", 5},
      {"-0x10", -16},
      {"1_000", 1000},
      {"+5", 5},
      {"-0", 0},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1e-400", 0.0},
      {"1__0", "1__0"},
      {"0x_1F", "0x_1F"},
      {"yes", "yes"},
      {"no", "no"},
      {"on", "on"},
      {"off", "off"},
      {"y", "y"},
      {"n", "n"},
      {"True", true},
      {"FALSE", false},
      {"'1'", "1"},
      {"\"true\"", "true"},
      {"inf", "inf"},
      {"nan", "nan"},
      {"infinity", "infinity"},
      {"2024-01-01", "2024-01-01"},
      {"|\n    42\n", "42\n"},
      {"!!int 12", 12},
      {"!!int 0x10", 16},
      {"!!float 1", 1.0},
      {"!!bool TRUE", true},
      {"!!str 12", "12"},
      {"! 12", "12"},
      {"[1, a, {b: 2.5}]", Array{1, "a", Table{{"b", 2.5}}}},
  };
  // Values of different kinds compare unequal, so this checks the type as well as the amount: an
  // integer 1 would fail where 1.0 is expected.
  for (const auto& c : cases) EXPECT_EQ(task_value(c.text), c.value) << c.text;
}

TEST(YamlJob, ScalarRefusalsBelowTask) {
  const std::string non_finite_end =
      "` is refused by the reader's setting reject_non_finite_floats";
  // Integers from 9223372036854775808 to 18446744073709551615 fit an unsigned but not a signed
  // 64-bit integer, and are refused rather than rounded to a float. The message gives the parsed
  // number in decimal, even for hexadecimal input. Overflowing floats such as `1e400` are refused
  // as non-finite, with the text as written.
  const struct {
    const char* value;
    std::string message;
  } cases[] = {
      {"9223372036854775808",
       "unsigned 64-bit integer `9223372036854775808` is too large for the table's signed 64-bit "
       "integers"},
      {"0xFFFFFFFFFFFFFFFF",
       "unsigned 64-bit integer `18446744073709551615` is too large for the table's signed "
       "64-bit integers"},
      {".inf", "non-finite float `.inf" + non_finite_end},
      {"-.Inf", "non-finite float `-.Inf" + non_finite_end},
      {".NaN", "non-finite float `.NaN" + non_finite_end},
      {"1e400", "non-finite float `1e400" + non_finite_end},
      {"-1e400", "non-finite float `-1e400" + non_finite_end},
      {"~", "invalid type: unit value, expected any valid TOML value"},
      {"", "invalid type: unit value, expected any valid TOML value"},
      {"[1, null]", "invalid type: unit value, expected any valid TOML value"},
      {"{a: ~}", "invalid type: unit value, expected any valid TOML value"},
      {"!!null x", "invalid type: unit value, expected any valid TOML value"},
      {"!!timestamp 2024-01-01", "cannot deserialize tagged scalar into string"},
      {"!!binary aGk=", "cannot deserialize tagged scalar into string"},
      {"!local x", "cannot deserialize tagged scalar into string"},
      {"!!int 1.5", "invalid signed 64-bit integer"},
      {"!!int 99999999999999999999", "invalid signed 64-bit integer"},
      {"!!float abc", "invalid floating point"},
      {"!!float .inf", "non-finite float `.inf" + non_finite_end},
      {"!!bool yes", "invalid boolean (strict mode expects true/false)"},
      {"{a: 1, a: 2}",
       "duplicate mapping key: a (repeated keys are refused; the reader's duplicate_keys setting "
       "would allow them)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message("name: a\ntask:\n  k: " + std::string(c.value) + "\n"), c.message) << c.value;
  }
}

TEST(YamlJob, MergeKeysGiveWayToOwnEntries) {
  // The text ends inside the open `task` mapping, so each entry appended with two spaces of indent
  // becomes a sibling of `base` and can use its anchor.
  const std::string base = "name: a\ntask:\n  base: &b {x_um: 1, y_um: 3}\n";
  // Both orders are tried because the result must not depend on where the merge stands: the
  // entry's own `x_um: 2` beats the merged 1 even when the merge comes later.
  for (const char* entry : {"  k: {<<: *b, x_um: 2}\n", "  k: {x_um: 2, <<: *b}\n"}) {
    const Value expected = Table{{"x_um", 2}, {"y_um", 3}};
    EXPECT_EQ(task_entry(base + entry), expected) << entry;
  }
  EXPECT_EQ(task_entry(base + "  k:\n    <<: *b\n"), (Table{{"x_um", 1}, {"y_um", 3}}));
  // A merge may also take a list, which can mix aliases with mappings written in place; their
  // entries are joined.
  EXPECT_EQ(task_entry(base + "  k: {<<: [*b, {z: 4}]}\n"),
            (Table{{"x_um", 1}, {"y_um", 3}, {"z", 4}}));
  // A quoted "<<" is an ordinary key; a merge into the root fills the record's fields.
  EXPECT_EQ(task_entry("name: a\ntask: {'<<': 1}", "<<"), Value(1));
  // The merged name "b" yields to the record's own "a", without counting as a duplicate key, while
  // the timeout, which the record does not set itself, is filled in.
  const Job merged = load("<<: {timeout_minutes: 5, name: b}\nname: a\n");
  EXPECT_EQ(merged.name, "a");
  EXPECT_EQ(merged.timeout_minutes, 5.0);
  // Merged keys pass the same field check as written ones, so a merge cannot bring an unknown
  // field into the record.
  EXPECT_EQ(message("<<: {kind: 5}\nname: a"),
            "unknown field `kind`, expected one of name, timeout_minutes, solver, task");
}

TEST(YamlJob, MessagesShowThePlaceAndTheAnchor) {
  auto job = parse_job("\xEF\xBB\xBFname: a\ntask:\n  v: &bad .inf\n  w: *bad\n", JobFormat::kYaml);
  ASSERT_FALSE(job.ok());
  EXPECT_TRUE(test_support::is_error<error::Parse>(
      job, "job",
      "non-finite float `.inf` is refused by the reader's setting reject_non_finite_floats\n"
      " --> <input>:3:6\n"
      "  |\n"
      "3 |   v: &bad .inf\n"
      "  |      ^^^^^^^^^\n"));
  // Columns count characters: the µ is one.
  auto wide = parse_job("name: a\ntask:\n  µ: [1, ~]\n", JobFormat::kYaml);
  ASSERT_FALSE(wide.ok());
  EXPECT_TRUE(test_support::is_error<error::Parse>(
      wide, "job",
      "invalid type: unit value, expected any valid TOML value\n"
      " --> <input>:3:10\n"
      "  |\n"
      "3 |   µ: [1, ~]\n"
      "  |          ^\n"));
}

TEST(YamlJob, ExcerptsFollowYamlLineBreaks) {
  for (const char* line_break : {"\r", "\r\n", "\xC2\x85", "\xE2\x80\xA8"}) {
    const std::string b = line_break;
    auto job = parse_job("name: a" + b + "task:" + b + "  k: ~" + b, JobFormat::kYaml);
    ASSERT_FALSE(job.ok());
    EXPECT_TRUE(test_support::is_error<error::Parse>(
        job, "job",
        "invalid type: unit value, expected any valid TOML value\n"
        " --> <input>:3:6\n"
        "  |\n"
        "3 |   k: ~\n"
        "  |      ^\n"));
  }
}

TEST(YamlJob, AnAliasedFaultPointsAtTheAliasAndTheAnchor) {
  // The anchored null is fine as the solver's `direct` and refused where the alias brings it
  // below `task`.
  auto job = parse_job("name: a\nsolver: {direct: &n ~}\ntask:\n  k: *n\n", JobFormat::kYaml);
  ASSERT_FALSE(job.ok());
  // The main place is the alias, where the null is not allowed; the second excerpt leads to the
  // anchor, where the value would have to be changed.
  EXPECT_TRUE(test_support::is_error<error::Parse>(
      job, "job",
      "invalid type: unit value, expected any valid TOML value\n"
      " --> <input>:4:6\n"
      "  |\n"
      "4 |   k: *n\n"
      "  |      ^^\n"
      " = through an alias of the anchor at <input>:2:18\n"
      "  |\n"
      "2 | solver: {direct: &n ~}\n"
      "  |                  ^\n"));
}

TEST(YamlJob, LongLinesAreQuotedAroundTheFault) {
  // The null stands at column 612 of a line of 614 characters: the excerpt keeps the line's last
  // 100 characters, the fault a third of the way from the excerpt's end or closer.
  std::string list;
  // The 11 characters of `task: {k: [` and 200 times 3 for the entries come to 611, which puts the
  // null at column 612; the two closing brackets make 614.
  for (int i = 0; i < 200; ++i) list += "1, ";
  auto job = parse_job("name: a\ntask: {k: [" + list + "~]}\n", JobFormat::kYaml);
  ASSERT_FALSE(job.ok());
  // The cut falls inside an entry, leaving only its last space. With 32 whole entries that makes
  // 97 characters, and `~]}` completes the 100. The caret then follows 99 spaces: one after the
  // bar, one for the ellipsis and these 97.
  std::string excerpt = " ";
  for (int i = 0; i < 32; ++i) excerpt += "1, ";
  EXPECT_TRUE(test_support::is_error<error::Parse>(
      job, "job",
      "invalid type: unit value, expected any valid TOML value\n"
      " --> <input>:2:612\n"
      "  |\n"
      "2 | \u2026" +
          excerpt +
          "~]}\n"
          "  |" +
          std::string(99, ' ') + "^\n"));
}

// name: a / task: {k: [<n elements>]}: 7 nodes besides the elements, 14 events with the stream's
// end, and 10 scalar bytes.
std::string flow_list(std::size_t n, std::string_view element) {
  // Exactly 18 characters stand before the opening bracket. The recorded-anchor cases cut them off
  // with `substr(18)` to put an anchor in front of the list, so a change to this prefix must be
  // matched there.
  std::string text = "name: a\ntask: {k: [";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += element;
  }
  return text + "]}\n";
}

std::string nested(std::size_t depth) {
  // The record and the `task` mapping are two levels already, so `nested(8)` reaches depth 10.
  return "name: a\ntask:\n  k: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

// `anchors` anchored scalars, then `aliases` aliases spread over them.
std::string anchored(std::size_t anchors, std::size_t aliases) {
  // Aliases go round the anchors in turn, so `anchored(2, 20)` uses each ten times. `anchors` must
  // not be zero when there are aliases, because of the modulo. The comma left before the closing
  // bracket is allowed in a flow sequence.
  std::string text = "name: a\ntask: {k: [";
  for (std::size_t i = 0; i < anchors; ++i) text += "&a" + std::to_string(i) + " 0, ";
  for (std::size_t i = 0; i < aliases; ++i) text += "*a" + std::to_string(i % anchors) + ", ";
  return text + "]}\n";
}

TEST(YamlLimits, EachLimitAllowsItsValueAndRefusesOneMore) {
  struct Case {
    const char* limit;
    // A pointer to the member lets one loop lower a different limit for each case while the others
    // keep their defaults.
    std::uint64_t YamlLimits::*field;
    std::uint64_t value;
    std::string at_limit;
    std::string past_limit;
  };
  // The counts include the fixed parts of the text: 86 elements and 14 events make 100, 93
  // elements and 7 nodes make 100, and 90 bytes and the 10 of the keys and the name make 100. In
  // the comment case the `#` counts as well: 1 + 1 + 97, and one for the lone `#`.
  const Case cases[] = {
      {"events", &YamlLimits::events, 100, flow_list(86, "0"), flow_list(87, "0")},
      {"nodes", &YamlLimits::nodes, 100, flow_list(93, "0"), flow_list(94, "0")},
      {"depth", &YamlLimits::depth, 10, nested(8), nested(9)},
      {"anchors", &YamlLimits::anchors, 10, anchored(10, 0), anchored(11, 0)},
      {"aliases", &YamlLimits::aliases, 20, anchored(2, 20), anchored(2, 21)},
      {"documents", &YamlLimits::documents, 1, "name: a\n", "name: a\n---\nname: b\n"},
      {"scalar bytes", &YamlLimits::scalar_bytes, 100,
       "name: a\ntask: {k: " + std::string(90, 'x') + "}",
       "name: a\ntask: {k: " + std::string(91, 'x') + "}"},
      {"comment bytes", &YamlLimits::comment_bytes, 100,
       "# " + std::string(97, 'c') + "\nname: a #\n",  // the lone '#' counts one byte
       "# " + std::string(98, 'c') + "\nname: a #\n"},
      {"recorded anchor events", &YamlLimits::recorded_anchor_events, 50,
       // the list's start and end and its elements
       "name: a\ntask: {k: &r " + flow_list(48, "0").substr(18),
       "name: a\ntask: {k: &r " + flow_list(49, "0").substr(18)},
      {"recorded anchor bytes", &YamlLimits::recorded_anchor_bytes, 100,
       "name: a\ntask: {k: &r [" + std::string(100, 'x') + "]}",
       "name: a\ntask: {k: &r [" + std::string(101, 'x') + "]}"},
  };
  for (const Case& c : cases) {
    YamlLimits limits;
    limits.*c.field = c.value;
    EXPECT_EQ(message(c.at_limit, limits), "loaded") << c.limit;
    // Counting stops at the first item too many, so the message names the limit plus one. With the
    // document limit at 1, the budget refuses a second document before the single-document message
    // can appear.
    EXPECT_EQ(message(c.past_limit, limits),
              "budget breached: " + std::string(c.limit) + " " + std::to_string(c.value + 1))
        << c.limit;
  }
}

TEST(YamlLimits, AliasesInsideAnchoredNodesAreRecordedWithTheirBytes) {
  YamlLimits limits;
  limits.recorded_anchor_bytes = 100;
  // The anchored text records its 10 bytes, and each alias inside the anchored list 10 more.
  const auto text = [](int aliases) {
    std::string list;
    for (int i = 0; i < aliases; ++i) list += i > 0 ? ", *s" : "*s";
    return "name: a\ntask: {s: &s " + std::string(10, 'x') + ", k: &r [" + list + "]}\n";
  };
  EXPECT_EQ(message(text(9), limits), "loaded");
  // Nine aliases give 10 + 9 * 10 = 100 bytes, just within the limit. The tenth adds its ten bytes
  // in one step, so the message says 110 and not 101.
  EXPECT_EQ(message(text(10), limits), "budget breached: recorded anchor bytes 110");
}

TEST(YamlLimits, AliasesBeyondTenPerAnchorAreRefusedOnceThereAreAHundred) {
  // 100 aliases to 10 anchors is exactly ten each and still allowed; one more exceeds the ratio.
  EXPECT_EQ(message(anchored(10, 100)), "loaded");
  EXPECT_EQ(message(anchored(10, 101)), "budget breached: alias to anchor ratio 101");
  // Below a hundred aliases the ratio is not looked at.
  EXPECT_EQ(message(anchored(1, 99)), "loaded");
}

TEST(YamlLimits, DefaultLimitsAtTheirValues) {
  // With the two mappings around the brackets, 62 reaches the default depth of 64.
  EXPECT_EQ(message(nested(62)), "loaded");
  EXPECT_EQ(message(nested(63)), "budget breached: depth 65");
  EXPECT_EQ(message(flow_list(250'000 - 7, "0")), "loaded");
  EXPECT_EQ(message(flow_list(250'000 - 6, "0")), "budget breached: nodes 250001");
  EXPECT_EQ(message(anchored(50'000, 0)), "loaded");
  EXPECT_EQ(message(anchored(50'001, 0)), "budget breached: anchors 50001");
  // The number of anchors keeps the ratio out of the way: 5,001 anchors allow 50,010 aliases, so
  // 50,001 breaches the alias limit alone. With 5,000 anchors the ratio would be exceeded too.
  EXPECT_EQ(message(anchored(5'001, 50'000)), "loaded");
  EXPECT_EQ(message(anchored(5'001, 50'001)), "budget breached: aliases 50001");
}

TEST(YamlLimits, ExpansionBombsAreRefusedByTheirReplays) {
  // Nine levels of ten aliases each, one anchor per level: far under the alias to anchor ratio,
  // but every alias replays its anchored list.
  std::string bomb = "name: a\ntask:\n  l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level holds ten copies of the one before, so the last would expand to 10^10 scalars from
  // a text of a few lines. The 90 aliases also stay below the hundred at which the ratio is first
  // looked at.
  for (int level = 1; level <= 9; ++level) {
    const std::string previous = "*l" + std::to_string(level - 1);
    bomb += "  l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k > 0 ? ", " : "") + previous;
    bomb += "]\n";
  }
  // Only the prefix is compared, so the test does not depend on which budget the replays exhaust
  // first.
  EXPECT_TRUE(message(bomb).starts_with("budget breached: ")) << message(bomb);
  // Deep nesting through aliases counts toward the depth.
  std::string deep = "name: a\ntask:\n  d0: &d0 [" + std::string(40, '[') + std::string(40, ']') +
                     "]\n  d1: &d1 [[*d0]]\n";
  // `d0` has 41 nested lists and `d1` adds two, so with the two mappings the depth is 45, well
  // under 64.
  EXPECT_EQ(message(deep), "loaded");
  deep += "  d2: [[[[[[[[[[[[[[[[[[[[[[*d1]]]]]]]]]]]]]]]]]]]]]]\n";
  // The 22 lists here, the 43 behind `*d1` and the two mappings add up to 67. The replayed nesting
  // is counted in one step, so the message gives the full depth instead of 65.
  EXPECT_EQ(message(deep), "budget breached: depth 67");
}

}  // namespace
}  // namespace job

// Job files: formats, the record from TOML and JSON with the readers' exact messages and places,
// the checks of name, timeout and direct solver in their order, and loading from a path.
#include "job/job_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace job {
namespace {

using namespace std::chrono_literals;

// A failed parse is recorded with EXPECT, not ASSERT, because ASSERT can't be used in a function
// that returns a value. The default Job lets the calling test run on to its own checks. The
// error's text is streamed just when the check fails, so error() isn't asked of a good result.
Job load(std::string_view text, JobFormat format) {
  auto job = parse_job(text, format);
  EXPECT_TRUE(job.ok()) << job.error().display();
  return job.ok() ? std::move(job).value() : Job{};
}

// The display text of the failure, or "loaded".
std::string failure(std::string_view text, JobFormat format) {
  auto job = parse_job(text, format);
  // A text that parses against expectation gives "loaded", so the caller's comparison fails with
  // both strings in view.
  return job.ok() ? "loaded" : job.error().display();
}

// Words are matched without regard to case, and the short form "yml" is read as YAML although
// format_word writes "yaml". An unknown word gives nullopt, so the caller decides what to do with
// it.
TEST(JobFormat, WordsAndExtensions) {
  EXPECT_EQ(format_from_word("TOML"), JobFormat::kToml);
  EXPECT_EQ(format_from_word("Yml"), JobFormat::kYaml);
  EXPECT_EQ(format_from_word("txt"), std::nullopt);
  EXPECT_EQ(format_word(JobFormat::kYaml), "yaml");
  // The extension is what follows the last dot of the last path component. "a/b.tar.json" is
  // therefore JSON, while the dot in "dir.json/job" belongs to the folder and doesn't count. A
  // name that merely starts with its one dot, as ".yaml", has no extension, but "..yaml" has the
  // stem "." and is YAML. An empty extension and one with a byte that isn't UTF-8 both give
  // nullopt.
  const struct {
    std::string_view path;
    std::optional<JobFormat> format;
  } cases[] = {
      {"job.YML", JobFormat::kYaml},  {"a/b.tar.json", JobFormat::kJson},
      {"job.toml", JobFormat::kToml}, {"job.txt", std::nullopt},
      {"job", std::nullopt},          {".yaml", std::nullopt},
      {"dir.json/job", std::nullopt}, {"job.\xFFyaml", std::nullopt},
      {"x/..yaml", JobFormat::kYaml}, {"job.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(format_from_extension(c.path), c.format) << c.path;
}

TEST(JsonJob, MinimalJobAndItsNulls) {
  // A field left out, a field set to null and the positional form must all give the same job. In
  // the positional form the timeout's place has to be filled, if just with null: ["a", null]
  // loads, whereas ["a"] is refused with "invalid length 1" in the malformed cases below. The
  // solver and the task may be missing at the end.
  for (const char* text : {R"({"name": "a", "task": {}})",
                           R"({"name": "a", "timeout_minutes": null, "solver": null, "task": {}})",
                           R"(["a", null])"}) {
    const Job job = load(text, JobFormat::kJson);
    EXPECT_EQ(job.name, "a");
    EXPECT_FALSE(job.timeout_minutes.has_value());
    EXPECT_FALSE(job.time_limit.has_value());
    EXPECT_FALSE(job.solver.has_value());
    // Without a solver entry the backend is still set, to the automatic choice, so later code
    // needs no case for a missing one.
    EXPECT_TRUE(job.backend.is_auto());
    EXPECT_TRUE(job.task.empty());
    EXPECT_EQ(job.format, JobFormat::kJson);
  }
  // The positions are name, timeout, solver, task. The timeout is kept twice, as the minutes
  // written (5.0) and as the duration worked out from them, 5 × 60 s = 300 s.
  const Job positional = load(R"(["p", 5, null, {"kind": "modes"}])", JobFormat::kJson);
  EXPECT_EQ(positional.timeout_minutes, 5.0);
  EXPECT_EQ(positional.time_limit, 300s);
  EXPECT_EQ(positional.task, (Table{{"kind", "modes"}}));
  // The solver can be positional too: the one element of the inner list fills `direct`. The task
  // is left out here, which the list form allows.
  const Job solver = load(R"(["p", null, ["fast-lu"]])", JobFormat::kJson);
  EXPECT_EQ(solver.solver, SolverFile{"fast-lu"});
  EXPECT_EQ(solver.backend.text(), "fast-lu");
}

// An exponent makes a number a float, so 1e3 is expected as 1000.0, while 9223372036854775807, the
// largest signed 64-bit integer, must come through exactly. A key repeated directly in the task
// takes its last value, so "twice" is 2. That holds for this level; a key repeated in a table
// nested in the task is an error, as the malformed cases show.
TEST(JsonJob, TaskValuesBecomeTableValues) {
  const Job job = load(R"({"name": "a", "task": {"s": "t", "b": true, "i": -3,
    "big": 9223372036854775807, "f": 2.5, "e": 1e3, "l": [1, "x"], "n": {"k": 1},
    "twice": 1, "twice": 2}})",
                       JobFormat::kJson);
  const Table expected{{"s", "t"},
                       {"b", true},
                       {"i", -3},
                       {"big", std::int64_t{9223372036854775807}},
                       {"f", 2.5},
                       {"e", 1000.0},
                       {"l", Array{1, "x"}},
                       {"n", Table{{"k", 1}}},
                       {"twice", 2}};
  EXPECT_EQ(job.task, expected);
}

TEST(JsonJob, MalformedInputsAndTheirMessages) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"5", "invalid type: integer `5`, expected struct JobFile at line 1 column 1"},
      {"{}", "missing field `name` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct JobFile with 4 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct JobFile with 4 elements at line 1 column 5"},
      {R"(["a", null, null, {}, 1])",
       "invalid length 5, expected fewer elements in array at line 1 column 24"},
      {R"({"name": "a", "kind": "modes"})",
       "unknown field `kind`, expected one of `name`, `timeout_minutes`, `solver`, `task` at "
       "line 1 column 20"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"name": "a", "timeout_minutes": "5"})",
       "invalid type: string \"5\", expected f64 at line 1 column 36"},
      {R"({"name": "a", "task": null})", "invalid type: null, expected a map at line 1 column 26"},
      {R"({"name": "a", "task": [1]})",
       "invalid type: sequence, expected a map at line 1 column 25"},
      {R"({"name": "a", "solver": {"backend": "x"}})",
       "unknown field `backend`, expected `direct` at line 1 column 34"},
      {R"({"name": "a", "solver": {"direct": "x", "direct": "y"}})",
       "duplicate field `direct` at line 1 column 48"},
      {R"({"name": "a", "solver": "auto"})",
       "invalid type: string \"auto\", expected struct SolverFile at line 1 column 30"},
      {R"({"name": "a", "solver": ["x", "y"]})",
       "invalid length 2, expected fewer elements in array at line 1 column 34"},
      {R"({"name": "a", "task": {"n": {"k": 1, "k": 2}}})",
       "duplicate key: `k` at line 1 column 40"},
      {R"({"name": "a", "task": {"n": [1, null]}})",
       "invalid type: null, expected any valid TOML value at line 1 column 36"},
      {R"({"name": "a", "task": {"n": 9223372036854775808}})",
       "unsigned 64-bit integer `9223372036854775808` is too large for the table's signed 64-bit "
       "integers at line 1 column 47"},
      {R"({"name": "a"} x)", "trailing characters at line 1 column 15"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
       "recursion limit exceeded at line 1 column 128"},
  };
  // ASSERT is used wherever the next line depends on the result: error() needs a failed parse, and
  // `parse` is null if the error is of another kind. A failed ASSERT leaves the whole test, so the
  // cases after it aren't run.
  for (const auto& c : cases) {
    auto job = parse_job(c.text, JobFormat::kJson);
    ASSERT_FALSE(job.ok()) << c.text;
    const auto* parse = job.error().get_if<error::Parse>();
    ASSERT_NE(parse, nullptr) << c.text;
    // parse_job knows no file, so it calls its input "job". load_job_file puts the path in this
    // place, which ParseErrorsNameThePathAsGiven checks.
    EXPECT_EQ(parse->what, "job");
    EXPECT_EQ(parse->reason, c.reason) << c.text;
  }
}

TEST(TomlJob, ReadsEveryFieldAndKeepsTaskValues) {
  // The text holds the four TOML date and time forms: with an offset, local, date alone and time
  // alone. They are expected back with the spelling they had in the file, down to the fraction
  // ".5" and the "Z". The [[task.rect]] header must become an array that holds one table.
  const std::string text =
      "# a job\nname = \"ring.1\"\ntimeout_minutes = 2\n[solver]\ndirect = \"quenlight\"\n"
      "[task]\nkind = \"structure\"\nwhen = 1979-05-27T07:32:00.5-07:00\nday = 1979-05-27\n"
      "at = 07:32:00\nlocal = 1979-05-27T07:32:00\nutc = 1979-05-27T07:32:00Z\n"
      "x = [1, 2.5, \"a\", true]\n[[task.rect]]\nlayer = \"core\"\n";
  const Job job = load(text, JobFormat::kToml);
  EXPECT_EQ(job.name, "ring.1");
  EXPECT_EQ(job.timeout_minutes, 2.0);
  EXPECT_EQ(job.time_limit, 120s);
  // "quenlight" is the name that selects the program's own solver, so the backend must say is_own
  // and not merely carry the name.
  EXPECT_TRUE(job.backend.is_own());
  EXPECT_EQ(job.text, text);
  const Table expected{{"kind", "structure"},
                       {"when", DateTime{"1979-05-27T07:32:00.5-07:00"}},
                       {"day", DateTime{"1979-05-27"}},
                       {"at", DateTime{"07:32:00"}},
                       {"local", DateTime{"1979-05-27T07:32:00"}},
                       {"utc", DateTime{"1979-05-27T07:32:00Z"}},
                       {"x", Array{1, 2.5, "a", true}},
                       {"rect", Array{Table{{"layer", "core"}}}}};
  EXPECT_EQ(job.task, expected);
}

TEST(TomlJob, ErrorBlocksShowLineColumnAndCarets) {
  // A block gives the place, the quoted line, carets under the offending key or value, the reason
  // and, for a wrong field or type, the dotted path of the key. In timeout_minutes = "µ" the value
  // starts at column 19, after 15 letters, a blank, "=" and a blank. It gets three carets for its
  // three characters, though µ takes two bytes. A missing field has no place to point at, so its
  // message is the bare reason.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"name = \"a\"\nkind = 1\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | kind = 1\n"
       "  | ^^^^\n"
       "unknown field `kind`, expected one of `name`, `timeout_minutes`, `solver`, `task`\n"
       "in `kind`\n"},
      // Columns count characters: the µ before the fault is one column, not two.
      {"name = \"µm\" x\n",
       "TOML parse error at line 1, column 13\n"
       "  |\n"
       "1 | name = \"µm\" x\n"
       "  |             ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'\n"},
      {"name = 5\n",
       "TOML parse error at line 1, column 8\n"
       "  |\n"
       "1 | name = 5\n"
       "  |        ^\n"
       "invalid type: integer `5`, expected a string\n"
       "in `name`\n"},
      {"name = \"a\"\ntimeout_minutes = \"µ\"\n",
       "TOML parse error at line 2, column 19\n"
       "  |\n"
       "2 | timeout_minutes = \"µ\"\n"
       "  |                   ^^^\n"
       "invalid type: string \"µ\", expected f64\n"
       "in `timeout_minutes`\n"},
      {"name = \"a\"\n[solver]\nbackend = \"x\"\n",
       "TOML parse error at line 3, column 1\n"
       "  |\n"
       "3 | backend = \"x\"\n"
       "  | ^^^^^^^\n"
       "unknown field `backend`, expected `direct`\n"
       "in `solver.backend`\n"},
      {"name = \"a\"\nsolver = 1\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | solver = 1\n"
       "  |          ^\n"
       "invalid type: integer `1`, expected struct SolverFile\n"
       "in `solver`\n"},
      {"name = \"a\"\ntask = [1]\n",
       "TOML parse error at line 2, column 8\n"
       "  |\n"
       "2 | task = [1]\n"
       "  |        ^^^\n"
       "invalid type: sequence, expected a map\n"
       "in `task`\n"},
      {"timeout_minutes = 1\n", "missing field `name`\n"},
  };
  for (const auto& c : cases) {
    auto job = parse_job(c.text, JobFormat::kToml);
    ASSERT_FALSE(job.ok()) << c.text;
    const auto* parse = job.error().get_if<error::Parse>();
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->what, "job");
    EXPECT_EQ(parse->reason, c.reason) << c.text;
  }
}

// A long line shows 100 of its characters around the fault, "…" where it is cut, so that the
// message stays short whatever the line's length.
TEST(TomlJob, LongLinesAreQuotedAroundTheFault) {
  // With 150 characters the value alone is longer than the 100 that may be quoted, so the line has
  // to be cut.
  const std::string x150(150, 'x');
  // In the first case y stands at column 8 + 150 + 3 = 161. The 100 characters kept end with it:
  // 97 x and the three of `" y`. The caret follows 101 blanks: one after the bar, one under "…"
  // and 99 under the characters before y. In the second case the fault is at the start, so the cut
  // is on the right: 8 characters of `kind = "` and 92 x.
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"name = \"a\"\ntask = \"" + x150 + "\" y\n",
       "TOML parse error at line 2, column 161\n"
       "  |\n"
       "2 | \u2026" +
           std::string(97, 'x') +
           "\" y\n"
           "  |" +
           std::string(101, ' ') +
           "^\n"
           "Error while parsing key-value pair: expected a comment or whitespace, saw 'y'\n"},
      {"name = \"a\"\nkind = \"" + x150 + x150 + "\"\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | kind = \"" +
           std::string(92, 'x') +
           "\u2026\n"
           "  | ^^^^\n"
           "unknown field `kind`, expected one of `name`, `timeout_minutes`, `solver`, `task`\n"
           "in `kind`\n"},
  };
  for (const auto& c : cases) {
    auto job = parse_job(c.text, JobFormat::kToml);
    ASSERT_FALSE(job.ok());
    const auto* parse = job.error().get_if<error::Parse>();
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->reason, c.reason);
  }
  // A line of 2 MB makes a message of a few hundred bytes.
  auto job = parse_job("name = \"a\" " + std::string(2'000'000, 'z') + "\n", JobFormat::kToml);
  ASSERT_FALSE(job.ok());
  // The bound is loose on purpose of the check: it must hold for the quoted part plus the fixed
  // words, and would break at once if the whole line were copied into the message.
  EXPECT_LT(job.error().display().size(), 400u);
}

TEST(TomlJob, SyntaxErrorsAreParseErrorsWithAPlace) {
  // 2^63 is no TOML integer here (Python's reader takes any size, so it is no shared fixture).
  for (const char* text : {"name = \"a\"\nname = \"b\"\n", "name = \n", "[task\n", "name = 'a",
                           "name = \"a\"\n[task]\nk = 9223372036854775808\n"}) {
    // The texts are a repeated key, a missing value, an unclosed header, an unclosed string and an
    // integer one too large. Just the heading with the place is compared, so the reader's wording
    // of these reasons may change without breaking the test.
    auto job = parse_job(text, JobFormat::kToml);
    ASSERT_FALSE(job.ok()) << text;
    const auto* parse = job.error().get_if<error::Parse>();
    ASSERT_NE(parse, nullptr);
    EXPECT_TRUE(parse->reason.starts_with("TOML parse error at line ")) << parse->reason;
  }
}

TEST(JobChecks, NameTimeoutAndSolverInThisOrder) {
  // The first case breaks all three rules and must report the name; with the name put right, the
  // same timeout and solver must report the timeout. "Letters" means ASCII letters, so é is
  // refused. A quote inside the name is shown escaped. Minus zero isn't positive, and its sign is
  // kept in the message.
  const struct {
    const char* text;
    const char* display;
  } cases[] = {
      {R"({"name": "", "timeout_minutes": 0, "solver": {"direct": "X"}})",
       "invalid job name: must be letters, digits, '-', '_' or '.', got \"\""},
      {R"({"name": "a b"})",
       "invalid job name: must be letters, digits, '-', '_' or '.', got \"a b\""},
      {R"({"name": "r\u00e9"})",
       "invalid job name: must be letters, digits, '-', '_' or '.', got \"r\xC3\xA9\""},
      {R"({"name": "a\"b"})",
       "invalid job name: must be letters, digits, '-', '_' or '.', got \"a\\\"b\""},
      {R"({"name": "ok", "timeout_minutes": 0, "solver": {"direct": "X"}})",
       "invalid timeout: must be positive and finite, got 0 minutes"},
      {R"({"name": "ok", "timeout_minutes": -1.5})",
       "invalid timeout: must be positive and finite, got -1.5 minutes"},
      {R"({"name": "ok", "timeout_minutes": -0.0})",
       "invalid timeout: must be positive and finite, got -0 minutes"},
      {R"({"name": "ok", "solver": {"direct": "X"}})",
       "invalid backend: a backend's name is lower-case letters, digits, '-' and '_', got \"X\": "
       "there are auto, quenlight, superlu"},
      {R"({"name": "ok", "solver": {"direct": ""}})",
       "invalid backend: a backend's name is lower-case letters, digits, '-' and '_', got \"\": "
       "there are auto, quenlight, superlu"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.text, JobFormat::kJson), c.display) << c.text;
  // Infinity and NaN are tested through TOML because JSON has no way to write them.
  EXPECT_EQ(failure("name = \"a\"\ntimeout_minutes = inf\n", JobFormat::kToml),
            "invalid timeout: must be positive and finite, got inf minutes");
  EXPECT_EQ(failure("name = \"a\"\ntimeout_minutes = nan\n", JobFormat::kToml),
            "invalid timeout: must be positive and finite, got NaN minutes");
  // One name with every permitted sort of character: upper and lower case, a digit, '-', '_' and
  // '.'.
  EXPECT_EQ(load(R"({"name": "A-z_0.9"})", JobFormat::kJson).name, "A-z_0.9");
}

TEST(JobChecks, TimeLimitsAndSolverRequests) {
  // Fractions of a minute count: 0.5 × 60 s = 30 s.
  EXPECT_EQ(load(R"({"name": "a", "timeout_minutes": 0.5})", JobFormat::kJson).time_limit, 30s);
  // 1e-9 minutes is 60 ns; 1.9e-11 minutes (1.14 ns) rounds to the nearest nanosecond.
  EXPECT_EQ(load(R"({"name": "a", "timeout_minutes": 1e-9})", JobFormat::kJson).time_limit, 60ns);
  EXPECT_EQ(load(R"({"name": "a", "timeout_minutes": 1.9e-11})", JobFormat::kJson).time_limit, 1ns);
  // 1e300 minutes is far beyond what 64-bit nanoseconds can hold, so the limit is held at the
  // largest duration. Converting such a number directly to an integer would be undefined
  // behaviour.
  EXPECT_EQ(load(R"({"name": "a", "timeout_minutes": 1e300})", JobFormat::kJson).time_limit,
            std::chrono::nanoseconds::max());
  // Writing "auto" must be the same as leaving the solver out, and the next check says the same of
  // an empty solver table.
  EXPECT_EQ(load(R"({"name": "a", "solver": {"direct": "auto"}})", JobFormat::kJson).backend,
            load(R"({"name": "a"})", JobFormat::kJson).backend);
  EXPECT_EQ(load(R"({"name": "a", "solver": {}})", JobFormat::kJson).backend.text(), "auto");
  // A well-formed name is not looked up while loading.
  EXPECT_EQ(load(R"({"name": "a", "solver": {"direct": "no-such_solver"}})", JobFormat::kJson)
                .backend.text(),
            "no-such_solver");
}

TEST(JobText, IsKeptByteForByte) {
  // The text has a byte order mark, CRLF and LF line ends, trailing blanks and no newline at the
  // end. A loader that tidied any of these before storing the text would fail here, as would one
  // that couldn't parse past the mark.
  const std::string text = "\xEF\xBB\xBF# comment\r\nname = \"a\"   \r\n\n\t# end";
  EXPECT_EQ(load(text, JobFormat::kToml).text, text);
  const std::string json = " {\"name\":\"a\"}\n\n";
  EXPECT_EQ(load(json, JobFormat::kJson).text, json);
}

// Gives a test its own folder, made before the body runs and removed after it, also when an ASSERT
// ends the body early.
class JobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests apart when they run at the same time
    // in separate processes.
    dir_ = std::filesystem::temp_directory_path() /
           ("jobfiles-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, std::string_view content) {
    const std::filesystem::path path = dir_ / name;
    // Binary mode writes the bytes as they are. The stream is a temporary, destroyed at the end of
    // this statement, so the file is flushed and closed before its path is handed to the loader.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(JobFileTest, FormatFollowsTheExtension) {
  // The contents must be valid in the format the extension selects, since the loader parses them
  // as well. An unknown extension, as in "a.txt", and none at all both fall back to TOML.
  EXPECT_EQ(load_job_file(write("a.YML", "name: a\n"))->format, JobFormat::kYaml);
  EXPECT_EQ(load_job_file(write("a.tar.json", R"({"name": "a"})"))->format, JobFormat::kJson);
  EXPECT_EQ(load_job_file(write("a.txt", "name = \"a\"\n"))->format, JobFormat::kToml);
  const auto plain = load_job_file(write("noext", "name = \"a\"\n"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->format, JobFormat::kToml);
  EXPECT_EQ(plain->text, "name = \"a\"\n");
}

TEST_F(JobFileTest, ParseErrorsNameThePathAsGiven) {
  // JSON text under a .toml name shows that the extension decides and the contents aren't used to
  // guess: the TOML reader gets the text and fails on its first character.
  const std::string path = write("job.toml", R"({"name": "a"})");
  auto job = load_job_file(path);
  ASSERT_FALSE(job.ok());
  const auto* parse = job.error().get_if<error::Parse>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->what, path);
  EXPECT_TRUE(parse->reason.starts_with("TOML parse error at line 1, column 1\n"));
  // Errors other than Parse pass unchanged.
  auto named = load_job_file(write("bad.json", R"({"name": "a b"})"));
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().display(),
            "invalid job name: must be letters, digits, '-', '_' or '.', got \"a b\"");
}

TEST_F(JobFileTest, UnreadableFilesAreIoErrors) {
  const std::string missing = (dir_ / "missing.toml").string();
  // The byte E9 is é in Latin-1, but in UTF-8 it opens a longer sequence, which the quote after it
  // can't continue.
  const std::string not_utf8 = write("latin.toml", "name = \"caf\xE9\"\n");
  const std::string big = (dir_ / "big.toml").string();
  {
    std::FILE* file = std::fopen(big.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Extending the empty file sets its size to one byte over the limit of 67108864 without
    // writing 64 MB of data.
    ASSERT_EQ(::ftruncate(::fileno(file), static_cast<off_t>(kMaxJobFileBytes + 1)), 0);
    std::fclose(file);
  }
  // All four are Io errors, not Parse errors, since the text never reaches a reader. The folder
  // exists and is refused for its type, unlike the missing path, which gets the system's own
  // words.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {missing, "No such file or directory"},
      {not_utf8, "stream did not contain valid UTF-8"},
      {dir_.string(), "is not a regular file"},
      {big, "is larger than a job file may be (67108864 bytes)"},
  };
  for (const auto& c : cases) {
    auto job = load_job_file(c.path);
    ASSERT_FALSE(job.ok()) << c.path;
    const auto* io = job.error().get_if<error::Io>();
    ASSERT_NE(io, nullptr) << job.error().display();
    EXPECT_EQ(io->path, c.path);
    EXPECT_EQ(io->reason, c.reason);
  }
}

}  // namespace
}  // namespace job

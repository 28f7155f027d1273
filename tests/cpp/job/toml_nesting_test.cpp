// The depth scan that guards the TOML reader: it must measure exactly the depth the TOML library
// builds for valid texts without arrays of tables inside header paths (seen here through the task
// table read back), and the reader must refuse texts nesting deeper than its limit before the
// library reads them.
#include "job/internal/toml_nesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "job/internal/job_readers.h"
#include "job/job_file.h"

namespace job::detail {
namespace {

std::string repeated(std::string_view part, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}

// The level of the deepest node below a value at `level`.
std::size_t deepest(const Value& value, std::size_t level) {
  std::size_t out = level;
  if (const Table* table = value.if_table()) {
    for (const Entry& entry : *table) out = std::max(out, deepest(entry.value, level + 1));
  } else if (const Array* array = value.if_array()) {
    for (const Value& element : *array) out = std::max(out, deepest(element, level + 1));
  }
  return out;
}

// The depth the library built for a valid job record: `task` is a top-level key's value (level 1),
// and the solver table's `direct` lies at level 2.
std::size_t built_depth(std::string_view text) {
  auto job = read_toml_job(text);
  EXPECT_TRUE(job.ok()) << job.error().display();
  if (!job.ok()) return 0;
  std::size_t out = job->solver ? 2 : 1;
  if (!job->task.empty()) out = std::max(out, deepest(Value(job->task), 1));
  return out;
}

void expect_exact_depth(const std::string& text) {
  const std::size_t depth = built_depth(text);
  ASSERT_GT(depth, 0u) << text;
  EXPECT_EQ(toml_too_deep(text, depth), std::nullopt) << text;
  EXPECT_NE(toml_too_deep(text, depth - 1), std::nullopt) << text;
}

TEST(TomlNesting, MeasuresWhatTheLibraryBuilds) {
  const char* texts[] = {
      "name = \"a\"\n",
      "name = \"a\"\n[task]\n",
      "name = \"a\"\n[solver]\ndirect = \"auto\"\n",
      "name = \"a\"\n[task]\na.b.c = 1\n",
      "name = \"a\"\n[ task . \"x.y\" . 'z' ]\nk . l = 1\n",
      "name = \"a\"\n[[task.runs]]\nx = 1\n[[task.runs]]\n",
      "name = \"a\"\n[[task.a.b.c]]\n",
      "name = \"a\"\ntask = { a = [ { b.c = [[1], [2, [3]]] } ] }\n",
      // Brackets, quotes and hashes inside strings and comments are no structure.
      "name = \"a[b]{c}#\"\n[task] # [x.y.z]\ns = 'a.b.c[' # {\nt = \"\\\"[[\" \n",
      // One text in two pieces: multi-line strings that end in quotes of their own.
      ("name = \"a\"\n[task]\nm = \"\"\"\n[[x.y.z]]\n\\\"\"\" ]\"\"\"\"\n"
       "n = '''\n{{'''''\nk.l = 1\n"),
      // Arrays across lines with comments and trailing commas; date-times with a space.
      "name = \"a\"\n[task]\nv = [\n  1, # ]\n  [2.5, 1979-05-27 07:32:00Z],\n]\nw = 1\n",
      "\xEF\xBB\xBFname = \"a\"\r\n[task]\r\na.b = [ {x=1}, {y={z=2}} ]\r\n",
  };
  for (const char* text : texts) expect_exact_depth(text);
  // The fixtures shared with the Python tests, read by an independent TOML reader there.
  const std::filesystem::path folder = std::filesystem::path(QUENLIGHT_TEST_DATA) / "jobs" / "toml";
  std::size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with("accept_")) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    expect_exact_depth(content.str());
    ++read;
  }
  EXPECT_GE(read, 5u);
}

TEST(TomlNesting, DeepKeysAndHeadersAreRefusedWithTheirPlace) {
  const std::string limit = "128";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      // 127 parts below `task` make 128 levels; the 128th part is the first too many.
      {"name = \"x\"\n[task]\n" + repeated("a", 127, ".") + " = 1\n", "loaded"},
      {"name = \"x\"\n[task]\n" + repeated("a", 30000, ".") + " = 1\n",
       "TOML parse error at line 3, column 255\n"
       "  |\n"
       "3 | ….a" +
           repeated(".a", 49, "") +
           "…\n"
           "  |" +
           std::string(35, ' ') +
           "^\n"
           "keys, tables and arrays nest more than " +
           limit + " levels deep\n"},
      {"name = \"x\"\n[task." + repeated("a", 128, ".") + "]\n",
       "TOML parse error at line 2, column 261\n"
       "  |\n"
       "2 | …" +
           repeated("a", 50, ".") +
           "]\n"
           "  |" +
           std::string(100, ' ') +
           "^\n"
           "keys, tables and arrays nest more than " +
           limit + " levels deep\n"},
      // `v` is level 2, so its 128th opening bracket is the first too deep.
      {"name = \"x\"\n[task]\nv = " + repeated("[", 127, "") + repeated("]", 127, "") + "\n",
       "loaded"},
      {"name = \"x\"\n[task]\nv = " + repeated("[", 128, "") + repeated("]", 128, "") + "\n",
       "TOML parse error at line 3, column 132\n"
       "  |\n"
       "3 | …" +
           repeated("[", 34, "") + repeated("]", 66, "") +
           "…\n"
           "  |" +
           std::string(35, ' ') +
           "^\n"
           "keys, tables and arrays nest more than " +
           limit + " levels deep\n"},
      // Where the text leaves TOML's grammar, what follows is refused if it might nest too deep;
      // otherwise the library reports the fault (below).
      {"name = \"x\"\nv = ]\n" + std::string(130, '.') + "\n",
       "TOML parse error at line 2, column 5\n"
       "  |\n"
       "2 | v = ]\n"
       "  |     ^\n"
       "the text stops being TOML here, and what follows might nest more than " +
           limit + " levels deep\n"},
  };
  auto shallow =
      parse_job("name = \"x\"\nv = ]\n" + std::string(120, '.') + "\n", JobFormat::kToml);
  ASSERT_FALSE(shallow.ok());
  EXPECT_EQ(shallow.error().display().find("levels deep"), std::string::npos);
  for (const auto& c : cases) {
    auto job = parse_job(c.text, JobFormat::kToml);
    if (c.reason == "loaded") {
      EXPECT_TRUE(job.ok()) << job.error().display();
      continue;
    }
    ASSERT_FALSE(job.ok());
    const auto* parse = job.error().get_if<error::Parse>();
    ASSERT_NE(parse, nullptr) << job.error().display();
    EXPECT_EQ(parse->what, "job");
    EXPECT_EQ(parse->reason, c.reason);
  }
}

// A thread's stack is smaller than the main one's: the refusal comes before any recursion.
TEST(TomlNesting, DeepHeaderInAThreadIsRefused) {
  const std::string text = "name = \"x\"\n[task." + repeated("a", 30000, ".") + "]\n";
  bool refused = false;
  std::thread([&] {
    auto job = parse_job(text, JobFormat::kToml);
    refused = !job.ok() && job.error().get_if<error::Parse>() != nullptr;
  }).join();
  EXPECT_TRUE(refused);
}

// Texts that reach the TOML library's internal assertions, or its character tests at characters
// their tables leave out (a µ right after a number), are refused like any malformed text.
TEST(TomlNesting, TextsThatReachTheLibrarysUncheckedPathsAreRefused) {
  for (const char* text :
       {"[\xC9\x89]\n", "[=]\n", "[[.]]\n", "name = \"a\"\n[task]\n[ \xC9\x89 ]\n",
        "name = \"a\"\n[task]\nk = 1\xC2\xB5\n", "k = true\xEF\xAC\xB0\n"}) {
    auto job = parse_job(text, JobFormat::kToml);
    ASSERT_FALSE(job.ok()) << text;
    const auto* parse = job.error().get_if<error::Parse>();
    ASSERT_NE(parse, nullptr) << job.error().display();
    EXPECT_TRUE(parse->reason.starts_with("TOML parse error at line ")) << parse->reason;
  }
}

}  // namespace
}  // namespace job::detail

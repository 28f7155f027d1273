// Reading hostile and large job texts: YAML expansion bombs and deep nesting (refused by the
// reader's budgets), and the largest YAML, JSON and TOML task lists the readers take. Prints one
// JSON line per measurement: name, size (bytes of text), seconds (best of three runs) and
// throughput (bytes per second). No peer: the figures are the readers' own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "job/job_file.h"
#include "json/writer.h"
#include "timing.h"

namespace {

void measure(const char* name, const std::string& text, job::JobFormat format, bool refused) {
  bool as_expected = true;
  const double seconds = bench::best_seconds([&] {
    auto job = job::parse_job(text, format);
    as_expected = as_expected && job.ok() != refused;
  });
  if (!as_expected) {
    std::fprintf(stderr, "%s: the reader did not %s the text\n", name, refused ? "refuse" : "take");
    return;
  }
  std::string line;
  json::Writer(line)
      .begin_object()
      .key("name")
      .string(name)
      .key("size")
      .integer(text.size())
      .key("seconds")
      .number(seconds)
      .key("throughput")
      .number(static_cast<double>(text.size()) / seconds)
      .end_object();
  std::puts(line.c_str());
}

// Nine levels of ten aliases, one anchor each: 10^9 scalars once expanded.
std::string billion_laughs() {
  std::string text =
      "name: a\ntask:\n  l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level <= 9; ++level) {
    const std::string previous = "*l" + std::to_string(level - 1);
    text += "  l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int k = 0; k < 10; ++k) text += (k > 0 ? ", " : "") + previous;
    text += "]\n";
  }
  return text;
}

std::string list_of(std::size_t n, const char* head, const char* element, const char* tail) {
  std::string text = head;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += element;
  }
  return text + tail;
}

}  // namespace

int main() {
  measure("yaml_billion_laughs", billion_laughs(), job::JobFormat::kYaml, true);
  measure("yaml_nesting_100000",
          "name: a\ntask:\n  k: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
          job::JobFormat::kYaml, true);
  constexpr std::size_t kElements = 249'990;
  measure("yaml_task_list", list_of(kElements, "name: a\ntask: {k: [", "1.5", "]}\n"),
          job::JobFormat::kYaml, false);
  measure("json_task_list", list_of(kElements, R"({"name": "a", "task": {"k": [)", "1.5", "]}}"),
          job::JobFormat::kJson, false);
  measure("toml_task_list", list_of(kElements, "name = \"a\"\n[task]\nk = [", "1.5", "]\n"),
          job::JobFormat::kToml, false);
  return 0;
}

// Fuzz target: expressions as a job's task parameters meet them. Each line of the input is the
// value of one parameter (p0, p1, ... in order, so later ones may use earlier ones), and a
// rectangle's size refers to the last; the task is then expanded as the checks expand it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "job/task_parameters.h"
#include "job/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  job::Table parameters;
  std::string last;
  for (int index = 0; index < 8 && !text.empty(); ++index) {
    const std::size_t end = text.find('\n');
    last = "p" + std::to_string(index);
    parameters.set(last, job::Value(std::string(text.substr(0, end))));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  job::Table rect;
  rect.set("layer", job::Value(std::string("core")));
  rect.set("size", job::Value(job::Array{job::Value(last.empty() ? "1 um" : last),
                                         job::Value(std::string("1 um"))}));
  job::Table task;
  task.set("kind", job::Value(std::string("structure")));
  task.set("parameters", job::Value(std::move(parameters)));
  task.set("rect", job::Value(job::Array{job::Value(std::move(rect))}));
  static_cast<void>(job::expand_parameters(task, std::nullopt));
  return 0;
}

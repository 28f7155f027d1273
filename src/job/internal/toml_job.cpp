// The TOML reader of job files: the one place that calls the TOML library, which parses the text
// into a document whose nodes and keys keep their places in the text.
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace job::detail {
namespace {
// Set when one of the TOML library's internal assertions failed while this thread parsed.
thread_local bool toml_assertion_failed = false;
}  // namespace
}  // namespace job::detail

// The library's assertions guard states that some malformed texts do reach (a table header that
// opens with a character no key may begin with, for one). Compiled as they come, they abort in a
// build without NDEBUG and become optimiser assumptions in one with it, where clang may then do
// anything. Here they are plain checks in every build: a failed one is remembered, the library
// goes on to its own refusal of the text, and the reader refuses the text whatever came of it.
// NDEBUG is lifted while the library is read so that it turns no assertion into an assumption.
#define TOML_ASSERT(expr) \
  static_cast<void>((expr) ? 0 : (::job::detail::toml_assertion_failed = true, 0))
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include "core/numbers.h"
#include "job/internal/diagnostic.h"
#include "job/internal/job_readers.h"
#include "job/internal/reading.h"
#include "job/internal/toml_nesting.h"
#include "json/messages.h"

namespace job::detail {
namespace {

constexpr std::array<std::string_view, 4> kJobFields = {"name", "timeout_minutes", "solver",
                                                        "task"};
constexpr std::array<std::string_view, 1> kSolverFields = {"direct"};

// A refusal of the record: its message, where in the text it lies, and the key it belongs to.
struct TomlFault {
  std::string message;
  std::optional<toml::source_region> place;
  std::vector<std::string> path;
};

std::string two_digits(unsigned value) {
  std::string out = numbers::integer(value);
  if (out.size() < 2) out.insert(0, 2 - out.size(), '0');
  return out;
}

std::string date_text(const toml::date& date) {
  std::string year = numbers::integer(unsigned{date.year});
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "-" + two_digits(date.month) + "-" + two_digits(date.day);
}

std::string time_text(const toml::time& time) {
  std::string out =
      two_digits(time.hour) + ":" + two_digits(time.minute) + ":" + two_digits(time.second);
  if (time.nanosecond != 0) {
    std::string fraction = numbers::integer(unsigned{time.nanosecond});
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out;
}

std::string date_time_text(const toml::date_time& value) {
  std::string out = date_text(value.date) + "T" + time_text(value.time);
  if (value.offset) {
    const int minutes = value.offset->minutes;
    if (minutes == 0) return out + "Z";
    const unsigned magnitude = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
    out += minutes < 0 ? "-" : "+";
    out += two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
  }
  return out;
}

// A node of the document as a value of the task table, with everything below it.
Value to_value(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      std::vector<Entry> entries;
      for (auto&& [key, child] : *node.as_table()) {
        entries.push_back(Entry{std::string(key.str()), to_value(child)});
      }
      return Table(std::move(entries));
    }
    case toml::node_type::array: {
      Array elements;
      for (const toml::node& child : *node.as_array()) elements.push_back(to_value(child));
      return elements;
    }
    case toml::node_type::string:
      return Value(node.as_string()->get());
    case toml::node_type::integer:
      return Value(node.as_integer()->get());
    case toml::node_type::floating_point:
      return Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Value(node.as_boolean()->get());
    case toml::node_type::date:
      return Value(DateTime{date_text(node.as_date()->get())});
    case toml::node_type::time:
      return Value(DateTime{time_text(node.as_time()->get())});
    case toml::node_type::date_time:
      return Value(DateTime{date_time_text(node.as_date_time()->get())});
    case toml::node_type::none:
      break;
  }
  return Value();
}

TomlFault wrong_type(const toml::node& node, std::string_view expected,
                     std::vector<std::string> path) {
  return {json::invalid_type(describe(to_value(node)), expected), node.source(), std::move(path)};
}

core::Result<SolverFile, TomlFault> read_solver(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return wrong_type(node, "struct SolverFile", {"solver"});
  SolverFile solver;
  for (auto&& [key, value] : *table) {
    if (key.str() != "direct") {
      return TomlFault{json::unknown_field(key.str(), kSolverFields),
                       key.source(),
                       {"solver", std::string(key.str())}};
    }
    const toml::value<std::string>* text = value.as_string();
    if (text == nullptr) return wrong_type(value, "a string", {"solver", "direct"});
    solver.direct = text->get();
  }
  return solver;
}

core::Result<JobFile, TomlFault> read_record(const toml::table& root) {
  JobFile job;
  bool has_name = false;
  for (auto&& [key, value] : root) {
    const std::string_view name = key.str();
    if (name == "name") {
      const toml::value<std::string>* text = value.as_string();
      if (text == nullptr) return wrong_type(value, "a string", {"name"});
      job.name = text->get();
      has_name = true;
    } else if (name == "timeout_minutes") {
      if (const auto* integer = value.as_integer()) {
        job.timeout_minutes = static_cast<double>(integer->get());
      } else if (const auto* number = value.as_floating_point()) {
        job.timeout_minutes = number->get();
      } else {
        return wrong_type(value, "f64", {"timeout_minutes"});
      }
    } else if (name == "solver") {
      auto solver = read_solver(value);
      if (!solver.ok()) return std::move(solver).error();
      job.solver = std::move(solver).value();
    } else if (name == "task") {
      if (!value.is_table()) return wrong_type(value, "a map", {"task"});
      job.task = std::move(*to_value(value).if_table());
    } else {
      return TomlFault{json::unknown_field(name, kJobFields), key.source(), {std::string(name)}};
    }
  }
  if (!has_name) return TomlFault{json::missing_field("name"), std::nullopt, {}};
  return job;
}

// The error block: the place with its excerpt, the message, and the key it belongs to.
std::string render(std::string_view text, const TomlFault& fault) {
  std::string out;
  if (fault.place && fault.place->begin.line > 0) {
    const toml::source_position begin = fault.place->begin;
    const toml::source_position end = fault.place->end;
    std::size_t length = 1;
    if (end.line == begin.line && end.column > begin.column) length = end.column - begin.column;
    if (end.line > begin.line) length = SIZE_MAX;
    out += "TOML parse error at line " + numbers::integer(std::uint64_t{begin.line}) + ", column " +
           numbers::integer(std::uint64_t{begin.column}) + "\n";
    out += caret_block(text, SourceSpan{begin.line, begin.column, length});
  }
  out += fault.message + "\n";
  if (!fault.path.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < fault.path.size(); ++i) {
      if (i > 0) out += '.';
      out += fault.path[i];
    }
    out += "`\n";
  }
  return out;
}

// The library's refusal of the text.
TomlFault library_fault(const toml::parse_result& parsed) {
  const toml::parse_error& failure = parsed.error();
  TomlFault fault{std::string(failure.description()), failure.source(), {}};
  // The library marks the place where it stopped; one character is the offending span.
  fault.place->end = fault.place->begin;
  return fault;
}

}  // namespace

core::Result<JobFile> read_toml_job(std::string_view text) {
  // The library recurses once per level of its document: a text that nests too deep is refused
  // before the library builds it.
  if (const std::optional<TomlDepthFault> deep = toml_too_deep(text)) {
    const std::string limit = numbers::integer(std::uint64_t{kMaxTomlDepth});
    TomlFault fault{deep->kind == TomlDepthFault::Kind::kTooDeep
                        ? "keys, tables and arrays nest more than " + limit + " levels deep"
                        : "the text stops being TOML here, and what follows might nest more "
                          "than " + limit + " levels deep",
                    toml::source_region{},
                    {}};
    fault.place->begin = {static_cast<toml::source_index>(deep->line),
                          static_cast<toml::source_index>(deep->column)};
    fault.place->end = fault.place->begin;
    return error::Error{error::Parse{"job", render(text, fault)}};
  }
  try {
    toml_assertion_failed = false;
    toml::parse_result parsed = toml::parse(text);
    if (toml_assertion_failed) {
      toml_assertion_failed = false;
      // The library reports the text's fault itself on the paths known to reach an assertion;
      // any other path ends here without a place.
      if (!parsed) return error::Error{error::Parse{"job", render(text, library_fault(parsed))}};
      return error::Error{
          error::Parse{"job", "the TOML library could not read this text consistently\n"}};
    }
    if (!parsed) return error::Error{error::Parse{"job", render(text, library_fault(parsed))}};
    auto record = read_record(parsed.table());
    if (!record.ok()) return error::Error{error::Parse{"job", render(text, record.error())}};
    return std::move(record).value();
  } catch (const std::bad_alloc&) {
    return error::Error{error::Parse{"job", "out of memory while reading the TOML text\n"}};
  } catch (const std::exception& failure) {
    return error::Error{error::Parse{"job", std::string(failure.what()) + "\n"}};
  }
}

}  // namespace job::detail

// The JSON reader of job files: the record read token by token, so that every refusal carries
// the place where reading stopped, and the task object turned into the task table.
#include <array>
#include <set>
#include <string>

#include "core/numbers.h"
#include "core/text.h"
#include "job/internal/job_readers.h"
#include "json/messages.h"
#include "json/reader.h"

namespace job::detail {
namespace {

using json::ParseError;
using json::Reader;
using json::Token;

template <class T>
using JsonResult = core::Result<T, ParseError>;

constexpr std::array<std::string_view, 4> kJobFields = {"name", "timeout_minutes", "solver",
                                                        "task"};
constexpr std::array<std::string_view, 1> kSolverFields = {"direct"};
constexpr std::string_view kJobPositional = "struct JobFile with 4 elements";

// Reads the next value whole and refuses it as not what was expected.
ParseError refuse(Reader& reader, std::string_view expected) {
  auto value = reader.read_value();
  if (!value.ok()) return std::move(value).error();
  return reader.error(json::invalid_type(json::describe(*value), expected));
}

JsonResult<std::string> read_string(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  if (token != Token::kString) return refuse(reader, "a string");
  QL_ASSIGN_OR_RETURN(json::Value value, reader.read_value());
  return *value.if_string();
}

JsonResult<std::optional<std::string>> read_optional_string(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  if (token == Token::kNull) {
    QL_TRY(reader.read_value());
    return std::optional<std::string>();
  }
  QL_ASSIGN_OR_RETURN(std::string text, read_string(reader));
  return std::optional<std::string>(std::move(text));
}

JsonResult<std::optional<double>> read_timeout(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  if (token == Token::kNull) {
    QL_TRY(reader.read_value());
    return std::optional<double>();
  }
  if (token != Token::kNumber) return refuse(reader, "f64");
  QL_ASSIGN_OR_RETURN(json::Value value, reader.read_value());
  return std::optional<double>(*value.as_number());
}

// Counts the elements left in the open list, reading each, for the "too many elements" refusal.
JsonResult<std::size_t> count_rest(Reader& reader, std::size_t read) {
  while (true) {
    QL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) return read;
    QL_TRY(reader.read_value());
    ++read;
  }
}

JsonResult<std::optional<SolverFile>> read_solver(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  SolverFile solver;
  if (token == Token::kNull) {
    QL_TRY(reader.read_value());
    return std::optional<SolverFile>();
  }
  if (token == Token::kObject) {
    QL_TRY(reader.begin_object());
    bool seen = false;
    while (true) {
      QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
      if (!key) break;
      if (*key != "direct") return reader.error(json::unknown_field(*key, kSolverFields));
      if (seen) return reader.error(json::duplicate_field("direct"));
      seen = true;
      QL_ASSIGN_OR_RETURN(solver.direct, read_optional_string(reader));
    }
    return std::optional<SolverFile>(std::move(solver));
  }
  if (token == Token::kArray) {
    QL_TRY(reader.begin_array());
    QL_ASSIGN_OR_RETURN(const bool first, reader.next_element());
    if (!first) return std::optional<SolverFile>(std::move(solver));
    QL_ASSIGN_OR_RETURN(solver.direct, read_optional_string(reader));
    QL_ASSIGN_OR_RETURN(const std::size_t count, count_rest(reader, 1));
    if (count > 1) return reader.error(json::invalid_length(count, "fewer elements in array"));
    return std::optional<SolverFile>(std::move(solver));
  }
  return refuse(reader, "struct SolverFile");
}

JsonResult<Value> read_task_value(Reader& reader);

// An object below `task`: a key met twice is refused, except directly in `task` (`top`), where
// the later value is kept.
JsonResult<Table> read_task_object(Reader& reader, bool top) {
  QL_TRY(reader.begin_object());
  Table table;
  std::set<std::string, std::less<>> seen;
  while (true) {
    QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
    if (!key) return table;
    if (!top && !seen.insert(*key).second) {
      return reader.error("duplicate key: `" + ::text::excerpt(*key) + "`");
    }
    QL_ASSIGN_OR_RETURN(Value value, read_task_value(reader));
    table.set(std::move(*key), std::move(value));
  }
}

JsonResult<Value> read_task_value(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  switch (token) {
    case Token::kObject: {
      QL_ASSIGN_OR_RETURN(Table table, read_task_object(reader, false));
      return Value(std::move(table));
    }
    case Token::kArray: {
      QL_TRY(reader.begin_array());
      Array elements;
      while (true) {
        QL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
        if (!more) return Value(std::move(elements));
        QL_ASSIGN_OR_RETURN(Value element, read_task_value(reader));
        elements.push_back(std::move(element));
      }
    }
    case Token::kNull:
      return refuse(reader, "any valid TOML value");
    case Token::kBool:
    case Token::kString:
    case Token::kNumber:
      break;
  }
  QL_ASSIGN_OR_RETURN(json::Value value, reader.read_value());
  if (const bool* flag = value.if_bool()) return Value(*flag);
  if (const std::string* text = value.if_string()) return Value(*text);
  if (const double* number = value.if_double()) return Value(*number);
  if (const auto integer = value.as_int64()) return Value(*integer);
  return reader.error(unsigned_too_large(*value.as_uint64()));
}

JsonResult<Table> read_task(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  if (token != Token::kObject) return refuse(reader, "a map");
  return read_task_object(reader, true);
}

// The job's field of index `field` in kJobFields order (name, timeout, solver, task), read into
// job.
JsonResult<void> read_job_field(Reader& reader, std::size_t field, JobFile& job) {
  switch (field) {
    case 0: {
      QL_ASSIGN_OR_RETURN(job.name, read_string(reader));
      break;
    }
    case 1: {
      QL_ASSIGN_OR_RETURN(job.timeout_minutes, read_timeout(reader));
      break;
    }
    case 2: {
      QL_ASSIGN_OR_RETURN(job.solver, read_solver(reader));
      break;
    }
    default: {
      QL_ASSIGN_OR_RETURN(job.task, read_task(reader));
      break;
    }
  }
  return {};
}

JsonResult<JobFile> read_fields(Reader& reader) {
  QL_TRY(reader.begin_object());
  JobFile job;
  std::array<bool, 4> seen{};
  while (true) {
    QL_ASSIGN_OR_RETURN(std::optional<std::string> key, reader.next_key());
    if (!key) break;
    std::size_t field = kJobFields.size();
    for (std::size_t i = 0; i < kJobFields.size(); ++i) {
      if (kJobFields[i] == *key) field = i;
    }
    if (field == kJobFields.size()) return reader.error(json::unknown_field(*key, kJobFields));
    if (seen[field]) return reader.error(json::duplicate_field(kJobFields[field]));
    seen[field] = true;
    QL_TRY(read_job_field(reader, field, job));
  }
  if (!seen[0]) return reader.error(json::missing_field("name"));
  return job;
}

JsonResult<JobFile> read_positional(Reader& reader) {
  QL_TRY(reader.begin_array());
  JobFile job;
  for (std::size_t i = 0; i < kJobFields.size(); ++i) {
    QL_ASSIGN_OR_RETURN(const bool more, reader.next_element());
    if (!more) {
      // The name and the timeout have no default in this form; the solver and the task do.
      if (i < 2) return reader.error(json::invalid_length(i, kJobPositional));
      return job;
    }
    QL_TRY(read_job_field(reader, i, job));
  }
  QL_ASSIGN_OR_RETURN(const std::size_t count, count_rest(reader, kJobFields.size()));
  if (count > kJobFields.size()) {
    return reader.error(json::invalid_length(count, "fewer elements in array"));
  }
  return job;
}

JsonResult<JobFile> read_job(Reader& reader) {
  QL_ASSIGN_OR_RETURN(const Token token, reader.peek());
  JsonResult<JobFile> job = token == Token::kObject ? read_fields(reader)
                            : token == Token::kArray
                                ? read_positional(reader)
                                : JsonResult<JobFile>(refuse(reader, "struct JobFile"));
  if (!job.ok()) return job;
  QL_TRY(reader.finish());
  return job;
}

}  // namespace

std::string unsigned_too_large(std::uint64_t value) {
  return "unsigned 64-bit integer `" + numbers::integer(value) +
         "` is too large for the table's signed 64-bit integers";
}

core::Result<JobFile> read_json_job(std::string_view text) {
  Reader reader(text);
  auto job = read_job(reader);
  if (!job.ok()) return error::Error{error::Parse{"job", job.error().text()}};
  return std::move(job).value();
}

}  // namespace job::detail

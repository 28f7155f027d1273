// The expansion of a task table before its typed reading: `[task.parameters]` evaluated, shape
// lengths written as expressions or under bare keys turned into µm under the `_um` keys, and the
// `from` and `to` of `[task.sweep]` evaluated; and the errors of a task.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "expr/kind.h"
#include "expr/parameters.h"
#include "job/value.h"

namespace job {

// One point of a sweep over a parameter: the parameter held at `value` (in base units: µm for a
// length, radians for an angle).
struct SweepOverride {
  std::string name;
  double value = 0;
};

// The expanded copy of `task`: `parameters` removed, every length of a `rect`, `circle` or `ring`
// element given under a bare key (`center`, `size`, `radius`, `width`) or as expressions under its
// `_um` key stored as µm under the `_um` key, and the sweep's `from` and `to` texts evaluated.
// Fails with `Parse` "task" and a message that names the place ("[task.parameters] ...",
// "[[task.rect]] #2, size: ...", "[task.sweep] from: ..."). `task` is never changed.
core::Result<Table> expand_parameters(const Table& task,
                                      const std::optional<SweepOverride>& override);

// The keys of `[task.parameters]` in key order; empty when `parameters` is absent or no table.
std::vector<std::string> find_task_parameters(const Table& task);

// `Parse` with what "task" and the message as reason.
error::Error task_error(std::string message);
error::Error task_error_str(std::string_view message);
// `Parse` "task" "[task.sweep] {key}: {message}".
error::Error sweep_error(std::string_view key, std::string_view message);

// The helpers of the expansion.

// Why a value could not be expanded, before the place is put in front.
struct ValueError {
  std::string message;
  friend bool operator==(const ValueError&, const ValueError&) = default;
};

// What dimension an evaluated value must have.
struct ValueMode {
  enum class Rule {
    kLength,       // a length only (a shape's bare key)
    kMicrometres,  // a plain number, taken as µm, or a length
    kParameter,    // compatible with `dimension`, the swept parameter's
    kFree,         // any
  };
  Rule rule = Rule::kFree;
  expr::Dimension dimension{};
};

// The text of a value as an expression: a text as it is, an integer in decimal, a float in its
// shortest plain form ("NaN", "inf", "-inf"); none for a boolean, date-time, list or table.
std::optional<std::string> value_text(const Value& value);

// A value written as TOML writes it: "true", "[1, \"a\"]", "{ a = 1 }", "1979-05-27".
std::string toml_text(const Value& value);

// The value's text compiled against `set`, checked against `mode` and evaluated strictly; µm for
// lengths and radians for angles.
core::Result<double, ValueError> evaluate_value(const Value& value, const expr::Parameters& set,
                                                ValueMode mode);

// `count` lengths: one value for a count of 1, else a list of exactly `count`; in the µm mode a
// number is kept as it is, anything else is evaluated to a float.
core::Result<Value, ValueError> length_values(const Value& value, std::size_t count,
                                              const expr::Parameters& set, ValueMode mode);

}  // namespace job

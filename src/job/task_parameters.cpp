// The expansion of `[task.parameters]`, shape lengths and sweep ends.
#include "job/task_parameters.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "expr/compiled.h"
#include "expr/evaluate.h"

namespace job {
namespace {

struct LengthKey {
  std::string_view key;
  std::size_t count;
};

struct ShapeKeys {
  std::string_view kind;
  std::array<LengthKey, 3> lengths;
  std::size_t size;
};

// The shapes whose lengths are expanded, in the order they are visited, each with its length
// keys in order.
constexpr std::array<ShapeKeys, 3> kShapes = {{
    {"rect", {{{"center", 2}, {"size", 2}, {}}}, 2},
    {"circle", {{{"center", 2}, {"radius", 1}, {}}}, 2},
    {"ring", {{{"center", 2}, {"radius", 1}, {"width", 1}}}, 3},
}};

// The parameter names a sweep keeps for itself.
constexpr std::array<std::string_view, 2> kSweepNames = {"width", "wavelength"};

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  return numbers::plain_float(value);
}

bool holds_text(const Value& value) {
  if (value.if_string() != nullptr) return true;
  if (const Array* elements = value.if_array()) {
    for (const Value& element : *elements) {
      if (element.if_string() != nullptr) return true;
    }
  }
  return false;
}

error::Error shape_error(std::string_view kind, std::size_t number, std::string_view key,
                         std::string_view message) {
  return task_error("[[task." + std::string(kind) + "]] #" +
                    numbers::integer(std::uint64_t{number}) + ", " + ::text::excerpt(key) + ": " +
                    std::string(message));
}

core::Result<expr::Parameters> parameter_set(const Table& task) {
  const Value* parameters = task.find("parameters");
  if (parameters == nullptr) return expr::Parameters::empty();
  const Table* table = parameters->if_table();
  if (table == nullptr) {
    return task_error_str("[task.parameters] must be a table: name = \"expression\"");
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Entry& entry : *table) {
    for (const std::string_view reserved : kSweepNames) {
      if (entry.key == reserved) {
        return task_error("[task.parameters] " + entry.key + ": \"" + entry.key +
                          "\" is a sweep's own (the job's wavelength, or a rectangle's width): "
                          "give the parameter another name");
      }
    }
    std::optional<std::string> text = value_text(entry.value);
    if (!text) {
      return task_error("[task.parameters] " + ::text::excerpt(entry.key) +
                        ": must be an expression in a string, e.g. \"500 nm\", or a number, got " +
                        ::text::excerpt(toml_text(entry.value)));
    }
    pairs.emplace_back(entry.key, std::move(*text));
  }
  auto resolved = expr::resolve_parameters(pairs);
  if (!resolved.ok()) {
    const expr::ParameterError& failure = resolved.error();
    if (failure.name.empty()) return task_error("[task.parameters]: " + failure.message);
    return task_error("[task.parameters] " + ::text::excerpt(failure.name) + ": " +
                      failure.message);
  }
  return std::move(resolved).value();
}

// The lengths of one shape element, in place.
core::Result<void> expand_shape(Table& element, const ShapeKeys& shape, std::size_t number,
                                const expr::Parameters& set) {
  for (std::size_t k = 0; k < shape.size; ++k) {
    const LengthKey& length = shape.lengths[k];
    const std::string um_key = std::string(length.key) + "_um";
    std::optional<Value> bare;
    if (Value* found = element.find(length.key)) {
      bare = std::move(*found);
      element.erase(length.key);
    }
    const Value* um = element.find(um_key);
    if (bare && um != nullptr) {
      return shape_error(shape.kind, number, length.key,
                         "give " + std::string(length.key) + " or " + um_key + ", not both");
    }
    core::Result<Value, ValueError> converted = ValueError{};
    if (bare) {
      converted = length_values(*bare, length.count, set, ValueMode{ValueMode::Rule::kLength, {}});
    } else if (um != nullptr && holds_text(*um)) {
      converted =
          length_values(*um, length.count, set, ValueMode{ValueMode::Rule::kMicrometres, {}});
    } else {
      continue;
    }
    if (!converted.ok()) {
      return shape_error(shape.kind, number, length.key, converted.error().message);
    }
    element.set(um_key, std::move(converted).value());
  }
  return {};
}

ValueMode sweep_mode(std::string_view parameter, const expr::Parameters& set) {
  if (const std::optional<expr::Kind> kind = set.dimension_of(parameter)) {
    if (kind->is_zero()) return ValueMode{ValueMode::Rule::kFree, {}};
    return ValueMode{ValueMode::Rule::kParameter, kind->dimension()};
  }
  for (const std::string_view reserved : kSweepNames) {
    if (parameter == reserved) return ValueMode{ValueMode::Rule::kMicrometres, {}};
  }
  return ValueMode{ValueMode::Rule::kFree, {}};
}

core::Result<void> expand_sweep(Table& copy, const expr::Parameters& set) {
  Value* sweep_value = copy.find("sweep");
  if (sweep_value == nullptr) return {};
  Table* sweep = sweep_value->if_table();
  if (sweep == nullptr) return {};
  const Value* parameter = sweep->find("parameter");
  if (parameter == nullptr || parameter->if_string() == nullptr) return {};
  const ValueMode mode = sweep_mode(*parameter->if_string(), set);
  for (const std::string_view key : {std::string_view("from"), std::string_view("to")}) {
    Value* end = sweep->find(key);
    if (end == nullptr || end->if_string() == nullptr) continue;
    auto evaluated = evaluate_value(*end, set, mode);
    if (!evaluated.ok()) return sweep_error(key, evaluated.error().message);
    *end = Value(*evaluated);
  }
  return {};
}

std::string dimension_text(expr::Dimension dimension) { return expr::dimension_name(dimension); }

// Whether an expression of dimension `e` may stand for a parameter of dimension `p`.
bool fits_parameter(expr::Dimension p, expr::Dimension e) {
  if (e.length == p.length) return e.angle == 0 || p.angle == 0 || e.angle == p.angle;
  return e.length == 0 && e.angle == 0;
}

core::Result<void, ValueError> check_mode(expr::Dimension found, ValueMode mode,
                                          const std::string& text) {
  switch (mode.rule) {
    case ValueMode::Rule::kLength:
      if (found == expr::kLength) return {};
      if (found == expr::kNumber) {
        const std::string shown = ::text::excerpt(text);
        return ValueError{"needs a length, got a number: give its unit (\"" + shown +
                          " um\" or \"" + shown + " nm\"), or use the _um key"};
      }
      return ValueError{"needs a length, got " + dimension_text(found)};
    case ValueMode::Rule::kMicrometres:
      if (found.angle == 0 && (found.length == 0 || found.length == 1)) return {};
      return ValueError{"needs a length, got " + dimension_text(found)};
    case ValueMode::Rule::kParameter:
      if (fits_parameter(mode.dimension, found)) return {};
      return ValueError{"needs " + dimension_text(mode.dimension) + ", got " +
                        dimension_text(found)};
    case ValueMode::Rule::kFree:
      return {};
  }
  return {};
}

// One value of a length key: a number kept as it is in the µm mode, else evaluated.
core::Result<Value, ValueError> one_length(const Value& value, const expr::Parameters& set,
                                           ValueMode mode) {
  if (mode.rule == ValueMode::Rule::kMicrometres &&
      (value.if_integer() != nullptr || value.if_float() != nullptr)) {
    return value;
  }
  QL_ASSIGN_OR_RETURN(const double evaluated, evaluate_value(value, set, mode));
  return Value(evaluated);
}

}  // namespace

error::Error task_error(std::string message) {
  return error::Error{error::Parse{"task", std::move(message)}};
}

error::Error task_error_str(std::string_view message) { return task_error(std::string(message)); }

error::Error sweep_error(std::string_view key, std::string_view message) {
  return task_error("[task.sweep] " + ::text::excerpt(key) + ": " + std::string(message));
}

std::optional<std::string> value_text(const Value& value) {
  if (const std::string* text = value.if_string()) return *text;
  if (const std::int64_t* integer = value.if_integer()) return numbers::integer(*integer);
  if (const double* number = value.if_float()) return numbers::plain(*number);
  return std::nullopt;
}

std::string toml_text(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      return toml_string(*value.if_string());
    case Value::Kind::kInteger:
      return numbers::integer(*value.if_integer());
    case Value::Kind::kFloat:
      return toml_float(*value.if_float());
    case Value::Kind::kBool:
      return *value.if_bool() ? "true" : "false";
    case Value::Kind::kDateTime:
      return value.if_date_time()->text;
    case Value::Kind::kArray: {
      std::string out = "[";
      const Array& elements = *value.if_array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ", ";
        out += toml_text(elements[i]);
      }
      return out + "]";
    }
    case Value::Kind::kTable: {
      const Table& table = *value.if_table();
      if (table.empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (const Entry& entry : table) {
        if (!first) out += ", ";
        first = false;
        out += is_bare_key(entry.key) ? entry.key : toml_string(entry.key);
        out += " = " + toml_text(entry.value);
      }
      return out + " }";
    }
  }
  return "";
}

core::Result<double, ValueError> evaluate_value(const Value& value, const expr::Parameters& set,
                                                ValueMode mode) {
  const std::optional<std::string> text = value_text(value);
  if (!text) {
    return ValueError{"must be an expression or a number, got " +
                      ::text::excerpt(toml_text(value))};
  }
  auto compiled = expr::compile(*text, set.scope());
  if (!compiled.ok()) return ValueError{compiled.error().display()};
  const std::vector<std::uint64_t>& used = compiled->referenced_variables();
  // Ascending scope indices: the first below the coordinate count is the first coordinate in
  // the order x, y, z, t, s, i, j.
  if (!used.empty() && used.front() < expr::Scope::kCoordinates) {
    return ValueError{::text::excerpt(set.scope()[used.front()].name) +
                      " is a coordinate, which this field has no value of"};
  }
  const expr::Kind kind = compiled->value_type();
  if (!kind.is_zero()) QL_TRY(check_mode(kind.dimension(), mode, *text));
  auto evaluated = expr::evaluate(*compiled, set.values(), true);
  if (!evaluated.ok()) return ValueError{evaluated.error().display()};
  return *evaluated;
}

core::Result<Value, ValueError> length_values(const Value& value, std::size_t count,
                                              const expr::Parameters& set, ValueMode mode) {
  if (count == 1) {
    if (value.if_array() != nullptr) return ValueError{"needs one value, not a list"};
    return one_length(value, set, mode);
  }
  const Array* elements = value.if_array();
  if (elements == nullptr || elements->size() != count) {
    return ValueError{"needs a list of " + numbers::integer(std::uint64_t{count}) + " values"};
  }
  Array out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    auto converted = one_length((*elements)[n], set, mode);
    if (!converted.ok()) {
      return ValueError{"value " + numbers::integer(std::uint64_t{n + 1}) + ": " +
                        converted.error().message};
    }
    out.push_back(std::move(converted).value());
  }
  return Value(std::move(out));
}

core::Result<Table> expand_parameters(const Table& task,
                                      const std::optional<SweepOverride>& override) {
  QL_ASSIGN_OR_RETURN(expr::Parameters set, parameter_set(task));
  if (override) {
    auto held = set.set(override->name, override->value);
    if (!held.ok()) {
      return task_error("[task.parameters] " + ::text::excerpt(override->name) +
                        ", at the sweep's " + numbers::plain(override->value) + ": " +
                        held.error().message);
    }
    set = std::move(held).value();
  }
  Table copy = task;
  copy.erase("parameters");
  for (const ShapeKeys& shape : kShapes) {
    Value* list = copy.find(shape.kind);
    if (list == nullptr || list->if_array() == nullptr) continue;
    Array& elements = *list->if_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      Table* element = elements[i].if_table();
      if (element == nullptr) continue;  // left to the record's reader
      QL_TRY(expand_shape(*element, shape, i + 1, set));
    }
  }
  QL_TRY(expand_sweep(copy, set));
  return copy;
}

std::vector<std::string> find_task_parameters(const Table& task) {
  std::vector<std::string> names;
  const Value* parameters = task.find("parameters");
  if (parameters == nullptr || parameters->if_table() == nullptr) return names;
  for (const Entry& entry : *parameters->if_table()) names.push_back(entry.key);
  return names;
}

}  // namespace job

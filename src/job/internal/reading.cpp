// The field kinds of task records and how a refusal names a value.
#include "job/internal/reading.h"

#include "core/numbers.h"
#include "core/text.h"
#include "json/messages.h"

namespace job::detail {

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      return "string " + text::quoted_excerpt(*value.if_string());
    case Value::Kind::kInteger:
      return "integer `" + numbers::integer(*value.if_integer()) + "`";
    case Value::Kind::kFloat:
      return "floating point `" + numbers::plain_float(*value.if_float()) + "`";
    case Value::Kind::kBool:
      return *value.if_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kDateTime:
      return "string " + text::quoted_excerpt(value.if_date_time()->text);
    case Value::Kind::kArray:
      return "sequence";
    case Value::Kind::kTable:
      return "map";
  }
  return "map";
}

ReadError invalid_type(const Value& found, std::string_view expected) {
  return {json::invalid_type(describe(found), expected), {}};
}

ReadError invalid_value(const Value& found, std::string_view expected) {
  return {json::invalid_value(describe(found), expected), {}};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
  return {json::invalid_length(length, expected), {}};
}

ReadError unknown_field(std::string_view key, std::span<const std::string_view> names) {
  return {json::unknown_field(key, names), {}};
}

ReadError duplicate_field(std::string_view name) { return {json::duplicate_field(name), {}}; }

ReadError missing_field(std::string_view name) { return {json::missing_field(name), {}}; }

core::Result<std::string, ReadError> read_text(Value&& value) {
  if (std::string* text = value.if_string()) return std::move(*text);
  if (DateTime* date_time = value.if_date_time()) return std::move(date_time->text);
  return invalid_type(value, "a string");
}

core::Result<double, ReadError> read_number(const Value& value) {
  if (const double* number = value.if_float()) return *number;
  if (const std::int64_t* integer = value.if_integer()) return static_cast<double>(*integer);
  return invalid_type(value, "f64");
}

core::Result<std::uint64_t, ReadError> read_count(const Value& value) {
  const std::int64_t* integer = value.if_integer();
  if (integer == nullptr) return invalid_type(value, "usize");
  if (*integer < 0) return invalid_value(value, "usize");
  return static_cast<std::uint64_t>(*integer);
}

core::Result<std::uint8_t, ReadError> read_small_count(const Value& value) {
  const std::int64_t* integer = value.if_integer();
  if (integer == nullptr) return invalid_type(value, "u8");
  if (*integer < 0 || *integer > 255) return invalid_value(value, "u8");
  return static_cast<std::uint8_t>(*integer);
}

core::Result<void, ReadError> read_numbers(const Value& value, std::span<double> out) {
  const std::string expected = "an array of length " + numbers::integer(std::uint64_t{out.size()});
  const Array* array = value.if_array();
  if (array == nullptr) return invalid_type(value, expected);
  const std::size_t present = std::min(array->size(), out.size());
  for (std::size_t i = 0; i < present; ++i) {
    QL_ASSIGN_OR_RETURN(out[i], read_number((*array)[i]));
  }
  if (array->size() < out.size()) return invalid_length(array->size(), expected);
  if (array->size() > out.size()) {
    return invalid_length(array->size(), "fewer elements in array");
  }
  return {};
}

}  // namespace job::detail

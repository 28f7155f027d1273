// The messages of records read from JSON.
#include "json/messages.h"

#include "core/numbers.h"
#include "core/text.h"

namespace json {

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::kNull:
      return "null";
    case Value::Type::kBool:
      return *value.if_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::kInteger:
      if (const auto small = value.as_int64()) return "integer `" + numbers::integer(*small) + "`";
      return "integer `" + numbers::integer(*value.as_uint64()) + "`";
    case Value::Type::kDouble:
      return "floating point `" + numbers::plain_float(*value.if_double()) + "`";
    case Value::Type::kString:
      return "string " + text::quoted_excerpt(*value.if_string());
    case Value::Type::kArray:
      return "sequence";
    case Value::Type::kObject:
      return "map";
  }
  return "map";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + numbers::integer(static_cast<std::uint64_t>(length)) + ", expected " +
         std::string(expected);
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  std::string out = "unknown field `" + text::excerpt(name) + "`, expected ";
  if (fields.empty()) return out + "there are no fields";
  if (fields.size() > 1) out += "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += fields[i];
    out += '`';
  }
  return out;
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + text::excerpt(name) + "`";
}

std::string missing_field(std::string_view name) {
  return "missing field `" + text::excerpt(name) + "`";
}

}  // namespace json

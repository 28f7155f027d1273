// The messages of records read from JSON (job files, netlists): what was found where something
// else was expected, and the field messages.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"

namespace json {

// A value as the messages name it: null, boolean `true`, integer `5`, floating point `2.0`
// (numbers::plain_float), string "a\"b" (text::quoted), sequence, map.
std::string describe(const Value& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown field `{name}`, expected {fields}": the fields as "one of " and each in backquotes,
// joined by ", "; a single field alone in backquotes; "there are no fields" for none.
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields);
// "duplicate field `{name}`"
std::string duplicate_field(std::string_view name);
// "missing field `{name}`"
std::string missing_field(std::string_view name);

}  // namespace json

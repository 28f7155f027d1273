// Reading JSON values (events, results) in the test suites: a member that is missing or a value of
// another type is a test failure and a stand-in value, never a null pointer to dereference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

namespace test_support {

// The member `key` of the object `value`; a test failure and null when `value` is no object or
// has no such member.
inline const json::Value& member(const json::Value& value, std::string_view key) {
  static const json::Value kMissing;
  const json::Object* object = value.if_object();
  const json::Value* found = object != nullptr ? object->find(key) : nullptr;
  if (found == nullptr) {
    ADD_FAILURE() << "no member \"" << key << "\" in " << json::to_text(value);
    return kMissing;
  }
  return *found;
}

// The members of an object; a test failure and no member when `value` is no object.
inline const json::Object& object_of(const json::Value& value) {
  static const json::Object kEmpty;
  if (const json::Object* object = value.if_object()) return *object;
  ADD_FAILURE() << "expected an object, got " << json::to_text(value);
  return kEmpty;
}

// The elements of an array; a test failure and no element when `value` is no array.
inline const json::Array& array_of(const json::Value& value) {
  static const json::Array kEmpty;
  if (const json::Array* array = value.if_array()) return *array;
  ADD_FAILURE() << "expected an array, got " << json::to_text(value);
  return kEmpty;
}

// The text of a string; a test failure and "" when `value` is no string.
inline std::string text_of(const json::Value& value) {
  if (const std::string* text = value.if_string()) return *text;
  ADD_FAILURE() << "expected a string, got " << json::to_text(value);
  return {};
}

// A number, integer or double; a test failure and NaN when `value` is no number.
inline double number_of(const json::Value& value) {
  if (const auto number = value.as_number()) return *number;
  ADD_FAILURE() << "expected a number, got " << json::to_text(value);
  return NAN;
}

}  // namespace test_support

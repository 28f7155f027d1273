// The shape records of a task's lists `rect`, `circle` and `ring`, and their readers.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "job/read_error.h"
#include "job/value.h"

namespace job {

// Two numbers written [x, y] or [from, to].
using Pair = std::array<double, 2>;

// Every record of a task table has the same three readers:
// - from_value(value): the record from a table (keyed form) or from an array of its field values
//   in declaration order (positional form), or the refusal of the first fault found;
// - field_for_key(key): the position of the field named `key`, or the unknown-field refusal;
// - read_list(value), for the records that a task holds in lists: the records of an array, in
//   order, or the first element's refusal, which names no position in the list.
// Readers check kinds and shapes of values only, never ranges or words.

// A rectangle on a layer of the task's stack, covering center_um ± size_um / 2 (µm).
struct RectSpec {
  std::string layer{};
  Pair center_um{};
  Pair size_um{};

  static core::Result<RectSpec, ReadError> from_value(Value value);
  static core::Result<std::vector<RectSpec>, ReadError> read_list(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const RectSpec&, const RectSpec&) = default;
};

// A disc on a layer of the task's stack (µm).
struct CircleSpec {
  std::string layer{};
  Pair center_um{};
  double radius_um = 0;

  static core::Result<CircleSpec, ReadError> from_value(Value value);
  static core::Result<std::vector<CircleSpec>, ReadError> read_list(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const CircleSpec&, const CircleSpec&) = default;
};

// A ring on a layer of the task's stack: the points whose distance from center_um lies within
// radius_um ± width_um / 2 (µm).
struct RingSpec {
  std::string layer{};
  Pair center_um{};
  double radius_um = 0;
  double width_um = 0;

  static core::Result<RingSpec, ReadError> from_value(Value value);
  static core::Result<std::vector<RingSpec>, ReadError> read_list(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const RingSpec&, const RingSpec&) = default;
};

}  // namespace job

// The reading rules shared by every record of a task table: what each field kind accepts, and how
// a record is read from a table (keyed form) or from an array of its field values (positional
// form), stopping at the first refusal.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/numbers.h"
#include "core/result.h"
#include "job/read_error.h"
#include "job/value.h"

namespace job::detail {

// How a refusal names the value it refused: "integer `5`", "floating point `2.0`",
// "boolean `true`", "string \"a\"" (a date-time as the string of its text), "sequence", "map".
std::string describe(const Value& value);

// Refusals, each with an empty key path: the fields a refusal passes through on its way out put
// their keys in front.
// "invalid type: {described value}, expected {expected}"
ReadError invalid_type(const Value& found, std::string_view expected);
// "invalid value: {described value}, expected {expected}"
ReadError invalid_value(const Value& found, std::string_view expected);
// "invalid length {length}, expected {expected}"
ReadError invalid_length(std::size_t length, std::string_view expected);
// "unknown field `{key}`, expected one of `{name}`, ..."
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names);
// "duplicate field `{name}`"
ReadError duplicate_field(std::string_view name);
// "missing field `{name}`"
ReadError missing_field(std::string_view name);

// The field kinds. Each takes a value of the task table or refuses it with "invalid type" (or
// "invalid value" for an integer out of range), naming what it expects.

// Text ("a string"): a string, or a date-time as its TOML text.
core::Result<std::string, ReadError> read_text(Value&& value);
// Number ("f64"): a float as it is, or an integer converted to the nearest double.
core::Result<double, ReadError> read_number(const Value& value);
// Count ("usize"): an integer from 0 up; never a float, even a whole one.
core::Result<std::uint64_t, ReadError> read_count(const Value& value);
// Small count ("u8"): an integer from 0 to 255.
core::Result<std::uint8_t, ReadError> read_small_count(const Value& value);
// An array of exactly out.size() numbers ("an array of length N"); the elements are read until
// out is full or the array ends, so a bad element is refused before a bad length, and elements
// past out.size() are not looked at.
core::Result<void, ReadError> read_numbers(const Value& value, std::span<double> out);

// A list reader reserves room for at most this many bytes of elements before it reads them; a
// longer list grows while it is filled.
inline constexpr std::size_t kListReservationBytes = std::size_t{1} << 20;

template <class T>
constexpr std::size_t list_reservation(std::size_t count) {
  return std::min(count, kListReservationBytes / sizeof(T));
}

// A list ("a sequence"): an array whose elements are read in order by `read_element`; the first
// refusal of an element is the list's, with no index added to its path.
template <class T, class ReadElement>
core::Result<std::vector<T>, ReadError> read_list(Value&& value, ReadElement read_element) {
  Array* array = value.if_array();
  if (array == nullptr) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(list_reservation<T>(array->size()));
  for (Value& element : *array) {
    QL_ASSIGN_OR_RETURN(T item, read_element(std::move(element)));
    out.push_back(std::move(item));
  }
  return out;
}

// A record type: read from one value by its own reader.
template <class R>
concept Record = requires(Value value) {
  { R::from_value(std::move(value)) } -> std::same_as<core::Result<R, ReadError>>;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Lists of records are the one kind of field with a default: empty when its key is absent.
template <class T>
inline constexpr bool kIsRecordList = false;
template <Record R>
inline constexpr bool kIsRecordList<std::vector<R>> = true;

// Reads a field's value by the kind its member type stands for.
template <class T>
core::Result<T, ReadError> read_as(Value&& value) {
  if constexpr (kIsOptional<T>) {
    QL_ASSIGN_OR_RETURN(auto inner, read_as<typename T::value_type>(std::move(value)));
    return T(std::move(inner));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(std::move(value));
  } else if constexpr (std::is_same_v<T, double>) {
    return read_number(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_count(value);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_small_count(value);
  } else if constexpr (std::is_same_v<T, std::array<double, 2>> ||
                       std::is_same_v<T, std::array<double, 3>>) {
    T out{};
    QL_TRY(read_numbers(value, out));
    return out;
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    return read_list<double>(std::move(value),
                             [](Value&& element) { return read_number(element); });
  } else if constexpr (kIsRecordList<T>) {
    return T::value_type::read_list(std::move(value));
  } else {
    static_assert(Record<T>, "a field's member type names one of the field kinds");
    return T::from_value(std::move(value));
  }
}

// One field of a record: its key (also its name) and the member that holds it. Whether it is
// required follows from the member's type: an optional holds no value when its key is absent, a
// list of records is empty, and every other field is required.
template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

// The description of a record, specialised next to each record's reader:
//   static constexpr std::string_view kName;  // "RectSpec"
//   static constexpr auto kFields = std::tuple{field("layer", &RectSpec::layer), ...};
// with the fields in declaration order.
template <class R>
struct RecordTraits;

template <class R>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::kFields)>>;

template <class R>
inline constexpr auto kFieldNames = std::apply(
    [](const auto&... fields) {
      return std::array<std::string_view, sizeof...(fields)>{fields.key...};
    },
    RecordTraits<R>::kFields);

// The member type of a field.
template <class F>
struct FieldValue;
template <class R, class T>
struct FieldValue<Field<R, T>> {
  using type = T;
};
template <class F>
using FieldValueOf = typename FieldValue<std::remove_cvref_t<F>>::type;

template <class R>
inline constexpr auto kFieldHasDefault = std::apply(
    [](const auto&... fields) {
      return std::array<bool, sizeof...(fields)>{kIsRecordList<FieldValueOf<decltype(fields)>>...};
    },
    RecordTraits<R>::kFields);

template <class R>
inline constexpr auto kFieldRequired = std::apply(
    [](const auto&... fields) {
      return std::array<bool, sizeof...(fields)>{
          (!kIsOptional<FieldValueOf<decltype(fields)>> &&
           !kIsRecordList<FieldValueOf<decltype(fields)>>)...};
    },
    RecordTraits<R>::kFields);

// "struct {name}": what a refusal says the record expects.
template <class R>
std::string record_expected() {
  return "struct " + std::string(RecordTraits<R>::kName);
}

// "struct {name} with {count} elements": what a short positional form lacks.
template <class R>
std::string positional_expected() {
  return record_expected<R>() + " with " + numbers::integer(std::uint64_t{kFieldCount<R>}) +
         " elements";
}

// The position of the field whose key is `key` (exact, case-sensitive), or "unknown field `{}`,
// expected one of ..." with every key in declaration order.
template <class R>
core::Result<std::size_t, ReadError> field_for_key(std::string_view key) {
  const auto& names = kFieldNames<R>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return unknown_field(key, names);
}

template <class T>
core::Result<void, ReadError> read_into(T& slot, Value&& value) {
  auto read = read_as<T>(std::move(value));
  if (!read.ok()) return std::move(read).error();
  slot = std::move(read).value();
  return {};
}

template <class R, std::size_t... I>
core::Result<void, ReadError> read_field_at(R& record, std::size_t index, Value&& value,
                                            std::index_sequence<I...> /*fields*/) {
  core::Result<void, ReadError> result;
  ((index == I ? void(result = read_into(record.*(std::get<I>(RecordTraits<R>::kFields).member),
                                         std::move(value)))
               : void()),
   ...);
  return result;
}

template <class R>
core::Result<void, ReadError> read_field(R& record, std::size_t index, Value&& value) {
  return read_field_at(record, index, std::move(value), std::make_index_sequence<kFieldCount<R>>{});
}

// Keyed form: the entries in ascending byte order of their keys, each matched to a field and
// read, the key put in front of a refusal's path; then the first required field without a value,
// in declaration order, is refused as missing. So a fault at an entry wins over a missing field.
template <class R>
core::Result<R, ReadError> read_keyed(std::vector<Entry> entries) {
  R record{};
  std::array<bool, kFieldCount<R>> given{};
  for (Entry& entry : entries) {
    QL_ASSIGN_OR_RETURN(const std::size_t index, field_for_key<R>(entry.key));
    // Tables hold each key once; this guards readers of other containers.
    if (given[index]) return duplicate_field(kFieldNames<R>[index]);
    auto read = read_field(record, index, std::move(entry.value));
    if (!read.ok()) {
      ReadError error = std::move(read).error();
      error.path.insert(error.path.begin(), std::move(entry.key));
      return error;
    }
    given[index] = true;
  }
  for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
    if (kFieldRequired<R>[i] && !given[i]) {
      return missing_field(kFieldNames<R>[i]);
    }
  }
  return record;
}

// Positional form: element i is field i. Only a field with a default may be left out at the end;
// an array ending before any other field, optional ones included, is refused with that field's
// position. Elements left over are refused after every field was read.
template <class R>
core::Result<R, ReadError> read_positional(Array elements) {
  R record{};
  for (std::size_t i = 0; i < kFieldCount<R>; ++i) {
    if (i < elements.size()) {
      QL_TRY(read_field(record, i, std::move(elements[i])));
    } else if (!kFieldHasDefault<R>[i]) {
      return invalid_length(i, positional_expected<R>());
    }
  }
  if (elements.size() > kFieldCount<R>) {
    return invalid_length(elements.size(), "fewer elements in array");
  }
  return record;
}

// A record from a table or an array; any other value is refused as "struct {name}".
template <class R>
core::Result<R, ReadError> read_record(Value&& value) {
  if (Table* table = value.if_table()) return read_keyed<R>(std::move(*table).release());
  if (Array* array = value.if_array()) return read_positional<R>(std::move(*array));
  return invalid_type(value, record_expected<R>());
}

}  // namespace job::detail

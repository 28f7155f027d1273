// The generic value of a job's task table: the seven kinds of the TOML data model, with tables
// ordered by key and date-times kept as their TOML text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assert.h"

namespace job {

class Value;
struct Entry;

using Array = std::vector<Value>;

// A TOML offset date-time, local date-time, local date or local time, held as its TOML notation
// ("1979-05-27", "07:32:00", "1979-05-27T07:32:00Z", "1979-05-27T00:32:00-07:00"). Records take
// it as that text where they expect a text.
struct DateTime {
  std::string text;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A table: its entries ordered by key in ascending byte order, each key at most once, so the
// order in which a file wrote them never shows.
class Table {
 public:
  using const_iterator = std::vector<Entry>::const_iterator;

  Table() = default;
  // Copied, moved and destroyed where Entry is complete (value.cpp).
  Table(const Table& other);
  Table(Table&& other) noexcept;
  Table& operator=(const Table& other);
  Table& operator=(Table&& other) noexcept;
  ~Table();
  // Entries in any order; of two entries with one key the later one is kept.
  Table(std::initializer_list<Entry> entries);
  explicit Table(std::vector<Entry> entries);

  // Sets the entry `key` to `value`, replacing an entry of that key.
  void set(std::string key, Value value);
  // Removes the entry `key`; whether there was one.
  bool erase(std::string_view key);
  // The value under `key`, or null when there is none.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  // The entries in key order, handed over with the table's contents.
  std::vector<Entry> release() &&;

  friend bool operator==(const Table& a, const Table& b);

 private:
  std::vector<Entry> entries_;
};

// One value: text, integer (signed 64-bit), float (64-bit), boolean, date-time, array or table.
// There is no null: a key is either present with a value or absent.
class Value {
 public:
  enum class Kind { kString, kInteger, kFloat, kBool, kDateTime, kArray, kTable };

  Value() = default;                    // the empty text
  Value(bool value) : state_(value) {}  // NOLINT: implicit by design
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I value) : state_(to_integer(value)) {}                  // NOLINT
  Value(double value) : state_(value) {}                         // NOLINT
  Value(std::string value) : state_(std::move(value)) {}         // NOLINT
  Value(std::string_view value) : state_(std::string(value)) {}  // NOLINT
  Value(const char* value) : state_(std::string(value)) {}       // NOLINT
  Value(DateTime value) : state_(std::move(value)) {}            // NOLINT
  Value(Array value) : state_(std::move(value)) {}               // NOLINT
  Value(Table value);                                            // NOLINT

  Kind kind() const { return static_cast<Kind>(state_.index()); }

  // Each accessor gives the value when it is of that kind, else null.
  const std::string* if_string() const { return std::get_if<std::string>(&state_); }
  std::string* if_string() { return std::get_if<std::string>(&state_); }
  const std::int64_t* if_integer() const { return std::get_if<std::int64_t>(&state_); }
  const double* if_float() const { return std::get_if<double>(&state_); }
  const bool* if_bool() const { return std::get_if<bool>(&state_); }
  const DateTime* if_date_time() const { return std::get_if<DateTime>(&state_); }
  DateTime* if_date_time() { return std::get_if<DateTime>(&state_); }
  const Array* if_array() const { return std::get_if<Array>(&state_); }
  Array* if_array() { return std::get_if<Array>(&state_); }
  const Table* if_table() const { return std::get_if<Table>(&state_); }
  Table* if_table() { return std::get_if<Table>(&state_); }

  friend bool operator==(const Value& a, const Value& b) { return a.state_ == b.state_; }

 private:
  // The alternatives in the order of Kind.
  using State = std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table>;

  template <std::integral I>
  static std::int64_t to_integer(I value) {
    if constexpr (std::is_unsigned_v<I>) {
      QL_ASSERT(static_cast<std::uint64_t>(value) <= static_cast<std::uint64_t>(INT64_MAX),
                "an integer of a task table fits a signed 64-bit integer");
    }
    return static_cast<std::int64_t>(value);
  }

  State state_;
};

struct Entry {
  std::string key;
  Value value;

  friend bool operator==(const Entry& a, const Entry& b) = default;
};

// Defined here, where Entry is complete.
inline Value::Value(Table value) : state_(std::move(value)) {}
inline std::size_t Table::size() const { return entries_.size(); }
inline bool Table::empty() const { return entries_.empty(); }
inline Table::const_iterator Table::begin() const { return entries_.begin(); }
inline Table::const_iterator Table::end() const { return entries_.end(); }

}  // namespace job

// The generic JSON value: null, boolean, integer, double, text, list and name-ordered object.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace json {

class Value;
struct Member;

using Array = std::vector<Value>;

// An object: its members ordered by name in ascending byte order, each name at most once, so
// the order in which members are set never shows in the value or its text.
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  // The special members are defined below Member: a vector's members need a complete element
  // type, and Value instantiates them for its variant before Member is complete.
  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  // Members in any order; of two members with one name the later one is kept.
  Object(std::initializer_list<Member> members);
  explicit Object(std::vector<Member> members);

  // Sets the member `name` to `value`, replacing a member of that name.
  void set(std::string name, Value value);
  // The value of the member `name`, or null when there is none.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

// One JSON value. Integers keep their integer form apart from doubles; an integer is held as a
// signed 64-bit value, or as an unsigned one when it is above the signed range.
class Value {
 public:
  enum class Type { kNull, kBool, kInteger, kDouble, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}              // NOLINT: implicit by design
  Value(bool value) : state_(value) {}  // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I value) : state_(integer_state(value)) {}               // NOLINT
  Value(double value) : state_(value) {}                         // NOLINT
  Value(std::string value) : state_(std::move(value)) {}         // NOLINT
  Value(std::string_view value) : state_(std::string(value)) {}  // NOLINT
  Value(const char* value) : state_(std::string(value)) {}       // NOLINT
  Value(Array value) : state_(std::move(value)) {}               // NOLINT
  Value(Object value) : state_(std::move(value)) {}              // NOLINT

  Type type() const;
  bool is_null() const { return state_.index() == 0; }

  // Each accessor gives the value when it is of that kind, else null (or no value).
  const bool* if_bool() const { return std::get_if<bool>(&state_); }
  const double* if_double() const { return std::get_if<double>(&state_); }
  const std::string* if_string() const { return std::get_if<std::string>(&state_); }
  const Array* if_array() const { return std::get_if<Array>(&state_); }
  Array* if_array() { return std::get_if<Array>(&state_); }
  const Object* if_object() const { return std::get_if<Object>(&state_); }
  Object* if_object() { return std::get_if<Object>(&state_); }
  // An integer that fits the type.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  // A double, or an integer converted to the nearest double.
  std::optional<double> as_number() const;

  friend bool operator==(const Value& a, const Value& b) { return a.state_ == b.state_; }

 private:
  using State = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
                             Array, Object>;

  template <std::integral I>
  static State integer_state(I value) {
    if constexpr (std::is_signed_v<I>) {
      return static_cast<std::int64_t>(value);
    } else if (static_cast<std::uint64_t>(value) <= INT64_MAX) {
      return static_cast<std::int64_t>(value);
    } else {
      return static_cast<std::uint64_t>(value);
    }
  }

  State state_;
};

struct Member {
  std::string name;
  Value value;

  friend bool operator==(const Member& a, const Member& b) = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

// The compact text of `value`: no white space, members in name order, strings escaped as the
// writer does, integers in decimal and doubles in numbers::json_generic form (NaN and infinities
// as null).
std::string to_text(const Value& value);

}  // namespace json

// The streaming JSON writer: values appended one by one to a text buffer, without a value tree.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/assert.h"
#include "json/value.h"

namespace json {

// How doubles are written: the event-line form (numbers::json_event: 1e16) or the form of the
// generic value's text (numbers::json_generic: 1e+16). Both write NaN and infinities as null.
enum class DoubleForm { kEvent, kGeneric };

// Compact text has no white space at all. Indented text puts every member and element on a line
// of its own, indented by two spaces per level, with ": " after a name; an empty list or object
// stays "[]" or "{}".
enum class Layout { kCompact, kIndented };

// Appends one JSON value to `out`, which the writer borrows for its lifetime. Calls follow the
// text: begin_object, key and value for each member in the order given, end_object; begin_array,
// the elements, end_array. Commas and layout are the writer's. A call out of place (a value
// without a key inside an object, a second top-level value, an unbalanced end) is an invariant
// failure. Writing cannot fail: texts are escaped (a byte that is not part of valid UTF-8 is
// written as U+FFFD), so the result is always valid JSON.
class Writer {
 public:
  explicit Writer(std::string& out, DoubleForm form = DoubleForm::kEvent,
                  Layout layout = Layout::kCompact);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The name of the next member of the open object.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool value);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Writer& integer(I value) {
    if constexpr (std::is_signed_v<I>) {
      return signed_integer(value);
    } else {
      return unsigned_integer(value);
    }
  }
  Writer& number(double value);
  // A single-precision value with the fewest digits that read back to the same float (event
  // form); in the generic form it is written as the double it equals.
  Writer& number(float value);
  Writer& string(std::string_view value);
  // A whole value; objects with their members in name order.
  Writer& value(const Value& value);
  // A list of numbers, as number() writes each of them.
  Writer& number_array(std::span<const double> values);
  Writer& number_array(std::span<const float> values);

  // A list of single-precision numbers whose elements' text `elements` appends, for a raster's
  // text made in pieces: it is called with the writer's text after the opening bracket and must
  // append numbers as append_numbers writes them, with commas between pieces; `count` is how many.
  // Compact event-form writers only.
  template <class Append>
  Writer& number_list(std::size_t count, Append&& elements) {
    QL_ASSERT(form_ == DoubleForm::kEvent && layout_ == Layout::kCompact,
              "a number list in pieces is written by a compact event-form writer");
    begin_array();
    reserve_numbers(count);
    elements(out_);
    if (count > 0) levels_.back().empty = false;
    return end_array();
  }

  DoubleForm form() const { return form_; }
  Layout layout() const { return layout_; }

  // Whether one whole top-level value has been written.
  bool complete() const { return done_; }

 private:
  struct Level {
    bool object = false;
    bool empty = true;
    bool after_key = false;
  };

  Writer& signed_integer(std::int64_t value);
  Writer& unsigned_integer(std::uint64_t value);
  // Writes what comes before a value: a comma and the layout's line break and indentation.
  void before_value();
  void after_value();
  void new_line(std::size_t depth);
  void append_number(double value);
  // Room for the text of `count` floats, asked at once, with huge pages hinted.
  void reserve_numbers(std::size_t count);

  std::string& out_;
  DoubleForm form_;
  Layout layout_;
  std::vector<Level> levels_;
  bool done_ = false;
};

// Appends `values` to `out` as number_array writes them in the event form (the fewest digits that
// read back to each float, NaN and infinities as null), with commas between them and no brackets:
// the elements of a list, or one piece of them.
void append_numbers(std::string& out, std::span<const float> values);

// Appends `text` to `out` as a JSON string: quotes and backslashes escaped with a backslash,
// backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r, the other characters
// below U+0020 as \u00xx with lower-case hexadecimal digits, every other character (solidus and
// DEL included) as its UTF-8 bytes; a byte that is not part of valid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

}  // namespace json

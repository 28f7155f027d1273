// The JSON reader: a text read token by token (for records that report their own errors at the
// place the reading stopped) or whole into a generic value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace json {

// Where reading stopped: the 1-based line and the column, which counts the bytes of that line up
// to and including the last byte the reader looked at (0 when it stopped before the line's first
// byte, as in an empty text).
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

// A text that could not be read: the reader's message and, for a fault in the text, its place.
struct ParseError {
  std::string message;
  std::optional<Position> position;

  // The message followed by " at line {} column {}" when there is a place.
  std::string text() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Results of the reader carry this record as their error: core::Result<T, ParseError>.

// Lists and objects nest at most this deep, the top-level value counting as the first level;
// the next level is refused with "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 127;

// What the next value is, from its first byte.
enum class Token { kNull, kBool, kNumber, kString, kArray, kObject };

// Reads one JSON text (RFC 8259) from the front: whitespace is space, tab, line feed and carriage
// return; texts must be valid UTF-8 and their escapes whole code points (a surrogate only as half
// of a pair); numbers follow the JSON grammar strictly. A number without fraction or exponent is
// an integer when it fits 64 bits (signed for a negative one, unsigned otherwise) and a double
// otherwise; a number beyond the range of a double is refused with "number out of range", one too
// small for it reads as zero.
//
// Token by token: call peek() or a read for each value; begin_array() then next_element() before
// each element until it says false; begin_object() then next_key() before each member's value
// until it gives no key; finish() after the top-level value. Errors from these calls carry the
// place where reading stopped; error() makes a record's own error (unknown field, invalid type)
// at that place: after peek(), the peeked byte; after a read, the value's last byte; after
// next_key(), the key's closing quote, or the closing brace at the end of the object. The text
// must outlive the reader. Calls out of that order are invariant failures.
class Reader {
 public:
  explicit Reader(std::string_view text);

  // The kind of the next value, read up to its first byte.
  core::Result<Token, ParseError> peek();
  // The next value, whole: objects with their members in name order; of two members of one name,
  // the later is kept.
  core::Result<Value, ParseError> read_value();

  // Enters the list that is the next value.
  core::Result<void, ParseError> begin_array();
  // Whether another element of the innermost open list follows (the caller then reads it);
  // false once the list has ended.
  core::Result<bool, ParseError> next_element();
  // Enters the object that is the next value.
  core::Result<void, ParseError> begin_object();
  // The name of the next member of the innermost open object (the caller then reads its value),
  // or none once the object has ended. A name may come more than once.
  core::Result<std::optional<std::string>, ParseError> next_key();

  // Checks that only whitespace follows the top-level value ("trailing characters").
  core::Result<void, ParseError> finish();

  // An error with `message` at the place where reading stopped.
  ParseError error(std::string message) const;

 private:
  struct Level {
    bool object = false;
    bool empty = true;
  };

  // Skips whitespace and, before a member's value, the colon.
  core::Result<void, ParseError> prepare_value();
  void value_done();
  core::Result<void, ParseError> enter(bool object);

  core::Result<Value, ParseError> parse_value(std::size_t depth);
  core::Result<Value, ParseError> parse_array(std::size_t depth);
  void reserve_numbers(Array& elements) const;
  core::Result<Value, ParseError> parse_object(std::size_t depth);
  core::Result<Value, ParseError> parse_number();
  // The value of a number text that has passed the grammar.
  core::Result<Value, ParseError> number_value(const char* first, const char* last, bool integral,
                                               bool negative);
  core::Result<Value, ParseError> parse_literal();
  core::Result<std::string, ParseError> parse_string();
  core::Result<void, ParseError> parse_escape(std::string& out);
  core::Result<unsigned, ParseError> parse_hex4();

  // Errors at the current byte (which counts as looked at) or at the end of the text.
  ParseError fail_here(const char* message);
  ParseError fail_at_end(const char* message);
  Position position_of(std::size_t end) const;
  void skip_whitespace();
  bool at_end() const { return pos_ == text_.size(); }
  char current() const { return text_[pos_]; }

  std::string_view text_;
  std::size_t pos_ = 0;   // the next byte to read
  std::size_t seen_ = 0;  // the end of what the reader has looked at
  std::vector<Level> levels_;
  bool value_expected_ = true;
  bool colon_expected_ = false;
  bool done_ = false;
  std::string_view last_double_text_;  // the last double read, and its text
  double last_double_ = 0;
};

// Reads a whole text holding one value, with only whitespace around it.
core::Result<Value, ParseError> parse(std::string_view text);

// A line of a text of JSON lines that could not be read: its 1-based number and the reader's
// error, whose place is counted within that line.
struct LineError {
  std::size_t line = 0;
  ParseError error;
};

// Reads a text of JSON lines, one value per line ended by a line feed. A last line without its
// line feed (one being written, or cut short) is left out.
core::Result<std::vector<Value>, LineError> parse_lines(std::string_view text);

}  // namespace json

// The JSON reader: strict RFC 8259 text, exact messages with the place where reading stopped.
#include "json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "core/assert.h"
#include "core/json_digits.h"
#include "core/numbers.h"
#include "core/pages.h"
#include "core/utf8.h"
#include "json/internal/plain_bytes.h"

namespace json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number text that from_chars found out of range lies above the doubles rather than
// below the smallest one: then the decimal exponent of its first nonzero digit is positive. The
// text has passed the grammar and holds a nonzero digit.
bool overflows(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  long long integer_digits = 0;
  long long first_nonzero = -1;  // index among the digits of the integer part and the fraction
  long long index = 0;
  for (; i < number.size() && is_digit(number[i]); ++i, ++index, ++integer_digits) {
    if (first_nonzero < 0 && number[i] != '0') first_nonzero = index;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i, ++index) {
      if (first_nonzero < 0 && number[i] != '0') first_nonzero = index;
    }
  }
  long long exponent = 0;
  if (i < number.size()) {  // 'e' or 'E'
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      // Saturated: only the sign of the sum matters, and no double is written with 400 digits.
      exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - first_nonzero + exponent > 0;
}

// Whether two short texts are equal, compared in place (a library call would cost more than the
// comparison for the few bytes of a number).
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The end of the number that the grammar reads at `start`, or 0 when the text there is not one;
// `integral` says whether it has neither a fraction nor an exponent. A scan on a local pointer
// for the lists of numbers of large documents; the reader scans again to report a fault.
std::size_t scan_number(std::string_view text, std::size_t start, bool& integral) {
  const char* p = text.data() + start;
  const char* const end = text.data() + text.size();
  if (*p == '-') ++p;
  if (p == end || !is_digit(*p)) return 0;
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return 0;
  } else {
    while (p != end && is_digit(*p)) ++p;
  }
  integral = true;
  if (p != end && *p == '.') {
    integral = false;
    ++p;
    if (p == end || !is_digit(*p)) return 0;
    while (p != end && is_digit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return 0;
    while (p != end && is_digit(*p)) ++p;
  }
  return static_cast<std::size_t>(p - text.data());
}

// A number read in one pass, for the texts that most lists of numbers hold: its value, or
// kNone to leave it to the full reading (a text outside the grammar, or one this pass can't read
// exactly), with nothing consumed.
struct QuickNumber {
  enum Kind { kNone, kDouble, kSigned, kUnsigned } kind = kNone;
  double real = 0;
  std::int64_t signed_integer = 0;
  std::uint64_t unsigned_integer = 0;
  const char* end = nullptr;
};

// Up to 19 digits make an exact 64-bit integer; a decimal of at most 2^53 as significand and a
// power of ten up to 10^22 is one exact double multiplied or divided by another, which the
// hardware rounds correctly (as from_chars would).
QuickNumber quick_number(const char* p, const char* end) {
  QuickNumber number;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end || !is_digit(*p)) return number;
  std::uint64_t significand = 0;
  int digits = 0;  // digits taken into the significand, leading zeros of a fraction included
  if (*p == '0') {
    ++p;
    if (p != end && is_digit(*p)) return number;
  } else {
    for (; p != end && is_digit(*p) && digits < 20; ++p, ++digits) {
      significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
    }
  }
  if (digits > 19) return number;
  bool integral = true;
  int exponent = 0;
  if (p != end && *p == '.') {
    integral = false;
    const char* fraction = ++p;
    for (; p != end && is_digit(*p) && digits < 20; ++p, ++digits) {
      significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p == fraction || digits > 19) return number;
    exponent = -static_cast<int>(p - fraction);
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    const bool below = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* first = p;
    int written = 0;
    for (; p != end && is_digit(*p) && p - first < 4; ++p) written = written * 10 + (*p - '0');
    if (p == first || (p != end && is_digit(*p))) return number;
    exponent += below ? -written : written;
  }
  if (integral) {
    if (!negative) {
      number.kind = QuickNumber::kUnsigned;
      number.unsigned_integer = significand;
    } else {
      if (significand > std::uint64_t{1} << 63) return number;
      number.kind = QuickNumber::kSigned;
      number.signed_integer = static_cast<std::int64_t>(0 - significand);
    }
    number.end = p;
    return number;
  }
  if (significand > std::uint64_t{1} << 53 || exponent < -22 || exponent > 22) return number;
  double value = static_cast<double>(significand);
  value = exponent < 0 ? value / numbers::kExactPowersOf10[static_cast<std::size_t>(-exponent)]
                       : value * numbers::kExactPowersOf10[static_cast<std::size_t>(exponent)];
  number.kind = QuickNumber::kDouble;
  number.real = negative ? -value : value;
  number.end = p;
  return number;
}

}  // namespace

std::string ParseError::text() const {
  if (!position) return message;
  return message + " at line " + numbers::integer(static_cast<std::uint64_t>(position->line)) +
         " column " + numbers::integer(static_cast<std::uint64_t>(position->column));
}

Reader::Reader(std::string_view text) : text_(text) {}

Position Reader::position_of(std::size_t end) const {
  Position position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = end - line_start;
  return position;
}

ParseError Reader::error(std::string message) const {
  return ParseError{std::move(message), position_of(seen_)};
}

ParseError Reader::fail_here(const char* message) {
  seen_ = pos_ + 1;
  if (text_[pos_] != '\n') return error(message);
  // A line feed met inside a text is the last byte of its own line.
  Position position = position_of(pos_);
  ++position.column;
  return ParseError{message, position};
}

ParseError Reader::fail_at_end(const char* message) {
  seen_ = text_.size();
  return error(message);
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// ---- Token by token ------------------------------------------------------------------------

core::Result<void, ParseError> Reader::prepare_value() {
  QL_ASSERT(value_expected_, "a JSON value is read where the text holds one");
  skip_whitespace();
  if (colon_expected_) {
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (current() != ':') return fail_here("expected `:`");
    ++pos_;
    seen_ = pos_;
    colon_expected_ = false;
    skip_whitespace();
  }
  return {};
}

void Reader::value_done() {
  value_expected_ = false;
  seen_ = pos_;
  if (levels_.empty()) done_ = true;
}

core::Result<Token, ParseError> Reader::peek() {
  QL_TRY(prepare_value());
  if (at_end()) return fail_at_end("EOF while parsing a value");
  seen_ = pos_ + 1;
  switch (current()) {
    case 'n':
      return Token::kNull;
    case 't':
    case 'f':
      return Token::kBool;
    case '"':
      return Token::kString;
    case '[':
      return Token::kArray;
    case '{':
      return Token::kObject;
    default:
      if (current() == '-' || is_digit(current())) return Token::kNumber;
      return fail_here("expected value");
  }
}

core::Result<Value, ParseError> Reader::read_value() {
  QL_TRY(prepare_value());
  core::Result<Value, ParseError> value = parse_value(levels_.size());
  if (!value.ok()) return value;
  value_done();
  return value;
}

core::Result<void, ParseError> Reader::enter(bool object) {
  QL_TRY(prepare_value());
  if (at_end()) return fail_at_end("EOF while parsing a value");
  QL_ASSERT(current() == (object ? '{' : '['),
            "a JSON list or object is entered only where peek() found one");
  if (levels_.size() >= kMaxDepth) return fail_here("recursion limit exceeded");
  ++pos_;
  seen_ = pos_;
  levels_.push_back(Level{.object = object});
  value_expected_ = false;
  return {};
}

core::Result<void, ParseError> Reader::begin_array() { return enter(false); }

core::Result<void, ParseError> Reader::begin_object() { return enter(true); }

core::Result<bool, ParseError> Reader::next_element() {
  QL_ASSERT(!levels_.empty() && !levels_.back().object && !value_expected_,
            "the next element is asked for inside a JSON list, after the previous element");
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing a list");
  if (current() == ']') {
    ++pos_;
    levels_.pop_back();
    value_done();
    return false;
  }
  Level& level = levels_.back();
  if (!level.empty) {
    if (current() != ',') return fail_here("expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (!at_end() && current() == ']') return fail_here("trailing comma");
  }
  level.empty = false;
  value_expected_ = true;
  seen_ = pos_;
  return true;
}

core::Result<std::optional<std::string>, ParseError> Reader::next_key() {
  QL_ASSERT(!levels_.empty() && levels_.back().object && !value_expected_,
            "the next key is asked for inside a JSON object, after the previous member's value");
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing an object");
  if (current() == '}') {
    ++pos_;
    levels_.pop_back();
    value_done();
    return std::optional<std::string>();
  }
  Level& level = levels_.back();
  if (!level.empty) {
    if (current() != ',') return fail_here("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (current() == '}') return fail_here("trailing comma");
  }
  if (current() != '"') return fail_here("key must be a string");
  QL_ASSIGN_OR_RETURN(std::string key, parse_string());
  level.empty = false;
  value_expected_ = true;
  colon_expected_ = true;
  return std::optional<std::string>(std::move(key));
}

core::Result<void, ParseError> Reader::finish() {
  QL_ASSERT(done_, "the end of a JSON text is checked after its top-level value");
  skip_whitespace();
  if (!at_end()) return fail_here("trailing characters");
  return {};
}

// ---- Whole values --------------------------------------------------------------------------

// `depth` counts the lists and objects that enclose the value.
core::Result<Value, ParseError> Reader::parse_value(std::size_t depth) {
  if (at_end()) return fail_at_end("EOF while parsing a value");
  const char c = current();
  switch (c) {
    case '"': {
      QL_ASSIGN_OR_RETURN(std::string text, parse_string());
      return Value(std::move(text));
    }
    case '[':
      return parse_array(depth);
    case '{':
      return parse_object(depth);
    case 'n':
    case 't':
    case 'f':
      return parse_literal();
    default:
      if (c == '-' || is_digit(c)) return parse_number();
      return fail_here("expected value");
  }
}

core::Result<Value, ParseError> Reader::parse_array(std::size_t depth) {
  if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
  ++pos_;
  Array elements;
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing a list");
  if (current() == ']') {
    ++pos_;
    return Value(std::move(elements));
  }
  reserve_numbers(elements);
  while (true) {
    QuickNumber number;
    if (!at_end() && (current() == '-' || is_digit(current()))) {
      number = quick_number(text_.data() + pos_, text_.data() + text_.size());
    }
    switch (number.kind) {
      case QuickNumber::kDouble:
        elements.emplace_back(number.real);
        break;
      case QuickNumber::kSigned:
        elements.emplace_back(number.signed_integer);
        break;
      case QuickNumber::kUnsigned:
        elements.emplace_back(number.unsigned_integer);
        break;
      case QuickNumber::kNone: {
        QL_ASSIGN_OR_RETURN(Value element, parse_value(depth + 1));
        elements.push_back(std::move(element));
      }
    }
    if (number.kind != QuickNumber::kNone) {
      pos_ = static_cast<std::size_t>(number.end - text_.data());
    }
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a list");
    if (current() == ']') {
      ++pos_;
      if (elements.capacity() > 2 * elements.size()) elements.shrink_to_fit();
      return Value(std::move(elements));
    }
    if (current() != ',') return fail_here("expected `,` or `]`");
    ++pos_;
    skip_whitespace();
    if (!at_end() && current() == ']') return fail_here("trailing comma");
  }
}

// A list that begins with a number is most often a flat list of numbers (a raster of up to 10^8
// of them): its elements are counted by the commas up to its closing bracket and reserved at once,
// rather than moved at every growth. Any other list only gets fewer or (with texts holding commas)
// more places than it fills, and extra places are given back.
void Reader::reserve_numbers(Array& elements) const {
  const char c = current();
  if (c != '-' && !is_digit(c)) return;
  const std::string_view rest = text_.substr(pos_);
  const std::size_t close = rest.find(']');
  if (close == std::string_view::npos) return;
  const auto commas = static_cast<std::size_t>(std::count(rest.begin(), rest.begin() + close, ','));
  elements.reserve(commas + 1);
  pages::prefer_huge_pages(elements.data(), elements.capacity() * sizeof(Value));
}

core::Result<Value, ParseError> Reader::parse_object(std::size_t depth) {
  if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
  ++pos_;
  std::vector<Member> members;
  skip_whitespace();
  if (at_end()) return fail_at_end("EOF while parsing an object");
  if (current() == '}') {
    ++pos_;
    return Value(Object());
  }
  while (true) {
    if (current() != '"') return fail_here("key must be a string");
    QL_ASSIGN_OR_RETURN(std::string name, parse_string());
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (current() != ':') return fail_here("expected `:`");
    ++pos_;
    skip_whitespace();
    QL_ASSIGN_OR_RETURN(Value value, parse_value(depth + 1));
    members.push_back(Member{std::move(name), std::move(value)});
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (current() == '}') {
      ++pos_;
      return Value(Object(std::move(members)));
    }
    if (current() != ',') return fail_here("expected `,` or `}`");
    ++pos_;
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (current() == '}') return fail_here("trailing comma");
  }
}

core::Result<Value, ParseError> Reader::parse_literal() {
  const char c = current();
  const std::string_view word = c == 'n' ? "null" : c == 't' ? "true" : "false";
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (pos_ + i == text_.size()) return fail_at_end("EOF while parsing a value");
    if (text_[pos_ + i] != word[i]) {
      pos_ += i;
      return fail_here("expected ident");
    }
  }
  pos_ += word.size();
  if (c == 'n') return Value(nullptr);
  return Value(c == 't');
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
core::Result<Value, ParseError> Reader::parse_number() {
  const std::size_t start = pos_;
  const bool negative = current() == '-';
  bool integral = true;
  if (const std::size_t end = scan_number(text_, start, integral); end != 0) {
    pos_ = end;
  } else {
    // Not a number: the same scan again, byte by byte, to fail where and as it fails.
    if (negative) ++pos_;
    auto digits = [&]() -> core::Result<void, ParseError> {
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (!is_digit(current())) return fail_here("invalid number");
      while (!at_end() && is_digit(current())) ++pos_;
      return {};
    };
    if (!at_end() && current() == '0') {
      ++pos_;
      if (!at_end() && is_digit(current())) return fail_here("invalid number");
    } else {
      QL_TRY(digits());
    }
    if (!at_end() && current() == '.') {
      integral = false;
      ++pos_;
      QL_TRY(digits());
    }
    if (!at_end() && (current() == 'e' || current() == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
      QL_TRY(digits());
    }
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // Lists of numbers (rasters) hold long runs of one text: the same text of a double reads as the
  // same double.
  const std::string_view token(first, static_cast<std::size_t>(last - first));
  if (!integral && same_text(token, last_double_text_)) return Value(last_double_);
  core::Result<Value, ParseError> value = number_value(first, last, integral, negative);
  if (value.ok() && value->if_double() != nullptr) {
    last_double_text_ = token;
    last_double_ = *value->if_double();
  }
  return value;
}

core::Result<Value, ParseError> Reader::number_value(const char* first, const char* last,
                                                     bool integral, bool negative) {
  if (integral) {
    if (negative) {
      std::int64_t value = 0;
      if (auto [end, ec] = std::from_chars(first, last, value); ec == std::errc())
        return Value(value);
    } else {
      std::uint64_t value = 0;
      if (auto [end, ec] = std::from_chars(first, last, value); ec == std::errc())
        return Value(value);
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(std::string_view(first, static_cast<std::size_t>(last - first)))) {
      seen_ = pos_;
      return error("number out of range");
    }
    return Value(negative ? -0.0 : 0.0);
  }
  QL_ASSERT(ec == std::errc() && end == last, "a number that passed the JSON grammar reads back");
  return Value(value);
}

core::Result<std::string, ParseError> Reader::parse_string() {
  ++pos_;  // the opening quote
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  while (true) {
    const std::size_t run = pos_;
    while (pos_ < text_.size() && detail::kPlain[bytes[pos_]]) ++pos_;
    out.append(text_.data() + run, pos_ - run);
    if (at_end()) return fail_at_end("EOF while parsing a string");
    const unsigned char c = bytes[pos_];
    if (c == '"') {
      ++pos_;
      seen_ = pos_;
      return out;
    }
    if (c == '\\') {
      QL_TRY(parse_escape(out));
    } else if (c < 0x20) {
      return fail_here("unescaped control character in a string");
    } else {
      const std::size_t length = utf8::sequence_length(bytes + pos_, bytes + text_.size());
      if (length == 0) return fail_here("invalid UTF-8 in a string");
      out.append(text_.data() + pos_, length);
      pos_ += length;
    }
  }
}

core::Result<unsigned, ParseError> Reader::parse_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail_at_end("EOF while parsing a string");
    const int digit = detail::hex_value(current());
    if (digit < 0) return fail_here("unexpected end of hex escape");
    value = value * 16 + static_cast<unsigned>(digit);
    ++pos_;
  }
  return value;
}

core::Result<void, ParseError> Reader::parse_escape(std::string& out) {
  ++pos_;  // the backslash
  if (at_end()) return fail_at_end("EOF while parsing a string");
  const char c = current();
  const char plain = detail::escaped_character(c);
  if (plain == 0 && c != 'u') return fail_here("invalid escape");
  ++pos_;
  if (plain != 0) {
    out.push_back(plain);
    return {};
  }
  QL_ASSIGN_OR_RETURN(unsigned code_point, parse_hex4());
  if (code_point >= 0xdc00 && code_point <= 0xdfff) {
    seen_ = pos_;
    return error("invalid unicode code point");
  }
  if (code_point >= 0xd800 && code_point <= 0xdbff) {
    // A leading surrogate must be followed at once by the escape of a trailing one.
    if (at_end()) return fail_at_end("EOF while parsing a string");
    if (current() != '\\') return fail_here("lone leading surrogate in hex escape");
    ++pos_;
    if (at_end()) return fail_at_end("EOF while parsing a string");
    if (current() != 'u') return fail_here("lone leading surrogate in hex escape");
    ++pos_;
    QL_ASSIGN_OR_RETURN(unsigned low, parse_hex4());
    if (low < 0xdc00 || low > 0xdfff) {
      seen_ = pos_;
      return error("lone leading surrogate in hex escape");
    }
    code_point = 0x10000 + ((code_point - 0xd800) << 10) + (low - 0xdc00);
  }
  detail::append_utf8(out, code_point);
  return {};
}

// ---- Whole texts ---------------------------------------------------------------------------

core::Result<Value, ParseError> parse(std::string_view text) {
  Reader reader(text);
  QL_ASSIGN_OR_RETURN(Value value, reader.read_value());
  QL_TRY(reader.finish());
  return value;
}

core::Result<std::vector<Value>, LineError> parse_lines(std::string_view text) {
  std::vector<Value> values;
  std::size_t line = 0;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    ++line;
    core::Result<Value, ParseError> value = parse(text.substr(start, end - start));
    if (!value.ok()) return LineError{line, std::move(value).error()};
    values.push_back(std::move(value).value());
    start = end + 1;
  }
  return values;
}

}  // namespace json

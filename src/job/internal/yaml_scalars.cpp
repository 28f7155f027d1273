// The typing of YAML scalars for job files.
#include "job/internal/yaml_scalars.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text.h"
#include "job/internal/job_readers.h"

namespace job::detail {
namespace {

bool is_digit_of(char c, unsigned base) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') < base;
  const char lower = static_cast<char>(c | 0x20);
  return base == 16 && lower >= 'a' && lower <= 'f';
}

unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

enum class IntegerOutcome { kNotInteger, kInteger, kTooLargeUnsigned };

struct IntegerRead {
  IntegerOutcome outcome = IntegerOutcome::kNotInteger;
  std::int64_t value = 0;
  std::uint64_t magnitude = 0;
};

// An integer by the reader's rule: a sign, then "0x", "0o" or "0b" and digits of that base, or
// decimal digits without a leading zero; single underscores between digits.
IntegerRead read_integer(std::string_view text) {
  IntegerRead out;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    const char prefix = static_cast<char>(text[1] | 0x20);
    if (prefix == 'x') base = 16;
    if (prefix == 'o') base = 8;
    if (prefix == 'b') base = 2;
    if (base == 10) return out;  // a leading zero: never octal, and not a decimal integer
    text.remove_prefix(2);
  }
  if (text.empty()) return out;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      if (i == 0 || i + 1 == text.size() || text[i - 1] == '_') return out;
      continue;
    }
    if (!is_digit_of(c, base)) return out;
    const unsigned digit = digit_value(c);
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) overflow = true;
    magnitude = magnitude * base + digit;
  }
  if (overflow) return out;
  constexpr std::uint64_t kSignedMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kSignedMax + 1) return out;
    out.outcome = IntegerOutcome::kInteger;
    out.value = magnitude == kSignedMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return out;
  }
  out.magnitude = magnitude;
  if (magnitude > kSignedMax) {
    out.outcome = IntegerOutcome::kTooLargeUnsigned;
    return out;
  }
  out.outcome = IntegerOutcome::kInteger;
  out.value = static_cast<std::int64_t>(magnitude);
  return out;
}

bool is_non_finite_word(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  return lower == ".inf" || lower == "+.inf" || lower == "-.inf" || lower == ".nan" ||
         lower == "+.nan" || lower == "-.nan";
}

enum class DecimalOutcome { kNotDecimal, kFinite, kOverflow };

struct DecimalRead {
  DecimalOutcome outcome = DecimalOutcome::kNotDecimal;
  double value = 0;
};

// A decimal number: a sign, digits with an optional point (digits on one side at least), and an
// optional exponent. A number too small for a double reads as zero of its sign.
DecimalRead read_decimal(std::string_view text) {
  DecimalRead out;
  std::string_view body = text;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  std::size_t i = 0;
  std::size_t whole = 0;
  std::size_t fraction = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++whole;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++fraction;
  }
  if (whole + fraction == 0) return out;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return out;
  }
  if (i != body.size()) return out;
  double value = 0;
  const auto [end, code] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (code == std::errc::result_out_of_range) {
    // Out of range either way: tell overflow from underflow by the first significant digit's
    // decimal exponent.
    std::int64_t exponent = 0;
    std::size_t e = body.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view digits = body.substr(e + 1);
      const bool minus = !digits.empty() && digits[0] == '-';
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
      for (const char c : digits) {
        exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
      }
      if (minus) exponent = -exponent;
    }
    const std::string_view mantissa = body.substr(0, e);
    const std::size_t first = mantissa.find_first_of("123456789");
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::int64_t position = first == std::string_view::npos ? 0
                                  : first < point ? static_cast<std::int64_t>(point - first)
                                                  : -static_cast<std::int64_t>(first - point) + 1;
    if (position + exponent > 0) {
      out.outcome = DecimalOutcome::kOverflow;
      return out;
    }
    out.outcome = DecimalOutcome::kFinite;
    out.value = negative ? -0.0 : 0.0;
    return out;
  }
  if (code != std::errc() || end != body.data() + body.size()) return out;
  out.outcome = std::isfinite(value) ? DecimalOutcome::kFinite : DecimalOutcome::kOverflow;
  out.value = negative ? -value : value;
  return out;
}

ScalarFailure non_finite(std::string_view text) {
  return ScalarFailure{"non-finite float `" + std::string(text) +
                       "` is refused by the reader's setting reject_non_finite_floats"};
}

ScalarFailure too_large(std::uint64_t magnitude) {
  return ScalarFailure{unsigned_too_large(magnitude)};
}

bool starts_with_digit(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  return !text.empty() && text[0] >= '0' && text[0] <= '9';
}

// The float rule: the non-finite words refused, a finite decimal number, an overflowing number
// that starts with a digit refused; none otherwise.
core::Result<std::optional<double>, ScalarFailure> float_rule(std::string_view text) {
  if (is_non_finite_word(text)) return non_finite(text);
  const DecimalRead decimal = read_decimal(text);
  if (decimal.outcome == DecimalOutcome::kFinite) return std::optional<double>(decimal.value);
  if (decimal.outcome == DecimalOutcome::kOverflow && starts_with_digit(text)) {
    return non_finite(text);
  }
  return std::optional<double>();
}

}  // namespace

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text::ascii_lower(text) == "null";
}

std::optional<double> timeout_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  const std::string lower = text::ascii_lower(text);
  if (lower == ".inf" || lower == "+.inf") return std::numeric_limits<double>::infinity();
  if (lower == "-.inf") return -std::numeric_limits<double>::infinity();
  if (lower == ".nan" || lower == "+.nan" || lower == "-.nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const DecimalRead decimal = read_decimal(text);
  if (decimal.outcome != DecimalOutcome::kFinite) return std::nullopt;
  return decimal.value;
}

core::Result<Value, ScalarFailure> plain_scalar(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "true") return Value(true);
  if (lower == "false") return Value(false);
  // A negative text with a leading zero is no integer unless a base prefix follows (-0x10).
  const bool negative_leading_zero = text.size() >= 3 && text[0] == '-' && text[1] == '0' &&
                                     !(text[2] == 'x' || text[2] == 'X' || text[2] == 'o' ||
                                       text[2] == 'O' || text[2] == 'b' || text[2] == 'B');
  if (!negative_leading_zero) {
    const IntegerRead integer = read_integer(text);
    if (integer.outcome == IntegerOutcome::kInteger) return Value(integer.value);
    if (integer.outcome == IntegerOutcome::kTooLargeUnsigned) return too_large(integer.magnitude);
  }
  QL_ASSIGN_OR_RETURN(const std::optional<double> number, float_rule(text));
  if (number) return Value(*number);
  return Value(std::string(text));
}

core::Result<Value, ScalarFailure> tagged_integer(std::string_view text) {
  const IntegerRead integer = read_integer(text);
  if (integer.outcome == IntegerOutcome::kInteger) return Value(integer.value);
  if (integer.outcome == IntegerOutcome::kTooLargeUnsigned) return too_large(integer.magnitude);
  return ScalarFailure{"invalid signed 64-bit integer"};
}

core::Result<Value, ScalarFailure> tagged_float(std::string_view text) {
  QL_ASSIGN_OR_RETURN(const std::optional<double> number, float_rule(text));
  if (number) return Value(*number);
  return ScalarFailure{"invalid floating point"};
}

core::Result<Value, ScalarFailure> tagged_bool(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "true") return Value(true);
  if (lower == "false") return Value(false);
  return ScalarFailure{"invalid boolean (strict mode expects true/false)"};
}

}  // namespace job::detail

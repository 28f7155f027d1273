// Number texts on std::to_chars.
#include "core/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/assert.h"
#include "core/json_digits.h"

namespace numbers {
namespace {

// Text of a non-finite value, or the empty text for a finite one.
std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return {};
}

// Splits scientific text "d.ddde±xx" (as to_chars writes it) into digits and exponent.
Decimal split_scientific(const char* begin, const char* end) {
  Decimal d;
  const char* p = begin;
  if (p != end && *p == '-') {
    d.negative = true;
    ++p;
  }
  while (p != end && *p != 'e') {
    if (*p != '.') d.digits.push_back(*p);
    ++p;
  }
  QL_ASSERT(p != end, "scientific text from to_chars holds an exponent");
  ++p;
  int exponent = 0;
  auto [q, ec] = std::from_chars(p + (*p == '+' ? 1 : 0), end, exponent);
  QL_ASSERT(ec == std::errc() && q == end, "the exponent from to_chars reads back as an integer");
  d.exponent = exponent;
  return d;
}

// Writes the decimal `d` in plain notation.
std::string layout_plain(const Decimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  } else if (d.exponent + 1 >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.exponent + 1), std::string::npos);
  }
  return out;
}

// Writes the mantissa digits with a point after the first one, then "e" and the exponent.
std::string layout_exponent(const Decimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  out += integer(static_cast<std::int64_t>(d.exponent));
  return out;
}

}  // namespace

Decimal shortest_decimal(double value) {
  if (value == 0.0) {
    Decimal d;
    d.negative = std::signbit(value);
    d.digits = "0";
    return d;
  }
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  QL_ASSERT(ec == std::errc(), "a double fits in 64 characters of scientific text");
  return split_scientific(buffer.data(), end);
}

std::string plain(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  return layout_plain(shortest_decimal(value));
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  QL_ASSERT(decimals >= 0 && decimals <= 40, "a fixed form asks for 0 to 40 decimals");
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, decimals);
  QL_ASSERT(ec == std::errc(), "a double in fixed form with at most 40 decimals fits 400 chars");
  return std::string(buffer.data(), end);
}

std::string exponent(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  return layout_exponent(shortest_decimal(value));
}

std::string shortest(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  const Decimal d = shortest_decimal(value);
  std::string in_plain = layout_plain(d);
  std::string in_exponent = layout_exponent(d);
  return in_exponent.size() < in_plain.size() ? in_exponent : in_plain;
}

std::string exponent(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  QL_ASSERT(decimals >= 0 && decimals <= 40, "an exponent form asks for 0 to 40 decimals");
  std::array<char, 80> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific, decimals);
  QL_ASSERT(ec == std::errc(), "a double in exponent form fits 80 characters");
  Decimal d = split_scientific(buffer.data(), end);
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (decimals > 0) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  out += integer(static_cast<std::int64_t>(d.exponent));
  return out;
}

namespace {

// Appends to_chars' scientific text ("-d.ddde+XX") with the exponent's "+" and leading zeros
// dropped: "-d.ddde-X" or "d.dddeX".
void append_scientific(std::string& out, const char* begin, const char* end) {
  const auto* e =
      static_cast<const char*>(std::memchr(begin, 'e', static_cast<std::size_t>(end - begin)));
  QL_ASSERT(e != nullptr && end - e >= 3, "scientific text from to_chars holds a signed exponent");
  std::array<char, 96> buffer;  // NOLINT: written before it is read
  QL_ASSERT(end - begin <= 96, "scientific text from to_chars fits the exponent-form buffer");
  char* p = std::copy(begin, e + 1, buffer.data());
  const char* digits = e + 2;
  if (e[1] == '-') *p++ = '-';
  while (digits + 1 < end && *digits == '0') ++digits;
  p = std::copy(digits, end, p);
  out.append(buffer.data(), p);
}

}  // namespace

void append_exponent(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += non_finite(value);
    return;
  }
  std::array<char, 40> buffer;  // NOLINT: written by to_chars before it is read
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  QL_ASSERT(ec == std::errc(), "a double fits 40 characters of scientific text");
  append_scientific(out, buffer.data(), end);
}

void append_exponent(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) {
    out += non_finite(value);
    return;
  }
  QL_ASSERT(decimals >= 0 && decimals <= 40, "an exponent form asks for 0 to 40 decimals");
  std::array<char, 80> buffer;  // NOLINT: written by to_chars before it is read
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific, decimals);
  QL_ASSERT(ec == std::errc(), "a double in exponent form fits 80 characters");
  append_scientific(out, buffer.data(), end);
}

std::string complex(double re, double im) {
  std::string out;
  if (std::signbit(re) && !std::isnan(re)) out.push_back('-');
  out += plain(std::fabs(re));
  out.push_back(std::signbit(im) && !std::isnan(im) ? '-' : '+');
  out += plain(std::fabs(im));
  out.push_back('i');
  return out;
}

std::string debug(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  const double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) return exponent(value);
  std::string out = plain(value);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string integer(std::int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  QL_ASSERT(ec == std::errc(), "a 64-bit integer fits 24 characters");
  return std::string(buffer.data(), end);
}

std::string integer(std::uint64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  QL_ASSERT(ec == std::errc(), "a 64-bit integer fits 24 characters");
  return std::string(buffer.data(), end);
}

std::string plain_float(double value) {
  std::string out = plain(value);
  if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

namespace {

// The shortest digits of a finite, nonzero value and the decimal exponent of the first one, held
// in place: the JSON forms are written once per value into documents of up to 10^8 numbers, where
// the string of `Decimal` would cost an allocation for every value of 16 or 17 digits.
struct Digits {
  std::array<char, 17> digits;  // the first `count` are set
  int count = 0;
  int exponent = 0;
  bool negative = false;
};

// Reads the scientific text of to_chars ("-d.ddde±xx") into `Digits`. The text lies in a buffer
// of at least 16 bytes after its first digit (shortest_digits gives 48), so the digits after the
// point are copied 16 bytes at once.
Digits split_digits(const char* begin, const char* end) {
  Digits d;
  const char* p = begin;
  d.negative = *p == '-';
  if (d.negative) ++p;
  // The exponent has two to four characters after the 'e': its sign and one to three digits.
  const char* e = end - 3;
  while (*e != 'e') --e;
  QL_ASSERT(e >= p + 1 && end - e >= 3 && end - e <= 5,
            "scientific text from to_chars holds a signed exponent");
  d.digits[0] = *p;
  d.count = 1;
  if (e - p > 1) {  // "d.ddd": the digits after the point
    const auto rest = static_cast<std::size_t>(e - p - 2);
    QL_ASSERT(rest <= 16, "a shortest round-trip decimal has at most 17 digits");
    std::memcpy(d.digits.data() + 1, p + 2, 16);
    d.count += static_cast<int>(rest);
  }
  int exponent = 0;
  for (const char* q = e + 2; q != end; ++q) exponent = exponent * 10 + (*q - '0');
  d.exponent = e[1] == '-' ? -exponent : exponent;
  return d;
}

template <class Float>
Digits shortest_digits(Float value) {
  std::array<char, 48> buffer;  // NOLINT: written by to_chars before it is read
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  QL_ASSERT(ec == std::errc(), "a floating-point value fits 48 characters of scientific text");
  return split_digits(buffer.data(), end);
}

enum class ExponentSign { kNegativeOnly, kAlways };

// Appends the JSON text of a finite value whose digits are `d` (see the header for the layout).
void append_json_digits(std::string& out, const Digits& d, ExponentSign sign) {
  std::array<char, kJsonDigitsBytes> buffer;  // NOLINT: written before it is read
  char* end = write_json_digits(buffer.data(), d.negative, d.digits.data(), d.count, d.exponent,
                                sign == ExponentSign::kAlways);
  out.append(buffer.data(), end);
}

template <class Float>
void append_json_number(std::string& out, Float value, ExponentSign sign) {
  if (!std::isfinite(value)) {
    out += "null";
  } else if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
  } else {
    append_json_digits(out, shortest_digits(value), sign);
  }
}

}  // namespace

char* write_json_digits(char* out, bool negative, const char* digits, int count, int exponent,
                        bool generic) {
  QL_ASSERT(count >= 1 && count <= 17, "a shortest round-trip decimal has 1 to 17 digits");
  char* p = out;
  if (negative) *p++ = '-';
  const int n = count;
  const int e = exponent;
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      p = std::copy(digits, digits + n, p);
    } else if (e < n - 1) {
      p = std::copy(digits, digits + e + 1, p);
      *p++ = '.';
      p = std::copy(digits + e + 1, digits + n, p);
    } else {
      p = std::copy(digits, digits + n, p);
      for (int i = 0; i < e - n + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      p = std::copy(digits + 1, digits + n, p);
    }
    *p++ = 'e';
    if (e < 0) {
      *p++ = '-';
    } else if (generic) {
      *p++ = '+';
    }
    auto [end, ec] = std::to_chars(p, out + kJsonDigitsBytes, e < 0 ? -e : e);
    QL_ASSERT(ec == std::errc(), "a decimal exponent fits the JSON number buffer");
    p = end;
  }
  return p;
}

char* write_json_event(char* out, float value) {
  if (!std::isfinite(value)) return std::copy_n("null", 4, out);
  if (value == 0) {
    return std::signbit(value) ? std::copy_n("-0.0", 4, out) : std::copy_n("0.0", 3, out);
  }
  const Digits d = shortest_digits(value);
  return write_json_digits(out, d.negative, d.digits.data(), d.count, d.exponent, false);
}

void append_json_event(std::string& out, double value) {
  append_json_number(out, value, ExponentSign::kNegativeOnly);
}

void append_json_event(std::string& out, float value) {
  append_json_number(out, value, ExponentSign::kNegativeOnly);
}

void append_json_generic(std::string& out, double value) {
  append_json_number(out, value, ExponentSign::kAlways);
}

std::string json_event(double value) {
  std::string out;
  append_json_event(out, value);
  return out;
}

std::string json_event(float value) {
  std::string out;
  append_json_event(out, value);
  return out;
}

std::string json_generic(double value) {
  std::string out;
  append_json_generic(out, value);
  return out;
}

}  // namespace numbers

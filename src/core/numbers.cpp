// Number texts on std::to_chars.
#include "core/numbers.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/assert.h"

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

}  // namespace numbers

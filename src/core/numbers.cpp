// Number texts on std::to_chars, and the JSON forms on internal::shortest_pair.
#include "core/numbers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "core/assert.h"
#include "core/internal/shortest.h"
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

// "00" to "99", two bytes each.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

constexpr std::array<std::uint64_t, 20> kPowersOf10 = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t& power : powers) {
    power = p;
    p *= 10;
  }
  return powers;
}();

// The number of decimal digits of n >= 1: log10 from the bit width (1233 / 4096 just above
// log10(2)), one too many below the power of ten it names.
int decimal_length(std::uint64_t n) {
  const int guess = (std::bit_width(n) * 1233) >> 12;
  return guess - (n < kPowersOf10[static_cast<std::size_t>(guess)] ? 1 : 0) + 1;
}

// Writes the `count` decimal digits of n from `out` on.
void write_digits(char* out, std::uint64_t n, int count) {
  char* p = out + count;
  while (n >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs.data() + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    std::memcpy(p - 2, kDigitPairs.data() + 2 * n, 2);
  } else {
    p[-1] = static_cast<char>('0' + n);
  }
}

// Writes n < 10^8 as exactly eight digits, leading zeros included: four independent pairs, no loop.
void write_eight_digits(char* out, std::uint32_t n) {
  const std::uint32_t high = n / 10'000;
  const std::uint32_t low = n % 10'000;
  std::memcpy(out, kDigitPairs.data() + 2 * (high / 100), 2);
  std::memcpy(out + 2, kDigitPairs.data() + 2 * (high % 100), 2);
  std::memcpy(out + 4, kDigitPairs.data() + 2 * (low / 100), 2);
  std::memcpy(out + 6, kDigitPairs.data() + 2 * (low % 100), 2);
}

// How many of the eight digit bytes from `digits` on are zeros at their end.
int trailing_zero_digits(const char* digits) {
  std::uint64_t word = 0;
  std::memcpy(&word, digits, 8);
  word ^= 0x3030303030303030;  // '0' bytes become zero bytes
  if constexpr (std::endian::native == std::endian::little) {
    return word == 0 ? 8 : std::countl_zero(word) / 8;
  } else {
    return word == 0 ? 8 : std::countr_zero(word) / 8;
  }
}

// The JSON text of a decimal n * 10^exponent with n below 10^kWidth (9 or 17), laid out by
// write_json_digits. The digits are written at that fixed width and the zeros at either end
// counted afterwards, so that no loop or branch depends on the digits.
template <int kWidth>
char* write_decimal(char* out, bool negative, std::uint64_t n, int exponent, bool generic) {
  static_assert(kWidth == 9 || kWidth == 17);
  QL_ASSERT(n > 0 && n < kPowersOf10[kWidth], "a shortest significand fits its width");
  // Room for reading kJsonDigitsSource bytes from the first digit, which is at most the last one.
  std::array<char, kWidth + kJsonDigitsSource> digits;  // NOLINT: the first kWidth are written
  if constexpr (kWidth == 9) {
    digits[0] = static_cast<char>('0' + n / 100'000'000);
    write_eight_digits(digits.data() + 1, static_cast<std::uint32_t>(n % 100'000'000));
  } else {
    digits[0] = static_cast<char>('0' + n / 10'000'000'000'000'000);
    const std::uint64_t rest = n % 10'000'000'000'000'000;
    write_eight_digits(digits.data() + 1, static_cast<std::uint32_t>(rest / 100'000'000));
    write_eight_digits(digits.data() + 9, static_cast<std::uint32_t>(rest % 100'000'000));
  }
  const int length = decimal_length(n);
  int zeros = trailing_zero_digits(digits.data() + kWidth - 8);
  if (kWidth == 17 && zeros == 8) zeros += trailing_zero_digits(digits.data() + 1);
  return write_json_digits(out, negative, digits.data() + kWidth - length, length - zeros,
                           exponent + length - 1, generic);
}

// For a positive double that a decimal r * 10^exponent of at most nine significant digits reads
// back to (a number read from a short text, as most numbers in JSON documents are), that decimal.
// No other decimal of up to 15 significant digits reads back to the same normal double (DBL_DIG),
// so it is the shortest decimal, and the only one of its length. It is found by one scaling to
// nine digits and rounding, and proven by one conversion back: r and the power of ten are exact
// doubles, so the one rounded product or quotient is the double that the decimal reads as.
// False, and nothing set, for any other double.
bool nine_digit_decimal(double positive, std::uint64_t& r, int& exponent) {
  const int binary = static_cast<int>(std::bit_cast<std::uint64_t>(positive) >> 52) - 1023;
  // floor(binary * log10(2)): the decimal exponent of the first digit, or one less.
  const int first = (binary * 78913) >> 18;
  const int scale = 8 - first;  // brings the value to between 10^7 and 10^9
  if (scale < -22 || scale > 22) return false;
  const double power = kExactPowersOf10[static_cast<std::size_t>(scale < 0 ? -scale : scale)];
  const double scaled = scale >= 0 ? positive * power : positive / power;
  if (!(scaled >= 1 && scaled < 999'999'999.5)) return false;
  const auto digits = static_cast<std::uint64_t>(scaled + 0.5);
  const auto whole = static_cast<double>(digits);
  if ((scale >= 0 ? whole / power : whole * power) != positive) return false;
  r = digits;
  exponent = -scale;
  return true;
}

// The JSON text of a finite value (see the header for the layout): its shortest digits without
// their trailing zeros.
template <class Float>
char* write_json_number(char* out, Float value, bool generic) {
  if (!std::isfinite(value)) return std::copy_n("null", 4, out);
  if (value == 0) {
    return std::signbit(value) ? std::copy_n("-0.0", 4, out) : std::copy_n("0.0", 3, out);
  }
  const bool negative = std::signbit(value);
  if constexpr (std::is_same_v<Float, double>) {
    std::uint64_t digits = 0;
    int exponent = 0;
    if (nine_digit_decimal(std::fabs(value), digits, exponent)) {
      return write_decimal<9>(out, negative, digits, exponent, generic);
    }
  }
  const internal::ShortestPair pair = internal::shortest_pair(std::fabs(value));
  if constexpr (std::is_same_v<Float, float>) {
    return write_decimal<9>(out, negative, pair.significand, pair.exponent, generic);
  } else {
    return write_decimal<17>(out, negative, pair.significand, pair.exponent, generic);
  }
}

template <class Float>
void append_json_number(std::string& out, Float value, bool generic) {
  std::array<char, kJsonDigitsBytes> buffer;  // NOLINT: written before it is read
  out.append(buffer.data(), write_json_number(buffer.data(), value, generic));
}

}  // namespace

char* write_json_digits(char* out, bool negative, const char* digits, int count, int exponent,
                        bool generic) {
  QL_ASSERT(count >= 1 && count <= 17, "a shortest round-trip decimal has 1 to 17 digits");
  // Digits and zeros are copied in fixed blocks of 16 or 17 bytes, past the text's end: the block
  // sizes let the copies be plain moves, and the header's room bounds where they reach (34 bytes).
  char* p = out;
  *p = '-';
  p += negative ? 1 : 0;
  const int n = count;
  const int e = exponent;
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      std::memcpy(p, "0.0000", 6);  // "0." and up to four zeros
      p += 1 - e;
      std::memcpy(p, digits, 17);
      p += n;
    } else if (e < n - 1) {
      std::memcpy(p, digits, 16);
      p += e + 1;
      *p++ = '.';
      std::memcpy(p, digits + e + 1, 16);
      p += n - e - 1;
    } else {
      std::memcpy(p, digits, 16);
      p += n;
      std::memset(p, '0', 16);
      p += e - n + 1;
      std::memcpy(p, ".0", 2);
      p += 2;
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, 16);
      p += n - 1;
    }
    *p++ = 'e';
    if (e < 0) {
      *p++ = '-';
    } else if (generic) {
      *p++ = '+';
    }
    const int magnitude = e < 0 ? -e : e;
    QL_ASSERT(magnitude < 1000, "a decimal exponent of a double has at most three digits");
    const int length = magnitude >= 100 ? 3 : magnitude >= 10 ? 2 : 1;
    write_digits(p, static_cast<std::uint64_t>(magnitude), length);
    p += length;
  }
  return p;
}

char* write_json_event(char* out, float value) { return write_json_number(out, value, false); }

char* write_json_event(char* out, double value) { return write_json_number(out, value, false); }

char* write_json_generic(char* out, double value) { return write_json_number(out, value, true); }

void append_json_event(std::string& out, double value) { append_json_number(out, value, false); }

void append_json_event(std::string& out, float value) { append_json_number(out, value, false); }

void append_json_generic(std::string& out, double value) { append_json_number(out, value, true); }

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

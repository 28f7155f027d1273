// Number texts: every number that reaches a message, an event or a file is written here, on top of
// std::to_chars and a shortest-digits algorithm of our own, so no locale can change it.
#pragma once

#include <cstdint>
#include <string>

namespace numbers {

// The shortest decimal that reads back to the same double, in plain notation without an exponent
// and without a trailing ".0": 1, 0.5, 0.0000001, 1000000000000000000000, -0, NaN, inf, -inf.
// This is the form of every `{}` placeholder in messages.
std::string plain(double value);

// Exactly `decimals` digits after the point, correctly rounded (ties to even on the exact binary
// value): fixed(0.25, 1) is "0.2", fixed(2.5, 0) is "2". Non-finite values as plain().
std::string fixed(double value, int decimals);

// Exponent form with the shortest mantissa: 2e7, 1e-8, 1.5e12, 0e0. Non-finite values as plain().
std::string exponent(double value);

// Exponent form with `decimals` digits in the mantissa: exponent(3.4e-7, 1) is "3.4e-7",
// exponent(5e-4, 1) is "5.0e-4".
std::string exponent(double value, int decimals);

// The two exponent forms above appended to `out`, without a temporary string (for large files).
// Non-finite values as plain().
void append_exponent(std::string& out, double value);
void append_exponent(std::string& out, double value, int decimals);

// A complex number as "-" for a negative real part, |re|, "+" or "-" by the sign of the imaginary
// part, |im| and "i", each modulus in plain form: 1.5+0i, -2-0.5i.
std::string complex(double re, double im);

// The record (debug) form of a double: shortest round trip, an integral value with a trailing
// ".0", and a magnitude below 1e-4 (not 0) or from 1e16 in exponent form: 1.0, 0.25, 1e-8, 1e16.
std::string debug(double value);

// Decimal text of an integer.
std::string integer(std::int64_t value);
std::string integer(std::uint64_t value);
inline std::string integer(int value) { return integer(static_cast<std::int64_t>(value)); }
inline std::string integer(unsigned value) { return integer(static_cast<std::uint64_t>(value)); }

// The shortest round-trip decimal digits of a finite, nonzero |value| and the decimal exponent of
// its first digit: 1234.5 gives digits "12345" and exponent 3. The building block of the forms
// above and of the JSON forms.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros; "0" for zero
  int exponent = 0;    // value = 0.d1d2d3… × 10^(exponent + 1)
};
Decimal shortest_decimal(double value);

// A double as a message describes a floating-point value: plain() with ".0" appended when the
// text holds no decimal point and the value is finite: 2.0, 0.5, -0.0, 1e21 as
// 1000000000000000000000.0, and inf, -inf, NaN.
std::string plain_float(double value);

// JSON numbers. Both forms write the shortest digits that read back to the same value, in plain
// decimal notation when the decimal exponent E of the first digit is from -5 to 15 (an integral
// value keeps ".0": 150.0, 0.0, -0.0, 0.00001) and in exponent notation otherwise; a value that
// is NaN or infinite is written as null. They differ only in the exponent notation.

// The form of event lines: no sign before a positive exponent: 1e16, 1.5e-6, 5e-324.
std::string json_event(double value);
// The same form for a single-precision value, with the fewest digits that read back to the same
// float: 0.1f is 0.1, 16777216f is 16777216.0, 1e-7f is 1e-7.
std::string json_event(float value);
// The form of the generic JSON value's compact text: the exponent's sign always written, 1e+16,
// 1.5e-6, 1e+300.
std::string json_generic(double value);

// The same three forms appended to `out`, without a temporary string (for large documents).
void append_json_event(std::string& out, double value);
void append_json_event(std::string& out, float value);
void append_json_generic(std::string& out, double value);

}  // namespace numbers

// The layout of a JSON number text from its shortest digits, shared by the number texts and by
// the one-pass canonical JSON text, and the exact powers of ten that the number texts and the
// reader both convert with.
#pragma once

#include <array>

namespace numbers {

// The powers of ten that a double holds exactly, 10^0 to 10^22: a decimal whose significand is
// at most 2^53 is one rounding of an exact product or quotient by one of these.
inline constexpr std::array<double, 23> kExactPowersOf10 = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The room that the writers below need from `out` on: a number text has at most 24 bytes, and
// bytes after it may be written over up to here.
inline constexpr int kJsonDigitsBytes = 48;
// The bytes from `digits` on that write_json_digits may read, whatever `count` is.
inline constexpr int kJsonDigitsSource = 32;

// The JSON text of a finite, nonzero value given by its shortest round-trip digits: `count` digits
// (1 to 17, the first and the last nonzero) and the decimal exponent of the first, laid out as
// numbers::json_event and numbers::json_generic lay them out (the exponent's sign always written
// when `generic`). Writes within kJsonDigitsBytes bytes from `out` on, and reads within
// kJsonDigitsSource bytes from `digits` on; returns the text's end.
char* write_json_digits(char* out, bool negative, const char* digits, int count, int exponent,
                        bool generic);

// numbers::append_json_event and numbers::append_json_generic, written from `out` on (within
// kJsonDigitsBytes bytes); each returns the text's end.
char* write_json_event(char* out, float value);
char* write_json_event(char* out, double value);
char* write_json_generic(char* out, double value);

}  // namespace numbers

// The layout of a JSON number text from its shortest digits, shared by the number texts and by
// the one-pass canonical JSON text.
#pragma once

namespace numbers {

// The most bytes that write_json_digits writes.
inline constexpr int kJsonDigitsBytes = 32;

// The JSON text of a finite, nonzero value given by its shortest round-trip digits: `count` digits
// (1 to 17, the first and the last nonzero) and the decimal exponent of the first, laid out as
// numbers::json_event and numbers::json_generic lay them out (the exponent's sign always written
// when `generic`). Writes at most kJsonDigitsBytes bytes from `out` on; returns the text's end.
char* write_json_digits(char* out, bool negative, const char* digits, int count, int exponent,
                        bool generic);

// numbers::append_json_event of a single-precision value, written from `out` on (at most
// kJsonDigitsBytes bytes); returns the text's end.
char* write_json_event(char* out, float value);

}  // namespace numbers

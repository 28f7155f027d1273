// Unicode character classes that the expression tokenizer needs, from generated range tables.
#pragma once

namespace expr::unicode {

// The Unicode version the tables were generated from, e.g. "15.0.0".
extern const char kVersion[];

// The Alphabetic property (letters, letter numbers and Other_Alphabetic marks).
bool is_alphabetic(char32_t c);
// The number categories Nd, Nl and No (digits of any script, superscripts, fractions, numerals).
bool is_number(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);

}  // namespace expr::unicode

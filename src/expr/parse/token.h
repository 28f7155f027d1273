// Tokens of the expression language and the tokenizer that splits a text into them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expr/error.h"

namespace expr::parse {

enum class TokenKind : std::uint8_t {
  kNumber = 0,
  kName = 1,
  kOperator = 2,      // one of + - * / ^ ( ) < > ,
  kLessEqual = 3,     // <=
  kGreaterEqual = 4,  // >=
  kEqualEqual = 5,    // ==
  kNotEqual = 6,      // !=
  kEnd = 7,
};

struct Token {
  std::string text;  // the source characters exactly as written ("**", "×"); empty for kEnd
  TokenKind kind = TokenKind::kEnd;
  double value = 0;          // kNumber only
  char op = 0;               // kOperator only: the standard operator ('^' for "**", '*' for "×")
  std::uint32_t column = 0;  // 1-based code point position of the first character

  bool is_operator(char c) const { return kind == TokenKind::kOperator && op == c; }
};

// Splits a UTF-8 text into tokens ending with exactly one kEnd token, whose column is the number of
// characters plus 1. Fails at the first offending character with '"{}" isn't a number' (a mantissa
// with two full stops), 'unexpected "{}"' or, for bytes that are not UTF-8, "must be valid UTF-8,
// found a malformed character starting with the byte 0x{}".
core::Result<std::vector<Token>, ExpressionError> tokenize(std::string_view text);

// The texts of the name tokens of `text` in order, repeats included; empty when the text does not
// tokenize.
std::vector<std::string> names_in(std::string_view text);

}  // namespace expr::parse

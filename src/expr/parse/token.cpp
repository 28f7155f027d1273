// The tokenizer: one pass over the decoded characters of an expression text.
#include "expr/parse/token.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>

#include "core/assert.h"
#include "core/text.h"
#include "core/utf8.h"
#include "expr/internal/unicode.h"

namespace expr::parse {
namespace {

struct Char {
  char32_t code;
  std::size_t byte;  // offset of its first byte in the text
};

core::Result<std::vector<Char>, ExpressionError> decode(std::string_view text) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t code = 0;
    const int length = static_cast<int>(utf8::decode(bytes + at, text.size() - at, code));
    if (length == 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      const std::string hex{kHex[bytes[at] >> 4], kHex[bytes[at] & 0xF]};
      return ExpressionError{
          "must be valid UTF-8, found a malformed character starting with the byte 0x" + hex,
          static_cast<std::uint32_t>(chars.size() + 1)};
    }
    chars.push_back({code, at});
    at += static_cast<std::size_t>(length);
  }
  return chars;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_name(char32_t c) {
  return is_ascii_letter(c) || c == '_' || (c >= 0x80 && unicode::is_alphabetic(c));
}

bool continues_name(char32_t c) {
  return is_ascii_letter(c) || is_digit(c) || c == '_' ||
         (c >= 0x80 && (unicode::is_alphabetic(c) || unicode::is_number(c)));
}

// The decimal exponent of the first significant digit of a literal that passed the grammar check
// (1234.5e2 gives 5), saturated far beyond the range of a double; only its sign is used.
std::int64_t decimal_magnitude(std::string_view literal) {
  const std::size_t e = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool negative = literal[k] == '-';
    if (literal[k] == '+' || literal[k] == '-') ++k;
    for (; k < literal.size(); ++k) {
      exponent = std::min<std::int64_t>(exponent * 10 + (literal[k] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return std::numeric_limits<std::int64_t>::min();
  const auto position = static_cast<std::int64_t>(point) - static_cast<std::int64_t>(first);
  return exponent + (first < point ? position - 1 : position);
}

// The nearest double to a literal of digits, at most one full stop and an optional exponent.
double literal_value(std::string_view literal) {
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  QL_ASSERT(end == literal.data() + literal.size() &&
                (ec == std::errc() || ec == std::errc::result_out_of_range),
            "a number literal that passed the grammar check converts in full");
  if (ec == std::errc::result_out_of_range) {
    value = decimal_magnitude(literal) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::vector<Char> chars) : text_(text), chars_(std::move(chars)) {}

  core::Result<std::vector<Token>, ExpressionError> run() {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < chars_.size()) {
      const char32_t c = chars_[i].code;
      if (unicode::is_white_space(c)) {
        ++i;
        continue;
      }
      std::size_t end = i;
      Token token;
      token.column = column(i);
      if (is_digit(c) || (c == '.' && is_digit(at(i + 1)))) {
        end = number_end(i);
        const std::string_view literal = source(i, end);
        const std::string_view mantissa = literal.substr(0, literal.find_first_of("eE"));
        if (std::count(mantissa.begin(), mantissa.end(), '.') > 1) {
          return ExpressionError{text::quoted(text::excerpt(literal)) + " isn't a number",
                                 token.column};
        }
        token.kind = TokenKind::kNumber;
        token.value = literal_value(literal);
      } else if (starts_name(c)) {
        end = i + 1;
        while (end < chars_.size() && continues_name(chars_[end].code)) ++end;
        token.kind = TokenKind::kName;
      } else if (const TokenKind pair = pair_kind(c, at(i + 1)); pair != TokenKind::kEnd) {
        end = i + 2;
        token.kind = pair;
        if (pair == TokenKind::kOperator) token.op = '^';  // "**"
      } else if (const char op = single_operator(c); op != 0) {
        end = i + 1;
        token.kind = TokenKind::kOperator;
        token.op = op;
      } else {
        return ExpressionError{"unexpected " + text::quoted(source(i, i + 1)), token.column};
      }
      token.text = std::string(source(i, end));
      tokens.push_back(std::move(token));
      i = end;
    }
    Token last;
    last.column = column(chars_.size());
    tokens.push_back(std::move(last));
    return tokens;
  }

 private:
  char32_t at(std::size_t i) const { return i < chars_.size() ? chars_[i].code : 0; }
  static std::uint32_t column(std::size_t i) { return static_cast<std::uint32_t>(i + 1); }
  std::string_view source(std::size_t from, std::size_t to) const {
    const std::size_t first = chars_[from].byte;
    const std::size_t last = to < chars_.size() ? chars_[to].byte : text_.size();
    return text_.substr(first, last - first);
  }

  // The end of the number starting at i: the run of digits and full stops, then an exponent when
  // e or E is followed by a digit or by a sign and a digit.
  std::size_t number_end(std::size_t i) const {
    std::size_t end = i;
    while (is_digit(at(end)) || at(end) == '.') ++end;
    if (at(end) == 'e' || at(end) == 'E') {
      std::size_t k = end + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (is_digit(at(k))) {
        while (is_digit(at(k))) ++k;
        end = k;
      }
    }
    return end;
  }

  // The kind of a two-character operator at (c, next), kOperator for "**", else kEnd.
  static TokenKind pair_kind(char32_t c, char32_t next) {
    if (next == '=') {
      switch (c) {
        case '<':
          return TokenKind::kLessEqual;
        case '>':
          return TokenKind::kGreaterEqual;
        case '=':
          return TokenKind::kEqualEqual;
        case '!':
          return TokenKind::kNotEqual;
        default:
          break;
      }
    }
    if (c == '*' && next == '*') return TokenKind::kOperator;
    return TokenKind::kEnd;
  }

  static char single_operator(char32_t c) {
    switch (c) {
      case '+':
      case '-':
      case '*':
      case '/':
      case '^':
      case '(':
      case ')':
      case '<':
      case '>':
      case ',':
        return static_cast<char>(c);
      case 0x00B7:  // middle dot
      case 0x00D7:  // multiplication sign
        return '*';
      case 0x2212:  // minus sign
        return '-';
      default:
        return 0;
    }
  }

  std::string_view text_;
  std::vector<Char> chars_;
};

}  // namespace

core::Result<std::vector<Token>, ExpressionError> tokenize(std::string_view text) {
  QL_ASSIGN_OR_RETURN(std::vector<Char> chars, decode(text));
  return Scanner(text, std::move(chars)).run();
}

std::vector<std::string> names_in(std::string_view text) {
  std::vector<std::string> names;
  auto tokens = tokenize(text);
  if (!tokens.ok()) return names;
  for (Token& token : tokens.value()) {
    if (token.kind == TokenKind::kName) names.push_back(std::move(token.text));
  }
  return names;
}

}  // namespace expr::parse

// The grammar levels of the expression parser and the dimension rules of the operators.
#include "expr/parse/parser.h"

#include <cmath>
#include <utility>

#include "core/numbers.h"
#include "core/text.h"
#include "expr/parse/internal/builtins.h"
#include "expr/parse/internal/fold.h"

namespace expr::parse {
namespace {

// Every nesting level of a text passes through all five grammar levels, so their stack frames
// bound how deep a text can nest on a small thread stack. Messages are therefore built out of line
// ([[gnu::noinline]]): their string temporaries would otherwise widen every frame.

bool is_number_kind(Kind kind) { return kind.is(kNumber); }

std::string plain_int(int value) { return numbers::integer(value); }

// Powers are stored in 8 bits; a product or quotient whose power leaves -128..127 is refused
// rather than wrapped.
[[gnu::noinline]] core::Result<Kind, ExpressionError> product_kind(const Token& op, Kind left,
                                                                   Kind right) {
  const bool divide = op.op == '/';
  if (right.is_zero()) {
    if (divide) return ExpressionError{"division by zero", op.column};
    return Kind::zero();
  }
  if (left.is_zero()) return Kind::zero();
  const Dimension a = left.dimension();
  const Dimension b = right.dimension();
  const int sign = divide ? -1 : 1;
  const int length = a.length + sign * b.length;
  const int angle = a.angle + sign * b.angle;
  if (length < -128 || length > 127 || angle < -128 || angle > 127) {
    return ExpressionError{(divide ? "the quotient of " : "the product of ") + dimension_name(a) +
                               (divide ? " by " : " and ") + dimension_name(b) +
                               " has a power beyond -128 to 127",
                           op.column};
  }
  return Dimension{static_cast<std::int8_t>(length), static_cast<std::int8_t>(angle)};
}

std::optional<BinaryOp> comparison_op(const Token& token) {
  switch (token.kind) {
    case TokenKind::kLessEqual:
      return BinaryOp::kLessEqual;
    case TokenKind::kGreaterEqual:
      return BinaryOp::kGreaterEqual;
    case TokenKind::kEqualEqual:
      return BinaryOp::kEqual;
    case TokenKind::kNotEqual:
      return BinaryOp::kNotEqual;
    case TokenKind::kOperator:
      if (token.op == '<') return BinaryOp::kLess;
      if (token.op == '>') return BinaryOp::kGreater;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

[[gnu::noinline]] core::Result<Node, ExpressionError> name_atom(const Parser& parser,
                                                                const Token& name) {
  if (name.text == "pi" || find_unit(name.text) != nullptr) {
    return named_constant(name.text, name.column);
  }
  if (const auto index = parser.scope().find(name.text)) {
    return Node(Node::Variable{*index}, name.column, parser.scope()[*index].kind);
  }
  if (is_function_name(name.text)) {
    return ExpressionError{name.text + " is a function: " + name.text + "(...)", name.column};
  }
  return ExpressionError{"unknown name " + text::quoted(text::excerpt(name.text)), name.column};
}

// The parser stands on the ( after the name.
core::Result<Node, ExpressionError> call_atom(Parser& parser, const Token& name) {
  parser.advance();
  std::vector<Node> arguments;
  QL_ASSIGN_OR_RETURN(Node first, comparison(parser));
  arguments.push_back(std::move(first));
  while (parser.current().is_operator(',')) {
    parser.advance();
    QL_ASSIGN_OR_RETURN(Node next, comparison(parser));
    arguments.push_back(std::move(next));
  }
  QL_TRY(expect(parser, ')', "\",\" or \")\""));
  return call(name.text, name.column, std::move(arguments));
}

[[gnu::noinline]] ExpressionError sum_error(bool add, Kind left, Kind right, std::uint32_t column) {
  return ExpressionError{add ? "can't add " + kind_text(right) + " to " + kind_text(left)
                             : "can't subtract " + kind_text(right) + " from " + kind_text(left),
                         column};
}

[[gnu::noinline]] ExpressionError compare_error(Kind left, Kind right, std::uint32_t column) {
  return ExpressionError{"can't compare " + kind_text(left) + " with " + kind_text(right), column};
}

[[gnu::noinline]] ExpressionError nesting_error(std::uint32_t column) {
  return ExpressionError{"is nested too deeply: it has more than " + plain_int(kMaxNesting) +
                             " levels of parentheses, signs and exponents",
                         column};
}

[[gnu::noinline]] ExpressionError atom_error(const Token& token) {
  return ExpressionError{"expected a number, a name or \"(\", found " + found_text(token),
                         token.column};
}

// base ^ exponent, the parser standing on the ^.
[[gnu::noinline]] core::Result<Node, ExpressionError> power(Parser& parser, Node base) {
  const std::uint32_t column = parser.current().column;
  parser.advance();
  QL_ASSIGN_OR_RETURN(Node exponent, unary(parser));
  if (!exponent.kind.is_zero() && !is_number_kind(exponent.kind)) {
    return ExpressionError{"an exponent must be a number, not " + kind_text(exponent.kind),
                           exponent.column};
  }
  Kind kind = base.kind;
  if (!base.kind.is_zero() && !is_number_kind(base.kind)) {
    const Dimension d = base.kind.dimension();
    const auto t = exponent.constant();
    if (!t) {
      return ExpressionError{dimension_name(d) +
                                 " can be raised only to a constant power, its dimension depends "
                                 "on it",
                             exponent.column};
    }
    const double length = d.length * *t;
    const double angle = d.angle * *t;
    auto whole = [](double p) { return std::trunc(p) == p && std::fabs(p) <= 100; };
    if (!whole(length) || !whole(angle)) {
      return ExpressionError{dimension_name(d) + " to the power " + numbers::plain(*t) +
                                 " isn't a whole power of a unit",
                             exponent.column};
    }
    kind = Dimension{static_cast<std::int8_t>(length), static_cast<std::int8_t>(angle)};
  }
  return binary_node(BinaryOp::kPow, std::move(base), std::move(exponent), column, kind);
}

}  // namespace

Parser::Parser(std::vector<Token> tokens, const Scope& scope)
    : tokens_(std::move(tokens)), scope_(scope) {
  QL_ASSERT(!tokens_.empty() && tokens_.back().kind == TokenKind::kEnd,
            "the parser's token list ends with the end token");
}

std::string found_text(const Token& token) {
  return token.kind == TokenKind::kEnd ? "the end" : text::quoted(text::excerpt(token.text));
}

core::Result<void, ExpressionError> expect(Parser& parser, char op, std::string_view description) {
  if (parser.current().is_operator(op)) {
    parser.advance();
    return {};
  }
  return ExpressionError{
      "expected " + std::string(description) + ", found " + found_text(parser.current()),
      parser.current().column};
}

core::Result<Node, ExpressionError> comparison(Parser& parser) {
  QL_ASSIGN_OR_RETURN(Node left, additive(parser));
  const std::optional<BinaryOp> op = comparison_op(parser.current());
  if (!op) return left;
  const std::uint32_t column = parser.current().column;
  parser.advance();
  QL_ASSIGN_OR_RETURN(Node right, additive(parser));
  if (!compatible(left.kind, right.kind)) return compare_error(left.kind, right.kind, column);
  return binary_node(*op, std::move(left), std::move(right), column, kNumber);
}

core::Result<Node, ExpressionError> additive(Parser& parser) {
  QL_ASSIGN_OR_RETURN(Node left, multiplicative(parser));
  while (parser.current().is_operator('+') || parser.current().is_operator('-')) {
    const bool add = parser.current().op == '+';
    const std::uint32_t column = parser.current().column;
    parser.advance();
    QL_ASSIGN_OR_RETURN(Node right, multiplicative(parser));
    if (!compatible(left.kind, right.kind)) return sum_error(add, left.kind, right.kind, column);
    const Kind kind = merge(left.kind, right.kind);
    left = binary_node(add ? BinaryOp::kAdd : BinaryOp::kSub, std::move(left), std::move(right),
                       column, kind);
  }
  return left;
}

core::Result<Node, ExpressionError> multiplicative(Parser& parser) {
  QL_ASSIGN_OR_RETURN(Node left, unary(parser));
  while (parser.current().is_operator('*') || parser.current().is_operator('/')) {
    const Token& op = parser.current();
    const bool divide = op.op == '/';
    const std::uint32_t column = op.column;
    parser.advance();
    QL_ASSIGN_OR_RETURN(Node right, unary(parser));
    QL_ASSIGN_OR_RETURN(const Kind kind, product_kind(op, left.kind, right.kind));
    if (divide && right.constant() == 0.0) return ExpressionError{"division by zero", column};
    left = binary_node(divide ? BinaryOp::kDiv : BinaryOp::kMul, std::move(left), std::move(right),
                       column, kind);
  }
  return left;
}

core::Result<Node, ExpressionError> unary(Parser& parser) {
  if (parser.depth() >= kMaxNesting) {
    return nesting_error(parser.current().column);
  }
  parser.enter();
  struct Leave {
    Parser& parser;
    ~Leave() { parser.leave(); }
  } leave{parser};

  while (parser.current().is_operator('+')) parser.advance();
  if (!parser.current().is_operator('-')) return primary(parser);
  const std::uint32_t column = parser.current().column;
  parser.advance();
  QL_ASSIGN_OR_RETURN(Node operand, unary(parser));
  const Kind kind = operand.kind;
  return unary_node(UnaryOp::kNeg, std::move(operand), column, kind);
}

core::Result<Node, ExpressionError> primary(Parser& parser) {
  const Token& token = parser.current();
  parser.advance();
  std::optional<Node> atom;
  if (token.kind == TokenKind::kNumber) {
    if (parser.current().kind == TokenKind::kName) {
      if (const Unit* unit = find_unit(parser.current().text)) {
        return number_with_unit(parser, token, *unit);
      }
    }
    atom.emplace(Node::Constant{token.value}, token.column,
                 token.value == 0 ? Kind::zero() : Kind(kNumber));
  } else if (token.kind == TokenKind::kName) {
    QL_ASSIGN_OR_RETURN(Node node, parser.current().is_operator('(') ? call_atom(parser, token)
                                                                     : name_atom(parser, token));
    atom.emplace(std::move(node));
  } else if (token.is_operator('(')) {
    QL_ASSIGN_OR_RETURN(Node inner, comparison(parser));
    QL_TRY(expect(parser, ')', "\")\""));
    inner.column = token.column;
    atom.emplace(std::move(inner));
  } else {
    return atom_error(token);
  }
  if (!parser.current().is_operator('^')) return std::move(*atom);
  return power(parser, std::move(*atom));
}

}  // namespace expr::parse

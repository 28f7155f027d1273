// The recursive-descent parser: grammar levels that build the typed, folded tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "expr/error.h"
#include "expr/node.h"
#include "expr/parse/token.h"
#include "expr/scope.h"

namespace expr::parse {

// The deepest nesting of parentheses, calls, signs and exponents the parser descends into; deeper
// texts fail cleanly instead of exhausting the thread's stack.
inline constexpr int kMaxNesting = 256;

// The parser's state: the token list (ending with kEnd), the scope (read only) and the current
// token. Advancing never moves past kEnd, so the parser always stands on a token.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Scope& scope);

  const Token& current() const { return tokens_[index_]; }
  // The token after the current one (kEnd at the end).
  const Token& following() const { return tokens_[std::min(index_ + 1, tokens_.size() - 1)]; }
  void advance() {
    if (index_ + 1 < tokens_.size()) ++index_;
  }
  const Scope& scope() const { return scope_; }

  // Nesting bookkeeping for `unary`, the level every nested construct passes through.
  int depth() const { return depth_; }
  void enter() { ++depth_; }
  void leave() { --depth_; }

 private:
  std::vector<Token> tokens_;
  const Scope& scope_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

// The grammar levels, loosest first. Each parses at the current token and leaves the parser on the
// first token it did not consume.
core::Result<Node, ExpressionError> comparison(
    Parser& parser);  // additive [(< <= > >= == !=) additive]
core::Result<Node, ExpressionError> additive(
    Parser& parser);  // multiplicative {(+ -) multiplicative}
core::Result<Node, ExpressionError> multiplicative(Parser& parser);  // unary {(* /) unary}
core::Result<Node, ExpressionError> unary(Parser& parser);           // {+} (- unary | primary)
core::Result<Node, ExpressionError> primary(Parser& parser);         // atom [^ unary]

// Consumes the operator `op`, or fails with "expected {description}, found {}".
core::Result<void, ExpressionError> expect(Parser& parser, char op, std::string_view description);

// The text that messages show for a token: "the end", or the token's text in double quotes.
std::string found_text(const Token& token);

}  // namespace expr::parse

// The parser's side of the language's words: unit literals, pi and unit names as constants, the
// calls of table functions and the forms if and piecewise, with the kind rules of their arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "expr/error.h"
#include "expr/internal/vocabulary.h"
#include "expr/kind.h"
#include "expr/node.h"

namespace expr::parse {

class Parser;
struct Token;

// A number token followed by a unit (the parser stands on the unit's name): the converted
// `Constant`, with an optional unit power ^p (whole, |p| <= 100) consumed from the parser.
core::Result<Node, ExpressionError> number_with_unit(Parser& parser, const Token& number,
                                                     const Unit& unit);

// pi or a unit name on its own: one unit in base units, at `column`.
Node named_constant(std::string_view name, std::uint32_t column);

// A call of `name` at `column` with its parsed arguments: a form, a table function (arguments
// counted and their kinds checked), or 'unknown function "{}"'.
core::Result<Node, ExpressionError> call(std::string_view name, std::uint32_t column,
                                         std::vector<Node> arguments);

// if(condition, a, b) at `column`: the two values must be of a kind; a constant condition chooses
// a (any value but 0, NaN included) or b; otherwise an `If` node of the merged kind.
core::Result<Node, ExpressionError> if_kind(Node condition, Node a, Node b, std::uint32_t column);

}  // namespace expr::parse

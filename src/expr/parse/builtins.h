// The vocabulary of the language: units, the constant pi, the functions and the forms if and
// piecewise, with the kind rules of their arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "expr/error.h"
#include "expr/kind.h"
#include "expr/node.h"

namespace expr::parse {

class Parser;
struct Token;

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kRadiansPerDegree = 0.017453292519943295;  // π/180

struct Unit {
  enum class Conversion : std::uint8_t { kMultiply, kDivide, kDegrees };
  std::string_view name;
  Dimension dimension;
  Conversion conversion;
  double factor;      // for kMultiply and kDivide
  double one;         // one unit in base units (µm, rad)
  double power_base;  // b of a unit power: value × b^p
};

// nm, um, µm, mm, deg, rad, in this order.
std::span<const Unit> units();
const Unit* find_unit(std::string_view name);

// The 22 table functions and the forms if and piecewise.
bool is_function_name(std::string_view name);

// A number token followed by a unit (the parser stands on the unit's name): the converted
// `Constant`, with an optional unit power ^p (whole, |p| <= 100) consumed from the parser.
ExprResult<Node> number_with_unit(Parser& parser, const Token& number, const Unit& unit);

// pi or a unit name on its own: one unit in base units, at `column`.
Node named_constant(std::string_view name, std::uint32_t column);

// A call of `name` at `column` with its parsed arguments: a form, a table function (arguments
// counted and their kinds checked), or 'unknown function "{}"'.
ExprResult<Node> call(std::string_view name, std::uint32_t column, std::vector<Node> arguments);

// if(condition, a, b) at `column`: the two values must be of a kind; a constant condition chooses
// a (any value but 0, NaN included) or b; otherwise an `If` node of the merged kind.
ExprResult<Node> if_kind(Node condition, Node a, Node b, std::uint32_t column);

}  // namespace expr::parse

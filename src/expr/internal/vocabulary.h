// The words of the expression language: the units, the constant pi and the table functions with
// their argument rules. Shared by the parser and by scopes (which refuse these words as names).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/constants.h"
#include "expr/kind.h"

namespace expr {

using core::kPi;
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

// How a function checks its arguments and which kind its result has.
enum class Rule : std::uint8_t {
  kTrig,         // a number or an angle -> a number
  kInverseTrig,  // a number -> an angle
  kNumeric,      // a number -> a number
  kSqrt,         // even powers -> half the powers
  kKeepKind,     // anything -> the argument's kind
  kAtan2,        // two of a kind -> an angle
  kMinMax,       // two of a kind -> their merge
  kClamp,        // three of a kind -> their merge
  kSmoothstep,   // three of a kind -> a number
};

struct Function {
  std::string_view name;
  int arguments;
  Rule rule;
  std::uint8_t op;  // UnaryOp, Call2Op or Call3Op by the number of arguments
};

// One of the 22 table functions, or null.
const Function* find_function(std::string_view name);

// The 22 table functions and the forms if and piecewise.
bool is_function_name(std::string_view name);

}  // namespace expr

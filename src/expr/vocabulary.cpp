// The words of the expression language: units and the function table.
#include "expr/internal/vocabulary.h"

namespace expr {
namespace {

using Conversion = Unit::Conversion;

constexpr Unit kUnits[] = {
    {"nm", kLength, Conversion::kDivide, 1000, 1.0 / 1000, 1.0 / 1000},
    {"um", kLength, Conversion::kMultiply, 1, 1, 1},
    {"\u00B5m", kLength, Conversion::kMultiply, 1, 1, 1},  // micro sign, then m
    {"mm", kLength, Conversion::kMultiply, 1000, 1000, 1000},
    {"deg", kAngle, Conversion::kDegrees, 1, kRadiansPerDegree, kRadiansPerDegree},
    {"rad", kAngle, Conversion::kMultiply, 1, 1, 1},
};

constexpr Function kFunctions[] = {
    {"sin", 1, Rule::kTrig, 1},         {"cos", 1, Rule::kTrig, 2},
    {"tan", 1, Rule::kTrig, 3},         {"asin", 1, Rule::kInverseTrig, 4},
    {"acos", 1, Rule::kInverseTrig, 5}, {"atan", 1, Rule::kInverseTrig, 6},
    {"atan2", 2, Rule::kAtan2, 0},      {"exp", 1, Rule::kNumeric, 7},
    {"ln", 1, Rule::kNumeric, 8},       {"log10", 1, Rule::kNumeric, 9},
    {"sqrt", 1, Rule::kSqrt, 10},       {"abs", 1, Rule::kKeepKind, 11},
    {"min", 2, Rule::kMinMax, 1},       {"max", 2, Rule::kMinMax, 2},
    {"clamp", 3, Rule::kClamp, 0},      {"floor", 1, Rule::kKeepKind, 12},
    {"ceil", 1, Rule::kKeepKind, 13},   {"round", 1, Rule::kKeepKind, 14},
    {"erf", 1, Rule::kNumeric, 15},     {"tanh", 1, Rule::kNumeric, 16},
    {"sinc", 1, Rule::kTrig, 17},       {"smoothstep", 3, Rule::kSmoothstep, 1},
};

}  // namespace

std::span<const Unit> units() { return kUnits; }

const Unit* find_unit(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

const Function* find_function(std::string_view name) {
  for (const Function& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool is_function_name(std::string_view name) {
  return name == "if" || name == "piecewise" || find_function(name) != nullptr;
}

}  // namespace expr

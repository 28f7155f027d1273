// The operations of the expression language: their codes and what each computes on doubles.
#pragma once

#include <cstdint>

namespace expr {

// Codes shared by the tree nodes, the program instructions and the evaluator.
enum class UnaryOp : std::uint8_t {
  kNeg = 0,
  kSin = 1,
  kCos = 2,
  kTan = 3,
  kAsin = 4,
  kAcos = 5,
  kAtan = 6,
  kExp = 7,
  kLn = 8,
  kLog10 = 9,
  kSqrt = 10,
  kAbs = 11,
  kFloor = 12,
  kCeil = 13,
  kRound = 14,
  kErf = 15,
  kTanh = 16,
  kSinc = 17,
};

enum class BinaryOp : std::uint8_t {
  kAdd = 0,
  kSub = 1,
  kMul = 2,
  kDiv = 3,
  kPow = 4,
  kLess = 5,
  kLessEqual = 6,
  kGreater = 7,
  kGreaterEqual = 8,
  kEqual = 9,
  kNotEqual = 10,
};

enum class Call2Op : std::uint8_t { kAtan2 = 0, kMin = 1, kMax = 2 };

enum class Call3Op : std::uint8_t { kClamp = 0, kSmoothstep = 1 };

// Each is pure, allocates nothing and never fails: a result outside a function's domain is NaN or
// an infinity, which the strict evaluator turns into a message.

// negation flips the sign of zero and NaN too; round takes halves away from zero; sinc(0) is 1.
double apply(UnaryOp op, double x);
// Comparisons give 1 or 0 (a NaN operand gives 0, except for != which gives 1). The power takes
// the integer path for whole exponents up to 64 in magnitude, with the same value as pow(l, r).
double apply(BinaryOp op, double l, double r);
// atan2(first = ordinate, second); min and max ignore a NaN argument (NaN only when both are).
double apply(Call2Op op, double first, double second);
// clamp(value, low, high) = min(max(value, low), high); smoothstep(edge0, edge1, value).
double apply(Call3Op op, double first, double second, double third);

// The error function of the language: a power series below 3, a continued fraction for the
// complement below 6.5 and exactly ±1 beyond; odd (erf(-x) = -erf(x)), NaN for NaN.
double erf(double x);

}  // namespace expr

// The arithmetic of every operation, shared by constant folding and the evaluator.
#include "expr/operations.h"

#include <cmath>
#include <cstdint>

#include "core/assert.h"

namespace expr {
namespace {

double nan_ignoring_min(double first, double second) {
  const double choice = first < second ? first : second;
  return std::isnan(choice) ? first : choice;
}

double nan_ignoring_max(double first, double second) {
  const double choice = first > second ? first : second;
  return std::isnan(choice) ? first : choice;
}

// Whole exponents up to 64 take the integer path, whose value pow gives for a whole exponent.
double power(double l, double r) {
  if (std::fabs(r) <= 64 && r - std::trunc(r) == 0) {
    const auto n = static_cast<std::int32_t>(r);
    return std::pow(l, static_cast<double>(n));
  }
  return std::pow(l, r);
}

}  // namespace

double apply(UnaryOp op, double x) {
  switch (op) {
    case UnaryOp::kNeg:
      return -x;
    case UnaryOp::kSin:
      return std::sin(x);
    case UnaryOp::kCos:
      return std::cos(x);
    case UnaryOp::kTan:
      return std::tan(x);
    case UnaryOp::kAsin:
      return std::asin(x);
    case UnaryOp::kAcos:
      return std::acos(x);
    case UnaryOp::kAtan:
      return std::atan(x);
    case UnaryOp::kExp:
      return std::exp(x);
    case UnaryOp::kLn:
      return std::log(x);
    case UnaryOp::kLog10:
      return std::log10(x);
    case UnaryOp::kSqrt:
      return std::sqrt(x);
    case UnaryOp::kAbs:
      return std::fabs(x);
    case UnaryOp::kFloor:
      return std::floor(x);
    case UnaryOp::kCeil:
      return std::ceil(x);
    case UnaryOp::kRound:
      return std::round(x);
    case UnaryOp::kErf:
      return erf(x);
    case UnaryOp::kTanh:
      return std::tanh(x);
    case UnaryOp::kSinc:
      return x == 0 ? 1.0 : std::sin(x) / x;
  }
  QL_ASSERT(false, "a unary operation code is one of the 18 defined codes");
}

double apply(BinaryOp op, double l, double r) {
  switch (op) {
    case BinaryOp::kAdd:
      return l + r;
    case BinaryOp::kSub:
      return l - r;
    case BinaryOp::kMul:
      return l * r;
    case BinaryOp::kDiv:
      return l / r;
    case BinaryOp::kPow:
      return power(l, r);
    case BinaryOp::kLess:
      return l < r ? 1.0 : 0.0;
    case BinaryOp::kLessEqual:
      return l <= r ? 1.0 : 0.0;
    case BinaryOp::kGreater:
      return l > r ? 1.0 : 0.0;
    case BinaryOp::kGreaterEqual:
      return l >= r ? 1.0 : 0.0;
    case BinaryOp::kEqual:
      return l == r ? 1.0 : 0.0;
    case BinaryOp::kNotEqual:
      return l != r ? 1.0 : 0.0;
  }
  QL_ASSERT(false, "a binary operation code is one of the 11 defined codes");
}

double apply(Call2Op op, double first, double second) {
  switch (op) {
    case Call2Op::kAtan2:
      return std::atan2(first, second);
    case Call2Op::kMin:
      return nan_ignoring_min(first, second);
    case Call2Op::kMax:
      return nan_ignoring_max(first, second);
  }
  QL_ASSERT(false, "a two-argument function code is one of the 3 defined codes");
}

double apply(Call3Op op, double first, double second, double third) {
  switch (op) {
    case Call3Op::kClamp:
      return nan_ignoring_min(nan_ignoring_max(first, second), third);
    case Call3Op::kSmoothstep: {
      double t = (third - first) / (second - first);
      if (0 > t) t = 0;
      if (1 < t) t = 1;
      return t * t * (3 - 2 * t);
    }
  }
  QL_ASSERT(false, "a three-argument function code is one of the 2 defined codes");
}

double erf(double x) {
  if (std::isnan(x)) return x;
  const double a = std::fabs(x);
  double u = 1;
  if (a < 3) {
    // erf(x) = 2/√π · e^(−x²) · Σ_k 2^k x^(2k+1) / (1·3·…·(2k+1))
    double sum = a;
    double term = a;
    int k = 0;
    while (term > sum * 1e-17) {
      ++k;
      term = term * (2 * x * x / (2 * k + 1));
      sum = sum + term;
    }
    u = std::exp(-(x * x)) * 1.1283791670955126 * sum;
  } else if (a < 6.5) {
    // erfc(a) = e^(−a²) / (√π · f), f the continued fraction a + (1/2)/(a + 1/(a + (3/2)/(a + …))),
    // evaluated forward (modified Lentz) with guards against zero denominators.
    double f = a;
    double p = a;
    double q = 0;
    for (int i = 1; i <= 199; ++i) {
      const double ai = i * 0.5;
      q = ai * q + a;
      q = q == 0 ? 9.999999999999999e299 : 1 / q;
      p = ai / p + a;
      if (p == 0) p = 1e-300;
      const double delta = p * q;
      f = f * delta;
      if (std::fabs(delta - 1) < 1e-16) break;
    }
    u = std::exp(-(a * a)) / -1.7724538509055159 / f + 1;
  }
  return std::copysign(std::fabs(u), x);
}

}  // namespace expr

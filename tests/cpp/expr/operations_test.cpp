// Operations: NaN rules, the power rule, min/max/clamp/smoothstep, and erf against the C library.
#include "expr/operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using expr::apply;
using expr::BinaryOp;
using expr::Call2Op;
using expr::Call3Op;
using expr::UnaryOp;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Equal as values, NaN equal to NaN, and zeros equal only with the same sign.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(OperationsTest, Table) {
  struct Case {
    const char* what;
    double got;
    double want;
  };
  const Case cases[] = {
      {"2^10", apply(BinaryOp::kPow, 2, 10), 1024},
      {"-2^3", apply(BinaryOp::kPow, -2, 3), -8},
      {"-8^(1/3)", apply(BinaryOp::kPow, -8, 1.0 / 3), kNan},
      {"10^400", apply(BinaryOp::kPow, 10, 400), kInf},
      {"0^-1", apply(BinaryOp::kPow, 0, -1), kInf},
      {"2^64.5", apply(BinaryOp::kPow, 2, 64.5), std::pow(2, 64.5)},
      {"NaN==NaN", apply(BinaryOp::kEqual, kNan, kNan), 0},
      {"NaN!=NaN", apply(BinaryOp::kNotEqual, kNan, kNan), 1},
      {"NaN<1", apply(BinaryOp::kLess, kNan, 1), 0},
      {"1<=NaN", apply(BinaryOp::kLessEqual, 1, kNan), 0},
      {"NaN>1", apply(BinaryOp::kGreater, kNan, 1), 0},
      {"NaN>=NaN", apply(BinaryOp::kGreaterEqual, kNan, kNan), 0},
      {"1<2", apply(BinaryOp::kLess, 1, 2), 1},
      {"2>=2", apply(BinaryOp::kGreaterEqual, 2, 2), 1},
      {"-0==0", apply(BinaryOp::kEqual, -0.0, 0.0), 1},
      {"min(NaN,2)", apply(Call2Op::kMin, kNan, 2), 2},
      {"min(2,NaN)", apply(Call2Op::kMin, 2, kNan), 2},
      {"min(NaN,NaN)", apply(Call2Op::kMin, kNan, kNan), kNan},
      {"max(1,NaN)", apply(Call2Op::kMax, 1, kNan), 1},
      {"max(NaN,1)", apply(Call2Op::kMax, kNan, 1), 1},
      {"min(3,-1)", apply(Call2Op::kMin, 3, -1), -1},
      {"max(3,-1)", apply(Call2Op::kMax, 3, -1), 3},
      {"atan2(1,0)", apply(Call2Op::kAtan2, 1, 0), 1.5707963267948966},
      {"clamp(NaN,0,1)", apply(Call3Op::kClamp, kNan, 0, 1), 0},
      {"clamp(5,1,0)", apply(Call3Op::kClamp, 5, 1, 0), 0},
      {"clamp(-5,1,0)", apply(Call3Op::kClamp, -5, 1, 0), 0},
      {"clamp(0.5,0,1)", apply(Call3Op::kClamp, 0.5, 0, 1), 0.5},
      {"smoothstep(0,2,1)", apply(Call3Op::kSmoothstep, 0, 2, 1), 0.5},
      {"smoothstep(0,2,0.5)", apply(Call3Op::kSmoothstep, 0, 2, 0.5), 0.15625},
      {"smoothstep(0,0,0)", apply(Call3Op::kSmoothstep, 0, 0, 0), kNan},
      {"smoothstep(0,0,1)", apply(Call3Op::kSmoothstep, 0, 0, 1), 1},
      {"smoothstep(0,0,-1)", apply(Call3Op::kSmoothstep, 0, 0, -1), 0},
      {"smoothstep(1,0,0.25)", apply(Call3Op::kSmoothstep, 1, 0, 0.25), 0.84375},
      {"sinc(0)", apply(UnaryOp::kSinc, 0), 1},
      {"sinc(pi/2)", apply(UnaryOp::kSinc, 1.5707963267948966), 1 / 1.5707963267948966},
      {"round(2.5)", apply(UnaryOp::kRound, 2.5), 3},
      {"round(-2.5)", apply(UnaryOp::kRound, -2.5), -3},
      {"-0", apply(UnaryOp::kNeg, 0), -0.0},
      {"-NaN sign", std::signbit(apply(UnaryOp::kNeg, kNan)) ? 1.0 : 0.0, 1},
      {"floor(-0.5)", apply(UnaryOp::kFloor, -0.5), -1},
      {"ceil(-0.5)", apply(UnaryOp::kCeil, -0.5), -0.0},
      {"abs(-0)", apply(UnaryOp::kAbs, -0.0), 0},
      {"sqrt(-0)", apply(UnaryOp::kSqrt, -0.0), -0.0},
      {"ln(0)", apply(UnaryOp::kLn, 0), -kInf},
      {"erf(0)", expr::erf(0.0), 0},
      {"erf(-0)", expr::erf(-0.0), -0.0},
      {"erf(6.5)", expr::erf(6.5), 1},
      {"erf(inf)", expr::erf(kInf), 1},
      {"erf(-inf)", expr::erf(-kInf), -1},
      {"erf(NaN)", expr::erf(kNan), kNan},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(c.got, c.want)) << c.what << " = " << c.got;
}

// The three branches of erf (series below 3, continued fraction below 6.5, 1 beyond) against the
// C library on random arguments, and the symmetry erf(-x) = -erf(x) exactly.
TEST(OperationsTest, ErfMatchesTheCLibrary) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(-7.0, 7.0);
  double worst = 0;
  for (int k = 0; k < 100000; ++k) {
    const double x = k < 64 ? std::ldexp(1.0, -k) : uniform(random);
    const double got = expr::erf(x);
    ASSERT_EQ(expr::erf(-x), -got) << x;
    const double want = std::erf(x);
    worst = std::max(worst, std::fabs(got - want) / std::fabs(want));
  }
  // The series sums about 60 positive terms near 3, each rounding once, and is then multiplied by
  // e^(-x²): a few units in the last place (2.2e-16) on each side. The worst measured over a
  // million points is 1.6e-15 (near 2.9); any slip in a constant or a branch bound is far larger.
  EXPECT_LT(worst, 4e-15);
}

}  // namespace

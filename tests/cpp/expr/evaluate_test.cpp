// The evaluator: strict messages with their columns, pass-through of non-finite operands, NaN
// conditions, and runs that allocate nothing.
#include "expr/evaluate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "expr/compiled.h"
#include "expr/scope.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// Replaced for this test program so that a run can be checked for allocations.
void* operator new(std::size_t size) {
  if (counting.load()) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with a new it cannot see.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Three plain numbers a, b and c at scope indices 0, 1 and 2.
const expr::Scope& abc() {
  static const expr::Scope scope(
      {{"a", expr::kNumber}, {"b", expr::kNumber}, {"c", expr::kNumber}});
  return scope;
}

struct Case {
  const char* text;
  std::vector<double> values;
  double value;         // when message is empty
  const char* message;  // empty for success
  unsigned column;
};

void check(const Case& c, bool strict) {
  const auto compiled = expr::compile(c.text, abc());
  ASSERT_TRUE(compiled.ok()) << c.text << ": " << compiled.error().display();
  const auto result = expr::evaluate(compiled.value(), c.values, strict);
  if (*c.message != '\0') {
    ASSERT_FALSE(result.ok()) << c.text << " gave " << result.value();
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().column, c.column) << c.text;
    return;
  }
  ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().display();
  const double got = result.value();
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(got)) << c.text << " gave " << got;
  } else {
    EXPECT_EQ(got, c.value) << c.text;
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
  }
}

TEST(EvaluateTest, StrictRuns) {
  const Case cases[] = {
      {"a ^ b", {2, 10}, 1024, "", 0},
      {"a ^ b", {-2, 3}, -8, "", 0},
      {"a ^ b", {-8, 1.0 / 3}, 0, "-8 to the power 0.3333333333333333 isn't a number", 3},
      {"a ^ b", {10, 400}, 0, "10 to the power 400 isn't a number", 3},
      {"a ^ b", {0, -1}, 0, "0 to the power -1 isn't a number", 3},
      {"a / b", {1, 0}, 0, "division by zero", 3},
      {"a / b", {0, 0}, 0, "division by zero", 3},
      {"a / b", {0, -0.0}, 0, "division by zero", 3},
      {"a / b", {1e308, 1e-308}, 0, "overflows", 3},
      {"a * b", {1e308, 10}, 0, "overflows", 3},
      {"a + b", {1e308, 1e308}, 0, "overflows", 3},
      {"1 + (a - b)", {-1e308, 1e308}, 0, "overflows", 5},  // a parenthesis takes the column
      {"ln(a)", {0}, 0, "the logarithm of 0, which isn't positive", 1},
      {"ln(a)", {-0.0}, 0, "the logarithm of -0, which isn't positive", 1},
      {"2 * log10(a)", {-1}, 0, "the logarithm of -1, which isn't positive", 5},
      {"asin(a)", {2}, 0, "2 is outside [-1, 1]", 1},
      {"acos(a)", {-1.5}, 0, "-1.5 is outside [-1, 1]", 1},
      {"sqrt(a)", {-4}, 0, "sqrt of a negative number, -4", 1},
      {"sqrt(a)", {-0.0}, -0.0, "", 0},
      {"exp(a)", {1000}, 0, "1000 is outside the function's domain", 1},
      {"exp(a)", {1e21}, 0, "1000000000000000000000 is outside the function's domain", 1},
      {"smoothstep(a, b, c)", {0, 0, 0}, 0, "smoothstep's two edges are the same", 1},
      {"smoothstep(a, b, c)", {0, 0, 1}, 1, "", 0},
      {"smoothstep(a, b, c)", {0, 0, -1}, 0, "", 0},
      {"smoothstep(a, b, c)", {0, 2, 1}, 0.5, "", 0},
      {"clamp(a, b, c)", {kNan, 0, 1}, 0, "", 0},
      // Operands that are already infinite or NaN pass through without an error.
      {"a + 1", {kInf}, kInf, "", 0},
      {"a * 0", {kInf}, kNan, "", 0},
      {"ln(a)", {-kInf}, kNan, "", 0},
      {"a / b", {kNan, 0}, kNan, "", 0},
      {"smoothstep(a, b, c)", {0, 0, kNan}, kNan, "", 0},
      {"a < b", {kNan, 1}, 0, "", 0},
      {"min(a, b)", {kNan, 2}, 2, "", 0},
      // Jump if zero: either zero jumps, NaN does not.
      {"if(a, 1, 2)", {kNan}, 1, "", 0},
      {"if(a, 1, 2)", {-0.0}, 2, "", 0},
      {"if(a, 1, 2) + if(b, 10, 20)", {3, 0}, 21, "", 0},
      {"if(a > 0, ln(a), 7)", {-1}, 7, "", 0},  // the branch not taken is never run
  };
  for (const Case& c : cases) check(c, true);
}

TEST(EvaluateTest, LenientRunsLetNonFiniteValuesThrough) {
  const Case cases[] = {
      {"a / b", {1, 0}, kInf, "", 0},
      {"ln(a)", {0}, -kInf, "", 0},
      {"a ^ b", {-8, 1.0 / 3}, kNan, "", 0},
      {"smoothstep(a, b, c)", {0, 0, 0}, kNan, "", 0},
  };
  for (const Case& c : cases) check(c, false);
}

TEST(EvaluateTest, EmptyProgramGivesZero) {
  const auto result = expr::evaluate(expr::CompiledExpression(), {}, true);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), 0);
}

TEST(EvaluateTest, SuccessfulRunsAllocateNothing) {
  const auto compiled = expr::compile(
      "piecewise(a < 0, -a, a > 5, ln(a) * b, sqrt(a)) + clamp(b, 0, c) + atan2(a, c) ^ 2 + "
      "smoothstep(0, c, a) + erf(b)",
      abc());
  ASSERT_TRUE(compiled.ok());
  const std::vector<double> values_sets[] = {{-1, 2, 3}, {7, 2, 3}, {2, 2, 3}, {kNan, kInf, 0}};
  for (const auto& values : values_sets) {
    allocations = 0;
    counting = true;
    const auto result = expr::evaluate(compiled.value(), values, true);
    counting = false;
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(allocations.load(), 0);
  }
  // The counter does see allocations: a failing run builds its message.
  allocations = 0;
  counting = true;
  const auto failed = expr::evaluate(compiled.value(), std::vector<double>{1e300, 1e308, 3}, true);
  counting = false;
  EXPECT_FALSE(failed.ok());
  EXPECT_GT(allocations.load(), 0);
}

}  // namespace

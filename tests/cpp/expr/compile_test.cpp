// Compiling: grammar and precedence, dimensions and units, functions and forms, folding, and every
// compile-time message with its column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "expr/compiled.h"
#include "expr/evaluate.h"
#include "expr/parse/parser.h"
#include "expr/parse/token.h"
#include "support.h"

namespace {

using expr::compile;
using expr::testing::picture;
using expr::testing::test_scope;
using expr::testing::test_values;

// Each row is compiled against the shared test scope, then its kind and value are checked. The
// rows rely on what the helpers hold: x, y and w are lengths of 1.5, 2 and 0.25, p is the number 3
// and q the angle 0.5.
TEST(CompileTest, ValuesAndKinds) {
  struct Case {
    const char* text;
    double value;
    const char* kind;
  };
  // A literal 0 has the kind zero, which fits beside any dimension, so x + 0 stays a length. The
  // kind follows from the operands and not from the value: 0 - 0 is zero, but 1 - 1 is a number. A
  // power after a unit belongs to the unit alone: 2 nm^2 is 2 * 0.001^2 = 2e-6, while (2 nm)^2 is
  // 0.002^2 = 4e-6. Plain numbers mix with angles and count as radians.
  const Case cases[] = {
      // Precedence and association.
      {"2*3+1", 7, "a number"},
      {"-2^2", -4, "a number"},
      {"2^-1", 0.5, "a number"},
      {"2^3^2", 512, "a number"},
      {"2*-3", -6, "a number"},
      {"2--3", 5, "a number"},
      {"+-+2", -2, "a number"},
      {"8/2/2", 2, "a number"},
      {"1 - 2 - 3", -4, "a number"},
      {"2 ** 3", 8, "a number"},
      {"2 \u00D7 3 \u2212 1", 5, "a number"},
      {"1 < 2", 1, "a number"},
      {"2 <= 1", 0, "a number"},
      {"p == 3", 1, "a number"},
      {"p != 3", 0, "a number"},
      {"1 + 2 > 2", 1, "a number"},
      // Units and the base units µm and rad.
      {"300 nm", 0.3, "a length"},
      {"300nm", 0.3, "a length"},
      {"1.5 um", 1.5, "a length"},
      {"1.5 \u00B5m", 1.5, "a length"},
      {"2 mm", 2000, "a length"},
      {"90 deg", 1.5707963267948966, "an angle"},
      {"1 rad", 1, "an angle"},
      {"2*nm", 0.002, "a length"},
      {"2 nm^2", 2 * std::pow(0.001, 2.0), "an area"},
      {"(2 nm)^2", std::pow(0.002, 2.0), "an area"},
      {"2 nm^-1", 2000, "an inverse length"},
      {"1 um^3", 1, "length^3"},
      {"2 deg^2", 2 * std::pow(0.017453292519943295, 2.0), "angle^2"},
      {"2 nm^2^2", 2 * std::pow(0.001, 4.0), "length^4"},
      {"2 nm ^ (1 + 1)", 2 * std::pow(0.001, 2.0), "an area"},
      {"0 nm", 0, "a length"},
      {"1e400", std::numeric_limits<double>::infinity(), "a number"},
      {"pi", 3.141592653589793, "a number"},
      // Dimensions of operators.
      {"0", 0, "zero"},
      {"0.0e5", 0, "zero"},
      {"-0", -0.0, "zero"},
      {"0 - 0", 0, "zero"},
      {"1 - 1", 0, "a number"},
      {"x + 0", 1.5, "a length"},
      {"x + 0 nm", 1.5, "a length"},
      {"0 * x", 0, "zero"},
      {"x * 0", 0, "zero"},
      {"0 / x", 0, "zero"},
      {"0 ^ p", 0, "zero"},
      {"30 deg + 1", 30 * 0.017453292519943295 + 1, "an angle"},
      {"1 + q", 1.5, "an angle"},
      {"x * x", 2.25, "an area"},
      {"1 / x", 1 / 1.5, "an inverse length"},
      {"x / w", 6, "a number"},
      {"x^2", 2.25, "an area"},
      {"(x*x)^0.5", 1.5, "a length"},
      {"x^0", 1, "a number"},
      {"(1/x)^-2", std::pow(1 / 1.5, -2.0), "an area"},
      {"(x*q)", 0.75, "length^1 angle^1"},
      {"x^100 * x^27", std::pow(1.5, 100) * std::pow(1.5, 27), "length^127"},
      {"x^-100 * x^-28", std::pow(1.5, -100) * std::pow(1.5, -28), "length^-128"},
      {"x < w", 0, "a number"},
      {"q < 1", 1, "a number"},
      // Functions and forms.
      {"sin(30 deg)", 0.49999999999999994, "a number"},
      {"sin(p)", std::sin(3.0), "a number"},
      {"cos(q) + tan(q)", std::cos(0.5) + std::tan(0.5), "a number"},
      {"sinc(0)", 1, "a number"},
      {"asin(1)", 1.5707963267948966, "an angle"},
      {"acos(1) + atan(1)", 0.7853981633974483, "an angle"},
      {"exp(0) + ln(1) + log10(100)", 3, "a number"},
      {"erf(0) + tanh(0)", 0, "a number"},
      {"sqrt(x*x)", 1.5, "a length"},
      {"sqrt(1/(x*x))", std::sqrt(1 / 2.25), "an inverse length"},
      {"sqrt(0)", 0, "zero"},
      {"sqrt(q*q)", 0.5, "an angle"},
      {"abs(-w) + floor(x) + ceil(w) + round(x)", 0.25 + 1 + 1 + 2, "a length"},
      {"min(x, 0)", 0, "a length"},
      {"max(x, w)", 1.5, "a length"},
      {"max(30 deg, 1)", 1, "an angle"},
      {"atan2(y, x)", std::atan2(2, 1.5), "an angle"},
      {"clamp(x, 0, 1 um)", 1, "a length"},
      {"clamp(0, x, w)", 0.25, "a length"},
      {"smoothstep(0, 2, 1)", 0.5, "a number"},
      {"smoothstep(0 nm, 2*x, x)", 0.5, "a number"},
      {"if(p > 2, x, w)", 1.5, "a length"},
      {"if(p > 5, x, w)", 0.25, "a length"},
      {"if(p, 0, w)", 0, "a length"},
      {"piecewise(p < 0, -1, p > 0, 1, 0)", 1, "a number"},
      {"piecewise(p < 0, -1, p > 5, 1, 7)", 7, "a number"},
      {"piecewise(1, x, w)", 1.5, "a length"},
  };
  // Compiled programs know variables by number, x as 0 and p as 7, so the values have to follow
  // the order of the scope.
  const expr::Scope scope = test_scope();
  const std::vector<double> values = test_values();
  for (const Case& c : cases) {
    const auto compiled = compile(c.text, scope);
    ASSERT_TRUE(compiled.ok()) << c.text << ": " << compiled.error().display();
    EXPECT_EQ(expr::kind_text(compiled->value_type()), c.kind) << c.text;
    const auto value = expr::evaluate(compiled.value(), values, true);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().display();
    // The comparison has no tolerance. Expected values therefore repeat the arithmetic, such as 2
    // * std::pow(0.001, 2.0), and sin(30 deg) is listed as 0.49999999999999994 rather than 0.5.
    EXPECT_EQ(value.value(), c.value) << c.text;
    // 0.0 == -0.0 holds, so the check above can't see a lost sign: -0 has to give -0.0, and 0 - 0
    // has to give +0.0.
    if (c.value == 0) {
      EXPECT_EQ(std::signbit(value.value()), std::signbit(c.value)) << c.text;
    }
  }
}

// Folding leaves one constant where everything is constant and finite, keeps the rest, and puts
// every instruction at the column of the construction that made it.
TEST(CompileTest, FoldingAndColumns) {
  // Folding stops where the result would be infinite or NaN: ln(0) keeps its constant and its
  // call. In 1e400 - 1 the literal is already infinite, so the subtraction stays. A constant
  // condition drops the branch not taken, which leaves only v0@7 of if(1, x, y).
  struct Case {
    const char* text;
    const char* program;
  };
  // An instruction is shown as its code, an @ and its column, operands before their operator: x +
  // 0 gives variable 0 from column 1, the constant from 5, then the addition from 3. Parentheses
  // pass on their own column, so (x) is v0@1 though x stands at 2. The number after jz or j is the
  // index to jump to, counted from 0: in if(p, x, y), jz4 reaches v1 and j5 goes just past the
  // end.
  const Case cases[] = {
      {"2*3+1", "c7@4"},
      {"1 < 2", "c1@3"},
      {"sin(30 deg)", "c0.49999999999999994@1"},
      {"  (2)", "c2@3"},
      {"ln(0)", "c0@4 u8@1"},
      {"sqrt(-1)", "c-1@6 u10@1"},
      {"10^400", "c10@1 c400@4 b4@3"},
      {"1e400 - 1", "cinf@1 c1@9 b1@7"},
      {"x + 0", "v0@1 c0@5 b0@3"},
      {"(x)", "v0@1"},
      {"-x", "v0@2 u0@1"},
      {"--x", "v0@3 u0@2 u0@1"},
      {"2 nm", "c0.002@1"},
      {"p * (1 + 2)", "v7@1 c3@5 b2@3"},
      {"min(p, 2) + clamp(p, 0, 1)", "v7@5 c2@8 f1@1 v7@19 c0@22 c1@25 g0@13 b0@11"},
      {"if(1, x, y)", "v0@7"},
      {"if(0, x, y)", "v1@10"},
      {"if(p, x, y)", "v7@4 jz4@1 v0@7 j5@1 v1@10"},
      {"pi * nm", "c0.0031415926535897933@4"},
  };
  for (const Case& c : cases) {
    const auto compiled = compile(c.text, test_scope());
    ASSERT_TRUE(compiled.ok()) << c.text << ": " << compiled.error().display();
    EXPECT_EQ(picture(compiled->scalar_program()), c.program) << c.text;
  }
}

TEST(CompileTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
    // Columns count from 1. Operands that don't fit are reported at the operator, a wrong argument
    // count at the function name, and a wrong kind at the argument: in clamp(x, 0, 2) the 0 fits
    // beside x, so the error is at the 2, column 13.
    unsigned column;
  };
  // Addition goes by kind, so x + (1-1) fails although the bracket is 0; division goes by value,
  // so x / (2-2) and x / 0 nm both divide by zero. In 1/(x^-100*x^-28) the divisor's power of -128
  // is still in range, but the quotient's would be 0 + 128 = 128, one too many. ln(0) isn't
  // folded, so it can't serve as a unit's power.
  const Case cases[] = {
      // Entry.
      {"", "is empty", 1},
      {"  \t ", "is empty", 1},
      {"2 3", "expected an operator or the end, found \"3\"", 3},
      {"x < y < z", "expected an operator or the end, found \"<\"", 7},
      {"(x < y < z)", "expected \")\", found \"<\"", 8},
      {"(1", "expected \")\", found the end", 3},
      {"min(1 2)", "expected \",\" or \")\", found \"2\"", 7},
      {"2 *", "expected a number, a name or \"(\", found the end", 4},
      {"sin()", "expected a number, a name or \"(\", found \")\"", 5},
      {")", "expected a number, a name or \"(\", found \")\"", 1},
      {"2 pi", "expected an operator or the end, found \"pi\"", 3},
      {"1.2.3 + x", "\"1.2.3\" isn't a number", 1},
      // Names.
      {"foo + 1", "unknown name \"foo\"", 1},
      {"2 * sin", "sin is a function: sin(...)", 5},
      {"if + 1", "if is a function: if(...)", 1},
      {"piecewise", "piecewise is a function: piecewise(...)", 1},
      {"\u03BCm", "unknown name \"\u03BCm\"", 1},  // Greek mu is no unit
      // Dimensions of operators.
      {"x + 1", "can't add a number to a length", 3},
      {"1 - x", "can't subtract a length from a number", 3},
      {"x + (1-1)", "can't add a number to a length", 3},
      {"q + q*q", "can't add angle^2 to an angle", 3},
      {"x + 0 + q", "can't add an angle to a length", 7},
      {"x < 1", "can't compare a length with a number", 3},
      {"1 >= x", "can't compare a number with a length", 3},
      {"x / 0", "division by zero", 3},
      {"x / (2-2)", "division by zero", 3},
      {"x / -0", "division by zero", 3},
      {"1/0", "division by zero", 2},
      {"x / 0 nm", "division by zero", 3},
      {"x^0.5", "a length to the power 0.5 isn't a whole power of a unit", 3},
      {"(x*q)^0.5", "length^1 angle^1 to the power 0.5 isn't a whole power of a unit", 7},
      {"x^101", "a length to the power 101 isn't a whole power of a unit", 3},
      {"(x*x)^-50.5", "an area to the power -50.5 isn't a whole power of a unit", 7},
      {"x^1e400", "a length to the power inf isn't a whole power of a unit", 3},
      {"x^p", "a length can be raised only to a constant power, its dimension depends on it", 3},
      {"2^x", "an exponent must be a number, not a length", 3},
      {"2^(30 deg)", "an exponent must be a number, not an angle", 3},
      {"x^100*x^100", "the product of length^100 and length^100 has a power beyond -128 to 127", 6},
      {"x^-100/x^100", "the quotient of length^-100 by length^100 has a power beyond -128 to 127",
       7},
      {"1/(x^-100*x^-28)", "the quotient of a number by length^-128 has a power beyond -128 to 127",
       2},
      {"q^100*q^100", "the product of angle^100 and angle^100 has a power beyond -128 to 127", 6},
      // Units.
      {"2 nm^p", "a unit's power must be a constant", 5},
      {"2 nm^1.5", "a unit's power must be a whole number, not 1.5", 5},
      {"2 nm^101", "a unit's power must be a whole number, not 101", 5},
      {"2 nm^-101", "a unit's power must be a whole number, not -101", 5},
      {"2 nm^ln(0)", "a unit's power must be a constant", 5},
      // Calls.
      {"foo(1)", "unknown function \"foo\"", 1},
      {"pi(2)", "unknown function \"pi\"", 1},
      {"foo(x + 1)", "can't add a number to a length", 7},  // arguments are parsed first
      {"atan2(y)", "atan2 takes 2 arguments, got 1", 1},
      {"x + sin(1, 2)", "sin takes 1 argument, got 2", 5},
      {"clamp(1, 2)", "clamp takes 3 arguments, got 2", 1},
      {"if(1, 2)", "if takes 3 arguments, got 2", 1},
      {"if(1, 2, 3, 4)", "if takes 3 arguments, got 4", 1},
      {"sin(x)", "sin takes an angle or a number, not a length", 5},
      {"cos(1/q)", "cos takes an angle or a number, not angle^-1", 6},
      {"sinc(q*q)", "sinc takes an angle or a number, not angle^2", 7},
      {"asin(x)", "asin takes a number, not a length", 6},
      {"exp(q)", "exp takes a number, not an angle", 5},
      {"erf(w)", "erf takes a number, not a length", 5},
      {"sqrt(x)", "sqrt of a length has no unit", 6},
      {"sqrt(x*x*q)", "sqrt of length^2 angle^1 has no unit", 9},
      {"min(x, 1)", "min takes two of a kind, not a length and a number", 8},
      {"max(q*q, q)", "max takes two of a kind, not angle^2 and an angle", 10},
      {"atan2(x, q)", "atan2 takes two of a kind, not a length and an angle", 10},
      {"clamp(x, 1, 2)", "clamp takes three of a kind, not a length and a number", 10},
      {"clamp(x, 0, 2)", "clamp takes three of a kind, not a length and a number", 13},
      {"smoothstep(w, x, p)", "smoothstep takes three of a kind, not a length and a number", 18},
      {"clamp(0, 1 um, 1 deg)", "clamp takes three of a kind, not a length and an angle", 16},
      {"if(1, 1 um, 1 deg)", "the two values of an if must be of a kind, not a length and an angle",
       13},
      {"if(p, x, 1)", "the two values of an if must be of a kind, not a length and a number", 10},
      {"piecewise(1, 2)",
       "piecewise takes conditions and values in pairs and a last value, an odd number of at "
       "least 3 arguments, got 2",
       1},
      {"2 + piecewise(1, 2, 3, 4)",
       "piecewise takes conditions and values in pairs and a last value, an odd number of at "
       "least 3 arguments, got 4",
       5},
      // The accumulated value is checked against each earlier pair's value, at its own column.
      {"piecewise(p < 0, x, p > 0, w, 1 deg)",
       "the two values of an if must be of a kind, not a length and an angle", 31},
      {"piecewise(p < 0, q, p > 0, w, 0)",
       "the two values of an if must be of a kind, not an angle and a length", 1},
  };
  // The last two rows show that piecewise is joined from its last pair backwards. With q, w and 0,
  // first w and 0 make a length that carries piecewise's own column, and then q fails against it,
  // hence column 1.
  for (const Case& c : cases) {
    const auto compiled = compile(c.text, test_scope());
    // A text that compiles has no error to read, so the test must end here before error() is
    // called.
    ASSERT_FALSE(compiled.ok()) << c.text;
    EXPECT_EQ(compiled.error().message, c.message) << c.text;
    EXPECT_EQ(compiled.error().column, c.column) << c.text;
  }
}

// A message quotes at most 100 characters of a name or literal, so that a long one makes no long
// message.
TEST(CompileTest, LongTokensAreQuotedShort) {
  const std::string name(300, 'n');
  const std::string shown = name.substr(0, 100) + "\u2026";
  // The cut keeps 100 characters and adds one ellipsis. In the number, the leading 1.2. takes 4 of
  // them, so 96 of the 300 threes are left.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {name + " + 1", "unknown name \"" + shown + "\""},
      {name + "(1)", "unknown function \"" + shown + "\""},
      {"1 " + name, "expected an operator or the end, found \"" + shown + "\""},
      {"1.2." + std::string(300, '3'), "\"1.2." + std::string(96, '3') + "\u2026\" isn't a number"},
  };
  for (const auto& c : cases) {
    const auto compiled = compile(c.text, test_scope());
    ASSERT_FALSE(compiled.ok()) << c.text;
    EXPECT_EQ(compiled.error().message, c.message);
  }
}

TEST(CompileTest, KindTexts) {
  struct Case {
    expr::Kind kind;
    const char* name;
  };
  // A dimension is a pair of powers, length first and angle second. Few pairs have words of their
  // own: {-1, 0} is an inverse length, but {-2, 0} is spelled length^-2. A power of 0 is left out,
  // and the last row takes both ends of the range.
  const Case cases[] = {
      {expr::kNumber, "a number"},
      {expr::kAngle, "an angle"},
      {expr::Dimension{0, -3}, "angle^-3"},
      {expr::kLength, "a length"},
      {expr::Dimension{2, 0}, "an area"},
      {expr::Dimension{-1, 0}, "an inverse length"},
      {expr::Dimension{-2, 0}, "length^-2"},
      {expr::Dimension{1, -1}, "length^1 angle^-1"},
      {expr::Dimension{-128, 127}, "length^-128 angle^127"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr::kind_text(c.kind), c.name);
    EXPECT_EQ(expr::dimension_text(c.kind, "a value"), c.name);
  }
  // Zero is where the two functions part: dimension_text gives back the caller's words, which it
  // ignored for the kinds above.
  EXPECT_EQ(expr::kind_text(expr::Kind::zero()), "zero");
  EXPECT_EQ(expr::dimension_text(expr::Kind::zero(), "a value"), "a value");
}

// A scope entry named like a unit or pi is never reached: the built-in name wins.
TEST(CompileTest, BuiltInNamesShadowTheScope) {
  // The scope swaps the kinds: built in, nm is a length and pi a number. The text then reads
  // length + number * length and compiles, while the scope's kinds would add an area to a number,
  // which is an error.
  const expr::Scope scope({{"nm", expr::kNumber}, {"pi", expr::kLength}});
  const auto compiled = compile("nm + pi * 0 nm", scope);
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  EXPECT_TRUE(compiled->referenced_variables().empty());
  EXPECT_EQ(expr::kind_text(compiled->value_type()), "a length");
}

// Texts nested beyond the parser's bound fail cleanly, whatever construct nests them; a long flat
// sum has a deep tree but needs two stack values, so it compiles and runs.
TEST(CompileTest, DeepTexts) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += s;
    return out;
  };
  const int limit = expr::parse::kMaxNesting;
  // The 256 is written out here while limit comes from the parser, so the two have to be kept in
  // step.
  const std::string message =
      "is nested too deeply: it has more than 256 levels of parentheses, "
      "signs and exponents";
  struct Case {
    std::string text;
    bool ok;
    unsigned column;
  };
  // For parentheses, limit - 1 levels pass and limit levels fail, which pins the bound from both
  // sides. The error is at the column after the last opening within the limit: for 256 that is 257
  // for ( and -, 4 * 256 + 1 = 1025 for sin(, and 2 * 256 + 1 = 513 for the chain of ^2, whose
  // first 2 takes one column. The huge counts would exhaust the call stack if the parser recursed
  // without a bound.
  const Case cases[] = {
      {repeat("(", limit - 1) + "1" + repeat(")", limit - 1), true, 0},
      {repeat("(", limit) + "1" + repeat(")", limit), false, static_cast<unsigned>(limit) + 1},
      {repeat("-", limit - 1) + "1", true, 0},
      {repeat("-", 1000000) + "1", false, static_cast<unsigned>(limit) + 1},
      {repeat("sin(", 100000) + "1", false, 4 * static_cast<unsigned>(limit) + 1},
      {std::string("2").append(repeat("^2", 100000)), false, 2 * static_cast<unsigned>(limit) + 1},
  };
  for (const Case& c : cases) {
    const auto compiled = compile(c.text, test_scope());
    // Only 20 characters are printed, as a text can be a million long. Rows that compile carry
    // column 0, which isn't read.
    ASSERT_EQ(compiled.ok(), c.ok) << c.text.substr(0, 20);
    if (!c.ok) {
      EXPECT_EQ(compiled.error().message, message);
      EXPECT_EQ(compiled.error().column, c.column) << c.text.substr(0, 20);
    }
  }

  // Every partial sum is a multiple of 0.5 and small enough to be exact in a double, so nothing
  // rounds and the result is exactly 1.5 * 200000 = 300000. The first x stands alone, hence terms
  // - 1 repeats.
  const int terms = 200000;
  const auto sum = compile(std::string("x").append(repeat(" + x", terms - 1)), test_scope());
  ASSERT_TRUE(sum.ok());
  const auto value = expr::evaluate(sum.value(), test_values(), true);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 1.5 * terms);
}

// A deep copy of a tree is independent of the original and emits the same programs; deep trees
// are copied and freed without recursion.
TEST(CompileTest, CloneIsDeep) {
  const expr::Scope scope = test_scope();
  // This start mixes a choice, a comparison, calls with two and three arguments and a sign, so the
  // copy has to handle all of them. Each + x then takes the tree so far as its left operand, which
  // makes it about 100000 levels deep.
  std::string text = "if(p > 1, min(x, w) + clamp(y, 0, 1 um), -y)";
  for (int k = 0; k < 100000; ++k) text += " + x";
  auto tokens = expr::parse::tokenize(text);
  ASSERT_TRUE(tokens.ok());
  // The steps are run by hand because the test needs the tree itself to clone. The tokens are
  // moved out here and must not be read afterwards.
  expr::parse::Parser parser(std::move(tokens).value(), scope);
  auto tree = expr::parse::comparison(parser);
  ASSERT_TRUE(tree.ok());
  // The optional lets the test destroy the copy at a chosen point while the original lives on.
  auto copy = std::make_optional(tree->clone());
  expr::Emitter original;
  expr::Emitter copied;
  expr::emit(original, tree.value());
  expr::emit(copied, *copy);
  EXPECT_EQ(copied.scalar, original.scalar);
  EXPECT_EQ(copied.block, original.block);
  copy.reset();  // the original must not share anything with the freed copy
  // If the trees shared nodes, this walk would read freed memory. A new emitter keeps its output
  // apart from the first, which it is compared with.
  expr::Emitter again;
  expr::emit(again, tree.value());
  EXPECT_EQ(again.scalar, original.scalar);
}

}  // namespace

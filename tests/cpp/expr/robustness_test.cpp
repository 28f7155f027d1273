// Random byte strings and random token soups through compile: never a crash, always a program or
// an error with a column inside the text; every program runs, and its value agrees with a direct
// evaluation of the tree and with a run of the block program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "expr/compiled.h"
#include "expr/evaluate.h"
#include "expr/parse/parser.h"
#include "expr/parse/token.h"
#include "support.h"
#include "test_scale.h"

namespace {

using expr::Node;

// The value of a tree, computed directly from the nodes: the reference for the programs.
double tree_value(const Node& node, const std::vector<double>& values) {
  return std::visit(
      [&](const auto& p) -> double {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Node::Constant>) {
          return p.value;
        } else if constexpr (std::is_same_v<P, Node::Variable>) {
          return values[p.index];
        } else if constexpr (std::is_same_v<P, Node::Unary>) {
          return expr::apply(p.op, tree_value(*p.operand, values));
        } else if constexpr (std::is_same_v<P, Node::Binary>) {
          return expr::apply(p.op, tree_value(*p.left, values), tree_value(*p.right, values));
        } else if constexpr (std::is_same_v<P, Node::Call2>) {
          return expr::apply(p.op, tree_value(*p.first, values), tree_value(*p.second, values));
        } else if constexpr (std::is_same_v<P, Node::Call3>) {
          return expr::apply(p.op, tree_value(*p.first, values), tree_value(*p.second, values),
                             tree_value(*p.third, values));
        } else {
          return tree_value(*p.condition, values) == 0 ? tree_value(*p.else_value, values)
                                                       : tree_value(*p.then_value, values);
        }
      },
      node.payload);
}

// The block program run on a growing stack; select keeps the then-value unless the condition is
// zero (so a NaN condition takes the then-value, as the jumps of the scalar program do).
double block_value(const std::vector<expr::Instruction>& block, const std::vector<double>& values) {
  std::vector<double> stack;
  auto pop = [&stack] {
    const double v = stack.back();
    stack.pop_back();
    return v;
  };
  for (const expr::Instruction& in : block) {
    switch (in.opcode) {
      case expr::Opcode::kPushConstant:
        stack.push_back(in.constant);
        break;
      case expr::Opcode::kLoadVariable:
        stack.push_back(values[in.index]);
        break;
      case expr::Opcode::kUnary:
        stack.push_back(expr::apply(static_cast<expr::UnaryOp>(in.operation), pop()));
        break;
      case expr::Opcode::kBinary: {
        const double r = pop();
        const double l = pop();
        stack.push_back(expr::apply(static_cast<expr::BinaryOp>(in.operation), l, r));
        break;
      }
      case expr::Opcode::kCall2: {
        const double b = pop();
        const double a = pop();
        stack.push_back(expr::apply(static_cast<expr::Call2Op>(in.operation), a, b));
        break;
      }
      case expr::Opcode::kCall3: {
        const double c = pop();
        const double b = pop();
        const double a = pop();
        stack.push_back(expr::apply(static_cast<expr::Call3Op>(in.operation), a, b, c));
        break;
      }
      case expr::Opcode::kSelect: {
        const double otherwise = pop();
        const double then = pop();
        stack.push_back(pop() == 0 ? otherwise : then);
        break;
      }
      default:
        ADD_FAILURE() << "a jump in the block program";
        return 0;
    }
  }
  EXPECT_EQ(stack.size(), 1u);
  return stack.empty() ? 0 : stack.back();
}

bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

class Robustness {
 public:
  Robustness() : scope_(expr::testing::test_scope()) {}

  void check(const std::string& text) {
    SCOPED_TRACE(text);
    const auto compiled = expr::compile(text, scope_);
    if (!compiled.ok()) {
      ++errors_;
      EXPECT_FALSE(compiled.error().message.empty());
      // Every error points into the text or just past its end (a valid text's characters).
      EXPECT_GE(compiled.error().column, 1u);
      if (expr::parse::tokenize(text).ok()) {
        EXPECT_LE(compiled.error().column, characters(text) + 1);
      }
      return;
    }
    ++programs_;
    const expr::CompiledExpression& program = compiled.value();
    const auto& referenced = program.referenced_variables();
    EXPECT_TRUE(std::is_sorted(referenced.begin(), referenced.end()));
    EXPECT_EQ(std::adjacent_find(referenced.begin(), referenced.end()), referenced.end());
    for (const expr::Step& step : program.scalar_program()) {
      const auto op = step.instruction.opcode;
      if (op == expr::Opcode::kJump || op == expr::Opcode::kJumpIfZero) {
        EXPECT_LE(step.instruction.index, program.scalar_program().size());
      }
    }

    auto tokens = expr::parse::tokenize(text);
    ASSERT_TRUE(tokens.ok());
    expr::parse::Parser parser(std::move(tokens).value(), scope_);
    const auto tree = expr::parse::comparison(parser);
    ASSERT_TRUE(tree.ok());

    for (int k = 0; k < 3; ++k) {
      const std::vector<double> values = random_values();
      const auto lenient = expr::evaluate(program, values, false);
      ASSERT_TRUE(lenient.ok());
      EXPECT_TRUE(same(lenient.value(), tree_value(tree.value(), values)))
          << lenient.value() << " vs " << tree_value(tree.value(), values);
      EXPECT_TRUE(same(lenient.value(), block_value(program.block_program(), values)));
      const auto strict = expr::evaluate(program, values, true);
      if (strict.ok()) {
        EXPECT_TRUE(same(strict.value(), lenient.value()));
      }
    }
  }

  std::mt19937_64& random() { return random_; }
  int programs() const { return programs_; }
  int errors() const { return errors_; }

 private:
  std::vector<double> random_values() {
    static const double kPicks[] = {0,
                                    -0.0,
                                    1,
                                    -1,
                                    2,
                                    0.5,
                                    3,
                                    1e308,
                                    -1e308,
                                    1e-320,
                                    std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> values(scope_.size());
    for (double& v : values) {
      v = random_() % 3 == 0 ? kPicks[random_() % std::size(kPicks)]
                             : std::uniform_real_distribution<double>(-10, 10)(random_);
    }
    return values;
  }

  expr::Scope scope_;
  std::mt19937_64 random_{2024};
  int programs_ = 0;
  int errors_ = 0;
};

TEST(RobustnessTest, RandomBytes) {
  Robustness r;
  const std::string likely = "0123456789.eE+-*/^()<>=!, xtpqw";
  for (int n = 0; n < 30000; ++n) {
    std::string text(r.random()() % 24, ' ');
    for (char& c : text) {
      c = r.random()() % 4 == 0 ? static_cast<char>(r.random()() % 256)
                                : likely[r.random()() % likely.size()];
    }
    r.check(text);
  }
  EXPECT_GT(r.programs(), 500);  // the generator reaches the evaluator, not only the tokenizer
}

TEST(RobustnessTest, TokenSoups) {
  Robustness r;
  const char* vocabulary[] = {
      "1",   "0",     "2.5",   "1e400",  ".5",     "3e-2",       "x",         "t",      "p",
      "w",   "q",     "nm",    "deg",    "um",     "\u00B5m",    "pi",        "sin",    "sqrt",
      "min", "clamp", "atan2", "ln",     "exp",    "smoothstep", "piecewise", "if",     "foo",
      "+",   "-",     "*",     "/",      "^",      "**",         "(",         "(",      ")",
      ")",   ",",     "<",     "<=",     ">",      "==",         "!=",        "\u00D7", "\u2212",
      "=",   "!",     ".",     "\u00B2", "\u00E9", "\xFF",       "abs",       "erf",    "round",
  };
  for (int n = 0; n < 30000; ++n) {
    std::string text;
    const std::size_t count = 1 + r.random()() % 30;
    for (std::size_t k = 0; k < count; ++k) {
      if (r.random()() % 2 == 0) text += ' ';
      text += vocabulary[r.random()() % std::size(vocabulary)];
    }
    r.check(text);
  }
  EXPECT_GT(r.programs(), 200);
}

// Well-formed random expressions, so that deep and wide programs reach the evaluator too.
TEST(RobustnessTest, RandomExpressions) {
  Robustness r;
  const char* leaves[] = {"p", "t", "i", "1", "0", "2.5", "pi", "(x / w)", "0.1"};
  const char* binary[] = {" + ", " - ", " * ", " / ", " ^ ", " < ", " == "};
  const char* unary[] = {"-", "sin(", "sqrt(", "ln(", "abs(", "erf(", "exp("};
  // Built with append: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
  std::function<std::string(int)> make = [&](int depth) -> std::string {
    const auto pick = r.random()() % 6;
    if (depth == 0 || pick == 0) return leaves[r.random()() % std::size(leaves)];
    std::string out;
    if (pick == 1) {
      const std::string u = unary[r.random()() % std::size(unary)];
      return out.append(u).append(make(depth - 1)).append(u == "-" ? "" : ")");
    }
    if (pick == 2 || pick == 3) {
      out.append(pick == 2 ? "if(" : "clamp(").append(make(depth - 1)).append(", ");
      return out.append(make(depth - 1)).append(", ").append(make(depth - 1)).append(")");
    }
    out.append("(").append(make(depth - 1)).append(binary[r.random()() % std::size(binary)]);
    return out.append(make(depth - 1)).append(")");
  };
  // Scaled down in the sanitizer build, where each expression costs about thirty times more.
  const int count = test_support::scaled_count(5000);
  for (int n = 0; n < count; ++n) r.check(make(8));
  EXPECT_GT(r.programs(), count / 2);  // the rest fail to compile, mostly dividing by a folded 0
}

}  // namespace

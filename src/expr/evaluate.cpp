// The scalar-program interpreter with its strict checks.
#include "expr/evaluate.h"

#include <array>
#include <cmath>

#include "core/assert.h"
#include "core/numbers.h"

namespace expr {
namespace {

// Messages are built only on failure, so a successful run allocates nothing.
ExpressionError unary_failure(UnaryOp op, double x, std::uint32_t column) {
  switch (op) {
    case UnaryOp::kAsin:
    case UnaryOp::kAcos:
      return {numbers::plain(x) + " is outside [-1, 1]", column};
    case UnaryOp::kLn:
    case UnaryOp::kLog10:
      return {"the logarithm of " + numbers::plain(x) + ", which isn't positive", column};
    case UnaryOp::kSqrt:
      return {"sqrt of a negative number, " + numbers::plain(x), column};
    default:
      return {numbers::plain(x) + " is outside the function's domain", column};
  }
}

ExpressionError binary_failure(BinaryOp op, double l, double r, std::uint32_t column) {
  if (op == BinaryOp::kDiv && r == 0) return {"division by zero", column};
  if (op == BinaryOp::kPow) {
    return {numbers::plain(l) + " to the power " + numbers::plain(r) + " isn't a number", column};
  }
  return {"overflows", column};
}

// Of the three-argument functions only smoothstep can fail on finite operands (clamp picks one
// of them), but each names itself.
ExpressionError call3_failure(Call3Op op, std::uint32_t column) {
  switch (op) {
    case Call3Op::kSmoothstep:
      return {"smoothstep's two edges are the same", column};
    case Call3Op::kClamp:
      break;
  }
  return {"clamp gives no finite value", column};
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

core::Result<double, ExpressionError> evaluate(const CompiledExpression& expression,
                                               std::span<const double> values, bool strict) {
  const std::vector<Step>& program = expression.scalar_program();
  std::array<double, kMaxStack> stack{};
  std::size_t h = 0;
  std::size_t next = 0;
  auto need = [&h](std::size_t count) {
    QL_ASSERT(h >= count, "a compiled program never pops more values than it pushed");
  };
  auto room = [&h]() {
    QL_ASSERT(h < kMaxStack, "a compiled program never needs more than 64 stack values");
  };
  while (next < program.size()) {
    const Step& step = program[next++];
    const Instruction& in = step.instruction;
    switch (in.opcode) {
      case Opcode::kPushConstant:
        room();
        stack[h++] = in.constant;
        break;
      case Opcode::kLoadVariable:
        room();
        QL_ASSERT(in.index < values.size(), "every variable a program loads has a value");
        stack[h++] = values[in.index];
        break;
      case Opcode::kUnary: {
        need(1);
        const auto op = static_cast<UnaryOp>(in.operation);
        const double x = stack[h - 1];
        const double result = apply(op, x);
        if (strict && finite(x) && !finite(result)) return unary_failure(op, x, step.column);
        stack[h - 1] = result;
        break;
      }
      case Opcode::kBinary: {
        need(2);
        const auto op = static_cast<BinaryOp>(in.operation);
        const double l = stack[h - 2];
        const double r = stack[h - 1];
        const double result = apply(op, l, r);
        if (strict && finite(l) && finite(r) && !finite(result)) {
          return binary_failure(op, l, r, step.column);
        }
        stack[h - 2] = result;
        --h;
        break;
      }
      case Opcode::kCall2:
        need(2);
        stack[h - 2] = apply(static_cast<Call2Op>(in.operation), stack[h - 2], stack[h - 1]);
        --h;
        break;
      case Opcode::kCall3: {
        need(3);
        const double a = stack[h - 3];
        const double b = stack[h - 2];
        const double c = stack[h - 1];
        const auto op = static_cast<Call3Op>(in.operation);
        const double result = apply(op, a, b, c);
        if (strict && finite(a) && finite(b) && finite(c) && !finite(result)) {
          return call3_failure(op, step.column);
        }
        stack[h - 3] = result;
        h -= 2;
        break;
      }
      case Opcode::kJumpIfZero:
        need(1);
        // NaN is not zero: a NaN condition takes the then-branch.
        if (stack[--h] == 0) next = in.index;
        break;
      case Opcode::kJump:
        next = in.index;
        break;
      case Opcode::kSelect:
        QL_ASSERT(false, "a scalar program holds no select instruction");
    }
  }
  return stack[0];
}

}  // namespace expr

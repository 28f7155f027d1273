// Shared fixtures of the expression tests: a scope with a few parameters and program pictures.
#pragma once

#include <string>
#include <vector>

#include "core/numbers.h"
#include "expr/compiled.h"
#include "expr/evaluate.h"
#include "expr/scope.h"

namespace expr::testing {

// The seven coordinates (x, y, z, t, s, i, j), then p (a number), q (an angle), w (a length).
inline Scope test_scope() {
  std::vector<ScopeEntry> entries = Scope::coordinates().entries();
  entries.push_back({"p", kNumber});
  entries.push_back({"q", kAngle});
  entries.push_back({"w", kLength});
  return Scope(std::move(entries));
}

// Values for the test scope: x = 1.5, y = 2, p = 3, q = 0.5, w = 0.25, the rest 0.
inline std::vector<double> test_values() { return {1.5, 2, 0, 0, 0, 0, 0, 3, 0.5, 0.25}; }

// A compact picture of a scalar program: "c7@4" push constant 7 at column 4, "v3@1" load variable
// 3, "u8" unary ln, "b7" binary >, "f1" two-argument min, "g0" three-argument clamp, "jz6" jump if
// zero to 6, "j7" jump to 7.
inline std::string picture(const std::vector<Step>& program) {
  std::string out;
  for (const Step& step : program) {
    const Instruction& in = step.instruction;
    if (!out.empty()) out += ' ';
    const std::string op = numbers::integer(static_cast<int>(in.operation));
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    switch (in.opcode) {
      case Opcode::kPushConstant:
        out.append("c").append(numbers::plain(in.constant));
        break;
      case Opcode::kLoadVariable:
        out.append("v").append(numbers::integer(in.index));
        break;
      case Opcode::kUnary:
        out.append("u").append(op);
        break;
      case Opcode::kBinary:
        out.append("b").append(op);
        break;
      case Opcode::kCall2:
        out.append("f").append(op);
        break;
      case Opcode::kCall3:
        out.append("g").append(op);
        break;
      case Opcode::kJumpIfZero:
        out.append("jz").append(numbers::integer(in.index));
        break;
      case Opcode::kJump:
        out.append("j").append(numbers::integer(in.index));
        break;
      case Opcode::kSelect:
        out.append("select");
        break;
    }
    out.append("@").append(numbers::integer(step.column));
  }
  return out;
}

}  // namespace expr::testing

// Compiled expressions: the scalar and block stack-machine programs of one expression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expr/error.h"
#include "expr/kind.h"
#include "expr/node.h"
#include "expr/scope.h"

namespace expr {

// The most values a program may hold on its stack at once; the evaluator's fixed stack.
inline constexpr std::size_t kMaxStack = 64;

enum class Opcode : std::uint8_t {
  kPushConstant = 0,  // +1
  kLoadVariable = 1,  // +1
  kUnary = 2,         // 0
  kBinary = 3,        // -1
  kCall2 = 4,         // -1
  kCall3 = 5,         // -2
  kJumpIfZero = 6,    // pops the condition; scalar program only
  kJump = 7,          // scalar program only
  kSelect = 8,        // -2: condition, then-value, else-value -> one; block program only
};

// One instruction; fields an opcode does not use carry no meaning.
struct Instruction {
  Opcode opcode = Opcode::kPushConstant;
  std::uint8_t operation = 0;  // the UnaryOp, BinaryOp, Call2Op or Call3Op code (opcodes 2 to 5)
  std::uint32_t index = 0;     // scope index (opcode 1) or jump target (opcodes 6 and 7)
  double constant = 0;         // opcode 0

  friend bool operator==(const Instruction&, const Instruction&) = default;
};

// A scalar-program instruction with the source column of the node that emitted it.
struct Step {
  Instruction instruction;
  std::uint32_t column = 0;

  friend bool operator==(const Step&, const Step&) = default;
};

// The result of compiling one expression: a plain value, copied whole and never changed.
class CompiledExpression {
 public:
  const std::string& source() const { return source_; }
  // `if` as conditional jumps; what `evaluate` runs.
  const std::vector<Step>& scalar_program() const { return scalar_; }
  // The same instructions with `if` as a select; it sizes the value stack.
  const std::vector<Instruction>& block_program() const { return block_; }
  // Every scope index the programs load, once each, ascending.
  const std::vector<std::uint64_t>& referenced_variables() const { return referenced_; }
  // The kind of the whole expression (`Zero` for a literal zero).
  Kind value_type() const { return value_type_; }

 private:
  friend core::Result<CompiledExpression, ExpressionError> compile(std::string_view text,
                                                                   const Scope& scope);
  std::string source_;
  std::vector<Step> scalar_;
  std::vector<Instruction> block_;
  std::vector<std::uint64_t> referenced_;
  Kind value_type_ = Kind::zero();
};

// The emitter's working state.
struct Emitter {
  std::vector<Step> scalar;
  std::vector<Instruction> block;
  std::vector<std::uint64_t> referenced;  // in order of first use
  std::size_t height = 0;                 // of the scalar program
  std::size_t max_height = 0;
};

// Appends the instructions of `node` and its descendants to both programs (post-order; an `If`
// becomes condition, jump if zero, then-branch, jump, else-branch in the scalar program and
// condition, then-branch, else-branch, select in the block program).
void emit(Emitter& emitter, const Node& node);

// Tokenizes, parses, checks dimensions, folds and emits `text` against `scope`. Fails with the
// first error: those of the tokenizer and parser, "is empty" (column 1), "expected an operator or
// the end, found {}" and "is nested too deeply: it needs more than 64 values at once" (column 1).
core::Result<CompiledExpression, ExpressionError> compile(std::string_view text,
                                                          const Scope& scope);

}  // namespace expr

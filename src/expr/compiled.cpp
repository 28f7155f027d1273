// Program emission, the stack-depth limit and the compile entry point.
#include "expr/compiled.h"

#include <algorithm>
#include <limits>

#include "core/assert.h"
#include "core/numbers.h"
#include "expr/parse/parser.h"
#include "expr/parse/token.h"

namespace expr {
namespace {

// Indexed by the integer value of an Opcode, so the order here must follow that enum. kSelect
// takes a condition and two values and leaves one, hence −2; the two jumps leave the height alone.
constexpr int kStackEffect[] = {1, 1, 0, -1, -1, -2, 0, 0, -2};

// Post-order walk with an explicit stack: a long sum nests its tree as deep as it has terms.
class Walk {
 public:
  explicit Walk(Emitter& e) : e_(e) {}

  void run(const Node& root) {
    pending_.push_back({&root, 0, 0});
    while (!pending_.empty()) step();
  }

 private:
  struct Frame {
    const Node* node;
    int stage;           // how many children have been emitted
    // Reused once the then-branch is done: from there it holds the index of the jump over the
    // else-branch.
    std::size_t jump{};  // an If's jump-if-zero index
  };

  // The stage is advanced before anything is pushed, because a push can reallocate pending_ and
  // leave `frame` dangling. `node` stays valid, since it refers to the tree and not to the frame.
  void step() {
    Frame& frame = pending_.back();
    const Node& node = *frame.node;
    const int stage = frame.stage++;
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, Node::Constant>) {
            Instruction in{Opcode::kPushConstant};
            in.constant = p.value;
            finish(in, node.column, +1);
          } else if constexpr (std::is_same_v<P, Node::Variable>) {
            // Keeps each index once, in order of first use; compile sorts the list afterwards.
            if (std::find(e_.referenced.begin(), e_.referenced.end(), p.index) ==
                e_.referenced.end()) {
              e_.referenced.push_back(p.index);
            }
            QL_ASSERT(p.index <= std::numeric_limits<std::uint32_t>::max(),
                      "scope indices fit the 32 bits of an instruction");
            Instruction in{Opcode::kLoadVariable};
            in.index = static_cast<std::uint32_t>(p.index);
            finish(in, node.column, +1);
          } else if constexpr (std::is_same_v<P, Node::Unary>) {
            operation(stage, {p.operand.get()}, Opcode::kUnary, p.op, node.column, 0);
          } else if constexpr (std::is_same_v<P, Node::Binary>) {
            operation(stage, {p.left.get(), p.right.get()}, Opcode::kBinary, p.op, node.column, -1);
          } else if constexpr (std::is_same_v<P, Node::Call2>) {
            operation(stage, {p.first.get(), p.second.get()}, Opcode::kCall2, p.op, node.column,
                      -1);
          } else if constexpr (std::is_same_v<P, Node::Call3>) {
            operation(stage, {p.first.get(), p.second.get(), p.third.get()}, Opcode::kCall3, p.op,
                      node.column, -2);
          } else {
            branch(stage, p, node.column);
          }
        },
        node.payload);
  }

  void update_max() { e_.max_height = std::max(e_.max_height, e_.height); }
  // Clamped at zero, as the unsigned height would otherwise wrap to a huge value and stick in
  // max_height.
  void lower(std::size_t by) { e_.height -= std::min(e_.height, by); }

  // Appends an instruction to both programs and closes the current frame.
  void finish(const Instruction& in, std::uint32_t column, int effect) {
    e_.scalar.push_back({in, column});
    e_.block.push_back(in);
    if (effect > 0) {
      e_.height += static_cast<std::size_t>(effect);
    } else {
      lower(static_cast<std::size_t>(-effect));
    }
    update_max();
    pending_.pop_back();
  }

  // Visited once per operand and once more to emit: a binary node pushes its left operand at stage
  // 0, its right at stage 1, and appends its instruction at stage 2, when both values are on the
  // stack.
  template <class Op>
  void operation(int stage, std::initializer_list<const Node*> operands, Opcode opcode, Op op,
                 std::uint32_t column, int effect) {
    if (stage < static_cast<int>(operands.size())) {
      pending_.push_back({operands.begin()[stage], 0});
      return;
    }
    Instruction in{opcode};
    in.operation = static_cast<std::uint8_t>(op);
    finish(in, column, effect);
  }

  static std::uint32_t here(const std::vector<Step>& program) {
    return static_cast<std::uint32_t>(program.size());
  }

  void jump(Opcode opcode, std::uint32_t column) {
    Instruction in{opcode};
    e_.scalar.push_back({in, column});
  }

  // The scalar program jumps, so it runs one branch; the block program has no jumps, computes both
  // branches and picks with kSelect. With one-instruction parts the scalar program is 0 condition,
  // 1 jump-if-zero to 4, 2 then-value, 3 jump to 5, 4 else-value.
  void branch(int stage, const Node::If& p, std::uint32_t column) {
    switch (stage) {
      case 0:
        pending_.push_back({p.condition.get(), 0});
        return;
      case 1:  // after the condition
        lower(1);
        update_max();
        // Stored before the push below, after which back() is the child's frame.
        pending_.back().jump = e_.scalar.size();
        jump(Opcode::kJumpIfZero, column);
        pending_.push_back({p.then_value.get(), 0});
        return;
      case 2: {  // after the then-branch; the then-value is off the stack in the else-branch
        update_max();
        const std::size_t jz = pending_.back().jump;
        e_.scalar[jz].instruction.index = here(e_.scalar) + 1;  // past the jump appended next
        pending_.back().jump = e_.scalar.size();
        jump(Opcode::kJump, column);
        lower(1);
        pending_.push_back({p.else_value.get(), 0});
        return;
      }
      default:
        // The target may equal the program's size, when nothing follows the conditional. No height
        // change is needed: the else-value already counts as the result.
        e_.scalar[pending_.back().jump].instruction.index = here(e_.scalar);
        e_.block.push_back(Instruction{Opcode::kSelect});
        pending_.pop_back();
        return;
    }
  }

  Emitter& e_;
  std::vector<Frame> pending_;
};

// A running sum is exact because the block program is straight-line. A conditional of three single
// values reaches 1, 2, 3 and falls to 1 at kSelect, while the scalar height never passes 1. The
// sum is signed because effects can be negative.
std::size_t block_depth(const std::vector<Instruction>& block) {
  long sum = 0;
  long deepest = 0;
  for (const Instruction& in : block) {
    sum += kStackEffect[static_cast<int>(in.opcode)];
    deepest = std::max(deepest, sum);
  }
  return static_cast<std::size_t>(deepest);
}

}  // namespace

void emit(Emitter& emitter, const Node& node) { Walk(emitter).run(node); }

core::Result<CompiledExpression, ExpressionError> compile(std::string_view text,
                                                          const Scope& scope) {
  QL_ASSIGN_OR_RETURN(std::vector<parse::Token> tokens, parse::tokenize(text));
  // A lone token is the end marker, so there is nothing to parse.
  if (tokens.size() == 1) return ExpressionError{"is empty", 1};
  parse::Parser parser(std::move(tokens), scope);
  QL_ASSIGN_OR_RETURN(const Node root, parse::comparison(parser));
  // The parser returns at the first token it can't use, so leftover input has to be refused here.
  if (parser.current().kind != parse::TokenKind::kEnd) {
    return ExpressionError{
        "expected an operator or the end, found " + parse::found_text(parser.current()),
        parser.current().column};
  }
  Emitter emitter;
  emit(emitter, root);
  // Both programs must fit, and a need of exactly kMaxStack is still accepted.
  if (std::max(block_depth(emitter.block), emitter.max_height) > kMaxStack) {
    return ExpressionError{"is nested too deeply: it needs more than " +
                               numbers::integer(static_cast<std::uint64_t>(kMaxStack)) +
                               " values at once",
                           1};
  }
  std::sort(emitter.referenced.begin(), emitter.referenced.end());
  CompiledExpression compiled;
  compiled.source_ = std::string(text);
  compiled.scalar_ = std::move(emitter.scalar);
  compiled.block_ = std::move(emitter.block);
  compiled.referenced_ = std::move(emitter.referenced);
  compiled.value_type_ = root.kind;
  return compiled;
}

}  // namespace expr

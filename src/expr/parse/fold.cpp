// Constant folding of operation nodes as they are built.
#include "expr/parse/internal/fold.h"

#include <cmath>
#include <memory>
#include <optional>

namespace expr::parse {
namespace {

std::unique_ptr<Node> own(Node node) { return std::make_unique<Node>(std::move(node)); }

std::optional<Node> folded(double value, std::uint32_t column, Kind kind) {
  if (!std::isfinite(value)) return std::nullopt;
  return Node(Node::Constant{value}, column, kind);
}

}  // namespace

Node unary_node(UnaryOp op, Node operand, std::uint32_t column, Kind kind) {
  if (const auto x = operand.constant()) {
    if (auto node = folded(apply(op, *x), column, kind)) return std::move(*node);
  }
  return Node(Node::Unary{op, own(std::move(operand))}, column, kind);
}

Node binary_node(BinaryOp op, Node left, Node right, std::uint32_t column, Kind kind) {
  const auto l = left.constant();
  const auto r = right.constant();
  if (l && r) {
    if (auto node = folded(apply(op, *l, *r), column, kind)) return std::move(*node);
  }
  return Node(Node::Binary{op, own(std::move(left)), own(std::move(right))}, column, kind);
}

Node call2_node(Call2Op op, Node first, Node second, std::uint32_t column, Kind kind) {
  const auto a = first.constant();
  const auto b = second.constant();
  if (a && b) {
    if (auto node = folded(apply(op, *a, *b), column, kind)) return std::move(*node);
  }
  return Node(Node::Call2{op, own(std::move(first)), own(std::move(second))}, column, kind);
}

Node call3_node(Call3Op op, Node first, Node second, Node third, std::uint32_t column, Kind kind) {
  const auto a = first.constant();
  const auto b = second.constant();
  const auto c = third.constant();
  if (a && b && c) {
    if (auto node = folded(apply(op, *a, *b, *c), column, kind)) return std::move(*node);
  }
  return Node(Node::Call3{op, own(std::move(first)), own(std::move(second)), own(std::move(third))},
              column, kind);
}

}  // namespace expr::parse

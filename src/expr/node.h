// expr::Node: the typed parse tree of an expression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "expr/kind.h"
#include "expr/operations.h"

namespace expr {

// One node of the tree; operands are owned children, so a tree is owned by its root. Trees may be
// arbitrarily deep (a long sum nests to the left), so destruction and `clone` walk them with an
// explicit stack instead of recursion.
struct Node {
  struct Constant {
    double value;  // in base units (µm, rad)
  };
  struct Variable {
    std::size_t index;  // scope index
  };
  struct Unary {
    UnaryOp op;
    std::unique_ptr<Node> operand;
  };
  struct Binary {
    BinaryOp op;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
  };
  struct Call2 {
    Call2Op op;
    std::unique_ptr<Node> first;
    std::unique_ptr<Node> second;
  };
  struct Call3 {
    Call3Op op;
    std::unique_ptr<Node> first;
    std::unique_ptr<Node> second;
    std::unique_ptr<Node> third;
  };
  struct If {
    std::unique_ptr<Node> condition;
    std::unique_ptr<Node> then_value;
    std::unique_ptr<Node> else_value;
  };
  using Payload = std::variant<Constant, Variable, Unary, Binary, Call2, Call3, If>;

  Payload payload;
  std::uint32_t column = 0;  // 1-based character column reported in evaluation errors
  Kind kind = Kind::zero();

  Node(Payload payload, std::uint32_t column, Kind kind)
      : payload(std::move(payload)), column(column), kind(kind) {}
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  // A deep copy of the tree.
  Node clone() const;

  // The value when the node is a `Constant`.
  std::optional<double> constant() const;
};

}  // namespace expr

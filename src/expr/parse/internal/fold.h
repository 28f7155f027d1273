// Building operation nodes with constant folding.
#pragma once

#include <cstdint>

#include "expr/node.h"

namespace expr::parse {

// Each builds the node of the given kind and column; when every operand is a `Constant` and the
// operation's result is finite, the node is replaced at once by a `Constant` holding the result
// (same kind and column). A non-finite result leaves the node for the evaluator to report.
Node unary_node(UnaryOp op, Node operand, std::uint32_t column, Kind kind);
Node binary_node(BinaryOp op, Node left, Node right, std::uint32_t column, Kind kind);
Node call2_node(Call2Op op, Node first, Node second, std::uint32_t column, Kind kind);
Node call3_node(Call3Op op, Node first, Node second, Node third, std::uint32_t column, Kind kind);

}  // namespace expr::parse

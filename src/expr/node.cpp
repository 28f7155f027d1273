// Deep copy and destruction of expression trees without recursion.
#include "expr/node.h"

#include <array>
#include <type_traits>
#include <utility>
#include <vector>

namespace expr {
namespace {

// The owned child slots of a node, in operand order; `Owner` is `std::unique_ptr<Node>` or its
// const form.
template <class Owner>
struct Slots {
  std::array<Owner*, 3> slot{};
  int count = 0;
};

template <class N, class Owner = std::conditional_t<std::is_const_v<N>, const std::unique_ptr<Node>,
                                                    std::unique_ptr<Node>>>
Slots<Owner> child_slots(N& node) {
  Slots<Owner> s;
  auto add = [&s](Owner& child) { s.slot[s.count++] = &child; };
  std::visit(
      [&](auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Node::Unary>) {
          add(p.operand);
        } else if constexpr (std::is_same_v<P, Node::Binary>) {
          add(p.left);
          add(p.right);
        } else if constexpr (std::is_same_v<P, Node::Call2>) {
          add(p.first);
          add(p.second);
        } else if constexpr (std::is_same_v<P, Node::Call3>) {
          add(p.first);
          add(p.second);
          add(p.third);
        } else if constexpr (std::is_same_v<P, Node::If>) {
          add(p.condition);
          add(p.then_value);
          add(p.else_value);
        }
      },
      node.payload);
  return s;
}

// The node's payload with operation codes but without children.
Node::Payload shallow_payload(const Node& node) {
  return std::visit(
      [](const auto& p) -> Node::Payload {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Node::Constant> || std::is_same_v<P, Node::Variable>) {
          return p;
        } else if constexpr (std::is_same_v<P, Node::If>) {
          return Node::If{};
        } else {
          P copy{};
          copy.op = p.op;
          return copy;
        }
      },
      node.payload);
}

}  // namespace

Node::~Node() {
  // Children that own further nodes are taken out and freed one at a time, so a deep tree never
  // recurses more than one level.
  std::vector<std::unique_ptr<Node>> pending;
  auto take_inner_children = [&pending](Node& node) {
    const auto s = child_slots(node);
    for (int k = 0; k < s.count; ++k) {
      std::unique_ptr<Node>& child = *s.slot[k];
      if (child && child_slots(*child).count > 0) pending.push_back(std::move(child));
    }
  };
  take_inner_children(*this);
  while (!pending.empty()) {
    std::unique_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    take_inner_children(*node);
  }
}

Node Node::clone() const {
  Node root(shallow_payload(*this), column, kind);
  std::vector<std::pair<const Node*, Node*>> pending{{this, &root}};
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    const auto from = child_slots(*source);
    const auto to = child_slots(*target);
    for (int k = 0; k < from.count; ++k) {
      const Node& child = **from.slot[k];
      *to.slot[k] = std::make_unique<Node>(shallow_payload(child), child.column, child.kind);
      pending.emplace_back(&child, to.slot[k]->get());
    }
  }
  return root;
}

std::optional<double> Node::constant() const {
  if (const auto* c = std::get_if<Constant>(&payload)) return c->value;
  return std::nullopt;
}

}  // namespace expr

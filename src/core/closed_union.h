// The closed unions behind the error values: one variant of a fixed list of alternatives, built
// implicitly from any of them, read through `variant`, `index` and `get_if`.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

// Derived classes add their texts (display, debug) and inherit the constructor with
// `using ClosedUnion::ClosedUnion;`. The order of the alternatives is the variant index.
template <class... Alternatives>
class ClosedUnion {
 public:
  using Variant = std::variant<Alternatives...>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  ClosedUnion(V&& variant) : variant_(std::forward<V>(variant)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return variant_; }
  Variant& variant() { return variant_; }
  std::size_t index() const { return variant_.index(); }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&variant_);
  }

 protected:
  Variant variant_;
};

}  // namespace core

// core::Overloaded: a visitor made of several lambdas, one per alternative of a variant.
#pragma once

namespace core {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Spelled out for compilers that do not yet deduce an aggregate's template arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace core

// core::Overloaded: a visitor made of several lambdas, one per alternative of a variant.
#pragma once

namespace core {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace core

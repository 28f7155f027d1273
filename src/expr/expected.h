// expr::Expected<T, E>: a value or the expression language's own error record.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "core/assert.h"
#include "core/result.h"  // QL_TRY and QL_ASSIGN_OR_RETURN work with Expected too

namespace expr {

// The value of an operation of the expression language, or its error (`ExpressionError`,
// `ParameterError` or a message text). Works with QL_TRY and QL_ASSIGN_OR_RETURN. Reading the value
// of a failed result, or the error of a successful one, is an invariant failure.
template <class T, class E>
class [[nodiscard]] Expected {
  static_assert(!std::is_same_v<T, E>, "a value and an error of one type can't be told apart");

 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Expected(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_constructible_v<E, U&&> &&
           !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Expected>)
      Expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check_ok();
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    check_ok();
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    check_ok();
    return std::move(*std::get_if<0>(&state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& {
    check_failed();
    return *std::get_if<1>(&state_);
  }
  E&& error() && {
    check_failed();
    return std::move(*std::get_if<1>(&state_));
  }

 private:
  void check_ok() const {
    QL_ASSERT(ok(), "the value of a result is read only after the result is known to hold one");
  }
  void check_failed() const {
    QL_ASSERT(!ok(), "the error of a result is read only after the result is known to hold one");
  }
  std::variant<T, E> state_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const {
    QL_ASSERT(ok(), "a result is used as a success only after it is known to be one");
  }
  const E& error() const& {
    QL_ASSERT(failed_, "the error of a result is read only after the result is known to hold one");
    return error_;
  }
  E&& error() && {
    QL_ASSERT(failed_, "the error of a result is read only after the result is known to hold one");
    return std::move(error_);
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace expr

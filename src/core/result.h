// Result<T>: a value or an `error::Error`, and the macros that propagate failures.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/assert.h"
#include "core/error.h"

namespace core {

// The value of an operation that can fail, or its error: `error::Error` everywhere except in the
// expression language, which has error records of its own. Reading the value of a failed result
// (or the error of a successful one) is an invariant failure.
template <class T, class E = error::Error>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a value and an error of one type can't be told apart");

 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_constructible_v<E, U &&> &&
             !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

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
  T& operator*() & { return value(); }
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
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {
    QL_ASSERT(ok(), "a result is used as a success only after it is known to be one");
  }

  const E& error() const& {
    QL_ASSERT(!ok(), "the error of a result is read only after the result is known to hold one");
    return *error_;
  }
  E&& error() && {
    QL_ASSERT(!ok(), "the error of a result is read only after the result is known to hold one");
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace core

#define QL_CONCAT_IMPL(a, b) a##b
#define QL_CONCAT(a, b) QL_CONCAT_IMPL(a, b)

// QL_TRY(expression): evaluates a Result; on failure returns its error from the enclosing function.
#define QL_TRY(expression)                      \
  do {                                          \
    auto&& ql_try_result_ = (expression);       \
    if (!ql_try_result_.ok()) {                 \
      return std::move(ql_try_result_).error(); \
    }                                           \
  } while (0)

// QL_ASSIGN_OR_RETURN(declaration, expression): evaluates a Result; on success moves its value into
// `declaration` (e.g. `auto x` or an existing variable), on failure returns its error.
#define QL_ASSIGN_OR_RETURN(declaration, expression) \
  QL_ASSIGN_OR_RETURN_IMPL(QL_CONCAT(ql_assign_result_, __LINE__), declaration, expression)
#define QL_ASSIGN_OR_RETURN_IMPL(temporary, declaration, expression) \
  auto temporary = (expression);                                     \
  if (!temporary.ok()) {                                             \
    return std::move(temporary).error();                             \
  }                                                                  \
  declaration = std::move(temporary).value()

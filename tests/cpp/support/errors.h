// Error checks of the test suites: an error's kind, its `what` (the path of an Io error) and its
// exact message, reported as test failures rather than crashes when the error is of another kind
// or the result holds no error at all.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"

namespace test_support {

namespace detail {

template <class Kind>
constexpr std::string_view kind_name = "an error of another kind";
template <>
inline constexpr std::string_view kind_name<error::InvalidValue> = "InvalidValue";
template <>
inline constexpr std::string_view kind_name<error::Parse> = "Parse";
template <>
inline constexpr std::string_view kind_name<error::Io> = "Io";

// The subject that an error of kind `Kind` names: `what`, or the path of an Io error.
template <class Kind>
std::string_view subject_of(const Kind& error) {
  if constexpr (requires { error.what; }) {
    return error.what;
  } else {
    return error.path;
  }
}

}  // namespace detail

// Whether `error` is of kind `Kind` (error::InvalidValue, error::Parse or error::Io) with exactly
// this subject and reason; the failure text shows the whole error otherwise.
template <class Kind>
::testing::AssertionResult is_error(const error::Error& error, std::string_view what,
                                    std::string_view reason) {
  const Kind* found = error.get_if<Kind>();
  if (found == nullptr) {
    return ::testing::AssertionFailure() << "expected " << detail::kind_name<Kind> << " \"" << what
                                         << "\": \"" << reason << "\", got " << error.debug();
  }
  if (detail::subject_of(*found) != what || found->reason != reason) {
    return ::testing::AssertionFailure()
           << "expected \"" << what << "\": \"" << reason << "\", got \""
           << detail::subject_of(*found) << "\": \"" << found->reason << "\"";
  }
  return ::testing::AssertionSuccess();
}

// The same for a result, which must have failed.
template <class Kind, class T>
::testing::AssertionResult is_error(const core::Result<T>& result, std::string_view what,
                                    std::string_view reason) {
  if (result.ok()) {
    return ::testing::AssertionFailure() << "expected " << detail::kind_name<Kind> << " \"" << what
                                         << "\": \"" << reason << "\", got a success";
  }
  return is_error<Kind>(result.error(), what, reason);
}

// An InvalidValue with exactly this `what` and reason, from an error or a failed result.
template <class ErrorOrResult>
void expect_invalid(const ErrorOrResult& failed, std::string_view what, std::string_view reason) {
  EXPECT_TRUE(is_error<error::InvalidValue>(failed, what, reason));
}

// The reason of an InvalidValue, for checks on part of it; a test failure (and an empty text)
// when `result` succeeded or failed with another kind of error.
template <class T>
std::string invalid_reason(const core::Result<T>& result) {
  if (result.ok()) {
    ADD_FAILURE() << "expected an InvalidValue, got a success";
    return {};
  }
  const auto* invalid = result.error().template get_if<error::InvalidValue>();
  if (invalid == nullptr) {
    ADD_FAILURE() << "expected an InvalidValue, got " << result.error().debug();
    return {};
  }
  return invalid->reason;
}

}  // namespace test_support

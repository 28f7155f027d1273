// The relative-tolerance check of the test suites.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace test_support {

namespace detail {

template <class T>
::testing::AssertionResult near_relative(const T& actual, const T& expected, double tolerance,
                                         double floor) {
  const double scale = std::max(std::abs(expected), floor);
  const double distance = std::abs(actual - expected);
  if (distance <= tolerance * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual " << actual << " differs from expected " << expected << " by " << distance
         << ", more than " << tolerance << " x " << scale;
}

}  // namespace detail

// |actual − expected| <= tolerance · max(|expected|, floor): a relative check that falls back to
// an absolute one of `tolerance · floor` near zero (floor 0: purely relative). Every caller says
// why its tolerance is what it is.
inline ::testing::AssertionResult near_relative(double actual, double expected, double tolerance,
                                                double floor = 1.0) {
  return detail::near_relative(actual, expected, tolerance, floor);
}

// The same for complex values, the distance and the scale being moduli.
inline ::testing::AssertionResult near_relative(std::complex<double> actual,
                                                std::complex<double> expected, double tolerance,
                                                double floor = 1.0) {
  return detail::near_relative(actual, expected, tolerance, floor);
}

}  // namespace test_support

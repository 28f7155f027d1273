// The relative-tolerance check of the material tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace material::testing {

// |actual − expected| <= tolerance · max(|expected|, floor): a relative check that falls back to
// an absolute one of `tolerance · floor` near zero. Every caller says why its tolerance is what it
// is.
inline ::testing::AssertionResult near_relative(double actual, double expected, double tolerance,
                                                double floor = 1.0) {
  const double scale = std::max(std::fabs(expected), floor);
  if (std::fabs(actual - expected) <= tolerance * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "actual " << actual << " differs from expected " << expected << " by "
         << std::fabs(actual - expected) << ", more than " << tolerance << " x " << scale;
}

}  // namespace material::testing

// The mathematical and physical constants the code base shares, written once.
#pragma once

#include <numbers>

namespace core {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2 * std::numbers::pi;

// The speed of light in vacuum, m/s (exact by the definition of the metre).
inline constexpr double kSpeedOfLightMPerS = 299792458.0;

}  // namespace core

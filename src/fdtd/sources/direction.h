// The sense in which a one-sided source or a waveguide mode travels along its plane's normal.
#pragma once

#include <cstdint>

namespace fdtd::sources {

// kForward travels towards increasing index along the normal, kBackward towards decreasing.
enum class Direction : std::uint8_t { kForward = 0, kBackward = 1 };

}  // namespace fdtd::sources

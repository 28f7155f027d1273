// Points and boxes of the layer plane, and the total order of doubles that geometry sorts by.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace geometry {

// A point (x, y) of a layer's plane, in µm.
struct Point {
  double x;
  double y;

  friend bool operator==(const Point&, const Point&) = default;
};

// An axis-aligned box, in µm. Nothing guarantees min <= max: the box of an empty vertex list is
// (+inf, +inf, -inf, -inf), which meets nothing.
struct Bounds {
  double min_x;
  double min_y;
  double max_x;
  double max_y;

  friend bool operator==(const Bounds&, const Bounds&) = default;

  static constexpr Bounds empty() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    return {kInf, kInf, -kInf, -kInf};
  }
};

// A key whose signed integer order is the IEEE 754 total order of doubles (-NaN < -inf < … < -0 <
// +0 < … < inf < NaN).
inline std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace geometry

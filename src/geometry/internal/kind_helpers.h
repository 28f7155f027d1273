// Helpers shared by the table-driven shape kinds: local frames, total-order classification and
// the constructors' checks.
#pragma once

#include <cmath>
#include <string>
#include <utility>

#include "core/constants.h"
#include "core/numbers.h"
#include "core/result.h"
#include "geometry/point.h"
#include "geometry/shape_methods.h"

namespace geometry::primitives::internal {

using core::kPi;
using core::kTwoPi;

// (x, y) in the frame of `centre` turned by the rotation (c, s).
inline Point to_local(Point centre, double c, double s, double x, double y) {
  const double dx = x - centre.x;
  const double dy = y - centre.y;
  return {c * dx + s * dy, c * dy - s * dx};
}

inline Point rotate(double c, double s, Point local) {
  return {c * local.x - s * local.y, s * local.x + c * local.y};
}

inline Point to_plane(Point centre, double c, double s, Point local) {
  const Point r = rotate(c, s, local);
  return {centre.x + r.x, centre.y + r.y};
}

// `value` against `limit` in the IEEE total order: less Inside, equal Boundary, greater Outside.
// A NaN (which a NaN point gives) is Outside whatever its sign: a NaN point is never inside.
inline Classification classify_by_total_order(double value, double limit) {
  if (std::isnan(value)) return Classification::Outside;
  const auto v = total_order_key(value);
  const auto l = total_order_key(limit);
  if (v < l) return Classification::Inside;
  if (v == l) return Classification::Boundary;
  return Classification::Outside;
}

// (x, y) made unit; a component that overflowed to infinity dominates; (1, 0) for a zero or NaN
// vector.
inline Point unit_or_x(double x, double y) {
  if (std::isinf(x) || std::isinf(y)) {
    x = std::isinf(x) ? std::copysign(1.0, x) : 0.0;
    y = std::isinf(y) ? std::copysign(1.0, y) : 0.0;
  }
  const double length = std::hypot(x, y);
  if (!(length > 0)) return {1, 0};
  return {x / length, y / length};
}

inline std::string um(double value) { return numbers::plain(value) + " um"; }

inline error::Error shape_error(std::string reason) {
  return error::InvalidValue{"shape", std::move(reason)};
}

inline core::Result<void> check_placement(Point centre, double angle_rad) {
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) {
    return shape_error("the centre (" + um(centre.x) + ", " + um(centre.y) + ") isn't finite");
  }
  if (!std::isfinite(angle_rad)) {
    return shape_error("the angle must be finite, got " + numbers::plain(angle_rad) + " rad");
  }
  return {};
}

inline core::Result<void> check_length(const char* name, double value_um) {
  if (value_um > 0 && std::isfinite(value_um)) return {};
  return shape_error(std::string(name) + " must be positive and finite, got " + um(value_um));
}

}  // namespace geometry::primitives::internal

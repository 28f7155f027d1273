// Physical dimensions (powers of length and angle) and the value type of an expression.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace expr {

// Powers of length (base unit µm) and of angle (base unit rad); (0, 0) is a plain number.
struct Dimension {
  std::int8_t length = 0;
  std::int8_t angle = 0;

  friend bool operator==(const Dimension&, const Dimension&) = default;
};

inline constexpr Dimension kNumber{0, 0};
inline constexpr Dimension kLength{1, 0};
inline constexpr Dimension kAngle{0, 1};

// The value type of an expression: `Zero` (the literal 0 and what is derived from it, which fits
// every dimension) or a dimension.
class Kind {
 public:
  static constexpr Kind zero() { return Kind(); }
  constexpr Kind(Dimension dimension) : zero_(false), dimension_(dimension) {}  // NOLINT: implicit

  constexpr bool is_zero() const { return zero_; }
  // The dimension; only for a kind that is not `Zero`.
  Dimension dimension() const;
  // True when the kind is the dimension `d` (never for `Zero`).
  constexpr bool is(Dimension d) const { return !zero_ && dimension_ == d; }

  friend bool operator==(const Kind&, const Kind&) = default;

 private:
  constexpr Kind() = default;
  bool zero_ = true;
  Dimension dimension_{};
};

// Either is `Zero`, or equal length powers and angle powers equal or one of them 0 (angles are
// soft: a number and an angle mix).
bool compatible(Kind a, Kind b);
// The kind of a sum of two compatible kinds: `Zero` yields to the other; otherwise the first's
// length, and its angle unless that is 0.
Kind merge(Kind first, Kind second);

// "a number", "an angle", "a length", "an area", "an inverse length", "angle^-2", "length^3",
// "length^1 angle^-1".
std::string dimension_name(std::int8_t length, std::int8_t angle);
inline std::string dimension_name(Dimension d) { return dimension_name(d.length, d.angle); }
// The dimension's name, or `fallback` for `Zero`.
std::string dimension_text(Kind kind, std::string_view fallback);
// "zero" or the dimension's name.
std::string kind_text(Kind kind);

}  // namespace expr

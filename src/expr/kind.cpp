// Dimension names and the compatibility and merge rules of kinds.
#include "expr/kind.h"

#include "core/assert.h"
#include "core/numbers.h"

namespace expr {

Dimension Kind::dimension() const {
  QL_ASSERT(!zero_, "the dimension of a kind is read only when the kind is not Zero");
  return dimension_;
}

bool compatible(Kind a, Kind b) {
  if (a.is_zero() || b.is_zero()) return true;
  const Dimension da = a.dimension();
  const Dimension db = b.dimension();
  return da.length == db.length && (da.angle == db.angle || da.angle == 0 || db.angle == 0);
}

Kind merge(Kind first, Kind second) {
  if (first.is_zero()) return second;
  if (second.is_zero()) return first;
  const Dimension a = first.dimension();
  const Dimension b = second.dimension();
  return Dimension{a.length, a.angle != 0 ? a.angle : b.angle};
}

std::string dimension_name(std::int8_t length, std::int8_t angle) {
  const std::string l = numbers::integer(static_cast<int>(length));
  const std::string a = numbers::integer(static_cast<int>(angle));
  if (length == 0) {
    if (angle == 0) return "a number";
    if (angle == 1) return "an angle";
    return "angle^" + a;
  }
  if (angle == 0) {
    if (length == 1) return "a length";
    if (length == 2) return "an area";
    if (length == -1) return "an inverse length";
    return "length^" + l;
  }
  return "length^" + l + " angle^" + a;
}

std::string dimension_text(Kind kind, std::string_view fallback) {
  return kind.is_zero() ? std::string(fallback) : dimension_name(kind.dimension());
}

std::string kind_text(Kind kind) { return dimension_text(kind, "zero"); }

}  // namespace expr

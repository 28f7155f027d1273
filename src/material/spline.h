// Natural cubic splines through tabulated optical constants, and the checks on a table's columns.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"

namespace material {

// The natural cubic spline through (knots[k], values[k]): twice continuously differentiable, with
// zero second derivative at both ends. Invariants: at least 2 knots, strictly increasing, and the
// three lists of equal length. Immutable once built.
struct Spline {
  std::vector<double> knots;
  std::vector<double> values;
  std::vector<double> second_derivatives;
};

// Value and slope of a spline at one abscissa.
struct SplinePoint {
  double value;
  double slope;
};

// Builds the natural spline through the given columns, which it takes over unchanged. The caller
// guarantees the invariants of `Spline` (validate_table checks them for user columns).
Spline spline_natural(std::vector<double> knots, std::vector<double> values);

// The value and slope at x. Outside the knots the first or last interval's cubic is extended;
// a NaN x gives NaN. Allocates nothing.
SplinePoint spline_eval(const Spline& spline, double x);

// Checks one value column of a table against its wavelength column (µm): at least 2 wavelengths,
// each positive and finite, strictly increasing, as many values as wavelengths, all finite.
// Errors: InvalidValue with what "table"; `label` ("n" or "k") names the column in messages.
core::Result<void> validate_table(const std::vector<double>& wavelengths_um, std::string_view label,
                                  const std::vector<double>& values);

}  // namespace material

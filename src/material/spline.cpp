// Natural cubic splines: the tridiagonal build, evaluation with extension, and column checks.
#include "material/spline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace material {

Spline spline_natural(std::vector<double> knots, std::vector<double> values) {
  const std::size_t n = knots.size();
  std::vector<double> m(n, 0.0);
  if (n > 2) {
    QL_ASSERT(values.size() >= n, "a spline has a value for every knot");
    const auto& x = knots;
    const auto& y = values;
    auto h = [&](std::size_t k) { return x[k + 1] - x[k]; };
    auto d = [&](std::size_t k) { return (y[k + 1] - y[k]) / h(k); };
    // Rows 1 … n-2 of (h[k-1]/6) M[k-1] + ((h[k-1] + h[k])/3) M[k] + (h[k]/6) M[k+1] = d[k] -
    // d[k-1], with M[0] = M[n-1] = 0: forward elimination without pivoting (the system is
    // diagonally dominant), then back substitution.
    std::vector<double> diagonal(n, 0.0), upper(n, 0.0), rhs(n, 0.0);
    diagonal[1] = (h(0) + h(1)) / 3;
    upper[1] = h(1) / 6;
    rhs[1] = d(1) - d(0);
    for (std::size_t k = 2; k + 1 < n; ++k) {
      const double w = (h(k - 1) / 6) / diagonal[k - 1];
      diagonal[k] = (h(k - 1) + h(k)) / 3 - w * upper[k - 1];
      rhs[k] = (d(k) - d(k - 1)) - w * rhs[k - 1];
      upper[k] = h(k) / 6;
    }
    for (std::size_t k = n - 2; k >= 1; --k) {
      m[k] = (rhs[k] - upper[k] * m[k + 1]) / diagonal[k];
    }
  }
  return Spline{std::move(knots), std::move(values), std::move(m)};
}

SplinePoint spline_eval(const Spline& spline, double x) {
  const auto& knots = spline.knots;
  const std::size_t n = knots.size();
  QL_ASSERT(n >= 2 && spline.values.size() == n && spline.second_derivatives.size() == n,
            "a spline has at least two knots and a value and second derivative at each");
  // The number of knots <= x (a NaN x counts none), then the interval that starts at or before x,
  // clamped to the first and last interval so that the end cubics extend outside the knots.
  const std::size_t count = static_cast<std::size_t>(
      std::partition_point(knots.begin(), knots.end(), [x](double knot) { return knot <= x; }) -
      knots.begin());
  const std::size_t i = std::min(count == 0 ? 0 : count - 1, n - 2);
  const double* y = spline.values.data();
  const double* m = spline.second_derivatives.data();
  const double h = knots[i + 1] - knots[i];
  const double a = (knots[i + 1] - x) / h;
  const double b = (x - knots[i]) / h;
  const double value =
      ((a * a * a - a) * m[i] + (b * b * b - b) * m[i + 1]) * h * h / 6 + (b * y[i + 1] + a * y[i]);
  const double slope =
      ((1 - 3 * a * a) * m[i] + (3 * b * b - 1) * m[i + 1]) * h / 6 + (y[i + 1] - y[i]) / h;
  return {value, slope};
}

core::Result<void> validate_table(const std::vector<double>& wavelengths_um, std::string_view label,
                                  const std::vector<double>& values) {
  auto refuse = [](std::string reason) {
    return error::Error{error::InvalidValue{"table", std::move(reason)}};
  };
  const std::size_t n = wavelengths_um.size();
  if (n < 2) return refuse(fmt::format("needs at least 2 points, got {}", n));
  for (double w : wavelengths_um) {
    if (!(w > 0) || !std::isfinite(w)) return refuse("wavelengths must be positive and finite");
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (!(wavelengths_um[k] < wavelengths_um[k + 1])) {
      return refuse("wavelengths must be strictly increasing");
    }
  }
  if (values.size() != n) {
    return refuse(fmt::format("{} has {} values for {} wavelengths", label, values.size(), n));
  }
  for (double v : values) {
    if (!std::isfinite(v)) return refuse(fmt::format("{} values must be finite", label));
  }
  return {};
}

}  // namespace material

// Mode regions: an ellipse in the complex effective-index plane, which eigenvalues β² it holds,
// the curve it traces in the β² plane, and the search for every mode inside it.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <span>

#include "core/result.h"
#include "eigen/contour.h"

namespace mode::region {

using Complex = std::complex<double>;

// The ellipse |(Re n − Re c)/a|² + |(Im n − Im c)/b|² < 1, axes along the real and imaginary axes.
// A region made by the checks below lies in Re n ≥ 0 and keeps n = 0 outside.
struct Region {
  Complex centre;
  double semi_re = 0.0;
  double semi_im = 0.0;
};

// Errors: InvalidValue with what "region".
core::Result<Region> validate_ellipse(Complex centre, double semi_re, double semi_im);
// The window from `threshold` to 10 % of its width beyond `highest`.
core::Result<Region> validate_indices(double threshold, double highest);

// Whether λ = k0² n² for an n strictly inside the region (principal square root).
bool contains_eigenvalue(const Region& region, double k0, Complex lambda);

// The region's curve in the β² plane at angle θ, counter-clockwise, and its derivative.
eigen::contour::CurvePoint contour(const Region& region, double k0, double theta);

// λ1 before λ2 by decreasing Re √λ, then decreasing Im √λ (IEEE total order).
bool compare_by_neff(Complex lambda1, Complex lambda2);

// The principal square root, with the sign of a zero imaginary part kept on the negative axis.
Complex principal_sqrt(Complex lambda);

// Every eigenpair of A x = β² x whose effective index lies inside the region, by decreasing
// effective index. The eigensolver's errors pass through; nothing when the stop check gave up.
core::Result<eigen::contour::ContourOutcome> solve(
    std::size_t n, std::span<const eigen::Triplet> a,
    std::optional<std::span<const sparse::Point3>> coordinates, double k0, const Region& region,
    const eigen::contour::ContourOptions& options, eigen::StopCheck stop);

}  // namespace mode::region

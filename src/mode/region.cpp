// Mode regions: their checks, membership of eigenvalues, their curve and the search inside them.
#include "mode/internal/region.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numeric>

#include "core/numbers.h"

namespace mode::region {

namespace {

error::Error region_error(std::string reason) {
  return error::InvalidValue{"region", std::move(reason)};
}

std::string plain(double v) { return numbers::plain(v); }

}  // namespace

core::Result<Region> validate_ellipse(Complex centre, double a, double b) {
  const std::string shown = numbers::complex(centre.real(), centre.imag());
  const bool shape = a > 0.0 && std::isfinite(a) && std::isfinite(centre.real()) &&
                     std::isfinite(centre.imag()) && b > 0.0 && std::isfinite(b);
  if (!shape) {
    return region_error("the centre must be finite and the semi-axes positive and finite, got " +
                        shown + ", " + plain(a) + " and " + plain(b));
  }
  const double u = (0.0 - centre.real()) / a;
  const double v = (0.0 - centre.imag()) / b;
  if (a > centre.real() || u * u + v * v <= 1.0) {
    return region_error(
        "must lie in Re n_eff \u2265 0 and not hold n_eff = 0, where \u03b2\u00b2 = k\u2080\u00b2 "
        "n_eff\u00b2 folds n and \u2212n together; got centre " +
        shown + " with semi-axes " + plain(a) + " and " + plain(b));
  }
  return Region{.centre = centre, .semi_re = a, .semi_im = b};
}

core::Result<Region> validate_indices(double threshold, double highest) {
  if (!(0.0 < threshold && threshold < highest && std::isfinite(highest))) {
    return region_error("no guided mode lies above " + plain(threshold) +
                        ": the threshold must be positive and below the highest index, " +
                        plain(highest));
  }
  const double high = highest + 0.1 * (highest - threshold);
  if (!(threshold < high && std::isfinite(high))) {
    return region_error("the indices must satisfy 0 < low < high, got " + plain(threshold) +
                        " and " + plain(high));
  }
  const double d = (high - threshold) / 2.0;
  return validate_ellipse(Complex(threshold + d, 0.0), d, d / 2.0);
}

Complex principal_sqrt(Complex lambda) {
  const double re = lambda.real();
  const double im = lambda.imag();
  if (im == 0.0) {
    if (!std::signbit(re)) return Complex(std::sqrt(re), im);
    const double root = std::sqrt(-re);
    return Complex(0.0, std::signbit(im) ? -root : root);
  }
  if (re == 0.0) {
    const double root = std::sqrt(std::abs(im) / 2.0);
    return Complex(root, im < 0.0 ? -root : root);
  }
  const double modulus = std::sqrt(std::hypot(re, im));
  const double phi = std::atan2(im, re);
  return Complex(modulus * std::cos(phi / 2.0), modulus * std::sin(phi / 2.0));
}

bool contains_eigenvalue(const Region& region, double k0, Complex lambda) {
  const Complex s = principal_sqrt(lambda);
  const Complex n(s.real() / k0, s.imag() / k0);
  const double u = (n.real() - region.centre.real()) / region.semi_re;
  const double v = (n.imag() - region.centre.imag()) / region.semi_im;
  return u * u + v * v < 1.0;
}

eigen::contour::CurvePoint contour(const Region& region, double k0, double theta) {
  const double k2 = k0 * k0;
  const Complex n =
      region.centre + Complex(region.semi_re * std::cos(theta), region.semi_im * std::sin(theta));
  const Complex dn(-region.semi_re * std::sin(theta), region.semi_im * std::cos(theta));
  return {.z = k2 * (n * n), .dz = 2.0 * k2 * n * dn};
}

bool compare_by_neff(Complex lambda1, Complex lambda2) {
  const Complex s1 = principal_sqrt(lambda1);
  const Complex s2 = principal_sqrt(lambda2);
  const auto re = std::strong_order(s1.real(), s2.real());
  if (re != 0) return re > 0;
  return std::strong_order(s1.imag(), s2.imag()) > 0;
}

core::Result<eigen::contour::ContourOutcome> solve(
    std::size_t n, std::span<const eigen::Triplet> a,
    std::optional<std::span<const sparse::Point3>> coordinates, double k0, const Region& region,
    const eigen::contour::ContourOptions& options, eigen::StopCheck stop) {
  const bool symmetric = region.centre.imag() == 0.0 && options.points % 2 == 0;
  QL_ASSIGN_OR_RETURN(
      const eigen::contour::Quadrature quadrature,
      eigen::contour::check_quadrature(options.points, symmetric,
                                       [&](double theta) { return contour(region, k0, theta); }));
  const eigen::contour::Problem problem{
      .n = n, .a = a, .b = std::nullopt, .coordinates = coordinates};
  QL_ASSIGN_OR_RETURN(
      eigen::contour::ContourOutcome outcome,
      eigen::contour::solve(
          problem, quadrature,
          [&](Complex lambda) { return contains_eigenvalue(region, k0, lambda); }, options, stop));
  if (!outcome) return outcome;
  std::vector<std::size_t> order(outcome->pairs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return compare_by_neff(outcome->pairs[i].value, outcome->pairs[j].value);
  });
  std::vector<eigen::Eigenpair> pairs;
  std::vector<double> residuals;
  std::vector<char> taken(order.size(), 0);
  for (std::size_t i : order) {
    QL_ASSERT(!taken[i], "each pair is moved into its sorted place once");
    taken[i] = 1;
    pairs.push_back(std::move(outcome->pairs[i]));
    residuals.push_back(outcome->residuals[i]);
  }
  outcome->pairs = std::move(pairs);
  outcome->residuals = std::move(residuals);
  return outcome;
}

}  // namespace mode::region

// Mode regions and the window search: checks and their messages, membership, the curve, the
// order of the modes, and the window search against the search near an index.
#include "mode/internal/region.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "core/numbers.h"
#include "mode/grids.h"
#include "mode/vector_search.h"
#include "mode/window_search.h"
#include "support/tolerance.h"

namespace {

using mode::region::Complex;
using mode::region::Region;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string reason_of(const error::Error& error) {
  const auto* invalid = error.get_if<error::InvalidValue>();
  return invalid ? std::string(invalid->what) + ": " + invalid->reason : error.display();
}

TEST(RegionTest, ChecksAndTheirMessages) {
  const std::string shape =
      "region: the centre must be finite and the semi-axes positive and finite, got ";
  const std::string half =
      "region: must lie in Re n_eff ≥ 0 and not hold n_eff = 0, where β² = k₀² n_eff² folds n "
      "and −n together; got centre ";
  struct Case {
    Complex centre;
    double a, b;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {{2.0, 0.0}, 2.0, 1.0, half + "2+0i with semi-axes 2 and 1"},
           {{2.0, 0.0}, 2.5, 1.0, half + "2+0i with semi-axes 2.5 and 1"},
           {{-1.0, -0.5}, 0.5, 0.1, half + "-1-0.5i with semi-axes 0.5 and 0.1"},
           {{2.0, 0.0}, 1.0, 0.0, shape + "2+0i, 1 and 0"},
           {{2.0, 0.0}, kInf, 1.0, shape + "2+0i, inf and 1"},
           {{2.0, 0.0}, kNan, 1.0, shape + "2+0i, NaN and 1"},
           {{kNan, 0.0}, 1.0, 1.0, shape + "NaN+0i, 1 and 1"},
       }) {
    auto region = mode::region::validate_ellipse(c.centre, c.a, c.b);
    ASSERT_FALSE(region.ok()) << c.message;
    EXPECT_EQ(reason_of(region.error()), c.message);
  }
  // An ellipse touching Re n = 0 away from the origin is accepted.
  EXPECT_TRUE(mode::region::validate_ellipse({1.0, 2.0}, 1.0, 1.0).ok());

  const std::string none = "region: no guided mode lies above ";
  for (const auto& [t, h, message] : std::vector<std::tuple<double, double, std::string>>{
           {1.45, 1.44,
            none + "1.45: the threshold must be positive and below the highest index, 1.44"},
           {0.0, 2.0, none + "0: the threshold must be positive and below the highest index, 2"},
           {kNan, 2.0, none + "NaN: the threshold must be positive and below the highest index, 2"},
           {1.0, kInf, none + "1: the threshold must be positive and below the highest index, inf"},
           {1.0, 1.7e308, "region: the indices must satisfy 0 < low < high, got 1 and inf"},
       }) {
    auto region = mode::region::validate_indices(t, h);
    ASSERT_FALSE(region.ok()) << message;
    EXPECT_EQ(reason_of(region.error()), message);
  }
  auto window = mode::region::validate_indices(1.4, 3.5);
  ASSERT_TRUE(window.ok());
  EXPECT_NEAR(window->centre.real(), 2.555, 1e-12);
  EXPECT_EQ(window->centre.imag(), 0.0);
  EXPECT_NEAR(window->semi_re, 1.155, 1e-12);
  EXPECT_NEAR(window->semi_im, 0.5775, 1e-12);
}

TEST(RegionTest, MembershipCurveAndOrder) {
  const double k0 = 4.0;
  const Region region = *mode::region::validate_ellipse({2.0, 0.0}, 0.5, 0.1);
  struct Case {
    Complex lambda;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{
           {k0 * k0 * 4.0, true},
           {k0 * k0 * 2.5 * 2.5, false},  // n on the ellipse
           {k0 * k0 * 1.49 * 1.49, false},
           {-k0 * k0 * 4.0, false},  // a purely imaginary n
           {Complex(kNan, 0.0), false},
           {k0 * k0 * Complex(2.0, 0.05) * Complex(2.0, 0.05), true},
           {k0 * k0 * Complex(2.0, 0.15) * Complex(2.0, 0.15), false},
       }) {
    EXPECT_EQ(mode::region::contains_eigenvalue(region, k0, c.lambda), c.inside) << c.lambda;
  }
  // Principal roots on the branch cut and the imaginary axis.
  EXPECT_EQ(mode::region::principal_sqrt(Complex(-4.0, 0.0)), Complex(0.0, 2.0));
  EXPECT_EQ(mode::region::principal_sqrt(Complex(-4.0, -0.0)), Complex(0.0, -2.0));
  EXPECT_EQ(mode::region::principal_sqrt(Complex(0.0, -8.0)), Complex(2.0, -2.0));

  // The curve is k0² n(θ)², its derivative agrees with a difference quotient, and it is mirrored
  // about the real axis for a real centre.
  for (double theta : {0.3, 1.7, 4.0}) {
    const auto p = mode::region::contour(region, k0, theta);
    const Complex n = Complex(2.0 + 0.5 * std::cos(theta), 0.1 * std::sin(theta));
    EXPECT_NEAR(std::abs(p.z - k0 * k0 * n * n), 0.0, 1e-12);
    const double h = 1e-6;
    const Complex fd = (mode::region::contour(region, k0, theta + h).z -
                        mode::region::contour(region, k0, theta - h).z) /
                       (2 * h);
    EXPECT_TRUE(test_support::near_relative(fd, p.dz, 1e-6, 0.0));
    const auto mirrored = mode::region::contour(region, k0, 2 * std::numbers::pi - theta);
    EXPECT_NEAR(std::abs(mirrored.z - std::conj(p.z)), 0.0, 1e-12);
  }

  EXPECT_TRUE(mode::region::compare_by_neff(4.0, 1.0));
  EXPECT_FALSE(mode::region::compare_by_neff(1.0, 4.0));
  EXPECT_FALSE(mode::region::compare_by_neff(4.0, 4.0));
  // Equal Re √λ: the larger Im √λ first.
  const Complex up = Complex(2.0, 0.1) * Complex(2.0, 0.1);
  const Complex down = Complex(2.0, -0.1) * Complex(2.0, -0.1);
  EXPECT_TRUE(mode::region::compare_by_neff(up, down));
  EXPECT_FALSE(mode::region::compare_by_neff(down, up));
}

// A diagonal operator with the given effective indices (β² = k0² n²), lightly coupled.
std::vector<eigen::Triplet> operator_with_indices(double k0, const std::vector<double>& indices,
                                                  Complex coupling) {
  std::vector<eigen::Triplet> a;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    a.push_back({i, i, Complex(k0 * k0 * indices[i] * indices[i], 0.0)});
    if (i + 1 < indices.size()) a.push_back({i, i + 1, coupling});
  }
  return a;
}

TEST(RegionSolveTest, ModesInsideComeByDecreasingIndex) {
  const double k0 = 2.0 * std::numbers::pi / 1.55;
  const std::vector<double> indices = {1.2, 2.1, 1.0, 2.3, 3.9, 1.3, 1.1, 0.9, 3.95, 1.25};
  const Region region = *mode::region::validate_ellipse({2.2, 0.0}, 0.3, 0.1);
  const auto never = [] { return false; };
  const eigen::contour::ContourOptions options{.subspace = std::nullopt};
  struct Case {
    Complex coupling;
    std::size_t points;
    std::size_t factorizations;
  };
  for (const Case& c : std::vector<Case>{
           {Complex(0.0, 0.0), 16, 8},    // real entries: half the nodes
           {Complex(0.0, 1e-3), 16, 16},  // one complex entry: every node
           {Complex(0.0, 0.0), 3, 3},     // odd count on a real centre: all nodes
       }) {
    const auto a = operator_with_indices(k0, indices, c.coupling);
    eigen::contour::ContourOptions o = options;
    o.points = c.points;
    auto outcome = mode::region::solve(indices.size(), a, std::nullopt, k0, region, o, never);
    ASSERT_TRUE(outcome.ok()) << reason_of(outcome.error());
    ASSERT_TRUE(outcome->has_value());
    const auto& result = **outcome;
    ASSERT_EQ(result.pairs.size(), 2u);
    ASSERT_EQ(result.residuals.size(), 2u);
    EXPECT_NEAR(std::sqrt(result.pairs[0].value.real()) / k0, 2.3, 1e-6);
    EXPECT_NEAR(std::sqrt(result.pairs[1].value.real()) / k0, 2.1, 1e-6);
    // The residuals travel with their pairs.
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& x = result.pairs[i].vector;
      std::vector<Complex> ax(x.size(), 0.0);
      for (const auto& t : a) ax[t.row] += t.value * x[t.column];
      double diff = 0.0;
      for (std::size_t r = 0; r < x.size(); ++r)
        diff += std::norm(ax[r] - result.pairs[i].value * x[r]);
      EXPECT_LE(result.residuals[i], 1e-10);
      EXPECT_LT(std::sqrt(diff), 1e-8 * std::abs(result.pairs[i].value));
    }
    EXPECT_EQ(result.factorizations, c.factorizations);
  }
  const auto a = operator_with_indices(k0, indices, 0.0);
  // One quadrature point fails before any factorisation.
  eigen::contour::ContourOptions one = options;
  one.points = 1;
  auto refused = mode::region::solve(indices.size(), a, std::nullopt, k0, region, one, never);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(reason_of(refused.error()),
            "contour eigensolver: the quadrature takes at least 2 points, an even number on a "
            "curve symmetric about the real axis; got 1");
  // A region around no eigenvalue, and a stop.
  auto empty =
      mode::region::solve(indices.size(), a, std::nullopt, k0,
                          *mode::region::validate_ellipse({3.0, 0.0}, 0.2, 0.1), options, never);
  ASSERT_TRUE(empty.ok()) << reason_of(empty.error());
  EXPECT_TRUE((*empty)->pairs.empty());
  EXPECT_TRUE((*empty)->residuals.empty());
  auto stopped = mode::region::solve(indices.size(), a, std::nullopt, k0, region, options,
                                     [] { return true; });
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->has_value());
}

// A 1.2 × 0.22 µm silicon strip in silica, in a 2.4 × 1.6 µm window of 40 nm cells: several
// guided modes above 1.5.
mode::vector::CrossSection wide_strip() {
  using mode::testing::kSilica;
  using mode::testing::kSilicon;
  return mode::testing::make_cross_section(
      mode::testing::uniform_nodes(-1.2, 1.2, 60), mode::testing::uniform_nodes(-0.8, 0.8, 40),
      [](double x, double y) {
        const double n = (std::fabs(x) < 0.6 && std::fabs(y) < 0.11) ? kSilicon : kSilica;
        return Complex(n * n);
      });
}

TEST(WindowSearchTest, AllGuidedModesAboveTheThresholdAgreeWithTheSearchNear) {
  const auto cs = wide_strip();
  const eigen::contour::ContourOptions options{
      .subspace = std::nullopt, .points = 16, .tolerance = 1e-10, .passes = 40};
  auto window = mode::vector::search_window(cs, 1.55, 1.5, options, run::RunControl::make());
  ASSERT_TRUE(window.ok()) << reason_of(window.error());
  ASSERT_TRUE(window->has_value());
  const auto& found = **window;
  ASSERT_GE(found.modes.size(), 3u);
  ASSERT_EQ(found.residuals.size(), found.modes.size());
  EXPECT_EQ(found.factorizations, 8u);  // real operator, symmetric rule
  for (std::size_t i = 0; i < found.modes.size(); ++i) {
    const double n = mode::vector::effective_index(found.modes[i]).real();
    EXPECT_GT(n, 1.5);
    if (i > 0) {
      EXPECT_LE(n, mode::vector::effective_index(found.modes[i - 1]).real());
    }
    auto r = mode::vector::residual(found.modes[i], cs);
    ASSERT_TRUE(r.ok());
    EXPECT_LT(*r, 1e-8);
  }
  // The search near the highest index, asked for one more mode than the window holds, finds the
  // same modes first and its extra mode lies below the threshold.
  auto near = mode::vector::search_near(cs, 1.55, found.modes.size() + 1, std::nullopt,
                                        run::RunControl::make());
  ASSERT_TRUE(near.ok()) << reason_of(near.error());
  std::vector<mode::vector::VectorMode> near_modes = std::move(**near);
  mode::vector::sort_by_effective_index(near_modes);
  ASSERT_EQ(near_modes.size(), found.modes.size() + 1);
  for (std::size_t i = 0; i < found.modes.size(); ++i) {
    EXPECT_NEAR(std::abs(near_modes[i].eigenvalue - found.modes[i].eigenvalue), 0.0,
                1e-8 * std::abs(found.modes[i].eigenvalue));
  }
  EXPECT_LT(mode::vector::effective_index(near_modes.back()).real(), 1.5);

  // The threshold check and a stopped run.
  auto above = mode::vector::search_window(cs, 1.55, 3.6, options, run::RunControl::make());
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(reason_of(above.error()),
            "region: no guided mode lies above 3.6: the threshold must be positive and below the "
            "highest index, " +
                numbers::plain(mode::vector::highest_index(cs)));
  const run::RunControl stopped = run::RunControl::make();
  stopped.request_stop();
  auto none = mode::vector::search_window(cs, 1.55, 1.5, options, stopped);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace

// Natural splines against hand-solved cases and SciPy's natural CubicSpline; column checks.
#include "material/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "material/formula.h"
#include "support/tolerance.h"

namespace {

using test_support::near_relative;

TEST(SplineTest, SmallSplinesSolvedByHand) {
  // Two knots: the straight line, extended as that line.
  const material::Spline line = material::spline_natural({0, 1}, {1, 3});
  EXPECT_EQ(line.second_derivatives, (std::vector<double>{0, 0}));
  EXPECT_EQ(material::spline_eval(line, 0.5).value, 2);
  EXPECT_EQ(material::spline_eval(line, 0.5).slope, 2);
  EXPECT_EQ(material::spline_eval(line, 2).value, 5);
  EXPECT_EQ(material::spline_eval(line, -1).value, -1);

  // Three knots (0, 1, 2) through (0, 1, 0): diagonal 2/3, right-hand side -2, so M1 = -3.
  const material::Spline hat = material::spline_natural({0, 1, 2}, {0, 1, 0});
  EXPECT_EQ(hat.second_derivatives, (std::vector<double>{0, -3, 0}));
  EXPECT_EQ(material::spline_eval(hat, 0.5).value, 0.6875);
  EXPECT_EQ(material::spline_eval(hat, 1).slope, 0);
  EXPECT_TRUE(std::isnan(material::spline_eval(hat, std::nan("")).value));
}

// Reference values from scipy.interpolate.CubicSpline(x, y, bc_type='natural'), which extends the
// end cubics outside the knots as this spline does. The two solve the same tridiagonal system by
// different eliminations, so they agree to a few ulps of the values: 1e-12 relative leaves room
// for the slopes, which carry an extra division by the interval.
TEST(SplineTest, MatchesScipyNaturalSplineInsideAndOutsideTheKnots) {
  const std::vector<double> x = {0.6312929599721001, 1.085039170408409,  1.4840977310187462,
                                 1.6354409665145127, 1.820515794724564,  2.263614845152882,
                                 2.3159842322073905, 2.735537020479635,  3.1442182634180558,
                                 3.40478899219773,   3.5911535842664213, 3.7664451097117695};
  const std::vector<double> y = {0.019478350616498386, 0.7803052235305863, 1.0181930358318132,
                                 1.2139894082979699,   2.9820011337375707, 2.1706476768550123,
                                 1.4887169177646506,   2.9558405907275396, -0.1387652070576042,
                                 -0.3591518645686218,  1.4501584170921231, -0.8242319681544665};
  const material::Spline spline = material::spline_natural(x, y);
  struct Case {
    double x, value, slope;
  };
  const Case cases[] = {
      {0.4312929599721001, -0.34034681468504524, 1.7401172729157934},  // below the knots
      {0.6312929599721001, 0.019478350616498386, 1.8286301033036798},
      {1.7279783806195383, 2.011827958625014, 10.610634862377392},
      {2.735537020479635, 2.9558405907275396, 1.6955185249835492},
      {3.7664451097117695, -0.8242319681544665, -19.264441701081857},
      {4.066445109711769, -1.0769295453072516, 36.00190763063583},  // above the knots
  };
  for (const Case& c : cases) {
    const material::SplinePoint p = material::spline_eval(spline, c.x);
    EXPECT_TRUE(near_relative(p.value, c.value, 1e-12)) << c.x;
    EXPECT_TRUE(near_relative(p.slope, c.slope, 1e-12)) << c.x;
  }
  // At every knot the tabulated value comes back exactly.
  for (std::size_t k = 0; k < x.size(); ++k) {
    EXPECT_EQ(material::spline_eval(spline, x[k]).value, y[k]) << k;
  }
}

TEST(SplineTest, TableColumnChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> wavelengths;
    const char* label;
    std::vector<double> values;
    const char* reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {{1}, "n", {1}, "needs at least 2 points, got 1"},
      {{}, "n", {}, "needs at least 2 points, got 0"},
      {{1, 1}, "n", {1, 1}, "wavelengths must be strictly increasing"},
      {{2, 1}, "n", {1, 1}, "wavelengths must be strictly increasing"},
      // Positivity is checked over all wavelengths before the order.
      {{1, -1}, "n", {1, 1}, "wavelengths must be positive and finite"},
      {{1, 2, -0.0}, "n", {1, 1, 1}, "wavelengths must be positive and finite"},
      {{1, inf}, "n", {1, 1}, "wavelengths must be positive and finite"},
      {{nan, 1}, "n", {1, 1}, "wavelengths must be positive and finite"},
      {{1, 2, 3, 4}, "n", {1, 2, 3}, "n has 3 values for 4 wavelengths"},
      {{1, 2}, "k", {0, nan}, "k values must be finite"},
      {{1, 2}, "k", {-inf, 0}, "k values must be finite"},
      {{5e-324, 1}, "k", {-1, 0}, nullptr},  // subnormal wavelengths and negative values pass
  };
  for (const Case& c : cases) {
    const core::Result<void> status = material::validate_table(c.wavelengths, c.label, c.values);
    if (c.reason == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().display();
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.reason;
    const auto* invalid = status.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "table");
    EXPECT_EQ(invalid->reason, c.reason);
  }
}

TEST(SplineTest, TabulatedFormulaChecksTheNColumnFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A bad wavelength is reported on the n pass even when the k column is bad too.
  auto bad = material::Formula::table({1, 1}, {1, 1}, std::vector<double>{nan, 0});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "invalid table: wavelengths must be strictly increasing");
  auto bad_k = material::Formula::table({1, 2}, {1, 1}, std::vector<double>{0});
  ASSERT_FALSE(bad_k.ok());
  EXPECT_EQ(bad_k.error().display(), "invalid table: k has 1 values for 2 wavelengths");

  auto with_k = material::Formula::table({1, 2, 3}, {2, 3, 5}, std::vector<double>{0.1, 0.2, 0});
  ASSERT_TRUE(with_k.ok());
  const auto& table = std::get<material::Formula::Table>(with_k->kind());
  ASSERT_TRUE(table.kappa.has_value());
  EXPECT_EQ(table.kappa->knots, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(table.n.values, (std::vector<double>{2, 3, 5}));

  auto without_k = material::Formula::table({1, 2}, {2, 3}, std::nullopt);
  ASSERT_TRUE(without_k.ok());
  EXPECT_FALSE(std::get<material::Formula::Table>(without_k->kind()).kappa.has_value());
}

}  // namespace

// Dispersion formulas against closed forms written out independently, the principal root's
// branches and signed zeros, slopes against analytic derivatives, and the span kernels.
#include "material/formula.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>

#include "support/tolerance.h"

namespace {

using material::Formula;
using test_support::near_relative;
using cplx = std::complex<double>;

constexpr double kPi = 3.141592653589793;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The same double, signed zeros and all; any two NaNs count as the same.
::testing::AssertionResult same_double(double a, double b) {
  if ((std::isnan(a) && std::isnan(b)) || bits(a) == bits(b)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << a << " and " << b << " differ in their bits";
}

Formula silica() {
  return Formula::Sellmeier{{{0.6961663, 0.0684043}, {0.4079426, 0.1162414}, {0.8974794, 9.896161}},
                            1.0};
}

TEST(FormulaTest, SellmeierAndCauchyMatchTheirClosedForms) {
  const Formula one_term = Formula::Sellmeier{{{1.0, 0.1}}, 1.0};
  const cplx eps = one_term.permittivity(1.0);
  const double expected = 1.0 * 1.0 / (1.0 - 0.1 * 0.1) + 1.0;  // 2.0101…
  EXPECT_EQ(eps.real(), expected);
  EXPECT_TRUE(same_double(eps.imag(), 0.0));
  EXPECT_EQ(one_term.index(1.0).n, std::sqrt(expected));
  EXPECT_TRUE(near_relative(one_term.index(1.0).n, 1.41778, 1e-5));
  EXPECT_TRUE(same_double(one_term.index(1.0).kappa, 0.0));

  EXPECT_EQ(Formula(Formula::Sellmeier{{}, 2.25}).permittivity(1.3), cplx(2.25, 0));
  const Formula empty_cauchy = Formula::Cauchy{{}};
  EXPECT_EQ(empty_cauchy.permittivity(1.3), cplx(0, 0));
  EXPECT_EQ(empty_cauchy.index(1.3).n, 0);
  EXPECT_EQ(empty_cauchy.index(1.3).kappa, 0);

  // n = c0 + c1/λ² + c2/λ⁴ written term by term; Horner's rule rounds differently by an ulp or two.
  const Formula cauchy = Formula::Cauchy{{1.5, 0.01, 0.001}};
  const double l = 0.8;
  const double n = 1.5 + 0.01 / (l * l) + 0.001 / (l * l * l * l);
  EXPECT_TRUE(near_relative(cauchy.index(l).n, n, 4e-16));
  EXPECT_TRUE(near_relative(cauchy.permittivity(l).real(), n * n, 8e-16));

  // The silica Sellmeier at 1.55 µm summed independently (same operations, same order).
  const double l2 = 1.55 * 1.55;
  const double silica_eps = 0.6961663 * l2 / (l2 - 0.0684043 * 0.0684043) +
                            0.4079426 * l2 / (l2 - 0.1162414 * 0.1162414) +
                            0.8974794 * l2 / (l2 - 9.896161 * 9.896161) + 1.0;
  EXPECT_EQ(silica().index(1.55).n, std::sqrt(silica_eps));
}

TEST(FormulaTest, DrudeAndLorentzMatchTheComplexResponse) {
  // ε∞ = 1, plasma 1 µm⁻¹, no damping, λ = 2: ε = 1 − (2π)²/π² = −3, a metal: n = 0, κ = √3.
  const Formula metal = Formula::Drude{1.0, 1.0, 0.0};
  const cplx eps = metal.permittivity(2.0);
  EXPECT_TRUE(near_relative(eps.real(), -3.0, 1e-15));  // rounding of π powers
  EXPECT_TRUE(same_double(eps.imag(), 0.0));
  EXPECT_EQ(metal.index(2.0).n, 0.0);
  EXPECT_TRUE(near_relative(metal.index(2.0).kappa, std::sqrt(3.0), 1e-15));

  // With damping, against ε∞ − ωp²/(ω² + iγω) and ε∞ + Σ Δε ω₀²/(ω₀² − ω² − iγω) in complex
  // arithmetic; the two orders of operations differ by a few ulps.
  const Formula drude = Formula::Drude{2.0, 1.3, 0.05};
  const Formula lorentz = Formula::Lorentz{{{0.8, 1.2, 0.03}, {2.5, 0.1, 0.002}}, 1.7};
  for (double l : {0.4, 0.8, 1.55, 9.0}) {
    const double w = 2 * kPi / l;
    const double wp = 2 * kPi * 1.3;
    const double g = 2 * kPi * 0.05;
    const cplx expected_d = 2.0 - wp * wp / cplx(w * w, g * w);
    cplx expected_l = 1.7;
    for (auto [de, f0, f1] : {std::tuple{0.8, 1.2, 0.03}, std::tuple{2.5, 0.1, 0.002}}) {
      const double w0 = 2 * kPi * f0;
      const double g0 = 2 * kPi * f1;
      expected_l += de * w0 * w0 / cplx(w0 * w0 - w * w, -g0 * w);
    }
    for (auto [formula, expected] :
         {std::pair{&drude, expected_d}, std::pair{&lorentz, expected_l}}) {
      const cplx got = formula->permittivity(l);
      EXPECT_TRUE(near_relative(got.real(), expected.real(), 1e-13, std::abs(expected))) << l;
      EXPECT_TRUE(near_relative(got.imag(), expected.imag(), 1e-13, std::abs(expected))) << l;
      EXPECT_GT(got.imag(), 0) << l;
      EXPECT_GT(formula->index(l).kappa, 0) << l;
    }
  }
}

TEST(FormulaTest, PrincipalRootBranchesAndSignedZeros) {
  struct Case {
    cplx eps;
    double n, kappa;
  };
  const Case cases[] = {
      {{4, 0.0}, 2, 0.0},
      {{4, -0.0}, 2, -0.0},   // the sign of a zero imaginary part is kept
      {{-4, 0.0}, 0, 2},      // a lossless metal
      {{-4, -0.0}, -0.0, 2},  // root (0, −2), negated to κ ≥ 0
      {{0, 2}, 1, 1},         // on the imaginary axis
      {{0, -2}, -1, 1},       // gain: κ > 0, n < 0
      {{-0.0, 0.0}, 0, 0.0},
      {{kInf, 0.0}, kInf, 0.0},  // at a Sellmeier pole
      {{-kInf, 0.0}, 0, kInf},
      {{kNan, 0.0}, kNan, 0.0},  // a real NaN keeps its zero imaginary part
  };
  for (const Case& c : cases) {
    const material::IndexValue v = material::principal_index(c.eps);
    EXPECT_TRUE(same_double(v.n, c.n)) << c.eps;
    EXPECT_TRUE(same_double(v.kappa, c.kappa)) << c.eps;
  }
  // The polar form: √(−3 + 4i) = 1 + 2i and √(3 − 4i) = 2 − i, turned to −2 + i.
  const material::IndexValue a = material::principal_index({-3, 4});
  EXPECT_TRUE(near_relative(a.n, 1, 1e-15));
  EXPECT_TRUE(near_relative(a.kappa, 2, 1e-15));
  const material::IndexValue b = material::principal_index({3, -4});
  EXPECT_TRUE(near_relative(b.n, -2, 1e-15));
  EXPECT_TRUE(near_relative(b.kappa, 1, 1e-15));

  // Constant n + iκ goes through ε and back.
  const Formula constant = Formula::Constant{2.0, 0.5};
  EXPECT_EQ(constant.permittivity(1.0), cplx(3.75, 2.0));
  EXPECT_TRUE(near_relative(constant.index(1.0).n, 2.0, 1e-15));
  EXPECT_TRUE(near_relative(constant.index(1.0).kappa, 0.5, 1e-15));
}

// Each numbered formula written out as its textbook expression; the terms are summed in the same
// order as the implementation so the results agree to an ulp or two (powers by std::pow).
TEST(FormulaTest, NumberedFormulas) {
  const std::vector<double> c = {0.3,  0.7, 0.12,  0.2, 0.05, 0.4, 1.8, 1.1, 2.0,
                                 0.01, 2.0, 0.002, 3.0, 0,    1.0, 0,   0,   0};
  auto C = [&](int i) { return c[i - 1]; };
  const double l = 1.3;
  const double l2 = l * l;
  using std::pow;
  struct Case {
    std::uint8_t number;
    double expected;
  };
  double f1 = 0, f2 = 0, f3 = 0, f5 = 0, f6 = 0;
  for (int k = 1; k <= 8; ++k) {
    if (C(2 * k) == 0) continue;
    f1 += C(2 * k) * l2 / (l2 - C(2 * k + 1) * C(2 * k + 1));
    f2 += C(2 * k) * l2 / (l2 - C(2 * k + 1));
    f3 += C(2 * k) * pow(l, C(2 * k + 1));
    if (k <= 5) {
      f5 += C(2 * k) * pow(l, C(2 * k + 1));
      f6 += C(2 * k) / (C(2 * k + 1) - 1 / l2);
    }
  }
  const double f4 = C(1) + C(2) * pow(l, C(3)) / (l2 - pow(C(4), C(5))) +
                    C(6) * pow(l, C(7)) / (l2 - pow(C(8), C(9))) + C(10) * pow(l, C(11)) +
                    C(12) * pow(l, C(13));
  const double big_l = 1 / (l2 - 0.028);
  const double n7 =
      C(1) + C(2) * big_l + C(3) * big_l * big_l + C(4) * l2 + C(5) * pow(l, 4) + C(6) * pow(l, 6);
  const double x8 = C(1) + C(2) * l2 / (l2 - C(3)) + C(4) * l2;
  const double f9 =
      C(1) + C(2) / (l2 - C(3)) + C(4) * (l - C(5)) / ((l - C(5)) * (l - C(5)) + C(6));
  const Case cases[] = {
      {1, f1 + (1 + C(1))},
      {2, f2 + (1 + C(1))},
      {3, f3 + C(1)},
      {4, f4},
      {5, (f5 + C(1)) * (f5 + C(1))},
      {6, (f6 + 1 + C(1)) * (f6 + 1 + C(1))},
      {7, n7 * n7},
      {8, (2 * x8 + 1) / (1 - x8)},
      {9, f9},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(near_relative(material::numbered_formula(k.number, c, l), k.expected, 1e-14))
        << int(k.number);
  }
  for (std::uint8_t number : {0, 10, 255}) {
    EXPECT_TRUE(std::isnan(material::numbered_formula(number, c, l)));
    const Formula f = Formula::Numbered{c, number};
    EXPECT_TRUE(std::isnan(f.index(l).n));
  }
  // Missing coefficients count as zero: (C1, C2) in formula 4 is C1 + C2/(λ² − 1).
  EXPECT_EQ(material::numbered_formula(4, std::vector<double>{2.0, 0.5}, l), 2.0 + 0.5 / (l2 - 1));
  // A zero strength leaves its term out, even at that term's own pole.
  EXPECT_EQ(material::numbered_formula(1, std::vector<double>{0.5, 1.0, 0.1, 0.0, l}, l),
            1.0 * l2 / (l2 - 0.01) + 1.5);
}

TEST(FormulaTest, OscillatorModels) {
  // LogOscillator written out with E = 1.239842/λ.
  const Formula::LogOscillator lo{2.5, 3.2, 4.0, 6.0, 0.9, 1.4, 20.0};
  const double l = 0.9;
  const double e = 1.239842 / l;
  const double e2 = e * e;
  const double expected = 1 + lo.a / kPi * std::log((3.2 * 3.2 - e2) / (2.5 * 2.5 - e2)) +
                          lo.eps2 / kPi * std::log((4.0 * 4.0 - e2) / (3.2 * 3.2 - e2)) +
                          lo.g3 / (6.0 * 6.0 - e2);
  EXPECT_TRUE(near_relative(Formula(lo).permittivity(l).real(), expected, 1e-15));
  // Between its edges the first logarithm's argument is negative: NaN, no failure.
  EXPECT_TRUE(std::isnan(Formula(lo).permittivity(1.239842 / 2.8).real()));

  // GapOscillator: far below the gap ε → 1 + M₋₁ = 1 + E_d/E₀, and the E² coefficient is
  // M₋₃ = E_d/E₀³; both are computed from η, so they check its expression.
  const Formula gap = Formula::GapOscillator{3.5, 30.0, 2.9};
  const double far = gap.permittivity(1e8).real();  // E² ≈ 1.5e-16: the constant alone
  EXPECT_TRUE(near_relative(far, 1 + 30.0 / 3.5, 1e-14));
  const double l1 = 1000.0;
  const double e1 = 1.239842 / l1;
  // At E² ≈ 1.5e-6 the E⁴ term adds 1.3e-7 relative and the cancellation 2e-9.
  EXPECT_TRUE(near_relative((gap.permittivity(l1).real() - far) / (e1 * e1),
                            30.0 / (3.5 * 3.5 * 3.5), 1e-6));
  // Between E_Γ and E_f the logarithm's argument is negative: NaN, no failure.
  EXPECT_TRUE(std::isnan(gap.permittivity(0.35).real()));
}

TEST(FormulaTest, SlopesAreCentralDifferencesOrSplineSlopes) {
  const Formula f = silica();
  const double l = 1.55;
  const double h = 0.0001 * l;
  const material::IndexSlope s = f.index_with_slope(l);
  EXPECT_EQ(s.n, f.index(l).n);
  EXPECT_EQ(s.dn_dlambda, (f.index(l + h).n - f.index(l - h).n) / (h + h));
  EXPECT_TRUE(same_double(s.dkappa_dlambda, 0.0));
  // The analytic derivative dn/dλ = (1/2n) Σ −2 b c² λ/(λ² − c²)²: the difference's truncation
  // (h² n‴/6) and rounding (ε n/h) stay below 1e-7 relative.
  double deps = 0;
  for (auto [b, c] : {std::pair{0.6961663, 0.0684043}, std::pair{0.4079426, 0.1162414},
                      std::pair{0.8974794, 9.896161}}) {
    const double d = l * l - c * c;
    deps += -2 * b * c * c * l / (d * d);
  }
  EXPECT_TRUE(near_relative(s.dn_dlambda, deps / (2 * s.n), 1e-7));
  EXPECT_LT(s.dn_dlambda, 0);  // normal dispersion: the group index exceeds n

  auto table = Formula::table({1, 2, 3, 4}, {3.5, 3.4, 3.38, 3.37},
                              std::vector<double>{0.1, 0.05, 0.02, 0.0});
  ASSERT_TRUE(table.ok());
  const auto& t = std::get<Formula::Table>(table->kind());
  const material::IndexSlope ts = table->index_with_slope(2.5);
  EXPECT_EQ(ts.n, material::spline_eval(t.n, 2.5).value);
  EXPECT_EQ(ts.dn_dlambda, material::spline_eval(t.n, 2.5).slope);
  EXPECT_EQ(ts.kappa, material::spline_eval(*t.kappa, 2.5).value);
  EXPECT_EQ(ts.dkappa_dlambda, material::spline_eval(*t.kappa, 2.5).slope);
  const cplx teps = table->permittivity(2.5);
  EXPECT_EQ(teps, cplx(ts.n * ts.n - ts.kappa * ts.kappa, 2 * ts.n * ts.kappa));

  auto lossless = Formula::table({1, 2}, {3.5, 3.4}, std::nullopt);
  ASSERT_TRUE(lossless.ok());
  const material::IndexSlope ls = lossless->index_with_slope(1.5);
  EXPECT_EQ(ls.kappa, 0);
  EXPECT_EQ(ls.dkappa_dlambda, 0);
  EXPECT_TRUE(same_double(lossless->permittivity(1.5).imag(), 0.0));
}

TEST(FormulaTest, MeasuredExtinctionOverAnInnerModel) {
  const material::Spline kappa = material::spline_natural({0.5, 1.0, 2.0}, {1e-3, 4e-4, 1e-4});
  const Formula f = Formula::MeasuredK{kappa, std::make_unique<Formula>(silica())};
  for (double l : {0.7, 1.55}) {
    const material::IndexValue v = f.index(l);
    EXPECT_EQ(v.n, silica().index(l).n);
    EXPECT_EQ(v.kappa, material::spline_eval(kappa, l).value);
    EXPECT_EQ(f.permittivity(l), cplx(v.n * v.n - v.kappa * v.kappa, 2 * v.n * v.kappa));
    const material::IndexSlope s = f.index_with_slope(l);
    EXPECT_EQ(s.dn_dlambda, silica().index_with_slope(l).dn_dlambda);
    EXPECT_EQ(s.dkappa_dlambda, material::spline_eval(kappa, l).slope);
  }
  // A deep copy owns its own inner model.
  const Formula copy = f.clone();
  const auto& original_inner = std::get<Formula::MeasuredK>(f.kind()).inner;
  const auto& copied_inner = std::get<Formula::MeasuredK>(copy.kind()).inner;
  EXPECT_NE(original_inner.get(), copied_inner.get());
  EXPECT_EQ(copy.index(1.2).n, f.index(1.2).n);
  EXPECT_EQ(copy.index(1.2).kappa, f.index(1.2).kappa);
}

// The span kernels resolve the kind once; their values must be those of the per-wavelength
// evaluations bit for bit, for every kind.
TEST(FormulaTest, KernelsEqualPerWavelengthEvaluation) {
  std::vector<Formula> formulas;
  formulas.push_back(Formula::Constant{1.9, 0.01});
  formulas.push_back(silica());
  formulas.push_back(Formula::Cauchy{{1.6, 0.004, 1e-4}});
  formulas.push_back(Formula::Drude{1.0, 2.0, 0.02});
  formulas.push_back(Formula::Lorentz{{{1.0, 3.0, 0.1}}, 2.0});
  formulas.push_back(std::move(Formula::table({0.3, 0.8, 1.6, 3.0}, {2.1, 1.9, 1.85, 1.83},
                                              std::vector<double>{0.2, 0.01, 0.001, 0.0}))
                         .value());
  formulas.push_back(Formula::Numbered{{1.0, 0.6961663, 0.0684043, 0.4079426, 0.1162414}, 1});
  formulas.push_back(Formula::MeasuredK{material::spline_natural({0.3, 3.0}, {1e-3, 1e-4}),
                                        std::make_unique<Formula>(silica())});
  formulas.push_back(Formula::LogOscillator{4.0, 5.0, 6.0, 8.0, 0.5, 1.0, 10.0});
  formulas.push_back(Formula::GapOscillator{4.0, 25.0, 3.6});
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> wavelength(0.35, 2.9);
  std::vector<double> l(257);
  for (double& v : l) v = wavelength(random);
  for (std::size_t k = 0; k < formulas.size(); ++k) {
    std::vector<cplx> index(l.size());
    std::vector<double> group(l.size());
    formulas[k].index_into(l, index.data());
    formulas[k].group_index_into(l, group.data());
    for (std::size_t i = 0; i < l.size(); ++i) {
      const material::IndexValue v = formulas[k].index(l[i]);
      const material::IndexSlope s = formulas[k].index_with_slope(l[i]);
      ASSERT_TRUE(same_double(index[i].real(), v.n)) << k << " at " << l[i];
      ASSERT_TRUE(same_double(index[i].imag(), v.kappa)) << k << " at " << l[i];
      ASSERT_TRUE(same_double(group[i], s.n - l[i] * s.dn_dlambda)) << k << " at " << l[i];
    }
  }
}

}  // namespace

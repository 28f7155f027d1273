// Analytic component kinds: values, exact derivatives against central differences, value checks
// and constructor refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "circuit/components/coupler.h"
#include "circuit/components/entries.h"
#include "circuit/components/ring.h"
#include "circuit/components/splitter.h"
#include "circuit/components/waveguide.h"
#include "circuit/support.h"
#include "support/tolerance.h"

namespace {

using namespace circuit::components;
using circuit::Complex;
using circuit::ComponentHandle;
using circuit::SMatrix;
using circuit_test::describe;
using circuit_test::guide;
using circuit_test::invalid;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

// Moves a concrete kind into a shared, read-only handle, so that components of different types can
// sit in one table and be tested through the common interface.
template <class T>
ComponentHandle share(T value) {
  return std::make_shared<const T>(std::move(value));
}

// One row of the table that the derivative and zero-element tests share. The entries of values
// stand in the order of the component's parameters, one for each, which the derivative test checks
// against defaults().
struct KindCase {
  const char* label;
  ComponentHandle component;
  double wavelength_um;
  std::vector<double> values;
};

// Builds one working point per analytic kind. Each value lies well inside its range, because the
// derivative test steps up to 2h to either side and s_matrix refuses values outside it. Couplings
// also keep away from 0 and 1, where derivatives() succeeds but returns no matrices.
std::vector<KindCase> kind_cases() {
  // The two supermodes differ in reference wavelength, indices, dispersion and loss, and the case
  // runs at 1.53 µm, away from both references. The derivative therefore has to carry unequal
  // losses and indices moved off their reference wavelengths, not just a constant index
  // difference. The even index is above the odd one, as the constructor demands.
  const auto dc = coupler::directional({.even = {.wavelength = {1.55},
                                                 .effective_index = 2.45,
                                                 .group_index = 3.6,
                                                 .dispersion = 0.0,
                                                 .loss_db_per_cm = 1.0,
                                                 .polarization = std::nullopt},
                                        .odd = {.wavelength = {1.5},
                                                .effective_index = 2.40,
                                                .group_index = 3.7,
                                                .dispersion = 50,
                                                .loss_db_per_cm = 3.0,
                                                .polarization = std::nullopt}});
  // Loss 2 dB/cm and dispersion −300, so both ring cases run with a lossy, dispersive guide.
  auto ring_guide = guide(2.0, -300.0);
  return {
      {"waveguide", share(waveguide::uniform(guide(3.0, 100.0))), 1.52, {37.5, 4.0}},
      {"bend", share(waveguide::bend(5.0, guide(2.0)).value()), 1.57, {45.0}},
      {"phase shifter", share(waveguide::phase_shifter()), 1.55, {1.2}},
      {"coupler",
       share(coupler::with_excess_loss(coupler::ports_and_parameters(), 0.7).value()),
       1.55,
       {0.3}},
      {"directional coupler", share(dc.value()), 1.53, {12.0}},
      {"Y-branch", share(splitter::y_branch()), 1.55, {0.8}},
      {"all-pass ring",
       share(ring::check_round_trip_loss(ring::all_pass(ring_guide).value(), 0.4).value()),
       1.551,
       {63.0, 0.2}},
      {"add-drop ring", share(ring::add_drop(ring_guide).value()), 1.549, {80.0, 0.15, 0.35}},
  };
}

// Every exact derivative against a fourth-order central difference of the S-matrix with the step
// 1e-6·max(1,|v|): near a ring resonance the S-matrix turns fast (fifth derivatives up to ~1e10
// per µm⁵), which leaves a truncation error below 1e-9 and a rounding error near 1e-16/h, so 1e-6
// relative to the derivative's size separates a wrong formula from noise.
TEST(AnalyticKindsTest, DerivativesMatchCentralDifferences) {
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.label);
    const std::size_t n = c.component->ports().size();
    // Two layers come back: the outer result says whether the values were accepted, the inner
    // optional whether an exact derivative exists at this point. Both are asserted before the
    // matrices are read.
    auto derivatives = c.component->derivatives(c.wavelength_um, c.values);
    ASSERT_TRUE(derivatives.ok()) << describe(derivatives);
    ASSERT_TRUE(derivatives->has_value());
    // One matrix per parameter, in parameter order; the loop below indexes them with the same k as
    // the values.
    ASSERT_EQ((*derivatives)->size(), c.values.size());
    EXPECT_EQ(c.component->defaults().size(), c.values.size());
    const SMatrix s = c.component->s_matrix(c.wavelength_um, c.values).value();
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      const SMatrix& d = (**derivatives)[k];
      ASSERT_EQ(d.n, n);
      // The step grows with the value: a length of 37.5 gives h = 3.75e-5, while a coupling of 0.3
      // keeps the floor of 1e-6.
      const double h = 1e-6 * std::max(1.0, std::abs(c.values[k]));
      // Works on a copy of the values, so only parameter k moves and each sample starts from the
      // same point.
      auto at = [&](double offset) {
        std::vector<double> v = c.values;
        v[k] += offset * h;
        return c.component->s_matrix(c.wavelength_um, v).value();
      };
      const SMatrix m2 = at(-2), m1 = at(-1), p1 = at(1), p2 = at(2);
      for (std::size_t e = 0; e < n * n; ++e) {
        // Five-point stencil; the weights cancel the error terms below fourth order in h. For a
        // straight line of slope 1 it gives (−2 + 8 + 8 − 2)·h / 12h = 1.
        const Complex cd =
            (m2.values[e] - 8.0 * m1.values[e] + 8.0 * p1.values[e] - p2.values[e]) / (12.0 * h);
        EXPECT_TRUE(test_support::near_relative(cd, d.values[e], 1e-6))
            << "parameter " << k << " element " << e;
        // An element the kind does not list is exactly zero in S and in every derivative.
        if (s.values[e] == Complex(0.0, 0.0)) {
          // Compared exactly, not within a tolerance: a tiny non-zero value here would mean the
          // derivative fills an element that S leaves empty.
          EXPECT_EQ(d.values[e], Complex(0.0, 0.0));
        }
      }
    }
  }
}

// Structure of S rather than its size: the zeros and the symmetry must hold to the last bit, so
// nothing here uses a tolerance.
TEST(AnalyticKindsTest, ReflectionsAndUnlistedPathsAreExactlyZero) {
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.label);
    const SMatrix s = c.component->s_matrix(c.wavelength_um, c.values).value();
    // The diagonal is light coming back out of the port it entered.
    for (std::size_t k = 0; k < s.n; ++k) EXPECT_EQ(s.at(k, k), Complex(0.0, 0.0));
    // Zero asymmetry requires S(i, j) and S(j, i) to be the same number, which goes further than
    // is_reciprocal() alone can show.
    EXPECT_EQ(s.asymmetry(), 0.0);
    EXPECT_TRUE(c.component->is_reciprocal());
  }
  // The two arms of the Y-branch, ports 1 and 2, do not see each other.
  const SMatrix y = splitter::y_branch().s_matrix(1.55, {0.0}).value();
  EXPECT_EQ(y.at(1, 2), Complex(0.0, 0.0));
  // Ports 0 and 1 form one side of the coupler, 2 and 3 the other. Light passes between the sides,
  // never between two ports of the same side.
  const SMatrix cp = coupler::ports_and_parameters().s_matrix(1.55, {0.5}).value();
  EXPECT_EQ(cp.at(1, 0), Complex(0.0, 0.0));
  EXPECT_EQ(cp.at(3, 2), Complex(0.0, 0.0));
}

TEST(CheckValuesTest, CountThenRangeMessages) {
  // Fields in order: name, unit, default, minimum, maximum.
  const std::vector<circuit::Parameter> parameters{{"length", "µm", 10, 0, 100000},
                                                   {"coupling", "", 0.5, 0, 1}};
  struct Case {
    std::vector<double> values;
    std::string expected;
  };
  // The second row has both a wrong count and a value below its minimum, and the count is what
  // gets reported. NaN must be refused although every ordered comparison with it is false, so a
  // check written as "below min or above max" would let it through. The limits carry no slack: 1
  // passes, 1.0000001 does not. Both ends of a range belong to it.
  const Case cases[] = {
      {{1.0}, invalid("component", "a ring takes 2 parameter values, got 1")},
      {{-5.0, 7.0, 9.0}, invalid("component", "a ring takes 2 parameter values, got 3")},
      {{-1.0, 0.5}, invalid("component", "a ring's length must be from 0 to 100000 µm, got -1")},
      {{kNaN, 0.5}, invalid("component", "a ring's length must be from 0 to 100000 µm, got NaN")},
      {{kInf, 0.5}, invalid("component", "a ring's length must be from 0 to 100000 µm, got inf")},
      {{1.0, -kInf}, invalid("component", "a ring's coupling must be from 0 to 1 , got -inf")},
      {{1e5, 1.0000001},
       invalid("component", "a ring's coupling must be from 0 to 1 , got 1.0000001")},
      {{0.0, 0.0}, "success"},
      {{100000.0, 1.0}, "success"},
  };
  for (const Case& c : cases) {
    // describe() gives "success" for an accepted set, so accepted and refused rows share one
    // comparison.
    EXPECT_EQ(describe(check_values("ring", parameters, c.values)), c.expected);
  }
}

// s_matrix and derivatives apply the same check, so a bad value gives the same message whichever
// is called first.
TEST(AnalyticKindsTest, SMatrixAndDerivativesRefuseBadValues) {
  const auto wg = waveguide::uniform(guide());
  const std::string length_message =
      invalid("component", "a waveguide's length must be from 0 to 100000 µm, got -2");
  EXPECT_EQ(describe(wg.s_matrix(1.55, {-2.0, 0.0})), length_message);
  EXPECT_EQ(describe(wg.derivatives(1.55, {-2.0, 0.0})), length_message);
  EXPECT_EQ(describe(coupler::ports_and_parameters().s_matrix(1.55, {1.5})),
            invalid("component", "a coupler's coupling must be from 0 to 1 , got 1.5"));
  // The range is ±2π, and 7 rad lies just past its upper end of about 6.283.
  EXPECT_EQ(describe(waveguide::phase_shifter().s_matrix(1.55, {7.0})),
            invalid("component",
                    "a phase shifter's phase must be from -6.283185307179586 to "
                    "6.283185307179586 rad, got 7"));
  // A ring's length starts at 1 µm, not at 0 as for a waveguide, so 0.5 is refused here although a
  // straight guide would take it.
  EXPECT_EQ(describe(ring::all_pass(guide()).value().s_matrix(1.55, {0.5, 0.1})),
            invalid("component", "a all-pass ring's length must be from 1 to 100000 µm, got 0.5"));
}

TEST(WaveguideTest, ValuesAndDefaults) {
  const auto wg = waveguide::uniform(guide(3.0));
  // At zero length the exponent is zero, so the transmission is exactly 1 whatever the loss; hence
  // EXPECT_EQ.
  const SMatrix s0 = wg.s_matrix(1.55, {0.0, 3.0}).value();
  EXPECT_EQ(s0.at(1, 0), Complex(1.0, 0.0));
  EXPECT_EQ(s0.at(0, 1), Complex(1.0, 0.0));
  // Element [1] is the derivative by loss, the second value. It scales with length, so it vanishes
  // at zero length.
  EXPECT_EQ((*wg.derivatives(1.55, {0.0, 3.0}).value())[1].at(1, 0), Complex(0.0, 0.0));
  // 3 dB/cm over 1 cm halves the power.
  EXPECT_NEAR(std::norm(wg.s_matrix(1.55, {10000.0, 3.0}).value().at(1, 0)), std::pow(10.0, -0.3),
              1e-12);

  // How the loss in the guide's record becomes the default of the loss parameter. A negative or
  // NaN loss turns into 0 instead of failing the constructor, whereas a ring refuses a negative
  // one. The other default, the length, stays 10 µm.
  struct LossCase {
    double record;
    double default_loss;
  };
  for (const LossCase& c : {LossCase{-3.0, 0.0}, LossCase{kNaN, 0.0}, LossCase{2.5, 2.5}}) {
    EXPECT_EQ(waveguide::uniform(guide(c.record)).defaults(),
              (std::vector<double>{10.0, c.default_loss}));
  }

  // At the record's own wavelength the expansion has no offset, so the index comes back exactly
  // even with a dispersion of 250.
  auto record = guide(0.0, 250.0);
  EXPECT_EQ(record.effective_index_at(1.55), 2.34);
  record.dispersion = 0.0;
  // Slope of the index from n_g = n − λ·dn/dλ, so dn/dλ = (n − n_g)/λ = −1.06/1.55, about −0.684
  // per µm. With the dispersion set to 0 the index is a straight line: 0.05 µm further on it has
  // dropped by 0.0342 to about 2.3058.
  const double slope = (2.34 - 3.4) / 1.55;
  EXPECT_NEAR(record.effective_index_at(1.6), 2.34 + slope * 0.05, 1e-14);
  // Ports carry a mode only if the record names a polarization. Once it does, the mode is of order
  // 0 and repeats the record's indices and reference wavelength.
  EXPECT_FALSE(waveguide::uniform(record).ports()[0].mode.has_value());
  record.polarization = circuit::Polarization::kTe;
  const auto mode = waveguide::uniform(record).ports()[1].mode;
  ASSERT_TRUE(mode.has_value());
  EXPECT_EQ(mode->polarization, circuit::Polarization::kTe);
  EXPECT_EQ(mode->order, 0u);
  EXPECT_EQ(mode->effective_index, 2.34);
  EXPECT_EQ(mode->group_index, 3.4);
  EXPECT_EQ(mode->wavelength.um, 1.55);
}

TEST(BendAndPhaseShifterTest, ValuesAndRefusals) {
  EXPECT_EQ(waveguide::bend(5.0, guide(1.0)).value().s_matrix(1.55, {0.0}).value().at(1, 0),
            Complex(1.0, 0.0));
  // Infinity is refused along with zero, negative and NaN radii, although it passes a plain
  // "greater than 0" test. The expected text falls back to "-1" as its last branch, so a new
  // radius in this list needs a branch of its own.
  for (double radius : {0.0, -1.0, kNaN, kInf}) {
    EXPECT_EQ(describe(waveguide::bend(radius, guide())),
              invalid("bend", "the radius must be positive, got " +
                                  std::string(std::isnan(radius)   ? "NaN"
                                              : std::isinf(radius) ? "inf"
                                              : radius == 0.0      ? "0"
                                                                   : "-1") +
                                  " um"));
  }
  const auto ps = waveguide::phase_shifter();
  // Both ends of the allowed range are accepted, and a full turn either way brings the
  // transmission back to 1. The match is only near because 2π itself is rounded in a double.
  for (double phase : {2.0 * kPi, -2.0 * kPi}) {
    EXPECT_NEAR(std::abs(ps.s_matrix(1.55, {phase}).value().at(1, 0) - 1.0), 0.0, 1e-15);
  }
}

TEST(CouplerTest, SplitsEndsAndExcessLoss) {
  const auto c = coupler::ports_and_parameters();
  // The parameter is the coupled power κ², not the amplitude κ: 0.5 puts half the power in port 3
  // (through) and half in port 2 (across).
  const SMatrix s = c.s_matrix(1.55, {0.5}).value();
  EXPECT_NEAR(std::norm(s.at(3, 0)), 0.5, 1e-15);
  EXPECT_NEAR(std::norm(s.at(2, 0)), 0.5, 1e-15);
  // The crossed amplitude leads by a factor i. Exact equality works because √(1 − 0.5) and √0.5
  // are the same double.
  EXPECT_EQ(s.at(2, 0), Complex(0.0, 1.0) * s.at(3, 0));
  EXPECT_EQ(c.s_matrix(1.55, {0.0}).value().at(3, 0), Complex(1.0, 0.0));
  EXPECT_EQ(c.s_matrix(1.55, {1.0}).value().at(2, 0), Complex(0.0, 1.0));
  // At the ends one of √κ² and √(1 − κ²) has an unbounded slope, so the call succeeds with an
  // empty optional instead of infinities.
  for (double k : {0.0, 1.0}) EXPECT_FALSE(c.derivatives(1.55, {k}).value().has_value());

  // Excess loss is in dB of power, hence the 20 for an amplitude: 10^(−3/20) ≈ 0.708 times 1/√2
  // gives about 0.501.
  const auto lossy = coupler::with_excess_loss(c, 3.0).value();
  EXPECT_NEAR(std::abs(lossy.s_matrix(1.55, {0.5}).value().at(3, 0)),
              std::pow(10.0, -3.0 / 20.0) / std::sqrt(2.0), 1e-15);
  // Negative zero compares equal to 0 and so counts as "at least 0".
  EXPECT_EQ(describe(coupler::with_excess_loss(c, -0.0)), "success");
  struct Case {
    double loss;
    const char* shown;
  };
  for (const Case& bad : {Case{-0.1, "-0.1"}, Case{kNaN, "NaN"}, Case{kInf, "inf"}}) {
    EXPECT_EQ(
        describe(coupler::with_excess_loss(c, bad.loss)),
        invalid("coupler", std::string("the excess loss must be at least 0 dB, got ") + bad.shown));
  }
}

TEST(DirectionalCouplerTest, CrossOverAndRefusals) {
  circuit::components::waveguide::Dispersion even{.wavelength = {1.55},
                                                  .effective_index = 2.45,
                                                  .group_index = 2.45,
                                                  .dispersion = 0.0,
                                                  .loss_db_per_cm = 0.0,
                                                  .polarization = std::nullopt};
  // The odd mode differs in index alone. Equal losses keep the cross-over complete, so the full
  // transfer below can reach 1.
  auto odd = even;
  odd.effective_index = 2.40;
  const auto dc = coupler::directional({even, odd}).value();
  // Cross-over length λ/(2·Δn): 1.55/(2 · 0.05) = 15.5 µm, where the supermodes have slipped by π.
  // The default length is half of it, an even split.
  const double lc = 1.55 / (2.0 * 0.05);
  EXPECT_NEAR(dc.crossover_length_um(), lc, 1e-12);
  EXPECT_NEAR(dc.defaults()[0], lc / 2.0, 1e-12);
  // 20·Lc would be only 310 µm here, so the limit stays at 10000. The nearly equal indices below
  // lift it to 155000.
  EXPECT_EQ(dc.parameters()[0].max, 10000.0);
  const SMatrix full = dc.s_matrix(1.55, {lc}).value();
  EXPECT_NEAR(std::abs(full.at(2, 0)), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(full.at(3, 0)), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(dc.s_matrix(1.55, {0.0}).value().at(3, 0)), 1.0, 1e-15);
  EXPECT_NEAR(std::norm(dc.s_matrix(1.55, {lc / 2}).value().at(2, 0)), 0.5, 1e-12);
  EXPECT_TRUE(dc.provenance().source.ends_with(
      "): n_eff 2.450000 and 2.400000 at 1.55 um, cross-over length 15.500 um"));

  odd.effective_index = 2.4499;  // Lc = 7750 µm, 20·Lc above 10000
  // The tolerance is wide because subtracting 2.4499 from 2.45 cancels leading digits; rounding of
  // a few parts in 1e12 grows to nearly 1e-6 on a result of 155000.
  EXPECT_NEAR(coupler::directional({even, odd}).value().parameters()[0].max, 20 * 1.55 / 0.0002,
              1e-6);
  // Equal indices never beat, and the cross-over length would divide by zero. An odd index above
  // the even one is refused as well, not swapped.
  odd.effective_index = 2.45;
  EXPECT_EQ(describe(coupler::directional({even, odd})),
            invalid("directional coupler",
                    "the even supermode's index must be above the odd one's, got 2.45 and 2.45"));
  odd.effective_index = 2.5;
  EXPECT_EQ(describe(coupler::directional({even, odd})),
            invalid("directional coupler",
                    "the even supermode's index must be above the odd one's, got 2.45 and 2.5"));
}

TEST(YBranchTest, SplitsAndRange) {
  const auto y = splitter::y_branch();
  const SMatrix s = y.s_matrix(1.55, {0.0}).value();
  // Doubles near 0.707 lie about 1.1e-16 apart, so this tolerance accepts only the very same
  // number.
  EXPECT_NEAR(s.at(1, 0).real(), 1.0 / std::sqrt(2.0), 1e-16);
  EXPECT_NEAR(s.at(0, 2).real(), 1.0 / std::sqrt(2.0), 1e-16);
  // 10 dB is the inclusive upper end of the excess loss.
  EXPECT_EQ(describe(y.s_matrix(1.55, {10.0})), "success");
  EXPECT_EQ(describe(y.s_matrix(1.55, {10.5})),
            invalid("component", "a Y-branch's excess_loss must be from 0 to 10 dB, got 10.5"));
}

// Resonance with a constant index (n_g = n_eff, D = 0): β·L = 2πm at λ = n·L/m.
TEST(RingTest, ResonancesAndLimits) {
  auto flat = guide();
  // Equal group and effective index make the slope dn/dλ zero, so the resonance condition can be
  // solved by hand.
  flat.group_index = flat.effective_index;
  const double length = 60.0;
  // Order m = 90: 2.34 · 60 / 90 = 1.56 µm.
  const double resonance = flat.effective_index * length / 90.0;
  const auto ap = ring::all_pass(flat).value();
  // Without loss an all-pass ring changes only the phase, so the magnitude is 1 on and off
  // resonance.
  for (double wl : {1.5, 1.55, resonance, 1.6}) {
    EXPECT_NEAR(std::abs(ap.s_matrix(wl, {length, 0.3}).value().at(1, 0)), 1.0, 1e-13);
  }
  // Critical coupling: t = |A|, with the loss per round trip setting |A|.
  const auto lossy = ring::check_round_trip_loss(ap, 1.0).value();
  // 1 dB of power per round trip leaves an amplitude of 10^(−1/20) ≈ 0.891. Critical coupling
  // needs 1 − κ² = A² ≈ 0.794, so κ² ≈ 0.206, and the output then vanishes on resonance.
  const double amplitude = std::pow(10.0, -1.0 / 20.0);
  const double critical = 1.0 - amplitude * amplitude;
  EXPECT_LT(std::abs(lossy.s_matrix(resonance, {length, critical}).value().at(1, 0)), 1e-12);
  // Coupling 1: once around the ring, −A.
  const Complex a = std::exp(Complex(0.0, flat.propagation_constant(1.57) * length));
  // The sum with A is tested because the output should be −A. At 1.57 µm the ring is off
  // resonance, so the phase is tested along with the magnitude.
  EXPECT_LT(std::abs(ap.s_matrix(1.57, {length, 1.0}).value().at(1, 0) + a), 1e-13);

  const auto ad = ring::add_drop(flat).value();
  // Values are length, input coupling, drop coupling. With equal couplings and no loss, resonance
  // moves all the light to the drop port 3 and leaves none at port 1.
  const SMatrix on = ad.s_matrix(resonance, {length, 0.2, 0.2}).value();
  EXPECT_NEAR(std::abs(on.at(3, 0)), 1.0, 1e-12);
  EXPECT_LT(std::abs(on.at(1, 0)), 1e-12);
  // With the drop coupling at 0 the second bus is cut off from the ring: nothing reaches port 3
  // from port 0, and light between ports 2 and 3 passes in full.
  const SMatrix no_drop = ad.s_matrix(1.55, {length, 0.2, 0.0}).value();
  EXPECT_EQ(no_drop.at(3, 0), Complex(0.0, 0.0));
  EXPECT_NEAR(std::abs(no_drop.at(3, 2)), 1.0, 1e-15);
  // One coupling at an end of its range, be it 0 or 1, is enough for the whole set of derivatives
  // to be absent.
  EXPECT_FALSE(ad.derivatives(1.55, {length, 0.2, 1.0}).value().has_value());
  EXPECT_FALSE(ap.derivatives(1.55, {length, 0.0}).value().has_value());

  const auto loss3 = ring::check_round_trip_loss(ad, 3.0).value();
  const double a0 = std::abs(ad.s_matrix(1.55, {length, 1.0, 1.0}).value().at(3, 0));
  const double a3 = std::abs(loss3.s_matrix(1.55, {length, 1.0, 1.0}).value().at(3, 0));
  // Light on the drop path covers half the ring and so takes half of the 3 dB: 10^(−1.5/20) ≈
  // 0.841.
  EXPECT_NEAR(a3 / a0, std::pow(10.0, -3.0 / 40.0), 1e-14);  // with both couplings 1, D = 1

  // The ring checks its guide when it is built. The message prints all three numbers, so the one
  // that failed, here the NaN group index, can be found among them.
  EXPECT_EQ(describe(ring::all_pass({.wavelength = {1.55},
                                     .effective_index = 2.0,
                                     .group_index = kNaN,
                                     .dispersion = 0.0,
                                     .loss_db_per_cm = 0.0,
                                     .polarization = std::nullopt})),
            invalid("ring",
                    "needs a positive effective and group index and a loss of at least 0, "
                    "got 2, NaN and 0 dB/cm"));
  EXPECT_EQ(describe(ring::add_drop(guide(-1.0))),
            invalid("ring",
                    "needs a positive effective and group index and a loss of at least 0, "
                    "got 2.34, 3.4 and -1 dB/cm"));
  EXPECT_EQ(describe(ring::check_round_trip_loss(ap, -0.5)),
            invalid("ring", "the loss per round trip must be at least 0 dB, got -0.5"));
  EXPECT_EQ(describe(ring::check_round_trip_loss(ap, kInf)),
            invalid("ring", "the loss per round trip must be at least 0 dB, got inf"));
}

TEST(ProvenanceTest, AnalyticKindsNameTheirValues) {
  const auto wg = waveguide::uniform(guide(2.5, 100.0)).provenance();
  // An analytic kind reports an error of 0 and no validity band, unlike a measured one, whose
  // provenance carries the band of its data.
  EXPECT_EQ(wg.fidelity, circuit::Fidelity::kAnalytic);
  EXPECT_EQ(wg.error, 0.0);
  EXPECT_FALSE(wg.validity.has_value());
  // Only the start or the end of the source text is compared in these checks; the citation in
  // between can be reworded without touching the test.
  EXPECT_TRUE(wg.source.starts_with(
      "a uniform waveguide, e^(iγL): n_eff 2.34, n_g 3.4, D 100 ps/(nm km) at 1.55 um, 2.5 dB/cm "
      "(n_eff second order in λ: "));
  EXPECT_TRUE(coupler::ports_and_parameters().provenance().source.starts_with(
      "an ideal 2 × 2 coupler, through √(1 − κ²), across iκ ("));
  EXPECT_TRUE(coupler::ports_and_parameters().provenance().source.ends_with("), 0 dB excess loss"));
  EXPECT_TRUE(ring::all_pass(guide(2.0))
                  .value()
                  .provenance()
                  .source.ends_with(", Eq. 1, a point coupler and a ring of n_eff 2.34, n_g 3.4 at "
                                    "1.55 um, 2 dB/cm and 0 dB "
                                    "per round trip"));
}

}  // namespace

namespace {

TEST(DebugTextTest, RecordsNameTheirFieldsInOrder) {
  // The whole text is pinned here: absent optionals print as None, and whole doubles keep their
  // ".0".
  EXPECT_EQ(circuit::components::waveguide::phase_shifter().debug(),
            "PhaseShifter { ports: [Port { name: \"o1\", mode: None }, Port { name: \"o2\", mode: "
            "None }], parameters: [Parameter { name: \"phase\", unit: \"rad\", default: 0.0, min: "
            "-6.283185307179586, max: 6.283185307179586 }] }");
  auto record = circuit_test::guide(2.5);
  // With a polarization set, the optional fields print as Some(...) and the ports show their mode.
  record.polarization = circuit::Polarization::kTm;
  const std::string wg = circuit::components::waveguide::uniform(record).debug();
  EXPECT_TRUE(wg.starts_with(
      "Waveguide { dispersion: Dispersion { wavelength: Wavelength(1.55), effective_index: 2.34, "
      "group_index: 3.4, dispersion: 0.0, loss_db_per_cm: 2.5, polarization: Some(Tm) }, ports: "
      "[Port { name: \"o1\", mode: Some(PortMode { polarization: Tm, order: 0, effective_index: "
      "2.34, group_index: Some(3.4), wavelength: Wavelength(1.55) }) }"))
      << wg;
  // The provenance record is the last field, so its closing brace comes right before the
  // waveguide's own.
  EXPECT_TRUE(wg.ends_with("validity: None } }")) << wg;
  EXPECT_TRUE(circuit::components::coupler::ports_and_parameters().debug().starts_with(
      "Coupler { excess_loss: 0.0, ports: ["));
}

}  // namespace

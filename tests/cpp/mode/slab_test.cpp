// Slab modes against an independent root search of the classical dispersion relation, profiles,
// and the checks of the slab.
#include "mode/slab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "support/tolerance.h"

namespace {

using mode::slab::Polarization;
using test_support::near_relative;

// The dispersion relation written without arc tangents:
// (κ² − pb·pa·γb·γa)·sin(κd) − κ·(pb·γb + pa·γa)·cos(κd) = 0, whose roots in (nf, nc) are the
// guided effective indices.
double dispersion(double nb, double nc, double na, double d, Polarization pol, double k0,
                  double n) {
  const double kappa = k0 * std::sqrt(nc * nc - n * n);
  const double gb = k0 * std::sqrt(n * n - nb * nb);
  const double ga = k0 * std::sqrt(n * n - na * na);
  const double pb = pol == Polarization::kTm ? (nc / nb) * (nc / nb) : 1.0;
  const double pa = pol == Polarization::kTm ? (nc / na) * (nc / na) : 1.0;
  return (kappa * kappa - pb * pa * gb * ga) * std::sin(kappa * d) -
         kappa * (pb * gb + pa * ga) * std::cos(kappa * d);
}

// Every root in (nf, nc), by a fine scan for sign changes and bisection to the last bit, highest
// index first.
std::vector<double> reference_indices(double nb, double nc, double na, double d, Polarization pol,
                                      double wavelength) {
  const double k0 = 2.0 * std::numbers::pi / wavelength;
  const double nf = std::fmax(nb, na);
  const int samples = 200000;
  std::vector<double> roots;
  double prev_n = nc - (nc - nf) * 1e-9;
  double prev_f = dispersion(nb, nc, na, d, pol, k0, prev_n);
  for (int i = 1; i <= samples; ++i) {
    const double n = nc - (nc - nf) * (static_cast<double>(i) / samples);
    const double f = dispersion(nb, nc, na, d, pol, k0, n);
    if ((prev_f < 0) != (f < 0)) {
      double lo = n;
      double hi = prev_n;
      const bool lo_negative = f < 0;
      for (int it = 0; it < 200 && hi - lo > 0; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        if ((dispersion(nb, nc, na, d, pol, k0, mid) < 0) == lo_negative) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      roots.push_back(0.5 * (lo + hi));
    }
    prev_n = n;
    prev_f = f;
  }
  return roots;
}

struct SlabCase {
  double below, core, above, thickness_um, wavelength_um;
  Polarization polarization;
  std::size_t expected_count;
};

TEST(SlabModesTest, AgreeWithTheDispersionRelation) {
  const SlabCase cases[] = {
      {1.444, 3.476, 1.444, 0.22, 1.55, Polarization::kTe, 1},
      {1.444, 3.476, 1.444, 0.22, 1.55, Polarization::kTm, 1},
      {1.0, 1.5, 1.0, 1.0, 1.0, Polarization::kTe, 3},
      {1.0, 1.5, 1.0, 1.0, 1.0, Polarization::kTm, 3},
      {1.444, 3.476, 1.0, 0.5, 1.55, Polarization::kTe, 2},  // asymmetric, two orders
      {1.444, 3.476, 1.0, 0.5, 1.55, Polarization::kTm, 2},
      {1.45, 2.0, 1.33, 3.0, 1.3, Polarization::kTe, 0},  // count taken from the reference
      {1.45, 2.0, 1.33, 3.0, 1.3, Polarization::kTm, 0},
  };
  for (const SlabCase& c : cases) {
    const auto slab = mode::slab::check(c.below, c.core, c.above, c.thickness_um);
    ASSERT_TRUE(slab.ok());
    const auto modes = mode::slab::modes(*slab, c.polarization, c.wavelength_um);
    ASSERT_TRUE(modes.ok());
    const std::vector<double> reference = reference_indices(
        c.below, c.core, c.above, c.thickness_um, c.polarization, c.wavelength_um);
    if (c.expected_count != 0) {
      EXPECT_EQ(reference.size(), c.expected_count);
    }
    ASSERT_EQ(modes->size(), reference.size()) << c.thickness_um;
    for (std::size_t m = 0; m < reference.size(); ++m) {
      EXPECT_EQ((*modes)[m].order, m);
      // Both searches bisect to the last bits; the relation's conditioning costs a few of them.
      EXPECT_TRUE(near_relative((*modes)[m].effective_index, reference[m], 1e-10));
    }
  }
}

TEST(SlabModesTest, PublishedSiliconSlabValues) {
  const auto slab = mode::slab::check(1.444, 3.476, 1.444, 0.22);
  ASSERT_TRUE(slab.ok());
  const auto te = mode::slab::modes(*slab, Polarization::kTe, 1.55);
  const auto tm = mode::slab::modes(*slab, Polarization::kTm, 1.55);
  ASSERT_TRUE(te.ok() && tm.ok());
  ASSERT_EQ(te->size(), 1u);
  ASSERT_EQ(tm->size(), 1u);
  // Four published digits.
  EXPECT_NEAR((*te)[0].effective_index, 2.8478, 5e-5);
  EXPECT_NEAR((*tm)[0].effective_index, 2.0533, 5e-5);
}

TEST(SlabModesTest, NothingGuidedAndTheCutOff) {
  const auto weak = mode::slab::check(1.45, 1.46, 1.0, 0.1);
  ASSERT_TRUE(weak.ok());
  EXPECT_TRUE(mode::slab::modes(*weak, Polarization::kTe, 1.55)->empty());

  // With λ = 2π (k0 = 1 exactly) and core² − cladding² = 0.5625, V(nf) = 0.75·d; find the d for
  // which V(nf) is π to the last bit: order 1 is then not guided, one bit more and it is.
  const double wavelength = 2.0 * std::numbers::pi;
  double d = std::numbers::pi / 0.75;
  for (int i = 0; i < 8 && d * 0.75 != std::numbers::pi; ++i) {
    d = std::nextafter(d, d * 0.75 < std::numbers::pi ? 10.0 : 0.0);
  }
  ASSERT_EQ(d * 0.75, std::numbers::pi);
  const auto at_cut_off = mode::slab::check(1.0, 1.25, 1.0, d);
  ASSERT_TRUE(at_cut_off.ok());
  EXPECT_EQ(mode::slab::modes(*at_cut_off, Polarization::kTe, wavelength)->size(), 1u);
  double beyond = std::nextafter(d, 10.0);
  while (beyond * 0.75 <= std::numbers::pi) beyond = std::nextafter(beyond, 10.0);
  const auto past = mode::slab::check(1.0, 1.25, 1.0, beyond);
  EXPECT_EQ(mode::slab::modes(*past, Polarization::kTe, wavelength)->size(), 2u);
}

TEST(SlabModesTest, SlabsWithTooManyOrdersAreRefused) {
  for (const double thickness : {1e300, 1e7}) {
    const auto slab = mode::slab::check(1.444, 3.476, 1.444, thickness);
    ASSERT_TRUE(slab.ok());
    const auto modes = mode::slab::modes(*slab, Polarization::kTe, 1.55);
    ASSERT_FALSE(modes.ok());
    const auto* invalid = modes.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "slab");
  }
  const auto slab = mode::slab::check(1.444, 3.476, 1.444, 1e7);
  EXPECT_EQ(mode::slab::modes(*slab, Polarization::kTe, 1.55).error().display(),
            "invalid slab: a thickness of 10000000 um at a wavelength of 1.55 um gives more than "
            "1000000 modes");
}

TEST(SlabModesTest, ChecksInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double below, core, above, thickness;
    const char* reason;
  };
  const Case cases[] = {
      {1, 1, 1, 1, "the core (1) must have the highest index, not 1 and 1"},
      {0.5, 2, 1, 1, "indices must be finite and at least 1, got 0.5, 2, 1"},
      {1, nan, 1, 0, "indices must be finite and at least 1, got 1, NaN, 1"},
      {1, 2, 1, 0, "the thickness must be positive, got 0 um"},
      {1, 2, 1, -0.0, "the thickness must be positive, got -0 um"},
      {1, 2, 1, INFINITY, "the thickness must be positive, got inf um"},
  };
  for (const Case& c : cases) {
    const auto slab = mode::slab::check(c.below, c.core, c.above, c.thickness);
    ASSERT_FALSE(slab.ok());
    const auto* invalid = slab.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->what, "slab");
    EXPECT_EQ(invalid->reason, c.reason);
  }
  EXPECT_TRUE(mode::slab::check(1, 2, 1, 5e-324).ok());
}

TEST(SlabModesTest, ProfilesAreContinuousWithTheRightSlopes) {
  const auto slab = mode::slab::check(1.444, 3.476, 1.0, 0.5);
  ASSERT_TRUE(slab.ok());
  const double h = 1e-7;
  for (const Polarization pol : {Polarization::kTe, Polarization::kTm}) {
    const auto modes = mode::slab::modes(*slab, pol, 1.55);
    ASSERT_TRUE(modes.ok());
    for (const auto& m : *modes) {
      const double d = slab->thickness_um;
      const std::vector<double> x = {-h, 0.0, h, d - h, d, d + h};
      const std::vector<double> f = mode::slab::field_profile(m, x);
      if (pol == Polarization::kTe) {
        EXPECT_EQ(f[1], 1.0);
      }
      // Value continuity: one-sided neighbours h apart differ by O(h).
      EXPECT_NEAR(f[0], f[1], 1e-5 * std::fabs(f[1]) + 1e-5);
      EXPECT_NEAR(f[4], f[5], 1e-5 * std::fabs(f[4]) + 1e-5);
      // Slope continuity (divided by n² for TM) across both interfaces, by one-sided differences.
      const double eps_b = pol == Polarization::kTm ? 1.444 * 1.444 : 1.0;
      const double eps_c = pol == Polarization::kTm ? 3.476 * 3.476 : 1.0;
      const double eps_a = pol == Polarization::kTm ? 1.0 : 1.0;
      const double slope_below = (f[1] - f[0]) / h / eps_b;
      const double slope_core_low = (f[2] - f[1]) / h / eps_c;
      const double slope_core_high = (f[4] - f[3]) / h / eps_c;
      const double slope_above = (f[5] - f[4]) / h / eps_a;
      EXPECT_TRUE(near_relative(slope_below, slope_core_low, 1e-4, std::fabs(f[1])));
      EXPECT_TRUE(near_relative(slope_above, slope_core_high, 1e-4, std::fabs(f[4])));
    }
  }
}

TEST(SlabModesTest, ModeFieldsKeepThePositionsOrder) {
  const auto slab = mode::slab::check(1.444, 3.476, 1.444, 0.22);
  const auto modes = mode::slab::modes(*slab, Polarization::kTm, 1.55);
  const std::vector<double> x = {0.3, 0.11, -0.1};
  const auto fields = mode::slab::mode_fields(*modes, x);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].polarization, "tm");
  EXPECT_EQ(fields[0].x_um, x);
  const auto reversed =
      mode::slab::field_profile((*modes)[0], std::vector<double>{-0.1, 0.11, 0.3});
  EXPECT_EQ(fields[0].field, (std::vector<double>{reversed[2], reversed[1], reversed[0]}));
  EXPECT_TRUE(mode::slab::mode_fields(*modes, {})[0].field.empty());
}

}  // namespace

// Datasets: construction checks, the wavelength checks with their exact errors, group index, the
// chunked maps against per-wavelength evaluation, and thread-count independence.
#include "material/dataset.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "core/parallel.h"
#include "support/errors.h"
#include "support/tolerance.h"

namespace {

using material::Dataset;
using material::Formula;
using test_support::expect_invalid;
using test_support::near_relative;
using cplx = std::complex<double>;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Formula silica() {
  return Formula::Sellmeier{{{0.6961663, 0.0684043}, {0.4079426, 0.1162414}, {0.8974794, 9.896161}},
                            1.0};
}

Dataset silica_dataset() {
  return std::move(Dataset::make("SiO2", silica(), 0.21, 3.71, {293.15, "c", "d", "s", "n"}))
      .value();
}

Formula table(double first, double last) {
  return std::move(
             Formula::table({first, (first + last) / 2, last}, {1.5, 1.45, 1.44}, std::nullopt))
      .value();
}

void expect_outside(const error::Error& e, double wavelength, double shortest, double longest) {
  const auto* outside = e.get_if<error::OutsideValidity>();
  ASSERT_NE(outside, nullptr) << e.debug();
  EXPECT_EQ(outside->material, "SiO2");
  EXPECT_EQ(outside->wavelength_um, wavelength);
  EXPECT_EQ(outside->shortest_um, shortest);
  EXPECT_EQ(outside->longest_um, longest);
}

TEST(DatasetTest, ConstructionChecksTheRange) {
  auto empty = Dataset::make("X", silica(), 2, 1, {});
  ASSERT_FALSE(empty.ok());
  expect_invalid(empty.error(), "material", "X: the range 2 um to 1 um is empty");

  auto uncovered = Dataset::from_parts("T", table(0.5, 1.7), 0.4, 1.7, {});
  ASSERT_FALSE(uncovered.ok());
  expect_invalid(uncovered.error(), "material",
                 "T: the table covers 0.5 to 1.7 um, not 0.4 um to 1.7 um");
  auto too_long = Dataset::from_parts("T", table(0.5, 1.7), 0.5, 1.8, {});
  ASSERT_FALSE(too_long.ok());
  expect_invalid(too_long.error(), "material",
                 "T: the table covers 0.5 to 1.7 um, not 0.5 um to 1.8 um");

  // A measured-κ formula is checked against its κ knots, not its inner model.
  const Formula measured = Formula::MeasuredK{material::spline_natural({0.6, 1.2}, {0.1, 0.2}),
                                              std::make_unique<Formula>(table(0.1, 9.0))};
  auto measured_uncovered = Dataset::make("M", measured.clone(), 0.5, 1.0, {});
  ASSERT_FALSE(measured_uncovered.ok());
  expect_invalid(measured_uncovered.error(), "material",
                 "M: the table covers 0.6 to 1.2 um, not 0.5 um to 1 um");

  // Accepted: a table's own span, a single wavelength, a closed form of any non-empty range, and
  // NaN bounds (no ordered comparison fails on them).
  EXPECT_TRUE(Dataset::make("T", table(0.5, 1.7), 0.5, 1.7, {}).ok());
  EXPECT_TRUE(Dataset::make("M", measured.clone(), 0.6, 1.2, {}).ok());
  EXPECT_TRUE(Dataset::make("S", silica(), 1.55, 1.55, {}).ok());
  EXPECT_TRUE(Dataset::make("S", silica(), 1e-3, 1e3, {}).ok());
  EXPECT_TRUE(Dataset::make("S", silica(), kNan, 1, {}).ok());
}

TEST(DatasetTest, WavelengthChecksGiveTheFirstFailure) {
  const Dataset d = silica_dataset();
  struct Case {
    std::vector<double> wavelengths;
    const char* invalid_reason;  // nullptr: an OutsideValidity at `outside_at`
    double outside_at;
  };
  const Case cases[] = {
      {{0.0}, "must be positive and finite, got 0 um", 0},
      {{-0.0}, "must be positive and finite, got -0 um", 0},
      {{1.55, -1.0}, "must be positive and finite, got -1 um", 0},
      {{kInf}, "must be positive and finite, got inf um", 0},
      {{kNan, 0.2}, "must be positive and finite, got NaN um", 0},
      {{0.2}, nullptr, 0.2},
      {{1.0, 0.2, -1.0}, nullptr, 0.2},  // the second fails before the third is looked at
      {{3.7100000000000004}, nullptr, 3.7100000000000004},
  };
  for (const Case& c : cases) {
    for (bool group : {false, true}) {
      const error::Error e =
          group ? d.group_index(c.wavelengths).error() : d.index(c.wavelengths).error();
      if (c.invalid_reason != nullptr) {
        expect_invalid(e, "wavelength", c.invalid_reason);
      } else {
        expect_outside(e, c.outside_at, 0.21, 3.71);
      }
    }
  }
  EXPECT_EQ(d.index(std::vector<double>{0.2}).error().display(),
            "SiO2 is only valid from 0.21 to 3.71 um, not at 0.2 um");
  // The bounds are inside; an empty list is an empty result.
  auto ends = d.index(std::vector<double>{0.21, 3.71});
  ASSERT_TRUE(ends.ok());
  EXPECT_EQ(ends->size(), 2u);
  EXPECT_TRUE(d.index(std::vector<double>{})->empty());
  EXPECT_TRUE(d.group_index(std::vector<double>{})->empty());
}

TEST(DatasetTest, CheckedPermittivity) {
  const Dataset d = silica_dataset();
  EXPECT_EQ(d.permittivity_checked(1.55).value(), silica().permittivity(1.55));
  expect_outside(d.permittivity_checked(4.0).error(), 4.0, 0.21, 3.71);
  // No positivity test here: NaN passes the ordered range check and gives NaN.
  EXPECT_TRUE(std::isnan(d.permittivity_checked(kNan).value().real()));
}

TEST(DatasetTest, GroupIndexIsNMinusLambdaSlope) {
  const Dataset d = silica_dataset();
  const std::vector<double> l = {0.5, 1.0, 1.55, 2.5};
  const auto n = d.index(l).value();
  const auto ng = d.group_index(l).value();
  for (std::size_t i = 0; i < l.size(); ++i) {
    const material::IndexSlope s = silica().index_with_slope(l[i]);
    EXPECT_EQ(n[i], cplx(s.n, s.kappa));
    EXPECT_EQ(ng[i], s.n - l[i] * s.dn_dlambda);
    EXPECT_GT(ng[i], n[i].real());  // normal dispersion below the infrared resonance
  }
  // Independently: the group index of fused silica at 1.55 µm is 1.4626 (n − λ dn/dλ with the
  // analytic Sellmeier derivative); the central difference agrees to 1e-8.
  double eps = 1;
  double deps = 0;
  for (auto [b, c] : {std::pair{0.6961663, 0.0684043}, std::pair{0.4079426, 0.1162414},
                      std::pair{0.8974794, 9.896161}}) {
    const double q = 1.55 * 1.55 - c * c;
    eps += b * 1.55 * 1.55 / q;
    deps += -2 * b * c * c * 1.55 / (q * q);
  }
  const double analytic = std::sqrt(eps) - 1.55 * deps / (2 * std::sqrt(eps));
  EXPECT_TRUE(near_relative(ng[2], analytic, 1e-8));
  EXPECT_TRUE(near_relative(ng[2], 1.4626, 1e-4));

  // A table's group index uses the spline's own slope.
  const Dataset t = std::move(Dataset::make("T", table(1.0, 2.0), 1.0, 2.0, {})).value();
  const auto& spline = std::get<Formula::Table>(t.formula.kind()).n;
  const material::SplinePoint p = material::spline_eval(spline, 1.3);
  EXPECT_EQ(t.group_index(std::vector<double>{1.3}).value()[0], p.value - 1.3 * p.slope);
}

TEST(DatasetTest, CloneIsIndependent) {
  const Dataset d = silica_dataset();
  Dataset copy = d.clone();
  EXPECT_EQ(copy.name, d.name);
  EXPECT_EQ(copy.source.temperature_k, d.source.temperature_k);
  EXPECT_EQ(copy.source.note, d.source.note);
  EXPECT_EQ(copy.shortest_um, d.shortest_um);
  EXPECT_EQ(copy.formula.index(1.3).n, d.formula.index(1.3).n);
  copy.name = "changed";
  copy.source.citation = "changed";
  EXPECT_EQ(d.name, "SiO2");
  EXPECT_EQ(d.source.citation, "c");
}

// Maps long enough to run in several chunks on the pool: the values are those of the
// per-wavelength formula, bit for bit, and neither they nor the error reported depend on the
// number of threads.
TEST(DatasetTest, ChunkedMapsAreThreadCountIndependent) {
  const Dataset d = silica_dataset();
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> wavelength(0.21, 3.71);
  std::vector<double> l(100003);
  for (double& v : l) v = wavelength(random);

  auto run = [&](std::size_t threads, const std::vector<double>& input) {
    std::pair<core::Result<std::vector<cplx>>, core::Result<std::vector<double>>> out{
        std::vector<cplx>{}, std::vector<double>{}};
    parallel::with_threads(threads, [&] { out = {d.index(input), d.group_index(input)}; });
    return out;
  };
  const auto one = run(1, l);
  const auto many = run(4, l);
  ASSERT_TRUE(one.first.ok() && one.second.ok() && many.first.ok() && many.second.ok());
  for (std::size_t i = 0; i < l.size(); i += 97) {
    const material::IndexSlope s = d.formula.index_with_slope(l[i]);
    ASSERT_EQ(std::bit_cast<std::uint64_t>((*one.first)[i].real()),
              std::bit_cast<std::uint64_t>(s.n));
    ASSERT_EQ((*one.second)[i], s.n - l[i] * s.dn_dlambda);
  }
  EXPECT_EQ(*one.first, *many.first);
  EXPECT_EQ(*one.second, *many.second);

  // Refusals in three different chunks: the first in order is reported, however many threads.
  std::vector<double> bad = l;
  bad[99000] = -2.0;
  bad[40000] = 7.0;
  bad[70000] = kNan;
  for (std::size_t threads : {1, 3, 8}) {
    const auto result = run(threads, bad);
    expect_outside(result.first.error(), 7.0, 0.21, 3.71);
    expect_outside(result.second.error(), 7.0, 0.21, 3.71);
  }

  // The span form writes into the caller's buffer.
  std::vector<cplx> out(l.size());
  ASSERT_TRUE(d.index_into(l, out).ok());
  EXPECT_EQ(out, *one.first);
}

}  // namespace

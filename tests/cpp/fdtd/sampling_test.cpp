// Sub-pixel sampling: exact values of uniform and layered media, where the sub-points reach, bad
// values, and independence from the number of threads.
#include "fdtd/internal/sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "fdtd/support.h"
#include "support/tolerance.h"

namespace fdtd {
namespace {

using testing::boundaries;
using testing::grid;
using testing::refused_with;
using testing::uniform;

TEST(SamplingTest, UniformMediaInTheFixedOperationOrder) {
  const Grid3d g = grid(3, 2, 2);
  for (const auto& [eps, expected] : {std::pair{1.0, 1.0}, {2.25, 2.2499999999999996}}) {
    const auto sampled = sample_permittivity(g, uniform(eps));
    ASSERT_TRUE(sampled.ok());
    for (int c = 0; c < 3; ++c) {
      for (const double v : (*sampled)[c]) EXPECT_EQ(v, expected) << eps;
    }
  }
}

TEST(SamplingTest, InterfacesGiveHarmonicAcrossAndArithmeticAlong) {
  // ε = 1 below, 4 above a plane.
  Grid3d g = grid(6, 6, 2, 0.1);
  g.x0 = -0.3;
  g.y0 = 0.2;
  // Normal to x at x0 + (i + ½)·dx with i = 2: Ex of i = 2 straddles it (series layers).
  const double xi = g.x0 + 2.5 * g.dx;
  const Permittivity across = [xi](double x, double, double) { return x < xi ? 1.0 : 4.0; };
  // Normal to y at y0 + j·dy with j = 3: Ex of j = 3 straddles it (parallel layers).
  const double yj = g.y0 + 3 * g.dy;
  const Permittivity along = [yj](double, double y, double) { return y < yj ? 1.0 : 4.0; };
  const std::uint64_t straddling_x = 2 + 6 * (1 + 6 * 1);
  const std::uint64_t straddling_y = 4 + 6 * (3 + 6 * 0);
  EXPECT_EQ(sample_permittivity_cell(g, 0, across, straddling_x), 1.5999999999999983);
  EXPECT_EQ(sample_permittivity_cell(g, 0, along, straddling_y), 2.5);
  // Ey across the x interface sits on the node plane x0 + i·dx: i = 2 lies wholly below it
  // (up to x0 + 2.4375·dx), i = 3 wholly above.
  EXPECT_EQ(sample_permittivity_cell(g, 1, across, straddling_x), 1);
  EXPECT_EQ(sample_permittivity_cell(g, 1, across, straddling_x + 1),
            sample_permittivity_cell(g, 1, uniform(4), straddling_x + 1));
}

TEST(SamplingTest, SubpointsReachHalfACellBeyondTheGrid) {
  const Grid3d g = grid(5, 3, 2, 0.2);
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  const Permittivity record = [&](double x, double, double) {
    lowest = std::min(lowest, x);
    highest = std::max(highest, x);
    return 1.0;
  };
  sample_permittivity_cell(g, 0, record, 4);  // Ex of i = nx − 1
  EXPECT_DOUBLE_EQ(highest, (5 - 0.0625) * 0.2);
  sample_permittivity_cell(g, 1, record, 0);  // Ey of i = 0
  EXPECT_DOUBLE_EQ(lowest, -0.4375 * 0.2);
}

TEST(SamplingTest, ABadSubpointSpoilsItsCell) {
  // One NaN or zero among the 512 sub-points of Ez in cell (2, 1, 2), centred on (0.2, 0.1, 0.25),
  // makes that cell NaN; a value whose square overflows drops out of its inner sum.
  const Grid3d g = grid(4, 4, 4, 0.1);
  const auto spike = [](double bad) {
    return Permittivity([bad](double x, double y, double z) {
      const bool hit = std::fabs(x - 0.24375) < 1e-9 && std::fabs(y - 0.14375) < 1e-9 &&
                       std::fabs(z - 0.29375) < 1e-9;
      return hit ? bad : 2.0;
    });
  };
  const std::uint64_t cell = 2 + 4 * (1 + 4 * 2);
  EXPECT_TRUE(std::isnan(sample_permittivity_cell(g, 2, spike(0), cell)));
  EXPECT_TRUE(std::isnan(
      sample_permittivity_cell(g, 2, spike(std::numeric_limits<double>::quiet_NaN()), cell)));
  EXPECT_EQ(sample_permittivity_cell(g, 2, spike(2.0), cell), 2.0);
  // Seven halves in one inner sum: that row's harmonic mean becomes 8/3.5, the others stay 2.
  EXPECT_TRUE(test_support::near_relative(sample_permittivity_cell(g, 2, spike(1e300), cell),
                                          (63 * 2 + 8 / 3.5) / 64, 1e-15));
  EXPECT_EQ(sample_permittivity_cell(g, 2, spike(0), cell + 1), 2.0);
  // The other components and cells are fine, but the construction fails with the NaN.
  EXPECT_TRUE(
      refused_with(Simulation::create(g, spike(0), boundaries(Closed{}, Closed{}, Closed{}), 0.5),
                   "the permittivity must be finite and positive, got NaN"));
}

TEST(SamplingTest, SameValuesOnOneThreadAndMany) {
  const Grid3d g = grid(13, 11, 7, 0.07);
  const Permittivity ring = [](double x, double y, double z) {
    const double r = std::hypot(x - 0.45, y - 0.38);
    return (r > 0.2 && r < 0.3) || z > 0.3 ? 12.0 : 2.1;
  };
  ComponentArrays one;
  ComponentArrays many;
  parallel::with_threads(1, [&] { one = sample_permittivity(g, ring).value(); });
  parallel::with_threads(4, [&] { many = sample_permittivity(g, ring).value(); });
  EXPECT_TRUE(testing::same_bits(one, many));
  // Both materials and averaged cells between them.
  const double plain = sample_permittivity_cell(g, 0, uniform(2.1), 0);
  EXPECT_NE(std::count(one[0].begin(), one[0].end(), plain), 0);
  EXPECT_NE(
      std::count_if(one[0].begin(), one[0].end(), [](double v) { return v > 2.2 && v < 11.9; }), 0);
}

}  // namespace
}  // namespace fdtd

// Mode search near a target, the measures of a mode, and its fields, against slab solutions,
// symmetry and the silicon strip.
#include "mode/vector_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/numbers.h"
#include "core/parallel.h"
#include "mode/fields.h"
#include "mode/grids.h"
#include "mode/slab.h"
#include "support/errors.h"
#include "support/tolerance.h"

namespace {

using mode::testing::make_cross_section;
using mode::testing::uniform_nodes;
using mode::vector::Complex;
using mode::vector::CrossSection;
using mode::vector::VectorMode;
using mode::vector::Wall;
using test_support::expect_invalid;
using test_support::near_relative;

constexpr double kWavelength = 1.55;

std::vector<VectorMode> search(const CrossSection& cs, std::size_t count,
                               std::optional<double> near = std::nullopt) {
  auto found = mode::vector::search_near(cs, kWavelength, count, near, run::RunControl::make());
  EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error().display());
  EXPECT_TRUE(found->has_value());
  return std::move(**found);
}

// A 0.22 µm silicon slab across y in silica, uniform along x, on a grid of step h.
CrossSection slab_section(double h, Wall side_walls) {
  const int cells_y = static_cast<int>(std::lround(3.0 / h));
  return make_cross_section(uniform_nodes(0, 2 * h, 2), uniform_nodes(-1.5, 1.5, cells_y),
                            [](double, double y) {
                              const double n = (y > 0 && y < 0.22) ? mode::testing::kSilicon
                                                                   : mode::testing::kSilica;
                              return Complex(n * n);
                            },
                            {.west = side_walls, .east = side_walls});
}

double slab_index(mode::slab::Polarization polarization) {
  const auto slab = mode::slab::check(mode::testing::kSilica, mode::testing::kSilicon,
                                      mode::testing::kSilica, 0.22);
  return (*mode::slab::modes(*slab, polarization, kWavelength))[0].effective_index;
}

TEST(VectorSearchTest, SlabTeAndTmConvergeAsTheSquareOfTheStep) {
  // Electric side walls keep Hy uniform along x (the slab's TE mode, E along the layers); magnetic
  // ones keep Hx uniform (TM).
  struct Case {
    Wall walls;
    mode::slab::Polarization polarization;
  };
  for (const Case c : {Case{Wall::kElectric, mode::slab::Polarization::kTe},
                       Case{Wall::kMagnetic, mode::slab::Polarization::kTm}}) {
    const double exact = slab_index(c.polarization);
    std::vector<double> errors;
    for (const double h : {0.02, 0.01, 0.005}) {
      const CrossSection cs = slab_section(h, c.walls);
      const auto modes = search(cs, 1, exact);
      ASSERT_EQ(modes.size(), 1u);
      errors.push_back(std::fabs(mode::vector::effective_index(modes[0]).real() - exact));
    }
    // Second order: halving the step divides the error by about four.
    for (std::size_t i = 1; i < errors.size(); ++i) {
      const double ratio = errors[i - 1] / errors[i];
      EXPECT_GT(ratio, 3.5) << errors[i - 1] << " " << errors[i];
      EXPECT_LT(ratio, 4.5) << errors[i - 1] << " " << errors[i];
    }
    EXPECT_LT(errors.back(), 1e-3);
  }
}

CrossSection strip(double half_width, double half_height, int cells_x, int cells_y,
                   mode::vector::Walls walls = {}, double x0 = -1.0, double y0 = -1.0) {
  return make_cross_section(uniform_nodes(x0, half_width, cells_x),
                            uniform_nodes(y0, half_height, cells_y),
                            mode::testing::strip_permittivity, walls);
}

TEST(VectorSearchTest, SiliconStripHasATeLikeFundamental) {
  // A 2 × 2 µm window of 20 nm cells whose nodes fall on the strip's edges.
  const CrossSection cs = strip(0.99, 0.99, 100, 100, {}, -1.01, -1.01);
  const auto modes = search(cs, 2);
  ASSERT_EQ(modes.size(), 2u);
  const Complex n0 = mode::vector::effective_index(modes[0]);
  // The fine-grid value is 2.445; a 20 nm grid is within about 0.01 of it.
  EXPECT_NEAR(n0.real(), 2.44, 0.015);
  EXPECT_NEAR(n0.imag(), 0.0, 1e-9);
  EXPECT_GT(mode::vector::te_fraction(modes[0]), 0.9);
  EXPECT_LT(mode::vector::te_fraction(modes[1]), 0.1);  // the TM-like mode
  const auto r = mode::vector::residual(modes[0], cs);
  ASSERT_TRUE(r.ok());
  EXPECT_LT(*r, 1e-9);
}

TEST(VectorSearchTest, QuarterWindowWithMirrorsReproducesTheFullWindow) {
  // Nodes at −1 … 1 with one on each symmetry axis; the quarter keeps x, y >= 0. An electric
  // wall at x = 0 and a magnetic one at y = 0 keep the modes whose E is even across both.
  const CrossSection full = strip(1.0, 1.0, 50, 50);
  const CrossSection quarter =
      strip(1.0, 1.0, 25, 25, {.west = Wall::kElectric, .south = Wall::kMagnetic}, 0.0, 0.0);
  const auto full_modes = search(full, 1);
  const auto quarter_modes = search(quarter, 1);
  ASSERT_EQ(full_modes.size(), 1u);
  ASSERT_EQ(quarter_modes.size(), 1u);
  // The same discrete eigenvalue, up to the eigensolver's tolerance.
  EXPECT_TRUE(
      near_relative(quarter_modes[0].eigenvalue.real(), full_modes[0].eigenvalue.real(), 1e-9));
  // The other pairing of walls picks the TM-like mode of the full window.
  const CrossSection other =
      strip(1.0, 1.0, 25, 25, {.west = Wall::kMagnetic, .south = Wall::kElectric}, 0.0, 0.0);
  const auto tm = search(other, 1);
  const auto full_two = search(full, 2);
  EXPECT_TRUE(near_relative(tm[0].eigenvalue.real(), full_two[1].eigenvalue.real(), 1e-9));
}

TEST(VectorSearchTest, ResultsDoNotDependOnTheThreadCount) {
  // 2 × 71² unknowns: several chunks in every parallel vector operation of the search.
  const CrossSection cs = strip(1.0, 1.0, 70, 70);
  std::vector<VectorMode> one, many;
  parallel::with_threads(1, [&] { one = search(cs, 2); });
  parallel::with_threads(4, [&] { many = search(cs, 2); });
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].eigenvalue, many[i].eigenvalue);
    EXPECT_EQ(one[i].hx, many[i].hx);
    EXPECT_EQ(one[i].hy, many[i].hy);
  }
}

TEST(VectorSearchTest, ArgumentErrorsAndStops) {
  const CrossSection cs = strip(1.0, 1.0, 10, 10);
  const run::RunControl control = run::RunControl::make();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto zero = mode::vector::search_near(cs, kWavelength, 0, nan, control);
  ASSERT_FALSE(zero.ok());
  expect_invalid(zero.error(), "mode count", "must be at least 1");
  const auto inf = mode::vector::search_near(cs, kWavelength, 1, -INFINITY, control);
  ASSERT_FALSE(inf.ok());
  expect_invalid(inf.error(), "mode search",
                 "the effective index to look near must be finite, got -inf");
  // Finite, but (k0·n)² is not: every Ritz value would be inf or NaN.
  const auto huge = mode::vector::search_near(cs, kWavelength, 1, 1e308, control);
  ASSERT_FALSE(huge.ok());
  expect_invalid(huge.error(), "mode search",
                 "the effective index to look near must give a finite (k0 n)^2, got 1" +
                     std::string(308, '0') + " at 1.55 um");
  // A wavelength whose k0² underflows (or overflows) gives an operator of no meaning.
  for (const double wavelength : {1e308, 1e160, 1e-160}) {
    const auto far = mode::vector::search_near(cs, wavelength, 1, std::nullopt, control);
    ASSERT_FALSE(far.ok()) << wavelength;
    expect_invalid(far.error(), "wavelength",
                   "must give a normal k0^2 = (2 pi / wavelength)^2, got " +
                       numbers::plain(wavelength) + " um");
  }
  // The count has no bound of its own: 51 modes come back as asked, and a count above the
  // unknowns gives every one of them.
  EXPECT_EQ(search(cs, 51).size(), 51u);
  const CrossSection tiny = strip(1.0, 1.0, 2, 2);
  const std::size_t unknowns = mode::vector::unknown_count(tiny);
  ASSERT_GT(unknowns, 0u);
  EXPECT_EQ(search(tiny, unknowns + 3).size(), unknowns);

  const run::RunControl stopped = run::RunControl::make();
  stopped.request_stop();
  const auto out = mode::vector::search_near(cs, kWavelength, 1, std::nullopt, stopped);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->has_value());
  const run::RunControl expired = run::RunControl::make(run::Timeout{0, 0});
  EXPECT_TRUE(mode::vector::should_stop(expired));
  EXPECT_FALSE(mode::vector::should_stop(control));

  // A negative near index gives the shift of its absolute value.
  const auto plus = search(cs, 1, 2.0);
  const auto minus = search(cs, 1, -2.0);
  EXPECT_EQ(plus[0].eigenvalue, minus[0].eigenvalue);
}

TEST(VectorSearchTest, HighestIndexIgnoresMetalsAndIsAtLeastOne) {
  struct Case {
    double eps;
    double metal;  // a second cell's xx = yy
    double highest;
  };
  const Case cases[] = {{2.25, 2.25, 1.5}, {0.5, 0.5, 1.0}, {2.25, -20.0, 1.5}};
  for (const Case& c : cases) {
    const CrossSection cs = make_cross_section({0, 1, 2}, {0, 1, 2}, [&](double x, double y) {
      return Complex(x < 1 && y < 1 ? c.metal : c.eps);
    });
    EXPECT_EQ(mode::vector::highest_index(cs), c.highest);
  }
}

VectorMode bare_mode(std::vector<Complex> hx, std::vector<Complex> hy, Complex eigenvalue,
                     double k0 = 1.0) {
  return {.x_nodes = {0, 1, 2},
          .y_nodes = {0, 1, 2},
          .hx = std::move(hx),
          .hy = std::move(hy),
          .eigenvalue = eigenvalue,
          .k0 = k0};
}

TEST(VectorSearchTest, ModesFromEigenvectors) {
  const CrossSection cs =
      make_cross_section({0, 1, 2}, {0, 1, 2}, [](double, double) { return Complex(2.0); });
  const auto dofs = mode::vector::transverse_dofs(cs);
  std::vector<Complex> v(dofs.size(), Complex(0.1));
  v[3] = Complex(0, 2);
  v[11] = Complex(-2, 0);  // equal modulus, later: the pivot
  const VectorMode m = mode::vector::mode_from_eigenvector(cs, 4.0, Complex(9.0), dofs, v);
  EXPECT_EQ(m.hy[11 - 9], Complex(1.0, 0.0));
  EXPECT_EQ(m.hx[3], Complex(0, 2) / Complex(-2, 0));
  EXPECT_EQ(mode::vector::gather_unknowns(m, dofs)[11], Complex(1.0));
  EXPECT_EQ(mode::vector::effective_index(m), Complex(0.75));
  // Unknown 11 is Hy at node 2, (ix, iy) = (0, 2); Hx and Hy of a node share its point.
  const auto points = mode::vector::unknown_coordinates(cs, dofs);
  EXPECT_EQ(points[11].x, 0.0);
  EXPECT_EQ(points[11].y, 2.0);
  EXPECT_EQ(points[2].y, points[11].y);

  const std::vector<Complex> zeros(9, Complex(0.0)), ones(9, Complex(1.0, 1.0));
  EXPECT_EQ(mode::vector::te_fraction(bare_mode(zeros, ones, 1.0)), 1.0);
  EXPECT_EQ(mode::vector::te_fraction(bare_mode(ones, zeros, 1.0)), 0.0);
  // A real negative eigenvalue: the principal root is +i·√|β²| for +0 and −i·√|β²| for −0.
  EXPECT_EQ(mode::vector::effective_index(bare_mode(ones, ones, Complex(-4.0, 0.0))),
            Complex(0.0, 2.0));
  EXPECT_EQ(mode::vector::effective_index(bare_mode(ones, ones, Complex(-4.0, -0.0))),
            Complex(0.0, -2.0));
}

TEST(VectorSearchTest, ResidualNeedsTheSameNodes) {
  const CrossSection cs = strip(1.0, 1.0, 20, 20);
  const auto modes = search(cs, 1);
  std::vector<double> moved = cs.x_nodes;
  moved[5] += 1e-15;
  const CrossSection shifted =
      make_cross_section(moved, cs.y_nodes, mode::testing::strip_permittivity);
  const auto bad = mode::vector::residual(modes[0], shifted);
  ASSERT_FALSE(bad.ok());
  expect_invalid(bad.error(), "cross-section", "must be the one the mode was solved on");
  // Other walls, same nodes: a number, and no longer a small one.
  const CrossSection walled = make_cross_section(
      cs.x_nodes, cs.y_nodes, mode::testing::strip_permittivity, {.west = Wall::kMagnetic});
  const auto other = mode::vector::residual(modes[0], walled);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(std::isfinite(*other));
}

TEST(VectorSearchTest, KeepGuidedAndOrder) {
  const std::vector<Complex> f(9, Complex(1.0));
  // Re n_eff = √λ / k0 with k0 = 1.
  std::vector<VectorMode> modes = {bare_mode(f, f, 1.9 * 1.9), bare_mode(f, f, 2.4 * 2.4),
                                   bare_mode(f, {}, 1.9 * 1.9), bare_mode(f, f, -1.0)};
  modes[2].hy = std::vector<Complex>(9, Complex(2.0));  // tells the two 1.9 modes apart
  std::vector<VectorMode> sorted = modes;
  mode::vector::sort_by_effective_index(sorted);
  EXPECT_EQ(sorted[0].eigenvalue, Complex(2.4 * 2.4));
  EXPECT_EQ(sorted[1].hy[0], Complex(1.0));
  EXPECT_EQ(sorted[2].hy[0], Complex(2.0));
  EXPECT_EQ(sorted[3].eigenvalue, Complex(-1.0));

  std::vector<VectorMode> guided = modes;
  mode::vector::keep_guided(guided, std::sqrt(1.9 * 1.9));  // a bound equal to Re n_eff drops it
  ASSERT_EQ(guided.size(), 1u);
  EXPECT_EQ(guided[0].eigenvalue, Complex(2.4 * 2.4));
  std::vector<VectorMode> all = modes;
  mode::vector::keep_guided(all, -0.5);
  EXPECT_EQ(all.size(), 4u);  // Re n_eff of λ = −1 is 0
}

TEST(ModeFieldsTest, UniformHxGivesTheClosedForm) {
  const CrossSection cs =
      make_cross_section({0, 0.5, 1.5, 2}, {0, 1, 3}, [](double, double) { return Complex(2.0); });
  const std::vector<Complex> ones(12, Complex(1.0)), zeros(12, Complex(0.0));
  VectorMode m{.x_nodes = cs.x_nodes,
               .y_nodes = cs.y_nodes,
               .hx = ones,
               .hy = zeros,
               .eigenvalue = Complex(6.25),
               .k0 = 2.0};
  const auto f = mode::vector::mode_fields(m, cs);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->x_centres, (std::vector<double>{0.25, 1.0, 1.75}));
  EXPECT_EQ(f->y_centres, (std::vector<double>{0.5, 2.0}));
  EXPECT_EQ(f->area, (std::vector<double>{0.5, 1.0, 1.0, 2.0, 0.5, 1.0}));
  for (std::size_t cell = 0; cell < 6; ++cell) {
    EXPECT_EQ(f->h[cell][0], Complex(1.0));
    EXPECT_EQ(f->h[cell][1], Complex(0.0));
    EXPECT_EQ(f->h[cell][2], Complex(0.0));
    EXPECT_EQ(f->e[cell][0], Complex(0.0));
    EXPECT_EQ(f->e[cell][1], Complex(-2.0 / 2.5));  // −k0/β
    EXPECT_EQ(f->e[cell][2], Complex(0.0));
  }
}

TEST(ModeFieldsTest, EzDifferencesAreOneSidedOnASmallWindow) {
  // 3 × 3 nodes, Hy = x² at the nodes: Ez per cell from ∂Hy/∂x; Ex takes the one-sided
  // difference of the two cells of its row.
  const CrossSection cs = make_cross_section(
      {0, 1, 2}, {0, 1, 2}, [](double x, double) { return Complex(x < 1 ? 2.0 : 4.0); });
  std::vector<Complex> hy(9);
  for (std::size_t ix = 0; ix < 3; ++ix) {
    for (std::size_t iy = 0; iy < 3; ++iy) hy[3 * ix + iy] = static_cast<double>(ix * ix);
  }
  const VectorMode m{.x_nodes = cs.x_nodes,
                     .y_nodes = cs.y_nodes,
                     .hx = std::vector<Complex>(9, Complex(0.0)),
                     .hy = hy,
                     .eigenvalue = Complex(4.0),
                     .k0 = 1.0};
  const auto f = mode::vector::mode_fields(m, cs);
  ASSERT_TRUE(f.ok());
  const Complex i(0, 1);
  const Complex ez0 = 1.0 * (i / 2.0);  // ∂Hy/∂x = 1 in the first column, εzz = 2
  const Complex ez1 = 3.0 * (i / 4.0);  // 3 in the second, εzz = 4
  EXPECT_EQ(mode::fields::e(*f, 0, 0, 2), ez0);
  EXPECT_EQ(mode::fields::e(*f, 1, 1, 2), ez1);
  const Complex dez = (ez1 - ez0) / 1.0;
  for (std::size_t ix = 0; ix < 2; ++ix) {
    const Complex hyc = mode::fields::h(*f, ix, 0, 1);
    EXPECT_EQ(mode::fields::e(*f, ix, 0, 0), (1.0 * hyc - i * dez) / 2.0);
  }
}

TEST(ModeFieldsTest, StripRecordsAndGridMismatch) {
  const CrossSection cs = strip(1.0, 1.0, 40, 30);
  const auto modes = search(cs, 1);
  const auto record = mode::vector::fields_map_step(modes[0], cs);
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->ex.size(), 40u * 30u);
  EXPECT_EQ(record->x_um.size(), 40u);
  EXPECT_EQ(record->y_um.size(), 30u);
  EXPECT_EQ(record->effective_index, mode::vector::effective_index(modes[0]));
  const auto f = mode::vector::mode_fields(modes[0], cs);
  // Row-major (ny − 1, nx − 1): entry iy·(nx − 1) + ix is cell (ix, iy).
  EXPECT_EQ(record->ey[7 * 40 + 13], mode::fields::e(*f, 13, 7, 1));
  EXPECT_EQ(record->hz[29 * 40 + 39], mode::fields::h(*f, 39, 29, 2));
  // A TE-like mode: E lies mostly along x.
  double ex2 = 0, ey2 = 0;
  for (std::size_t c = 0; c < record->ex.size(); ++c) {
    ex2 += std::norm(record->ex[c]);
    ey2 += std::norm(record->ey[c]);
  }
  EXPECT_GT(ex2, 10 * ey2);

  std::vector<double> y = cs.y_nodes;
  y[3] += 1e-9;
  const CrossSection other = make_cross_section(cs.x_nodes, y, mode::testing::strip_permittivity,
                                                {.west = Wall::kMagnetic});
  const auto bad = mode::vector::fields_map_step(modes[0], other);
  ASSERT_FALSE(bad.ok());
  expect_invalid(bad.error(), "fields", "the mode was found on another grid");
}

}  // namespace

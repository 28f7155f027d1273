// The mode façade: words, shapes, the order of its checks, and results from the solvers.
#include "facade/modes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/memory.h"
#include "core/numbers.h"
#include "support/errors.h"

namespace {

using Complex = std::complex<double>;
using test_support::expect_invalid;

TEST(SlabModesFacadeTest, WordsAndChecksInOrder) {
  const std::vector<double> x = {0.3, 0.0, -0.1};
  for (const char* word : {"TE", "Tm", "te"}) {
    EXPECT_TRUE(facade::slab_modes(1.444, 3.476, 1.444, 0.22, word, 1.55, x).ok()) << word;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* polarization;
    double core, wavelength;
    const char* what;
    const char* reason;
  };
  const Case cases[] = {
      {"t e", 3.476, 1.55, "polarization", "is \"te\" or \"tm\", not \"t e\""},
      {"", 3.476, 1.55, "polarization", "is \"te\" or \"tm\", not \"\""},
      {"te", 1.0, 0.0, "slab", "the core (1) must have the highest index, not 1.444 and 1.444"},
      {"te", 3.476, 0.0, "wavelength", "must be positive and finite, got 0 um"},
      {"tm", 3.476, -1.5, "wavelength", "must be positive and finite, got -1.5 um"},
      {"tm", 3.476, INFINITY, "wavelength", "must be positive and finite, got inf um"},
      {"tm", 3.476, nan, "wavelength", "must be positive and finite, got NaN um"},
  };
  for (const Case& c : cases) {
    const auto out =
        facade::slab_modes(1.444, c.core, 1.444, 0.22, c.polarization, c.wavelength, x);
    ASSERT_FALSE(out.ok()) << c.reason;
    expect_invalid(out.error(), c.what, c.reason);
  }
}

TEST(SlabModesFacadeTest, RecordsCarryTheSolverValues) {
  const std::vector<double> x = {0.3, 0.11, -0.1};
  const auto out = facade::slab_modes(1.0, 1.5, 1.0, 1.0, "TE", 1.0, x);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->size(), 3u);
  const auto slab = mode::slab::check(1.0, 1.5, 1.0, 1.0);
  const auto modes = mode::slab::modes(*slab, mode::slab::Polarization::kTe, 1.0);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_EQ((*out)[m].polarization, "te");
    EXPECT_EQ((*out)[m].order, m);
    EXPECT_EQ((*out)[m].effective_index, (*modes)[m].effective_index);
    EXPECT_EQ((*out)[m].x_um, x);
    EXPECT_EQ((*out)[m].field, mode::slab::field_profile((*modes)[m], x));
  }
}

TEST(VectorModesFacadeTest, BoundaryWords) {
  EXPECT_EQ(*facade::parse_boundary("Electric"), mode::vector::Wall::kElectric);
  EXPECT_EQ(*facade::parse_boundary("MAGNETIC"), mode::vector::Wall::kMagnetic);
  EXPECT_EQ(*facade::parse_boundary("zero"), mode::vector::Wall::kZero);
  const auto bad = facade::parse_boundary("open");
  ASSERT_FALSE(bad.ok());
  expect_invalid(bad.error(), "boundary",
                 "is \"zero\", \"electric\" or \"magnetic\", not \"open\"");
}

TEST(VectorModesFacadeTest, CellsAreTheTransposeOfTheRows) {
  // Two rows of three: [[a, b, c], [d, e, f]] → a, d, b, e, c, f.
  const std::vector<Complex> eps = {1, 2, 3, 4, 5, 6};
  const auto request = facade::VectorModesRequest::make({0, 1, 2, 3}, {0, 1, 2}, eps);
  const auto cells = facade::cells_from_permittivity(request);
  const double order[] = {1, 4, 2, 5, 3, 6};
  ASSERT_EQ(cells.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(cells[i].xx, order[i]);
    EXPECT_EQ(cells[i].yy, order[i]);
    EXPECT_EQ(cells[i].zz, order[i]);
    EXPECT_EQ(cells[i].xy, 0.0);
  }
  EXPECT_EQ(request.boundaries[2], "zero");
  EXPECT_EQ(request.pml_um[3], 0.0);
}

facade::VectorModesRequest small_strip(int cells) {
  std::vector<double> x, y;
  for (int i = 0; i <= cells; ++i) {
    x.push_back(-1.0 + 2.0 * i / cells);
    y.push_back(-1.0 + 2.0 * i / cells);
  }
  std::vector<Complex> eps;
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      const double xc = (x[i] + x[i + 1]) / 2, yc = (y[j] + y[j + 1]) / 2;
      const double n = std::fabs(xc) < 0.25 && std::fabs(yc) < 0.11 ? 3.4757 : 1.444;
      eps.push_back(n * n);
    }
  }
  return facade::VectorModesRequest::make(x, y, eps);
}

TEST(VectorModesFacadeTest, FailuresInTheOrderOfTheChecks) {
  const run::RunControl control = run::RunControl::make();
  struct Case {
    facade::VectorModesRequest request;
    double wavelength;
    std::size_t count;
    const char* what;
    const char* reason;
  };
  facade::VectorModesRequest words = small_strip(10);
  words.boundaries = {"zero", "zero", "open", "zero"};
  facade::VectorModesRequest two_bad = small_strip(10);
  two_bad.boundaries = {"wall", "zero", "zero", "nope"};
  facade::VectorModesRequest pml = small_strip(10);
  pml.boundaries = {"Electric", "zero", "zero", "zero"};
  pml.pml_um = {0.2, 0, 0, 0};
  Case cases[] = {
      {facade::VectorModesRequest::make({0, 1, 2, 3, 4}, {0, 1, 2}, std::vector<Complex>(7, 2.0)),
       1.55, 1, "cross-section", "needs one permittivity per cell, ny × nx = 2 × 4, got 7"},
      {facade::VectorModesRequest::make({}, {}, {}), 1.55, 1, "cross-section",
       "needs at least 3 nodes along x, got 0"},
      {words, 1.55, 1, "boundary", "is \"zero\", \"electric\" or \"magnetic\", not \"open\""},
      {two_bad, 1.55, 1, "boundary", "is \"zero\", \"electric\" or \"magnetic\", not \"wall\""},
      {pml, 1.55, 1, "PML", "the west edge has a mirror wall; a PML needs it open"},
      {small_strip(10), 0.0, 0, "wavelength", "must be positive and finite, got 0 um"},
      {small_strip(10), 1.55, 0, "mode count", "must be at least 1"},
  };
  for (const Case& c : cases) {
    const auto out = facade::vector_modes(c.request, c.wavelength, c.count, std::nullopt, control);
    ASSERT_FALSE(out.ok()) << c.reason;
    expect_invalid(out.error(), c.what, c.reason);
  }
}

TEST(VectorModesFacadeTest, TheCountIsCheckedByTheSearchAfterTheOtherArguments) {
  // 4 × 4 cells hold 50 unknowns; a count of 51 is refused only where the search would begin, so
  // a fault of any other argument is reported first.
  const run::RunControl control = run::RunControl::make();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  facade::VectorModesRequest wall = small_strip(4);
  wall.boundaries = {"wall", "zero", "zero", "zero"};
  facade::VectorModesRequest not_finite = small_strip(4);
  not_finite.permittivity[5] = nan;
  struct Case {
    const facade::VectorModesRequest* request;
    double wavelength;
    const char* what;
    const char* reason;
  };
  const facade::VectorModesRequest plain = small_strip(4);
  const Case cases[] = {
      {&plain, nan, "wavelength", "must be positive and finite, got NaN um"},
      {&wall, 1.55, "boundary", "is \"zero\", \"electric\" or \"magnetic\", not \"wall\""},
      {&not_finite, 1.55, "cross-section", "every permittivity must be finite"},
      {&plain, 1.55, "mode count",
       "must be at most the cross-section's 50 unknowns, got 51: no eigensolver gives more modes "
       "than unknowns"},
  };
  for (const Case& c : cases) {
    const auto out = facade::vector_modes(*c.request, c.wavelength, 51, std::nullopt, control);
    ASSERT_FALSE(out.ok()) << c.reason;
    expect_invalid(out.error(), c.what, c.reason);
  }
}

TEST(VectorModesFacadeTest, ALargeCrossSectionMeetsTheSearchsMemoryOnlyWhereTheSearchBegins) {
  // 2000 × 2000 cells: their records take 0.32 GB (five complex components a cell), a search for
  // one mode some 56 GB. Under 4 GB every argument, the search's own included, is checked before
  // the search is blamed; nothing larger than the records is made before.
  const run::RunControl control = run::RunControl::make();
  const std::size_t n = 2000;
  std::vector<double> edges(n + 1);
  for (std::size_t i = 0; i <= n; ++i) edges[i] = static_cast<double>(i) / 1000;
  facade::VectorModesRequest request =
      facade::VectorModesRequest::make(edges, edges, std::vector<Complex>(n * n, 2.085));
  const auto expect_refused = [&](double obtainable_bytes, double wavelength, const char* what,
                                  const char* reason, std::size_t count = 1,
                                  std::optional<double> near_index = std::nullopt) {
    memory::Limits limits;
    limits.available_bytes = obtainable_bytes;
    const memory::CallBudget budget(limits);
    const auto out = facade::vector_modes(request, wavelength, count, near_index, control);
    ASSERT_FALSE(out.ok()) << reason;
    expect_invalid(out.error(), what, reason);
  };
  request.boundaries[0] = "wall";
  expect_refused(4e9, 1.55, "boundary", "is \"zero\", \"electric\" or \"magnetic\", not \"wall\"");
  request.boundaries[0] = "zero";
  request.pml_um[0] = -1;
  expect_refused(4e9, 1.55, "PML", "thicknesses and strength must be finite and not negative");
  request.pml_um[0] = 0;
  expect_refused(4e9, std::numeric_limits<double>::quiet_NaN(), "wavelength",
                 "must be positive and finite, got NaN um");
  // The search's own checks of its arguments come before its memory.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct SearchCase {
    std::size_t count;
    std::optional<double> near_index;
    const char* what;
    const char* reason;
  };
  const SearchCase search_cases[] = {
      {0, std::nullopt, "mode count", "must be at least 1"},
      {0, nan, "mode count", "must be at least 1"},
      {1, nan, "mode search", "the effective index to look near must be finite, got NaN"},
      {1, -INFINITY, "mode search", "the effective index to look near must be finite, got -inf"},
  };
  for (const SearchCase& c : search_cases) {
    expect_refused(4e9, 1.55, c.what, c.reason, c.count, c.near_index);
  }
  expect_refused(4e9, 1.55, "cross-section",
                 "2000 x 2000 cells would take about 56.1 GB to solve, more than the 4.0 GB of "
                 "memory this process can get: give fewer cells");
  // Where the records themselves don't fit, they are refused before they are made.
  request.boundaries[0] = "wall";
  expect_refused(0.2e9, 1.55, "cross-section",
                 "2000 x 2000 cells would take about 0.3 GB for their cell records, more than "
                 "the 0.2 GB of memory this process can get: give fewer cells");
}

TEST(VectorModesFacadeTest, AWavelengthWhosePermittivityRoundsAwayIsRefused) {
  // Cells of 0.25 µm and a permittivity of 12.25 (n = 3.5): beyond 2π · 3.5 · 0.25 / 2^-26.5 µm
  // k0²·ε·h² is at most 2^-53, rounded away beside 1, and the operator no longer sees the
  // permittivity. Such wavelengths once gave modes with n_eff of order 1e18 to 1e135.
  const run::RunControl control = run::RunControl::make();
  const std::vector<double> edges = {0, 0.25, 0.5, 0.75, 1};
  const auto box = facade::VectorModesRequest::make(edges, edges, std::vector<Complex>(16, 12.25));
  for (const double wavelength : {std::ldexp(1.0, 63), 1e100, 1e154, 521774447.0133828}) {
    const auto out = facade::vector_modes(box, wavelength, 1, std::nullopt, control);
    ASSERT_FALSE(out.ok()) << wavelength;
    expect_invalid(out.error(), "wavelength",
                   "must be below 521774447.0133828 um here, got " + numbers::plain(wavelength) +
                       " um: beyond it k0^2 eps h^2 = (2 pi n h / wavelength)^2, with n = 3.5 and "
                       "the finest cell h = 0.25 um, is lost beside 1 in double precision");
  }
}

TEST(VectorModesFacadeTest, ModeCountAgainstTheUnknownsAndTheKrylovSpace) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(facade::check_mode_count(242, 242, inf).ok());
  const auto above = facade::check_mode_count(242, 243, inf);
  ASSERT_FALSE(above.ok());
  expect_invalid(above.error(), "mode count",
                 "must be at most the cross-section's 242 unknowns, got 243: no eigensolver gives "
                 "more modes than unknowns");
  // 5000 modes of 300 × 300 cells: a basis of 10,021 vectors, four 10,020² projections and the
  // modes' own vectors, some 108 GB, less the 41 vectors and one mode of the smallest search.
  const auto memory = facade::check_mode_count(181202, 5000, 4e9);
  ASSERT_FALSE(memory.ok());
  expect_invalid(memory.error(), "mode count",
                 "5000 modes of 181202 unknowns would add about 107.8 GB of Krylov space and "
                 "fields, more than the 4.0 GB of memory this process can get: ask for fewer "
                 "modes");
  EXPECT_TRUE(facade::check_mode_count(181202, 5000, 107.9e9).ok());
  // Where the smallest search (some 1.1 GB here) doesn't fit, the count is not to blame: the
  // cells' own check refuses the call.
  EXPECT_TRUE(facade::check_mode_count(181202, 2, 0.014e9).ok());
  EXPECT_TRUE(facade::check_mode_count(181202, 5000, 0.5e9).ok());
  const auto cells = facade::check_memory(300, 300, 2, 0.014e9);
  ASSERT_FALSE(cells.ok());
  EXPECT_EQ(cells.error().get_if<error::InvalidValue>()->what, "cross-section");

  // Through vector_modes: 10 × 10 cells hold 242 unknowns; mirror walls leave fewer, and the count
  // is held against those before the search.
  const run::RunControl control = run::RunControl::make();
  const auto too_many = facade::vector_modes(small_strip(10), 1.55, 243, std::nullopt, control);
  ASSERT_FALSE(too_many.ok());
  expect_invalid(too_many.error(), "mode count",
                 "must be at most the cross-section's 242 unknowns, got 243: no eigensolver gives "
                 "more modes than unknowns");
  facade::VectorModesRequest walled = small_strip(10);
  walled.boundaries = {"electric", "electric", "electric", "electric"};
  const auto past_walls = facade::vector_modes(walled, 1.55, 242, std::nullopt, control);
  ASSERT_FALSE(past_walls.ok());
  // Each electric wall takes the tangential Hx or Hy of its 11 nodes: 242 − 4 · 11.
  expect_invalid(past_walls.error(), "mode count",
                 "must be at most the cross-section's 198 unknowns, got 242: no eigensolver gives "
                 "more modes than unknowns");
}

TEST(VectorModesFacadeTest, ModesOrAStop) {
  const facade::VectorModesRequest request = small_strip(40);
  const auto out = facade::vector_modes(request, 1.55, 2, std::nullopt, run::RunControl::make());
  ASSERT_TRUE(out.ok()) << out.error().display();
  ASSERT_TRUE(out->has_value());
  ASSERT_EQ((*out)->size(), 2u);
  const auto& first = (**out)[0];
  EXPECT_GT(first.te_fraction, 0.9);
  EXPECT_GT(first.effective_index.real(), 2.0);
  EXPECT_EQ(first.x_um.size(), 40u);
  EXPECT_EQ(first.ex.size(), 40u * 40u);

  const auto expired = facade::vector_modes(request, 1.55, 2, std::nullopt,
                                            run::RunControl::make(run::Timeout{0, 0}));
  ASSERT_TRUE(expired.ok());
  EXPECT_FALSE(expired->has_value());
}

}  // namespace

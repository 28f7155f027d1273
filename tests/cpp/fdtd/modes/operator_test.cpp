// The 3-D Yee-grid operator: checks, stretch factors, samples, neighbours and stencils.
#include "fdtd/modes/operator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "core/assert.h"
#include "core/error.h"

namespace fdfd::three {
namespace {

fdtd::Grid3d grid_of(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double d = 0.1) {
  return fdtd::Grid3d{
      .nx = nx, .ny = ny, .nz = nz, .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
}

Boundaries all(fdtd::Boundary b) {
  return Boundaries{.x = b, .y = b, .z = b, .reflection = 1e-4, .order = 2, .stretch = 0};
}

double vacuum(double, double, double) { return 1.0; }

const error::InvalidValue& invalid(const error::Error& e) {
  return std::get<error::InvalidValue>(e.variant());
}

TEST(Numbering, UnknownAtInvertsTheIndex) {
  const fdtd::Grid3d g = grid_of(2, 3, 4);
  EXPECT_EQ(unknown_at(g, 37), (Unknown{.component = 1, .i = 1, .j = 0, .k = 2}));
  for (std::uint64_t u = 0; u < 72; ++u) EXPECT_EQ(index_of(g, unknown_at(g, u)), u);
  EXPECT_THROW(unknown_at(g, 72), core::InvariantFailure);
}

TEST(Checks, RefusalsInOrder) {
  const fdtd::Grid3d good = grid_of(4, 4, 4);
  struct Case {
    fdtd::Grid3d grid;
    Boundaries boundaries;
    const char* what;
    const char* reason;
  };
  fdtd::Grid3d no_cells = good;
  no_cells.ny = 0;
  fdtd::Grid3d bad_step = good;
  bad_step.dz = -0.5;
  fdtd::Grid3d bad_corner = good;
  bad_corner.y0 = NAN;
  Boundaries r1 = all(fdtd::Closed{});
  r1.reflection = 1;
  Boundaries neg_order = all(fdtd::Closed{});
  neg_order.order = -1;
  Boundaries full = all(fdtd::Closed{});
  full.y = fdtd::Closed{.low = 2, .high = 2};
  Boundaries bloch = all(fdtd::Periodic{});
  bloch.z = fdtd::Periodic{.bloch = INFINITY};
  const std::string pml_reason =
      "the PML needs a target reflection in (0, 1), an order >= 0 and a real stretch \n" +
      std::string(21, ' ');
  const Case cases[] = {
      {no_cells, r1, "fdfd grid",
       "needs cells and positive steps, got 4 x 0 x 4 cells of 0.1 x 0.1 x 0.1 um"},
      {bad_step, r1, "fdfd grid",
       "needs cells and positive steps, got 4 x 4 x 4 cells of 0.1 x 0.1 x -0.5 um"},
      {bad_corner, r1, "fdfd grid", "its corner must be finite"},
      {good, r1, "fdfd boundaries", nullptr},
      {good, neg_order, "fdfd boundaries", nullptr},
      {good, full, "fdfd boundaries", "PMLs of 2 and 2 cells leave nothing of 4 cells"},
      {good, bloch, "fdfd boundaries", "the Bloch wavenumber must be finite"},
  };
  for (const Case& c : cases) {
    auto result = setup_operator(c.grid, 1.0, vacuum, c.boundaries);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(invalid(result.error()).what, c.what);
    if (c.reason != nullptr) {
      EXPECT_EQ(invalid(result.error()).reason, c.reason);
    }
  }
  auto r = setup_operator(good, 1.0, vacuum, r1);
  EXPECT_EQ(invalid(r.error()).reason, pml_reason + ">= 0, got 1, 2 and 0");

  // The accepted edges: low + high = n − 1, R just inside (0, 1), m = 0 and κ = 0.
  Boundaries edge = all(fdtd::Closed{});
  edge.x = fdtd::Closed{.low = 2, .high = 1};
  edge.order = 0;
  edge.reflection = 0.5;
  EXPECT_TRUE(setup_operator(good, 1.0, vacuum, edge).ok());
  edge.reflection = 0;
  EXPECT_FALSE(setup_operator(good, 1.0, vacuum, edge).ok());
}

TEST(Stretch, GradedLayerAtTheLowEnd) {
  Boundaries b = all(fdtd::Closed{});
  b.x = fdtd::Closed{.low = 2, .high = 0};
  auto op = setup_operator(grid_of(6, 3, 3), 1.0, vacuum, b);
  ASSERT_TRUE(op.ok());
  const double sigma_max = 10.994033983191416;
  const auto& s = op->grid.nodes[0];
  const auto& h = op->grid.half_nodes[0];
  EXPECT_NEAR(s[0].imag(), sigma_max, 1e-12);
  EXPECT_EQ(s[0].real(), 1.0);
  EXPECT_NEAR(s[1].imag(), sigma_max / 4, 1e-12);
  EXPECT_NEAR(h[0].imag(), sigma_max * 0.5625, 1e-12);
  EXPECT_NEAR(h[1].imag(), sigma_max * 0.0625, 1e-12);
  EXPECT_EQ(s[2], Complex(1, 0));  // the inner edge
  EXPECT_EQ(op->grid.nodes[1][0], Complex(1, 0));

  // Order 0: the full σ everywhere strictly inside, and κ scales the real part.
  b.order = 0;
  b.stretch = 2;
  auto flat = setup_operator(grid_of(6, 3, 3), 1.0, vacuum, b);
  const double sigma0 = -std::log(1e-4) / (2 * 6.283185307179586 * 0.2);
  for (Complex f : {flat->grid.nodes[0][0], flat->grid.nodes[0][1], flat->grid.half_nodes[0][1]}) {
    EXPECT_NEAR(f.imag(), sigma0, 1e-12);
    EXPECT_NEAR(f.real(), 1 + 2 * sigma0, 1e-12);
  }
  EXPECT_EQ(flat->grid.nodes[0][2], Complex(1, 0));
}

TEST(Samples, HarmonicAlongTheComponentArithmeticAcross) {
  // ε = 1 for x < 0.05 and 4 beyond: the interface cuts the cells at their middle along x.
  auto eps = [](double x, double, double) { return x < 0.05 ? 1.0 : 4.0; };
  const fdtd::Grid3d g = grid_of(1, 1, 1);
  const std::vector<Complex> s = sample_permittivity(g, eps);
  ASSERT_EQ(s.size(), 3u);
  // Ex at x = 0.05 spans 0 … 0.1 along x: harmonic mean of 1 and 4.
  EXPECT_NEAR(s[0].real(), 1.6, 1e-12);
  // Ey and Ez sit at x = 0, spanning −0.05 … 0.05: all ones.
  EXPECT_NEAR(s[1].real(), 1.0, 1e-12);
  auto tilted = [](double, double y, double) { return y < 0.0 ? 1.0 : 4.0; };
  // Ex sits at y = 0: half its transverse sub-points in each medium.
  EXPECT_NEAR(sample_permittivity(g, tilted)[0].real(), 2.5, 1e-12);
  auto zero = [](double, double, double) { return 0.0; };
  EXPECT_TRUE(std::isnan(sample_permittivity(g, zero)[0].real()));
}

// The distinct unknowns of a curl-curl row with their summed coefficients.
std::map<std::uint64_t, Complex> row(const StretchedGrid& g, std::uint64_t u) {
  std::vector<Entry> entries;
  curl_curl(g, u, entries);
  std::map<std::uint64_t, Complex> out;
  for (const Entry& e : entries) out[e.index] += e.value;
  return out;
}

TEST(Stencils, PeriodicRowsHoldThirteenUnknownsAndBlochPhases) {
  const double k = 1.3;
  const fdtd::Grid3d g = grid_of(3, 4, 3);
  const StretchedGrid sg = stretch_factors(g, all(fdtd::Periodic{.bloch = k}), 2.0);
  for (std::uint64_t u = 0; u < 3 * 36; ++u) {
    EXPECT_FALSE(is_fixed(sg, u));
    auto r = row(sg, u);
    r[u];
    EXPECT_EQ(r.size(), 13u) << u;
  }
  // A wrap across the low x side carries e^(−i·k·n·Δ).
  auto s = shifted(sg, 1, Unknown{0, 0, 2, 1}, 0, -1);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(unknown_at(g, s->index), (Unknown{1, 2, 2, 1}));
  EXPECT_NEAR(std::arg(s->phase), -k * 0.3, 1e-12);
  // A one-cell periodic axis wraps onto the same cell.
  const StretchedGrid one = stretch_factors(grid_of(1, 3, 3), all(fdtd::Periodic{.bloch = k}), 2.0);
  auto w = shifted(one, 0, Unknown{0, 0, 1, 1}, 0, +1);
  EXPECT_EQ(w->index, index_of(one.grid, Unknown{0, 0, 1, 1}));
  EXPECT_NEAR(std::arg(w->phase), k * 0.1, 1e-12);

  // The discrete curl-curl is Hermitian with Bloch phases and no PML.
  for (std::uint64_t u = 0; u < 3 * 36; ++u) {
    for (const auto& [v, a] : row(sg, u)) {
      EXPECT_NEAR(std::abs(a - std::conj(row(sg, v)[u])), 0.0, 1e-9);
    }
  }
}

TEST(Stencils, BareWallsFixTangentialUnknownsAndDecouple) {
  const fdtd::Grid3d g = grid_of(3, 3, 3);
  const StretchedGrid sg = stretch_factors(g, all(fdtd::Closed{}), 2.0);
  EXPECT_TRUE(is_fixed(sg, index_of(g, Unknown{0, 1, 0, 1})));
  EXPECT_TRUE(is_fixed(sg, index_of(g, Unknown{0, 1, 1, 0})));
  EXPECT_FALSE(is_fixed(sg, index_of(g, Unknown{0, 0, 1, 1})));
  std::size_t fixed = 0;
  for (std::uint64_t u = 0; u < 81; ++u) {
    auto r = row(sg, u);
    if (is_fixed(sg, u)) {
      ++fixed;
      EXPECT_TRUE(r.empty());
      continue;
    }
    for (const auto& [v, a] : r) {
      EXPECT_FALSE(is_fixed(sg, v));
      // Real symmetric away from PMLs and phases.
      EXPECT_NEAR(std::abs(a - row(sg, v)[u]), 0.0, 1e-9);
    }
  }
  // Per component, the 3·2·2 cells with both other coordinates above 0 are free.
  EXPECT_EQ(fixed, 3u * (27u - 12u));
  // Neighbours past the high wall are absent, gradient drops wall nodes.
  EXPECT_EQ(curl_e(sg, index_of(g, Unknown{2, 2, 2, 0})).size, 2u);
  EXPECT_EQ(gradient(sg, index_of(g, Unknown{0, 0, 1, 1})).size, 1u);
  EXPECT_EQ(divergence(sg, index_of(g, Unknown{0, 1, 1, 1})).size, 6u);
}

TEST(Stencils, CurlCurlAnnihilatesGradients) {
  // ∇×∇φ = 0 for any node field φ: checked on a stretched, Bloch-periodic grid.
  const fdtd::Grid3d g = grid_of(4, 3, 5);
  Boundaries b = all(fdtd::Closed{.low = 1, .high = 1});
  b.y = fdtd::Periodic{.bloch = 0.7};
  const StretchedGrid sg = stretch_factors(g, b, 3.0);
  const std::uint64_t n = 60;
  std::vector<Complex> phi(n), e(3 * n);
  for (std::uint64_t p = 0; p < n; ++p) phi[p] = Complex(std::sin(1.0 + p), std::cos(0.3 * p));
  for (std::uint64_t u = 0; u < 3 * n; ++u) {
    for (const Entry& t : gradient(sg, u)) e[u] += t.value * phi[t.index];
  }
  for (std::uint64_t u = 0; u < 3 * n; ++u) {
    if (is_fixed(sg, u)) continue;
    Complex sum = 0;
    for (const auto& [v, a] : row(sg, u)) sum += a * e[v];
    EXPECT_NEAR(std::abs(sum), 0.0, 1e-8) << u;
  }
}

}  // namespace
}  // namespace fdfd::three

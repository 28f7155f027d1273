// The vector mode operator: unknowns, stretching, stencils, mirror walls and its spectrum on a
// uniform medium.
#include "mode/vector_operator.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/parallel.h"
#include "mode/grids.h"

namespace {

using mode::testing::isotropic;
using mode::testing::make_cross_section;
using mode::testing::uniform_nodes;
using mode::vector::Cell;
using mode::vector::Complex;
using mode::vector::Component;
using mode::vector::Wall;

using Entries = std::map<std::pair<std::size_t, std::size_t>, std::vector<Complex>>;

Entries by_position(const std::vector<eigen::Triplet>& triplets) {
  Entries e;
  for (const auto& t : triplets) e[{t.row, t.column}].push_back(t.value);
  return e;
}

TEST(VectorOperatorTest, UnknownsAndWhatWallsRemove) {
  const auto eps = [](double, double) { return Complex(2.0); };
  struct Case {
    mode::vector::Walls walls;
    std::size_t hx, hy;
  };
  // 3 × 3 nodes: 9 of each component without walls.
  const Case cases[] = {
      {{}, 9, 9},
      {{.south = Wall::kMagnetic}, 6, 9},
      {{.west = Wall::kElectric}, 6, 9},
      {{.west = Wall::kMagnetic, .north = Wall::kElectric}, 9, 4},
      {{Wall::kElectric, Wall::kElectric, Wall::kMagnetic, Wall::kMagnetic}, 1, 9},
  };
  for (const Case& c : cases) {
    const auto cs = make_cross_section({0, 1, 2}, {0, 1, 2}, eps, c.walls);
    const auto dofs = mode::vector::transverse_dofs(cs);
    const auto hx = static_cast<std::size_t>(std::count_if(
        dofs.begin(), dofs.end(), [](const auto& d) { return d.component == Component::kHx; }));
    EXPECT_EQ(hx, c.hx);
    EXPECT_EQ(dofs.size() - hx, c.hy);
    EXPECT_EQ(mode::vector::unknown_count(cs), c.hx + c.hy);
    // Hx first, nodes in order.
    EXPECT_TRUE(std::is_sorted(dofs.begin(), dofs.end(), [](const auto& a, const auto& b) {
      return std::pair(a.component, a.node) < std::pair(b.component, b.node);
    }));
    const auto maps = mode::vector::prepare(cs);
    for (std::size_t i = 0; i < dofs.size(); ++i) {
      const auto& table = dofs[i].component == Component::kHx ? maps.hx : maps.hy;
      EXPECT_EQ(table[dofs[i].node], i);
    }
  }
}

TEST(VectorOperatorTest, PmlStretch) {
  const std::vector<double> nodes = {0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2};
  const auto none = mode::vector::pml_stretch(nodes, 0, 0, 5);
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(none[i], Complex(nodes[i], 0));
  const auto west = mode::vector::pml_stretch(nodes, 0.5, 0, 3);
  EXPECT_NEAR(west[0].imag(), -3 * 0.5 / 3, 1e-15);  // −σ·T/3 at the outer node
  EXPECT_EQ(west[2].imag(), 0.0);                    // the layer's inner edge
  EXPECT_EQ(west[8].imag(), 0.0);
  const auto both = mode::vector::pml_stretch(nodes, 0.5, 1.0, 2);
  EXPECT_NEAR(both[8].imag(), 2 * 1.0 / 3, 1e-15);
  // 0.5 deep into the north-east layer of thickness 1: σ·0.5³/(3·1²).
  EXPECT_NEAR(both[6].imag(), 2 * 0.125 / 3, 1e-15);
}

TEST(VectorOperatorTest, UniformIsotropicStencilIsTheFivePointLaplacian) {
  const double d = 0.1;
  const double eps = 2.25;
  const double k = 16.0;
  const auto cs = make_cross_section(uniform_nodes(0, 0.6, 6), uniform_nodes(0, 0.5, 5),
                                     [&](double, double) { return Complex(eps); });
  const auto maps = mode::vector::prepare(cs);
  const Entries e = by_position(mode::vector::assemble(cs, k));
  const std::size_t node = 6 * 3 + 2;  // interior (3, 2) of 7 × 6 nodes
  for (const auto& table : {maps.hx, maps.hy}) {
    const std::size_t row = *table[node];
    EXPECT_NEAR(e.at({row, row})[0].real(), k * eps - 4 / (d * d), 1e-9);
    for (const std::size_t nb : {node + 1, node - 1, node + 6, node - 6}) {
      ASSERT_EQ(e.at({row, *table[nb]}).size(), 1u);
      EXPECT_NEAR(e.at({row, *table[nb]})[0].real(), 1 / (d * d), 1e-9);
    }
    EXPECT_EQ(e.count({row, *table[node + 7]}), 0u);  // diagonal neighbour: zero, skipped
  }
  // No coupling between the components anywhere.
  for (const auto& [pos, values] : e) {
    const bool row_hx = maps.dofs[pos.first].component == Component::kHx;
    const bool col_hx = maps.dofs[pos.second].component == Component::kHx;
    EXPECT_EQ(row_hx, col_hx);
  }
  // Open (zero) walls: a border row has only its inner neighbours.
  const std::size_t corner = *maps.hx[0];
  std::size_t in_row = 0;
  for (const auto& [pos, values] : e) in_row += pos.first == corner ? values.size() : 0;
  EXPECT_EQ(in_row, 3u);
}

TEST(VectorOperatorTest, AnisotropicCellCouplesHxToDiagonalHy) {
  const Cell c{2.0, 0.0, 0.0, 3.0, 5.0};
  const Complex n = 0.1, s = 0.1, e = 0.2, w = 0.2;
  const auto blocks = mode::vector::local_blocks(c, c, c, c, n, s, e, w, 10.0);
  const Complex r = n * c.yy + s * c.yy;
  const Complex expected = (c.yy - c.yy * c.yy / c.zz) / ((w + e) * r);
  EXPECT_LE(std::abs(blocks.other[5] - expected), 1e-12 * std::abs(expected));  // NE
  EXPECT_GT(std::abs(expected), 0.0);
}

TEST(VectorOperatorTest, MirrorWallsFoldTheStencil) {
  const double d = 0.1;
  const auto cs =
      make_cross_section(uniform_nodes(0, 0.4, 4), uniform_nodes(0, 0.4, 4),
                         [](double, double) { return Complex(2.0); }, {.west = Wall::kElectric});
  const auto maps = mode::vector::prepare(cs);
  const Entries e = by_position(mode::vector::assemble(cs, 9.0));
  // Hy at (0, 2): its west point ix = −1 folds onto ix = 1 with sign +1, beside the east point:
  // two triplets at one position.
  const std::size_t row = *maps.hy[2];
  const auto& folded = e.at({row, *maps.hy[5 + 2]});
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_NEAR(folded[0].real(), 1 / (d * d), 1e-9);
  EXPECT_NEAR(folded[1].real(), 1 / (d * d), 1e-9);
  EXPECT_FALSE(maps.hx[2].has_value());
}

TEST(VectorOperatorTest, UniformMediumHasTheDiscreteLaplacianSpectrum) {
  // Uneven spacings along the two axes; open walls, so every node is an unknown.
  const int nx = 6, ny = 5;
  const double dx = 0.12, dy = 0.09, eps = 2.1, k0 = 2 * std::numbers::pi / 1.3;
  const auto cs = make_cross_section(uniform_nodes(0, dx * (nx - 1), nx - 1),
                                     uniform_nodes(0, dy * (ny - 1), ny - 1),
                                     [&](double, double) { return Complex(eps); });
  const auto triplets = mode::vector::assemble(cs, k0 * k0);
  const auto n = static_cast<Eigen::Index>(mode::vector::unknown_count(cs));
  Eigen::MatrixXcd a = Eigen::MatrixXcd::Zero(n, n);
  for (const auto& t : triplets) {
    a(static_cast<Eigen::Index>(t.row), static_cast<Eigen::Index>(t.column)) += t.value;
  }
  Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(a, false);
  std::vector<double> found;
  for (const Complex& v : solver.eigenvalues()) {
    EXPECT_NEAR(v.imag(), 0.0, 1e-9);
    found.push_back(v.real());
  }
  std::vector<double> expected;
  for (int p = 1; p <= nx; ++p) {
    for (int q = 1; q <= ny; ++q) {
      const double sx = std::sin(p * std::numbers::pi / (2.0 * (nx + 1)));
      const double sy = std::sin(q * std::numbers::pi / (2.0 * (ny + 1)));
      const double beta2 = k0 * k0 * eps - 4 / (dx * dx) * sx * sx - 4 / (dy * dy) * sy * sy;
      expected.push_back(beta2);  // once for Hx
      expected.push_back(beta2);  // once for Hy
    }
  }
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(found.size(), expected.size());
  // Dense eigenvalues of a matrix with entries up to ~500: a few hundred eps of its norm.
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], expected[i], 1e-9);
}

TEST(VectorOperatorTest, AssemblyIsTheSameWithOneOrManyThreads) {
  const auto cs = make_cross_section(uniform_nodes(-1, 1, 40), uniform_nodes(-0.8, 0.8, 30),
                                     mode::testing::strip_permittivity, {},
                                     {.west = 0.3, .east = 0.3, .strength = 2});
  std::vector<eigen::Triplet> one, many;
  parallel::with_threads(1, [&] { one = mode::vector::assemble(cs, 16.4); });
  parallel::with_threads(4, [&] { many = mode::vector::assemble(cs, 16.4); });
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].row, many[i].row);
    ASSERT_EQ(one[i].column, many[i].column);
    ASSERT_EQ(one[i].value, many[i].value);
  }
}

}  // namespace

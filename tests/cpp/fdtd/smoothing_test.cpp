// Anisotropic smoothing: the E-from-D pass in its three coefficient forms against hand values,
// and the stepping of D in place of E.
#include "fdtd/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/parallel.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::same_bits;
using fdtd::testing::uniform;
using smoothing::AnisotropicSmoothing;

// A 3 × 2 × 2 grid; D_x = 2 everywhere, D_y[q] = q + 1, D_z[q] = 10·(q + 1); diagonal 0.5. The
// own-axis table of x looks forward (none at the last index); the other-axis tables look forward
// along y and z, with none at the last index. Only Ex of cell 7 = (1, 0, 1) has the flag, so
// there n_x = +1, n_y = +3 and n_z is missing.
AnisotropicSmoothing fixture(smoothing::OffDiagonal off) {
  const Grid3d g = fdtd::testing::grid(3, 2, 2, 0.1);
  const std::size_t cells = 12;
  AnisotropicSmoothing s{.off_diagonal = std::move(off),
                         .d = {},
                         .d_gain = {},
                         .diagonal = {},
                         .off_diagonal_flags = {},
                         .own_neighbours = {},
                         .other_neighbours = {},
                         .grid = g};
  for (int c = 0; c < 3; ++c) {
    s.d[c].assign(cells, 0);
    s.d_gain[c].assign(cells, 1);
    s.diagonal[c].assign(cells, 0.5);
    s.off_diagonal_flags[c].assign(cells, 0);
    for (std::uint64_t i = 0; i < g.n(c); ++i) {
      const bool last = i + 1 == g.n(c);
      const auto forward =
          last ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(g.stride(c)));
      s.own_neighbours[c].push_back(forward);
      s.other_neighbours[c].push_back(forward);
    }
  }
  for (std::size_t q = 0; q < cells; ++q) {
    s.d[0][q] = 2;
    s.d[1][q] = static_cast<double>(q + 1);
    s.d[2][q] = 10.0 * static_cast<double>(q + 1);
  }
  s.off_diagonal_flags[0][7] = 1;
  return s;
}

TEST(SmoothingTest, OffDiagonalFormsByHand) {
  // Pair form: κ_xy = 0.5 at the cell, 0.25 at its x neighbour; κ_xz = 1 at the cell, 0 beyond.
  // E = 0.5·2 + 0.5·¼·(D_y7 + D_y10) + 0.25·¼·(D_y8 + D_y11) + 1·¼·D_z7 (D_z at the missing z
  // neighbours dropped, the factor staying ¼) = 1 + 2.375 + 1.3125 + 20.
  smoothing::PairCoefficients pair;
  for (auto& p : pair.pairs) p.assign(12, 0);
  pair.pairs[2][7] = 0.5;
  pair.pairs[2][8] = 0.25;
  pair.pairs[1][7] = 1;
  // Vector form: 0.5 for y, 2 for z: 1 + 0.5·¼·(8 + 11 + 9 + 12) + 2·¼·(80 + 90).
  smoothing::VectorCoefficients vector;
  for (auto& v : vector.components) v.assign(36, 0);
  vector.components[0][3 * 7 + 1] = 0.5;
  vector.components[0][3 * 7 + 2] = 2;
  // Block form: cell 7 uses block 1 (w0, w1 for y: 1, 2; for z: 0.5, and 7 on the missing
  // neighbour), its x neighbour block 2 (w2, w3 for y: 3, 4; for z: 0.25, and 5 missing); the
  // w2/w3 of block 1 and w0/w1 of block 2 are never read there.
  // E = 1 + 1·8 + 2·11 + 3·9 + 4·12 + 0.5·80 + 0.25·90.
  smoothing::BlockCoefficients block{.index = std::vector<std::uint32_t>(12, 0), .blocks = {}};
  block.blocks.resize(3, {});
  block.index[7] = 1;
  block.index[8] = 2;
  block.blocks[1][0] = 1, block.blocks[1][1] = 2, block.blocks[1][2] = 99, block.blocks[1][3] = 99;
  block.blocks[1][4] = 0.5, block.blocks[1][5] = 7, block.blocks[1][6] = 99,
  block.blocks[1][7] = 99;
  block.blocks[2][0] = 99, block.blocks[2][2] = 3, block.blocks[2][3] = 4;
  block.blocks[2][6] = 0.25, block.blocks[2][7] = 5;

  const struct {
    smoothing::OffDiagonal off;
    double expected;
  } cases[] = {{pair, 24.6875}, {vector, 91}, {block, 168.5}};
  for (const auto& c : cases) {
    const AnisotropicSmoothing s = fixture(c.off);
    ComponentArrays e{CellArray(12, -1), CellArray(12, -1), CellArray(12, -1)};
    ComponentArrays gain{CellArray(12, 1), CellArray(12, 1), CellArray(12, 1)};
    gain[1][4] = 0;  // held at zero, whatever D holds
    smoothing::e_from_d(s, {e[0].data(), e[1].data(), e[2].data()},
                        {gain[0].data(), gain[1].data(), gain[2].data()});
    EXPECT_EQ(e[0][7], c.expected) << "form " << c.off.index();
    for (int comp = 0; comp < 3; ++comp) {
      for (std::size_t q = 0; q < 12; ++q) {
        if (comp == 0 && q == 7) continue;
        const double plain = comp == 1 && q == 4 ? 0.0 : 0.5 * s.d[comp][q];
        EXPECT_EQ(e[comp][q], plain) << "component " << comp << " cell " << q;
      }
    }
  }
}

// With the identity tensor and D gain = E gain, D is E: stepping gives the plain fields bit for
// bit. With diagonal 0.5 every unflagged cell ends a step with E = 0.5·D, and a cell held at zero
// ends it with E = 0 though its D isn't.
TEST(SmoothingTest, StepsAdvanceDInPlaceOfE) {
  const Grid3d g = fdtd::testing::grid(6, 5, 4, 0.1);
  const Boundaries b = boundaries(Closed{}, Periodic{}, Closed{1, 1});
  Simulation plain = build(g, uniform(2.2), b, 0.5);
  fdtd::testing::randomise(plain, 31);
  for (int c = 0; c < 3; ++c) {
    for (std::size_t q = 0; q < plain.e[c].size(); ++q) {
      if (plain.coefficients.gain()[c][q] == 0) plain.e[c][q] = 0;
    }
  }
  Simulation smooth = plain;
  const std::size_t cells = plain.e[0].size();
  AnisotropicSmoothing s{.off_diagonal = smoothing::VectorCoefficients{},
                         .d = plain.e,
                         .d_gain = plain.coefficients.gain(),
                         .diagonal = {},
                         .off_diagonal_flags = {},
                         .own_neighbours = neighbour_offsets(g, b, Field::E),
                         .other_neighbours = neighbour_offsets(g, b, Field::E),
                         .grid = g};
  auto& vector = std::get<smoothing::VectorCoefficients>(s.off_diagonal);
  for (int c = 0; c < 3; ++c) {
    s.diagonal[c].assign(cells, 1);
    s.off_diagonal_flags[c].assign(cells, 0);
    vector.components[c].assign(3 * cells, 0);
  }
  smooth.smoothing = s;
  for (int step = 0; step < 8; ++step) {
    plain.step();
    smooth.step();
  }
  EXPECT_TRUE(same_bits(plain.e, smooth.e));
  EXPECT_TRUE(same_bits(plain.h, smooth.h));
  EXPECT_TRUE(same_bits(plain.e, smooth.smoothing->d));

  // Halve the tensor; hold Ey of an inner cell at zero in E alone: its D, with its own gain and
  // decay 1, keeps its value and moves on.
  for (auto& diagonal : smooth.smoothing->diagonal) diagonal.assign(cells, 0.5);
  const std::size_t held = 2 + 6 * (2 + 5 * 2);
  smooth.coefficients.set(1, held, smooth.coefficients.decay()[1][held], 0);
  smooth.smoothing->d[1][held] = 3;
  smooth.step();
  EXPECT_EQ(smooth.e[1][held], 0.0);
  EXPECT_GT(std::abs(smooth.smoothing->d[1][held]), 1.0);
  for (int c = 0; c < 3; ++c) {
    for (std::size_t q = 0; q < cells; ++q) {
      if (smooth.coefficients.gain()[c][q] == 0) continue;
      ASSERT_EQ(smooth.e[c][q], 0.5 * smooth.smoothing->d[c][q]) << c << " " << q;
    }
  }
}

TEST(SmoothingTest, SameResultOnOneThreadAndSeveral) {
  const Grid3d g = fdtd::testing::grid(7, 6, 9, 0.1);
  const std::size_t cells = 7 * 6 * 9;
  const Boundaries b = boundaries(Periodic{}, Closed{}, Periodic{});
  std::mt19937_64 random(4);
  std::uniform_real_distribution<double> value(-1, 1);
  AnisotropicSmoothing s{.off_diagonal = smoothing::VectorCoefficients{},
                         .d = {},
                         .d_gain = {},
                         .diagonal = {},
                         .off_diagonal_flags = {},
                         .own_neighbours = neighbour_offsets(g, b, Field::H),
                         .other_neighbours = neighbour_offsets(g, b, Field::E),
                         .grid = g};
  auto& vector = std::get<smoothing::VectorCoefficients>(s.off_diagonal);
  ComponentArrays gain;
  for (int c = 0; c < 3; ++c) {
    gain[c].assign(cells, 1);
    s.d_gain[c].assign(cells, 1);
    for (std::size_t q = 0; q < cells; ++q) {
      s.d[c].push_back(value(random));
      s.diagonal[c].push_back(value(random));
      s.off_diagonal_flags[c].push_back(q % 3 != 0);
    }
    for (std::size_t q = 0; q < 3 * cells; ++q) vector.components[c].push_back(value(random));
  }
  auto run = [&](std::size_t threads) {
    ComponentArrays e{CellArray(cells), CellArray(cells), CellArray(cells)};
    parallel::with_threads(threads, [&] {
      smoothing::e_from_d(s, {e[0].data(), e[1].data(), e[2].data()},
                          {gain[0].data(), gain[1].data(), gain[2].data()});
    });
    return e;
  };
  EXPECT_TRUE(same_bits(run(1), run(4)));
}

}  // namespace
}  // namespace fdtd

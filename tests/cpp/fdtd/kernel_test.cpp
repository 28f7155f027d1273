// The row kernel against the reference kernel on random fields, bit for bit, over many steps and
// every kind of axis end; and the row kernel on one thread against several.
#include <gtest/gtest.h>

#include <cmath>

#include "core/parallel.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

using testing::boundaries;
using testing::grid;
using testing::same_bits;

struct Case {
  const char* name;
  Grid3d grid;
  Boundaries boundaries;
};

// A permittivity with a block and a slanted interface, so that gains differ from cell to cell.
double structured(double x, double y, double z) {
  if (x > 0.2 && x < 0.45 && y > 0.1 && z < 0.3) return 12;
  return x + 0.5 * y > 0.4 ? 2.1 : 1.0;
}

Simulation random_simulation(const Case& s, bool reference) {
  Cpml cpml = testing::standard_cpml();
  cpml.kappa = 3;  // stretched steps and a shift exercise every table and coefficient
  cpml.alpha = 0.2;
  Boundaries b = s.boundaries;
  b.cpml = cpml;
  Simulation sim = testing::build(s.grid, structured, b, 0.9);
  sim.reference_kernel = reference;
  testing::randomise(sim, 2024);
  return sim;
}

const Case kCases[] = {
    {"CPML on every end", grid(12, 10, 9), boundaries(Closed{3, 2}, Closed{2, 3}, Closed{2, 2})},
    {"periodic x, CPML y, bare z", grid(11, 9, 7), boundaries(Periodic{}, Closed{3, 3}, Closed{})},
    {"one periodic x cell", grid(1, 9, 8), boundaries(Periodic{}, Closed{2, 2}, Closed{3, 1})},
    {"one closed x cell, periodic z", grid(1, 10, 6),
     boundaries(Closed{}, Closed{4, 0}, Periodic{})},
    {"2-D with a one-cell z", grid(14, 12, 1), boundaries(Closed{3, 3}, Periodic{}, Periodic{})},
    {"one-cell y between CPML", grid(9, 1, 10), boundaries(Closed{0, 3}, Periodic{}, Closed{2, 3})},
};

TEST(KernelTest, RowAndReferenceKernelsAgreeBitForBit) {
  for (const Case& s : kCases) {
    Simulation row = random_simulation(s, false);
    Simulation reference = random_simulation(s, true);
    for (int n = 0; n < 200; ++n) {
      row.step();
      reference.step();
    }
    EXPECT_TRUE(same_bits(row.e, reference.e)) << s.name;
    EXPECT_TRUE(same_bits(row.h, reference.h)) << s.name;
    for (std::size_t k = 0; k < row.cpml_slabs.size(); ++k) {
      EXPECT_EQ(row.cpml_slabs[k].psi, reference.cpml_slabs[k].psi) << s.name << " slab " << k;
    }
    // The fields are still alive (nothing was zeroed on the way) and finite.
    double energy = 0;
    for (const auto* f : {&row.e, &row.h}) {
      for (const auto& c : *f) {
        for (const double v : c) energy += v * v;
      }
    }
    EXPECT_TRUE(std::isfinite(energy)) << s.name;
    EXPECT_GT(energy, 1e-6) << s.name;
  }
}

TEST(KernelTest, SameFieldsOnOneThreadAndMany) {
  // Large enough for several row chunks and CPML planes per task list.
  const Case s{"3-D with CPML", grid(70, 40, 12),
               boundaries(Closed{5, 5}, Closed{4, 6}, Periodic{})};
  for (const bool reference : {false, true}) {
    Simulation one = random_simulation(s, reference);
    Simulation many = random_simulation(s, reference);
    parallel::with_threads(1, [&] {
      for (int n = 0; n < 10; ++n) one.step();
    });
    parallel::with_threads(4, [&] {
      for (int n = 0; n < 10; ++n) many.step();
    });
    EXPECT_TRUE(same_bits(one.e, many.e)) << reference;
    EXPECT_TRUE(same_bits(one.h, many.h)) << reference;
  }
}

TEST(KernelTest, CpmlCornersTakeOneCorrectionPerSlab) {
  // A single E slab along x and one along y both correct Ez in their corner. Zero the
  // recursion gains of one of them and the corner's Ez changes; the far cell doesn't.
  const Case s{"corner", grid(8, 8, 3), boundaries(Closed{3, 0}, Closed{3, 0}, Periodic{})};
  Simulation both = random_simulation(s, false);
  Simulation one = random_simulation(s, false);
  for (CpmlSlab& slab : one.cpml_slabs) {
    if (slab.axis == Axis::Y && slab.field == Field::E && slab.component == 2) {
      std::fill(slab.c.begin(), slab.c.end(), 0.0);
    }
  }
  both.step();
  one.step();
  const std::uint64_t corner = 1 + 8 * (1 + 8 * 1);
  const std::uint64_t far = 6 + 8 * (6 + 8 * 1);
  EXPECT_NE(both.e[2][corner], one.e[2][corner]);
  EXPECT_EQ(both.e[2][far], one.e[2][far]);
}

}  // namespace
}  // namespace fdtd

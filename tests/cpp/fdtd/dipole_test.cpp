// Dipoles: their terms on the staggered grid, the refusals, periodic images with Bloch phases,
// and the application of profile sources in the half steps.
#include "fdtd/sources/dipole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "fdtd/bloch.h"
#include "fdtd/support.h"

namespace fdtd::sources {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::refused_with;
using fdtd::testing::uniform;
using Complex = std::complex<double>;

// Steps of powers of two keep volumes and interpolation weights exact.
constexpr double kStep = 0.0625;

const Waveform kPulse = Gaussian{.frequency = 1.5, .width = 0.4, .delay = 1.2};

Dipole dipole(Field field, Axis component, std::array<double, 3> position,
              Complex amplitude = 1.0) {
  return Dipole{.field = field,
                .component = component,
                .position = position,
                .amplitude = amplitude,
                .waveform = kPulse};
}

Simulation walls(std::uint64_t n = 8) {
  return build(fdtd::testing::grid(n, n, n, kStep), uniform(1),
               boundaries(Closed{}, Closed{}, Closed{}), 0.5);
}

Complex weighted_sum(const std::vector<ProfileTerm>& terms, double volume) {
  Complex sum = 0;
  for (const ProfileTerm& t : terms) sum += t.weight * volume;
  return sum;
}

TEST(DipoleTest, OnASamplePositionGivesOneTerm) {
  Simulation sim = walls();
  const double volume = kStep * kStep * kStep;
  // Each component's own sample position of cell (3, 4, 5): E staggered along its own axis, H
  // along the two others.
  struct Case {
    Field field;
    Axis component;
    std::array<double, 3> position;
  };
  const double x = 3 * kStep, y = 4 * kStep, z = 5 * kStep, h = kStep / 2;
  const Case cases[] = {{Field::E, Axis::X, {x + h, y, z}},
                        {Field::E, Axis::Z, {x, y, z + h}},
                        {Field::H, Axis::X, {x, y + h, z + h}},
                        {Field::H, Axis::Y, {x + h, y, z + h}}};
  for (const Case& c : cases) {
    const Complex amplitude(2, -1);
    ASSERT_TRUE(
        add_dipole(sim.placement(), dipole(c.field, c.component, c.position, amplitude)).ok());
    const ProfileSource& source = sim.profile_sources.back();
    ASSERT_EQ(source.terms.size(), 1u) << debug(c.component);
    EXPECT_EQ(source.field, c.field);
    EXPECT_EQ(source.terms[0].component, static_cast<std::uint8_t>(c.component));
    EXPECT_EQ(source.terms[0].cell, 3 + 8 * (4 + 8 * 5));
    EXPECT_EQ(source.terms[0].weight, amplitude / volume);
  }
}

TEST(DipoleTest, WeightsTimesVolumeAddUpToTheAmplitude) {
  const Grid3d g{
      .nx = 7, .ny = 5, .nz = 6, .dx = 0.1, .dy = 0.07, .dz = 0.13, .x0 = -0.3, .y0 = 0.2, .z0 = 1};
  Simulation sim = build(g, uniform(2), boundaries(Closed{}, Periodic{}, Closed{1, 1}), 0.9);
  const Complex amplitude(0.7, 1.9);
  ASSERT_TRUE(
      add_dipole(sim.placement(), dipole(Field::H, Axis::Y, {0.013, 0.31, 1.377}, amplitude)).ok());
  const auto& terms = sim.profile_sources.back().terms;
  ASSERT_EQ(terms.size(), 8u);
  for (std::size_t i = 1; i < terms.size(); ++i) EXPECT_LT(terms[i - 1].cell, terms[i].cell);
  const Complex sum = weighted_sum(terms, 0.1 * 0.07 * 0.13);
  // Eight products of rounded weights: a few ulps of the amplitude.
  EXPECT_NEAR(sum.real(), amplitude.real(), 1e-14);
  EXPECT_NEAR(sum.imag(), amplitude.imag(), 1e-14);
}

TEST(DipoleTest, StaggeringAndClosedAxesDecideWhatIsAccepted) {
  const double last = 7 * kStep;  // the last integer sample position of 8 cells
  const double tiny = 1e-12;
  struct Case {
    Dipole dipole;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      // Ex samples start half a step in along x; Hx and Ez sit on the integer positions there.
      {dipole(Field::E, Axis::X, {0, 0.2, 0.2}),
       "the dipole at [0, 0.2, 0.2] is outside its component's values along X"},
      {dipole(Field::H, Axis::X, {0, 0.2, 0.2}), ""},
      {dipole(Field::E, Axis::Z, {0.2, 0, 0.2}), ""},
      // The last sample position (u = n − 1) is in; a hair beyond or before either end is out.
      {dipole(Field::E, Axis::Z, {last, last, 0.2}), ""},
      {dipole(Field::E, Axis::Z, {0.2, last + tiny, 0.2}),
       "the dipole at [0.2, 0.437500000001, 0.2] is outside its component's values along Y"},
      {dipole(Field::E, Axis::Z, {0.2, 0.2, kStep / 2 - tiny}),
       "the dipole at [0.2, 0.2, 0.031249999999] is outside its component's values along Z"},
      // The first failing axis in x, y, z order is named.
      {dipole(Field::E, Axis::Z, {-1, -1, -1}),
       "the dipole at [-1, -1, -1] is outside its component's values along X"},
      // Non-finite positions and amplitudes are refused with the dipole's record form, before
      // any axis; an infinite waveform is not examined.
      {dipole(Field::E, Axis::Z, {-1, NAN, 0.2}),
       "a dipole must be finite, got Dipole { field: E, component: Z, position: [-1.0, NaN, 0.2], "
       "amplitude: Complex { re: 1.0, im: 0.0 }, waveform: Gaussian { frequency: 1.5, width: 0.4, "
       "delay: 1.2 } }"},
      {dipole(Field::H, Axis::X, {0.1, 0.1, 0.1}, Complex(0, INFINITY)),
       "a dipole must be finite, got Dipole { field: H, component: X, position: [0.1, 0.1, 0.1], "
       "amplitude: Complex { re: 0.0, im: inf }, waveform: Gaussian { frequency: 1.5, width: "
       "0.4, delay: 1.2 } }"},
      {Dipole{.field = Field::E,
              .component = Axis::Y,
              .position = {0.2, 0.2, 0.2},
              .amplitude = 1.0,
              .waveform = Gaussian{.frequency = INFINITY, .width = 1, .delay = 0}},
       ""},
  };
  for (const Case& c : cases) {
    Simulation sim = walls();
    const auto result = add_dipole(sim.placement(), c.dipole);
    if (c.refusal.empty()) {
      EXPECT_TRUE(result.ok()) << debug(c.dipole) << ": " << result.error().display();
      EXPECT_EQ(sim.profile_sources.size(), 1u);
    } else {
      EXPECT_TRUE(refused_with(result, c.refusal));
      EXPECT_TRUE(sim.profile_sources.empty());
    }
  }
}

// A grid periodic along x (8 cells of kStep, period L = 0.5) and closed along y and z.
struct PeriodicLine {
  Grid3d grid = fdtd::testing::grid(8, 4, 4, kStep);
  Boundaries ends = boundaries(Periodic{.bloch = 2.0}, Closed{}, Closed{});
  std::array<bool, 3> varies{true, true, true};
};

TEST(DipoleTest, PeriodicImagesCarryBlochPhases) {
  const PeriodicLine line;
  const double period = 8 * kStep;
  const Complex factor = std::polar(1.0, 2.0 * period);  // e^(i·k·L)
  const ImageFactors images{factor, std::nullopt, std::nullopt};
  // Hz samples sit half a step in along x and y, on the nodes along z: cell (·, 1, 1).
  const double y = 1.5 * kStep, z = kStep;
  // A quarter of a step past the last sample: ¾ on index 7, ¼ on index 0 of the next image.
  auto terms = dipole_terms(line.grid, line.ends, line.varies, images,
                            dipole(Field::H, Axis::Z, {7.75 * kStep, y, z}));
  ASSERT_TRUE(terms.ok());
  ASSERT_EQ(terms->size(), 2u);
  const double v = kStep * kStep * kStep;
  const std::uint64_t row = 8 * (1 + 4 * 1);
  EXPECT_EQ((*terms)[0].cell, row + 0);
  EXPECT_EQ((*terms)[1].cell, row + 7);
  EXPECT_LT(std::abs((*terms)[0].weight * v - 0.25 * std::conj(factor)), 1e-15);
  EXPECT_EQ((*terms)[1].weight * v, Complex(0.75));
  // Before the first sample: the lower part lands on index 7 of the previous image.
  terms = dipole_terms(line.grid, line.ends, line.varies, images,
                       dipole(Field::H, Axis::Z, {0.25 * kStep, y, z}));
  ASSERT_TRUE(terms.ok());
  ASSERT_EQ(terms->size(), 2u);
  EXPECT_EQ((*terms)[0].weight * v, Complex(0.75));
  EXPECT_LT(std::abs((*terms)[1].weight * v - 0.25 * factor), 1e-15);
  // The simulation's own dipole takes the factor from its Bloch copy, and the copy gets the same
  // record times −i; a plain periodic axis gives every image phase 1 and makes no copy.
  Simulation sim = build(line.grid, uniform(1), line.ends, 0.5);
  ASSERT_TRUE(add_dipole(sim.placement(), dipole(Field::H, Axis::Z, {0.25 * kStep, y, z})).ok());
  ASSERT_TRUE(sim.bloch);
  ASSERT_EQ(sim.bloch->simulation.profile_sources.size(), 1u);
  const auto& own = sim.profile_sources[0].terms;
  const auto& copy = sim.bloch->simulation.profile_sources[0].terms;
  EXPECT_LT(std::abs(own[1].weight * v - 0.25 * factor), 1e-15);
  ASSERT_EQ(copy.size(), own.size());
  for (std::size_t t = 0; t < own.size(); ++t) {
    EXPECT_EQ(copy[t].cell, own[t].cell);
    EXPECT_EQ(copy[t].weight, Complex(own[t].weight.imag(), -own[t].weight.real()));
  }
  Simulation plain = build(line.grid, uniform(1), boundaries(Periodic{}, Closed{}, Closed{}), 0.5);
  ASSERT_TRUE(add_dipole(plain.placement(), dipole(Field::H, Axis::Z, {0.25 * kStep, y, z})).ok());
  EXPECT_FALSE(plain.bloch);
  EXPECT_EQ(plain.profile_sources[0].terms[1].weight * v, Complex(0.25));
}

TEST(DipoleTest, FarImagesNeitherOverflowNorLoop) {
  // i^e is exact in floating point, so squaring must give i^(e mod 4) exactly.
  const Complex i(0, 1);
  EXPECT_EQ(integer_power(i, (std::uint64_t{1} << 62) + 1), i);
  EXPECT_EQ(integer_power(i, std::numeric_limits<std::uint64_t>::max()), -i);
  EXPECT_EQ(integer_power(i, 0), Complex(1));

  const PeriodicLine line;
  const ImageFactors images{i, std::nullopt, std::nullopt};
  const double v = kStep * kStep * kStep;
  // Positions whose image numbers saturate (or whose fraction overflows to infinity) still give
  // finite terms on the grid, whose magnitudes keep the amplitude.
  for (const double x : {1e300, -1e300, 1e20, -3e18, std::numeric_limits<double>::max()}) {
    const auto terms = dipole_terms(line.grid, line.ends, line.varies, images,
                                    dipole(Field::H, Axis::Z, {x, kStep, 1.5 * kStep}));
    ASSERT_TRUE(terms.ok()) << x;
    double magnitude = 0;
    for (const ProfileTerm& t : *terms) {
      EXPECT_LT(t.cell, 8u * 4 * 4);
      EXPECT_TRUE(std::isfinite(t.weight.real()) && std::isfinite(t.weight.imag()));
      magnitude += std::abs(t.weight) * v;
    }
    EXPECT_NEAR(magnitude, 1, 1e-15) << x;
  }
}

TEST(DipoleTest, OneCellPeriodicAxisIsIgnored) {
  // A 2-D grid: z is one periodic cell. Its coordinate doesn't matter and V = dx·dy.
  const Grid3d g{
      .nx = 6, .ny = 6, .nz = 1, .dx = 0.25, .dy = 0.125, .dz = 3, .x0 = 0, .y0 = 0, .z0 = 0};
  Simulation sim = build(g, uniform(1), boundaries(Closed{}, Closed{}, Periodic{}), 0.5);
  for (const double z : {0.0, 1e9, -7.3}) {
    ASSERT_TRUE(add_dipole(sim.placement(), dipole(Field::E, Axis::Z, {0.5, 0.25, z}, 3.0)).ok());
    const auto& terms = sim.profile_sources.back().terms;
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].cell, 2 + 6 * 2);
    EXPECT_EQ(terms[0].weight, Complex(3.0 / (0.25 * 0.125)));
  }
}

TEST(DipoleTest, ActsLikeTheSingleCellSourceItReplaces) {
  // A dipole on a sample position with amplitude V has the weight 1 exactly, and Re(P) is the
  // waveform's value bit for bit, so its fields equal those of the single-cell source.
  const double v = kStep * kStep * kStep;
  const auto run = [&](bool profile) {
    Simulation sim = walls(10);
    for (const Field field : {Field::E, Field::H}) {
      // Ey at cell (4, 5, 6) sits at (4, 5.5, 6); Hy at (4.5, 5, 6.5).
      const std::array<double, 3> p = field == Field::E
                                          ? std::array{4 * kStep, 5.5 * kStep, 6 * kStep}
                                          : std::array{4.5 * kStep, 5 * kStep, 6.5 * kStep};
      if (profile) {
        EXPECT_TRUE(add_dipole(sim.placement(), dipole(field, Axis::Y, p, v)).ok());
      } else {
        sim.dipoles.push_back(fdtd::Dipole{
            .field = field, .component = 1, .cell = 4 + 10 * (5 + 10 * 6), .waveform = kPulse});
      }
    }
    for (int s = 0; s < 60; ++s) sim.step();
    return sim;
  };
  const Simulation single = run(false);
  const Simulation profile = run(true);
  EXPECT_TRUE(fdtd::testing::same_bits(single.e, profile.e));
  EXPECT_TRUE(fdtd::testing::same_bits(single.h, profile.h));
  EXPECT_NE(profile.e[1][4 + 10 * (5 + 10 * 6)], 0);
}

TEST(DipoleTest, ComplexWeightsShiftTheCarrier) {
  // One step from rest: the only change is the source's −gain·Re(w·P(dt/2)) on its cell for E,
  // and −dt·Re(w·P(0)) for H.
  const Waveform wave = Continuous{.frequency = 1.1, .amplitude = Complex(0.3, 0.8), .ramp = 0};
  const Complex amplitude(-0.5, 2);
  Simulation sim = walls();
  const double v = kStep * kStep * kStep;
  Dipole e = dipole(Field::E, Axis::X, {2.5 * kStep, 3 * kStep, 3 * kStep}, amplitude);
  Dipole h = dipole(Field::H, Axis::Z, {2.5 * kStep, 3.5 * kStep, 3 * kStep}, amplitude);
  e.waveform = h.waveform = wave;
  ASSERT_TRUE(add_dipole(sim.placement(), e).ok());
  ASSERT_TRUE(add_dipole(sim.placement(), h).ok());
  sim.step();
  const std::uint64_t cell = 2 + 8 * (3 + 8 * 3);
  const Complex w = amplitude / v;
  const double gain = sim.coefficients.gain()[0][cell];
  EXPECT_DOUBLE_EQ(sim.h[2][cell], -sim.dt * (w * wave.phasor(0)).real());
  // E also sees the curl of the new H; a run with the H source alone gives that part.
  Simulation bare = walls();
  ASSERT_TRUE(add_dipole(bare.placement(), h).ok());
  bare.step();
  EXPECT_DOUBLE_EQ(sim.e[0][cell] - bare.e[0][cell], -gain * (w * wave.phasor(sim.dt / 2)).real());
}

}  // namespace
}  // namespace fdtd::sources

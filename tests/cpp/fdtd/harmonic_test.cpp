// Harmonic inversion: refusals, the basis size, the matrix elements against their double sum,
// synthetic damped exponentials recovered, the conducting cavity's first mode, and agreement with
// the `harminv` program on the same signals.
#include "fdtd/harmonic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fdtd/support.h"

namespace fdtd::harmonic {
namespace {

using fdtd::testing::refused_with;
using Complex = std::complex<double>;

constexpr double kPi = std::numbers::pi;

struct Mode {
  double frequency;
  double decay;
  Complex amplitude;
};

std::vector<Complex> signal(const std::vector<Mode>& modes, std::size_t n, double dt) {
  std::vector<Complex> c(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) * dt;
    for (const Mode& m : modes) {
      c[k] += m.amplitude * std::exp(Complex(-m.decay * t, -2 * kPi * m.frequency * t));
    }
  }
  return c;
}

TEST(HarmonicTest, RefusalsComeInOrder) {
  const std::vector<Complex> eight(8, 1.0);
  std::vector<Complex> seven(7, 1.0);
  std::vector<Complex> one_nan(100, 1.0);
  one_nan[57] = Complex(1, NAN);
  std::vector<Complex> one_inf(100, 1.0);
  one_inf[3] = INFINITY;
  struct Case {
    const std::vector<Complex>* samples;
    double dt;
    double lo;
    double hi;
    std::string reason;
  };
  const std::string window =
      "harmonic inversion's window must be from low to high below the "
      "Nyquist frequency ";
  const Case cases[] = {
      {&seven, 0, 1, 0, "harmonic inversion needs a positive, finite time step, got 0"},
      {&eight, -0.1, 0, 1, "harmonic inversion needs a positive, finite time step, got -0.1"},
      {&eight, INFINITY, 0, 1, "harmonic inversion needs a positive, finite time step, got inf"},
      {&seven, 0.1, 1, 1, window + "5 c/µm, got 1 to 1"},
      {&eight, 0.1, 1, 5, window + "5 c/µm, got 1 to 5"},
      // Non-finite bounds: an infinite window would size an unbounded basis.
      {&eight, 0.1, -INFINITY, 1, window + "5 c/µm, got -inf to 1"},
      {&eight, 0.1, NAN, 1, window + "5 c/µm, got NaN to 1"},
      {&seven, 0.1, 0, 1, "harmonic inversion needs at least 8 finite samples, got 7"},
      {&one_nan, 0.1, 0, 1, "harmonic inversion needs at least 8 finite samples, got 100"},
      {&one_inf, 0.1, 0, 1, "harmonic inversion needs at least 8 finite samples, got 100"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(refused_with(invert(*c.samples, c.dt, c.lo, c.hi), c.reason));
  }
  // A subnormal step is a positive one; eight samples are enough.
  EXPECT_TRUE(invert(eight, 0.1, 0, 1).ok());
  EXPECT_FALSE(refused_with(invert(eight, 5e-324, 0, 1), ""));
}

TEST(HarmonicTest, BasisSizeFollowsTheWindowWithinItsCaps) {
  const double per_step = 4 * kPi / 1000;  // N·Δω/(4π) = 1 for N = 1000
  EXPECT_EQ(basis_size(1000, 0.5 * per_step), 8u);
  EXPECT_EQ(basis_size(1000, 20.2 * per_step), 21u);
  EXPECT_EQ(basis_size(1000, -1), 8u);
  EXPECT_EQ(basis_size(1000, NAN), 8u);
  // Beyond a full band the basis only repeats itself: ⌈N/2⌉ at most, and kMaxBasis overall.
  EXPECT_EQ(basis_size(1001, 1e300), 501u);
  EXPECT_EQ(basis_size(1000000, 2 * kPi), kMaxBasis);
  // A window far wider than the band is capped, not refused, and stays quick.
  const auto wide = invert(signal({{0.7, 0.01, 1.0}}, 64, 0.1), 0.1, -1e300, 4);
  ASSERT_TRUE(wide.ok());
}

TEST(HarmonicTest, MatrixElementsEqualTheirDoubleSums) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<Complex> c(23);
  for (Complex& x : c) x = Complex(u(random), u(random));
  const std::uint64_t m = 10;
  const auto brute = [&](int p, Complex z, Complex w) {
    Complex sum = 0;
    for (std::uint64_t a = 0; a <= m; ++a) {
      for (std::uint64_t b = 0; b <= m; ++b) {
        sum += c[a + b + p] * std::pow(z, -static_cast<double>(a)) *
               std::pow(w, -static_cast<double>(b));
      }
    }
    return sum;
  };
  const Complex z = std::polar(0.98, 0.4);
  const Complex w = std::polar(1.01, -1.1);
  for (int p = 0; p < 3; ++p) {
    for (const auto& [a, b] : {std::pair{z, w}, std::pair{w, z}, std::pair{z, z},
                               std::pair{z, z * Complex(1 + 1e-14)}}) {
      const Complex expected = brute(p, a, b);
      // Sums of ~100 terms of order 1: rounding of a few 1e-14.
      EXPECT_LT(std::abs(matrix_element(c, m, p, a, b) - expected), 1e-12 * std::abs(expected))
          << p << " " << a << " " << b;
    }
  }
}

TEST(HarmonicTest, AllZeroSignalHasNoResonance) {
  const auto r = invert(std::vector<Complex>(200, 0.0), 0.1, 0.5, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

// The resonances match the modes one to one (in frequency order): frequency and decay to 1e-8
// absolute, amplitude to 1e-8 relative. Noise-free exponentials are fitted exactly; 1e-8 leaves
// room for the conditioning of the small eigenproblem.
void expect_modes(const std::vector<Resonance>& found, const std::vector<Mode>& modes) {
  ASSERT_EQ(found.size(), modes.size());
  for (std::size_t l = 0; l < modes.size(); ++l) {
    EXPECT_NEAR(found[l].frequency, modes[l].frequency, 1e-8) << l;
    EXPECT_NEAR(found[l].decay, modes[l].decay, 1e-8) << l;
    EXPECT_LT(std::abs(found[l].amplitude - modes[l].amplitude),
              1e-8 * std::abs(modes[l].amplitude))
        << l << ": " << found[l].amplitude;
    EXPECT_LT(found[l].error, 1e-6) << l;
  }
}

TEST(HarmonicTest, RecoversOneDampedExponential) {
  const std::vector<Mode> modes{{1.3, 0.05, Complex(0.8, -0.3)}};
  const auto found = invert(signal(modes, 300, 0.1), 0.1, 1.0, 1.6);
  ASSERT_TRUE(found.ok());
  expect_modes(*found, modes);
}

TEST(HarmonicTest, RecoversThreeModesSortedAndNothingOutsideTheWindow) {
  // Given out of frequency order; a fourth, strong mode lies outside the window.
  const std::vector<Mode> inside{{1.45, 0.01, Complex(0.2, 0.1)},
                                 {0.9, 0.02, Complex(1.0, 0.0)},
                                 {1.1, 0.1, Complex(-0.4, 0.7)}};
  std::vector<Mode> all = inside;
  all.push_back({2.6, 0.03, Complex(1.5, 0)});
  const double dt = 0.1;
  const auto found = invert(signal(all, 600, dt), dt, 0.8, 1.6);
  ASSERT_TRUE(found.ok());
  std::vector<Mode> sorted{inside[1], inside[2], inside[0]};
  expect_modes(*found, sorted);
}

TEST(HarmonicTest, ConductingCavityFirstMode) {
  // The 1-D conducting cavity of 40 cells, dx = 0.05, S = 0.5: its first mode sits at the
  // discrete asin((dt/dx)·sin(π/80))/(π·dt) = 0.249951803928, not at the continuum's 0.25.
  const Grid3d line{
      .nx = 40, .ny = 1, .nz = 1, .dx = 0.05, .dy = 1, .dz = 1, .x0 = 0, .y0 = 0, .z0 = 0};
  Simulation sim =
      fdtd::testing::build(line, fdtd::testing::uniform(1),
                           fdtd::testing::boundaries(Closed{}, Periodic{}, Periodic{}), 0.5);
  sim.e[1][13] = 1;
  const std::size_t probe = sim.add_probe(Field::E, 1, 7, 0, 0).value();
  for (int s = 0; s < 2000; ++s) sim.step();
  const auto found = invert(sim.probe_series(probe), sim.dt, 0.2, 0.3);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_NEAR((*found)[0].frequency, 0.249951803928, 1e-8);
  EXPECT_NEAR((*found)[0].decay, 0, 1e-8);
}

// --- the `harminv` program (scripts/install.sh installs it) ---

struct ProgramMode {
  double frequency;
  double decay;
  double amplitude;
  double phase;
};

std::vector<ProgramMode> run_harminv(const std::vector<Complex>& samples, double dt, double lo,
                                     double hi) {
  // Named after the process: several test runs may share the temporary folder.
  const std::string stem = ::testing::TempDir() + "/harminv_" + std::to_string(::getpid());
  const std::string input = stem + "_input.txt";
  const std::string output = stem + "_output.txt";
  const std::string errors = stem + "_errors.txt";
  {
    std::ofstream out(input);
    out.precision(17);
    for (const Complex& c : samples) {
      out << c.real() << (c.imag() < 0 ? "" : "+") << c.imag() << "i\n";
    }
  }
  std::ostringstream command;
  command.precision(17);
  // The reference runs its LAPACK on one thread: with two OpenBLAS threads on a two-core machine
  // Debian's harminv returns no modes at all for these signals.
  command << "OPENBLAS_NUM_THREADS=1 harminv -t " << dt << " " << lo << "-" << hi << " < " << input
          << " > " << output << " 2> " << errors;
  const int status = std::system(command.str().c_str());
  EXPECT_EQ(status, 0) << "harminv didn't run (scripts/install.sh installs it): " << command.str();
  std::remove(errors.c_str());
  std::vector<ProgramMode> modes;
  std::ifstream in(output);
  std::remove(input.c_str());
  std::string line;
  std::getline(in, line);  // the column header
  while (std::getline(in, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    ProgramMode m{};
    double q = 0, error = 0;
    if (fields >> m.frequency >> m.decay >> q >> m.amplitude >> m.phase >> error) {
      modes.push_back(m);
    }
  }
  in.close();
  std::remove(output.c_str());
  return modes;
}

TEST(HarmonicTest, AgreesWithTheHarminvProgram) {
  const double dt = 0.1;
  const std::vector<std::vector<Mode>> signals{
      {{1.3123456789, 0.0512345678, Complex(0.8, -0.3)}},
      {{0.9, 0.02, Complex(1.0, 0.0)},
       {1.1, 0.1, Complex(-0.4, 0.7)},
       {1.45, 0.01, Complex(0.2, 0.1)}},
  };
  for (const auto& modes : signals) {
    const std::vector<Complex> c = signal(modes, 600, dt);
    const auto ours = invert(c, dt, 0.8, 1.6);
    ASSERT_TRUE(ours.ok());
    const std::vector<ProgramMode> theirs = run_harminv(c, dt, 0.8, 1.6);
    ASSERT_EQ(ours->size(), theirs.size());
    for (std::size_t l = 0; l < theirs.size(); ++l) {
      const Resonance& r = (*ours)[l];
      // The program prints six significant digits (the decay seven): agreement to half a unit
      // of the last printed digit, slightly widened for our own rounding (and 1e-12 for a
      // value printed as a rounding error of 0).
      const auto printed = [](double x, double digits) {
        if (std::abs(x) < 1e-10) return 1e-12;
        return 0.51 * std::pow(10.0, std::floor(std::log10(std::abs(x))) - (digits - 1));
      };
      EXPECT_NEAR(r.frequency, theirs[l].frequency, printed(theirs[l].frequency, 6));
      EXPECT_NEAR(r.decay, theirs[l].decay, printed(theirs[l].decay, 7));
      EXPECT_NEAR(std::abs(r.amplitude), theirs[l].amplitude, printed(theirs[l].amplitude, 6));
      EXPECT_NEAR(std::arg(r.amplitude), theirs[l].phase, printed(theirs[l].phase, 6));
    }
  }
}

}  // namespace
}  // namespace fdtd::harmonic

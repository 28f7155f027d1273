// A dipole in free space, measured by six flux planes around it: its radiated power against the
// closed form ω²|A|²/(12π) of a point current moment A.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fdtd/monitors/flux.h"
#include "fdtd/sources/dipole.h"
#include "fdtd/support.h"

namespace fdtd {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(RadiationTest, DipolePowerThroughAClosedBox) {
  const std::uint64_t n = 48;
  const double d = 0.05;
  const Closed cpml{10, 10};
  Simulation sim = testing::build(testing::grid(n, n, n, d), testing::uniform(1),
                                  testing::boundaries(cpml, cpml, cpml), 0.5);
  const sources::Waveform pulse = sources::Gaussian{.frequency = 1, .width = 1, .delay = 5};
  const std::complex<double> amplitude(0.3, 0.4);  // |A| = 0.5
  // Ez's sample position of the centre cell.
  ASSERT_TRUE(sources::add_dipole(sim.placement(), {.field = Field::E,
                                                    .component = Axis::Z,
                                                    .position = {24 * d, 24 * d, 24.5 * d},
                                                    .amplitude = amplitude,
                                                    .waveform = pulse})
                  .ok());
  // A box from the half-planes 16.5 to 32.5 on every axis, well clear of the CPMLs.
  const std::vector<double> frequencies{0.8, 1.0, 1.2};
  const monitors::Window window{16, 32};
  std::vector<std::size_t> planes;
  for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
    for (const std::uint64_t node : {16u, 32u}) {
      planes.push_back(
          monitors::add_flux_plane(sim.recording(), {axis, node, window, window}, frequencies)
              .value());
    }
  }
  const int steps = 1800;  // t = 26: the pulse (delay 5, width 1) has left the box for the CPMLs
  for (int s = 0; s < steps; ++s) sim.step();

  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    double power = 0;
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const double flux = monitors::flux_spectrum(sim.recording(), planes[p])[m];
      power += p % 2 == 0 ? -flux : flux;  // outward through the low and the high face
    }
    // The current's spectrum at the times the E half steps apply it, accumulated like the fields.
    std::complex<double> spectrum = 0;
    for (int s = 0; s < steps; ++s) {
      const double t = (s + 0.5) * sim.dt;
      spectrum += sim.dt * pulse.value(t) * std::polar(1.0, 2 * kPi * frequencies[m] * t);
    }
    const double omega = 2 * kPi * frequencies[m];
    const double expected = omega * omega * std::norm(amplitude * spectrum) / (12 * kPi);
    // A few percent: the grid's dispersion at 20-25 cells per wavelength and the CPML's echo.
    EXPECT_NEAR(power / expected, 1, 0.03) << frequencies[m] << ": " << power << " vs " << expected;
  }
}

}  // namespace
}  // namespace fdtd

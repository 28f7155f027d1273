// The spectra of an fdtd run: the source spectrum, the incident power, and the events of mode,
// flux and flux-box monitors.
#include "job/fdtd/internal/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fdtd/sources/dipole.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;
using C = std::complex<double>;
constexpr auto kForward = ::fdtd::sources::Direction::kForward;
constexpr auto kBackward = ::fdtd::sources::Direction::kBackward;

::fdtd::Cpml cpml() {
  return ::fdtd::Cpml{
      .reflection = 1e-8, .sigma = std::nullopt, .order = 3, .kappa = 1, .alpha = 0};
}

::fdtd::sources::Gaussian pulse(double f0, double bandwidth) {
  const double width = 1.1774100225154747 / (M_PI * bandwidth);
  return {.frequency = f0, .width = width, .delay = 6 * width};
}

// |S(f)|² of sin(2π·f0·s)·e^(−(s/τ)²) by the continuous transform, to which the sum converges
// when dt resolves the carrier.
double analytic_power(const ::fdtd::sources::Gaussian& g, double f) {
  const double a = std::exp(-std::pow(M_PI * g.width * (f - g.frequency), 2));
  const double b = std::exp(-std::pow(M_PI * g.width * (f + g.frequency), 2));
  const double s = g.width * std::sqrt(M_PI) / 2 * (a - b);
  return s * s;
}

TEST(FdtdResultsTest, SourceSpectrumIsThePulsesTransform) {
  const auto g = pulse(0.65, 0.2);
  const double dt = 0.01;
  const std::vector<double> frequencies = {0.5, 0.6, 0.65, 0.7, 0.8, 1.2};
  const std::uint64_t whole = static_cast<std::uint64_t>(std::ceil(12 * g.width / dt)) + 1;
  const auto power = source_power_spectrum(g, dt, whole, frequencies);
  ASSERT_EQ(power.size(), frequencies.size());
  const double peak = analytic_power(g, 0.65);
  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    EXPECT_NEAR(power[m], analytic_power(g, frequencies[m]), 1e-6 * peak) << frequencies[m];
  }
  // Steps after the pulse add nothing; a run cut short sees only what was stepped.
  EXPECT_EQ(source_power_spectrum(g, dt, whole + 500, frequencies), power);
  const auto half = source_power_spectrum(g, dt, whole / 2, frequencies);
  EXPECT_LT(half[2], 0.3 * power[2]);
  EXPECT_EQ(source_power_spectrum(g, dt, 0, frequencies), std::vector<double>(6, 0.0));
}

TEST(FdtdResultsTest, AreasOfPlaneWavesAndBeams) {
  const ::fdtd::Grid3d grid{
      .nx = 50, .ny = 40, .nz = 30, .dx = 0.1, .dy = 0.2, .dz = 0.5, .x0 = 0, .y0 = 0, .z0 = 0};
  const std::array<std::uint64_t, 3> lo = {10, 5, 2};
  const std::array<std::uint64_t, 3> hi = {20, 15, 6};  // 1 × 2 × 2 µm
  EXPECT_DOUBLE_EQ(plane_wave_area(grid, lo, hi, {1, 0, 0}), 4.0);
  EXPECT_DOUBLE_EQ(plane_wave_area(grid, lo, hi, {0, -1, 0}), 2.0);
  EXPECT_DOUBLE_EQ(plane_wave_area(grid, lo, hi, {0, 0, 1}), 2.0);
  EXPECT_DOUBLE_EQ(plane_wave_area(grid, lo, hi, {0, 0, 0}), 4.0);
  EXPECT_DOUBLE_EQ(beam_profile_integral(true, 2.0, 0.5), 2 * M_PI);
  EXPECT_DOUBLE_EQ(beam_profile_integral(false, 2.0, 0.5), std::sqrt(M_PI / 2));
}

TEST(FdtdResultsTest, IncidentPowerOfEachSourceKind) {
  const std::vector<double> ps = {2.0, 4.0};
  const std::vector<ModeAmplitudes> amplitudes = {{{C(3, 0), C(0, 1)}, {C(0, 2), C(1, 1)}}};
  const SourcePower forward =
      ModeSourcePower{.normal = Axis::X, .companion = 0, .direction = kForward};
  const SourcePower backward =
      ModeSourcePower{.normal = Axis::X, .companion = 0, .direction = kBackward};
  const SourcePower plane = PlaneWavePower{.eps = 4.0, .area_um2 = 3.0};
  const SourcePower beam = BeamPower{.eps = 2.25, .profile_um2 = 2.0};
  const SourcePower dipole = DipolePower{};
  struct Case {
    std::vector<SourcePower> sources;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{forward}, {9, 4}},
      {{backward}, {1, 2}},
      {{plane}, {0.5 * 2 * 2 * 3, 0.5 * 2 * 4 * 3}},
      {{beam}, {0.5 * 1.5 * 2 * 2, 0.5 * 1.5 * 4 * 2}},
      {{forward, plane}, {9 + 6, 4 + 12}},
      {{forward, dipole}, {2, 4}},  // a dipole has no incident power: the source spectrum
      {{PlaneWavePower{.eps = NAN, .area_um2 = 1}}, {2, 4}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(source_normalisation(cases[i].sources, ps, amplitudes), cases[i].expected) << i;
  }
}

::fdtd::Simulation vacuum_2d(std::uint64_t n, double d) {
  const ::fdtd::Grid3d grid{
      .nx = n, .ny = n, .nz = 1, .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
  const ::fdtd::Boundaries b{.x = ::fdtd::Closed{.low = 10, .high = 10},
                             .y = ::fdtd::Closed{.low = 10, .high = 10},
                             .z = ::fdtd::Periodic{},
                             .cpml = cpml()};
  auto sim = ::fdtd::Simulation::create(grid, [](double, double, double) { return 1.0; }, b, 0.9);
  EXPECT_TRUE(sim.ok()) << sim.error().display();
  return std::move(sim).value();
}

// Texts, order and values of the events from mode amplitudes given by hand: a forward mode source
// and a backward one, a mode monitor; with a dipole among the sources everything is divided by
// the source spectrum; field and resonance monitors give no event.
TEST(FdtdResultsTest, ModeSpectraAndReflections) {
  auto sim = vacuum_2d(30, 0.05);
  for (int i = 0; i < 5; ++i) sim.step();
  const auto g = pulse(1.0, 0.5);
  const std::vector<double> frequencies = {0.8, 1.25};
  const std::vector<ModeAmplitudes> amplitudes = {
      {{C(2, 0), C(0, 1)}, {C(1, 0), C(0, 0.5)}},  // companion of source 1
      {{C(0, 3), C(1, 0)}, {C(2, 0), C(0, 4)}},    // companion of source 3
      {{C(1, 1), C(0, 2)}, {C(3, 0), C(0, 0)}}};   // the task's mode monitor
  const std::vector<SourcePower> sources = {
      ModeSourcePower{.normal = Axis::X, .companion = 0, .direction = kForward}, DipolePower{},
      ModeSourcePower{.normal = Axis::Y, .companion = 1, .direction = kBackward}};
  const std::vector<MonitorHandle> handles = {
      FieldTransformHandle{.transform = 0, .wavelengths_um = {1.0}},
      ModeHandle{.name = "out", .normal = Axis::Y, .monitor = 2},
      ResonanceProbeHandle{.name = "r", .component = "Ez", .position_um = {0, 0}, .probe = 0}};
  const auto events = spectrum_events(
      sim, {.sources = sources, .handles = handles, .frequencies = frequencies, .pulse = g},
      amplitudes, true);
  ASSERT_EQ(events.size(), 3u);
  const auto ps = source_power_spectrum(g, sim.dt, sim.steps, frequencies);

  const auto& first = events[0];
  EXPECT_EQ(first.monitor, "source 1");
  EXPECT_EQ(first.kind, "reflection");
  EXPECT_EQ(first.quantity,
            "power back into the source's mode / power the source launches into it");
  EXPECT_EQ(first.wavelengths_um, (std::vector<double>{1.25, 0.8}));
  EXPECT_DOUBLE_EQ(first.time_um, 5 * sim.dt);
  EXPECT_TRUE(first.last);
  ASSERT_EQ(first.series.size(), 1u);
  EXPECT_EQ(first.series[0].label, "back along x");
  EXPECT_EQ(first.series[0].values, (std::vector<double>{0.25, 0.25}));

  const auto& third = events[1];  // backward: launched against the normal
  EXPECT_EQ(third.monitor, "source 3");
  EXPECT_EQ(third.series[0].label, "back along y");
  EXPECT_EQ(third.series[0].values, (std::vector<double>{9.0, 4.0 / 16.0}));

  const auto& mode = events[2];
  EXPECT_EQ(mode.monitor, "out");
  EXPECT_EQ(mode.kind, "mode");
  EXPECT_EQ(mode.quantity, "power in the guide's mode per unit source spectrum, |field|^2 um^2");
  ASSERT_EQ(mode.series.size(), 2u);
  EXPECT_EQ(mode.series[0].label, "towards +y");
  EXPECT_EQ(mode.series[1].label, "towards -y");
  EXPECT_EQ(mode.series[0].values, (std::vector<double>{2 / ps[0], 9 / ps[1]}));
  EXPECT_EQ(mode.series[1].values, (std::vector<double>{4 / ps[0], 0 / ps[1]}));

  // Without the dipole the mode monitor is divided by the launched power.
  const std::vector<SourcePower> guided = {sources[0]};
  const auto plain = spectrum_events(
      sim, {.sources = guided, .handles = handles, .frequencies = frequencies, .pulse = g},
      amplitudes, false);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].quantity, "power in the guide's mode / incident power");
  EXPECT_EQ(plain[1].series[0].values, (std::vector<double>{2.0 / 4.0, 9.0 / 1.0}));
  EXPECT_FALSE(plain[1].last);
}

// A dipole in vacuum: a flux box around it sees the power it radiates, a quarter through each
// face of a square box centred on it; a box beside it, with no source inside, sees about none.
TEST(FdtdResultsTest, FluxBoxesAroundAndBesideADipole) {
  auto sim = vacuum_2d(90, 0.05);
  const auto g = pulse(1.0, 0.5);
  ASSERT_TRUE(::fdtd::sources::add_dipole(sim.placement(), {.field = Field::E,
                                                            .component = Axis::Z,
                                                            .position = {2.25, 1.5, 0},
                                                            .amplitude = 1,
                                                            .waveform = g})
                  .ok());
  const std::vector<double> frequencies = {0.8, 1.0, 1.2};
  using ::fdtd::monitors::FluxPlane;
  using ::fdtd::monitors::Window;
  // Half-planes lo … hi along x and y: faces x low, x high, y low, y high.
  auto box = [&](std::uint64_t xlo, std::uint64_t xhi, std::uint64_t ylo, std::uint64_t yhi) {
    const std::vector<std::pair<FluxPlane, double>> faces = {
        {{.normal = Axis::X, .node = xlo, .window_a = Window{ylo, yhi}, .window_b = {}}, -1.0},
        {{.normal = Axis::X, .node = xhi, .window_a = Window{ylo, yhi}, .window_b = {}}, 1.0},
        {{.normal = Axis::Y, .node = ylo, .window_a = {}, .window_b = Window{xlo, xhi}}, -1.0},
        {{.normal = Axis::Y, .node = yhi, .window_a = {}, .window_b = Window{xlo, xhi}}, 1.0}};
    FluxBoxHandle handle{.name = "box", .faces = {}};
    for (const auto& [plane, weight] : faces) {
      const auto face = add_flux_box_face(sim, plane, weight, frequencies);
      EXPECT_TRUE(face.ok()) << face.error().display();
      handle.faces.push_back(*face);
    }
    return handle;
  };
  // The dipole sits at node (45, 30); the box around it is symmetric about it.
  const std::vector<MonitorHandle> handles = {
      box(35, 54, 20, 39), box(60, 75, 15, 45),
      FluxHandle{.name = "right", .normal = Axis::X, .monitor = 1}};
  const std::vector<SourcePower> sources = {DipolePower{}};
  while (static_cast<double>(sim.steps) * sim.dt < 12 * g.width + 15) sim.step();
  const auto events = monitor_results(
      sim, {.sources = sources, .handles = handles, .frequencies = frequencies, .pulse = g}, true);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, "flux_box");
  EXPECT_EQ(events[0].quantity, "flux per unit source spectrum, |field|^2 um^2");
  EXPECT_EQ(events[0].series[0].label, "out of the box");
  EXPECT_EQ(events[2].kind, "flux");
  EXPECT_EQ(events[2].series[0].label, "towards +x");
  for (std::size_t m = 0; m < frequencies.size(); ++m) {
    const double out = events[0].series[0].values[m];
    EXPECT_GT(out, 0);
    EXPECT_LT(std::abs(events[1].series[0].values[m]), 1e-3 * out) << m;
    EXPECT_NEAR(events[2].series[0].values[m], out / 4, 0.02 * out) << m;
  }
  // The flux of the face that refuses to fit the grid stops the box.
  const auto refused = add_flux_box_face(
      sim, {.normal = Axis::X, .node = 89, .window_a = {}, .window_b = {}}, 1.0, frequencies);
  EXPECT_FALSE(refused.ok());
}

}  // namespace
}  // namespace job::fdtd

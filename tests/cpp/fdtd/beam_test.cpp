// Gaussian beams: refusals in order, the analytic beam against the textbook form, a 2-D beam's
// profile at its focus and its width further on, and Fresnel reflection of a beam that fills a
// line of cells (a plane wave) measured with flux planes.
#include "fdtd/sources/beam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/transform.h"
#include "fdtd/support.h"

namespace fdtd::sources {
namespace {

using fdtd::testing::boundaries;
using fdtd::testing::build;
using fdtd::testing::refused_with;
using fdtd::testing::uniform;
using Complex = std::complex<double>;

constexpr double kPi = std::numbers::pi;

const Waveform kPulse = Gaussian{.frequency = 1.0, .width = 3.0, .delay = 12.0};

GaussianBeam beam_along_z(std::uint64_t plane, std::array<double, 2> centre, double waist,
                          double eps = 1.0) {
  return GaussianBeam{.axis = Axis::Z,
                      .plane = plane,
                      .direction = Direction::kForward,
                      .centre = centre,
                      .waist = waist,
                      .focus = 0,
                      .tilt = Axis::X,
                      .angle = 0,
                      .polarization = BeamPolarization::kPerpendicular,
                      .eps = eps};
}

// A 2-D grid across x and z (one periodic cell along y) with CPMLs of 10 cells.
Simulation plane_xz(std::uint64_t nx, std::uint64_t nz, double d, const Permittivity& eps) {
  return build(fdtd::testing::grid(nx, 1, nz, d), eps,
               boundaries(Closed{10, 10}, Periodic{}, Closed{10, 10}), 0.9);
}

// The transverse profile E_y(x) of one z layer at frequency index 0 over the cells [lo, hi).
std::vector<Complex> layer_profile(const monitors::Transform& t, std::uint64_t lo, std::uint64_t hi,
                                   std::uint64_t k) {
  std::vector<Complex> values;
  for (std::uint64_t i = lo; i < hi; ++i) {
    values.push_back(*monitors::transform_value(t, Field::E, Axis::Y, {i, 0, k}, 0));
  }
  return values;
}

// 2·√⟨x²⟩ of |E|²: the 1/e field radius of a Gaussian profile.
double width_of(const std::vector<Complex>& profile, double d, double centre_index) {
  double moment = 0;
  double total = 0;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    const double x = (static_cast<double>(i) - centre_index) * d;
    moment += x * x * std::norm(profile[i]);
    total += std::norm(profile[i]);
  }
  return 2 * std::sqrt(moment / total);
}

TEST(GaussianBeamTest, RefusalsComeInOrder) {
  // x closed with 10 CPML cells of 40, y one periodic cell, z closed with 2 and 3 CPML cells.
  Simulation sim = build(fdtd::testing::grid(40, 1, 16), uniform(2.0),
                         boundaries(Closed{10, 10}, Periodic{}, Closed{2, 3}), 0.9);
  const GaussianBeam good = beam_along_z(5, {1.0, 0.0}, 0.4, 2.0);
  const auto with = [&](auto change) {
    GaussianBeam b = good;
    change(b);
    return b;
  };
  const std::string shape =
      "a beam needs a positive waist and permittivity and a finite focus, got ";
  const std::string tilt =
      "a beam tilts towards an axis across its plane along which the field varies, by less than "
      "90 degrees, got ";
  const std::string z_plane =
      " and the next must be clear of the CPMLs (2 and 3 cells) and the "
      "ends of 16 cells along Z";
  const GaussianBeam zero_waist = with([](GaussianBeam& b) { b.waist = 0; });
  const GaussianBeam right_angle = with([](GaussianBeam& b) { b.angle = kPi / 2; });
  const GaussianBeam along_normal = with([](GaussianBeam& b) { b.tilt = Axis::Z; });
  const GaussianBeam towards_flat = with([](GaussianBeam& b) {
    b.tilt = Axis::Y;
    b.angle = 0.1;
  });
  struct Case {
    GaussianBeam beam;
    Waveform waveform;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {zero_waist, kPulse,
       shape + "GaussianBeam { axis: Z, plane: 5, direction: Forward, centre: [1.0, 0.0], waist: "
               "0.0, focus: 0.0, tilt: X, angle: 0.0, polarization: Perpendicular, eps: 2.0 }"},
      {with([](GaussianBeam& b) { b.eps = INFINITY; }), kPulse,
       shape + debug(with([](GaussianBeam& b) { b.eps = INFINITY; }))},
      {with([](GaussianBeam& b) { b.focus = NAN; }), kPulse,
       shape + debug(with([](GaussianBeam& b) { b.focus = NAN; }))},
      {with([](GaussianBeam& b) { b.centre[1] = -INFINITY; }), kPulse,
       "a beam's centre must be finite, got " +
           debug(with([](GaussianBeam& b) { b.centre[1] = -INFINITY; }))},
      {right_angle, kPulse, tilt + debug(right_angle)},
      {with([](GaussianBeam& b) { b.angle = std::nextafter(kPi / 2, 0.0); }), kPulse, ""},
      {along_normal, kPulse, tilt + debug(along_normal)},
      {towards_flat, kPulse, tilt + debug(towards_flat)},
      {with([](GaussianBeam& b) { b.tilt = Axis::Y; }), kPulse, ""},
      {with([](GaussianBeam& b) {
         b.axis = Axis::Y;
         b.plane = 0;
       }),
       kPulse, "a beam normal to Y needs ends along it, not periodic ones"},
      {with([](GaussianBeam& b) { b.plane = 2; }), kPulse, "the beam's plane 2" + z_plane},
      {with([](GaussianBeam& b) { b.plane = 3; }), kPulse, ""},
      {with([](GaussianBeam& b) { b.plane = 11; }), kPulse, ""},
      {with([](GaussianBeam& b) { b.plane = 12; }), kPulse, "the beam's plane 12" + z_plane},
      {good, DifferentiatedGaussian{.width = 1, .delay = 3},
       "a beam needs a waveform with a carrier (a Gaussian or a continuous wave)"},
      {with([](GaussianBeam& b) { b.eps = 2.0 * (1 + 1e-11); }), kPulse,
       "the medium where the beam enters must be uniform, with its permittivity " +
           numbers::plain(2.0 * (1 + 1e-11)) + " and no conductivity"},
      {with([](GaussianBeam& b) { b.eps = 2.0 * (1 + 1e-13); }), kPulse, ""},
  };
  std::size_t accepted = 0;
  for (const Case& c : cases) {
    const std::size_t before = sim.profile_sources.size();
    const auto result = add_gaussian_beam(sim.placement(), c.beam, c.waveform);
    if (c.reason.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().display();
      EXPECT_EQ(sim.profile_sources.size(), before + 2);
      ++accepted;
    } else {
      EXPECT_TRUE(refused_with(result, c.reason));
      EXPECT_EQ(sim.profile_sources.size(), before);
    }
  }
  EXPECT_EQ(accepted, 5u);

  Simulation bloch = build(fdtd::testing::grid(8, 8, 8), uniform(1.0),
                           boundaries(Periodic{.bloch = 0.5}, Periodic{}, Closed{}), 0.9);
  EXPECT_TRUE(refused_with(add_gaussian_beam(bloch.placement(), zero_waist, kPulse),
                           "a beam needs real fields: with a Bloch phase, launch a Current with "
                           "it instead"));
}

// The analytic beam against the textbook form: (w0/w)·exp(−ρ²/w²)·exp(i(kz − ψ + kρ²/2R)) in 3-D,
// with √(w0/w) and ψ/2 in 2-D.
TEST(GaussianBeamTest, AnalyticFieldIsTheTextbookBeam) {
  const double k = 2 * kPi * 1.5;
  const double waist = 0.7;
  const double zr = k * waist * waist / 2;
  for (const int axes : {2, 1}) {
    const BeamFrame frame{.focus = {0.1, -0.2, 0.3},
                          .direction = {0, 0, 1},
                          .rayleigh_range = zr,
                          .transverse_axes = axes,
                          .k = k,
                          .polarization = {0, 1, 0},
                          .varies_along = {true, axes == 2, true}};
    for (const auto& x :
         {std::array<double, 3>{0.1, -0.2, 0.3}, std::array<double, 3>{0.5, 0.1, 1.1},
          std::array<double, 3>{-0.4, 0.7, -2.0}}) {
      const double dx = x[0] - 0.1;
      const double dy = axes == 2 ? x[1] + 0.2 : 0.0;
      const double z = x[2] - 0.3;
      const double rho2 = dx * dx + dy * dy;
      const double w = waist * std::sqrt(1 + (z / zr) * (z / zr));
      const double gouy = std::atan(z / zr);
      const double curvature = z == 0 ? 0.0 : k * rho2 / (2 * (z + zr * zr / z));
      const double scale = axes == 2 ? waist / w : std::sqrt(waist / w);
      const Complex expected =
          scale * std::exp(-rho2 / (w * w)) *
          std::exp(Complex(0, k * z - (axes == 2 ? gouy : gouy / 2) + curvature));
      EXPECT_LT(std::abs(beam_field(frame, 1, x) - expected), 1e-12);
      EXPECT_EQ(beam_field(frame, 0, x), 0.0);
    }
  }
}

TEST(GaussianBeamTest, TwoDimensionalBeamFocusesAndSpreads) {
  constexpr std::uint64_t kNx = 200;
  constexpr std::uint64_t kPlane = 14;
  constexpr double kStep = 0.05;
  constexpr double kWaist = 1.2;
  Simulation sim = plane_xz(kNx, 125, kStep, uniform(1.0));
  const double centre = 100 * kStep;  // E_y sits on the nodes along x
  ASSERT_TRUE(
      add_gaussian_beam(sim.placement(), beam_along_z(kPlane, {centre, 0}, kWaist), kPulse).ok());
  const std::vector<double> frequency{1.0};
  const std::uint64_t layers[] = {kPlane, kPlane + 30, kPlane + 60, kPlane + 95};
  std::vector<std::size_t> transforms;
  for (const std::uint64_t k : layers) {
    transforms.push_back(
        *monitors::add_transform(sim.recording(), {10, 0, k}, {kNx - 11, 0, k}, frequency));
  }
  while (static_cast<double>(sim.steps) * sim.dt < 36) sim.step();
  monitors::settle(sim.recording());

  const double omega = *numerical_frequency(sim.dt, kPulse, {}, "");
  const double rayleigh = omega * kWaist * kWaist / 2;
  // At the focus, the entry plane: exp(−x²/w0²) about the centre, relative to the peak.
  const std::vector<Complex> focus =
      layer_profile(sim.transforms[transforms[0]], 10, kNx - 10, 0 + kPlane);
  const Complex peak = focus[90];
  double worst = 0;
  for (std::size_t i = 0; i < focus.size(); ++i) {
    const double x = (static_cast<double>(i) - 90) * kStep;
    worst = std::max(worst, std::abs(focus[i] / peak - std::exp(-x * x / (kWaist * kWaist))));
  }
  // Measured: 1.2e-5.
  EXPECT_LT(worst, 1e-3);
  for (std::size_t n = 0; n < 4; ++n) {
    const double z = static_cast<double>(layers[n] - kPlane) * kStep;
    const double expected = kWaist * std::sqrt(1 + (z / rayleigh) * (z / rayleigh));
    const double width =
        width_of(layer_profile(sim.transforms[transforms[n]], 10, kNx - 10, layers[n]), kStep, 90);
    // Measured: 0.4 %, 1.2 % and 2.1 % wider at z = 1.5, 3 and 4.75 µm (zR = 4.5 µm), as the
    // exact spectrum of this 1.2 λ waist spreads faster than the paraxial law.
    EXPECT_NEAR(width / expected, 1.0, 0.03) << "z = " << z;
  }
}

// In 3-D the transverse profile of E at the focus, the entry plane, is exp(−ρ²/w0²), sampled at
// E_y's staggered positions (half a cell along y). The waist is one wavelength: a beam of half a
// wavelength sends enough of its spectrum along the plane to reach the window's edges.
TEST(GaussianBeamTest, ThreeDimensionalBeamAtItsFocus) {
  constexpr std::uint64_t kCross = 76;
  constexpr std::uint64_t kPlane = 6;
  constexpr double kStep = 0.1;
  constexpr double kWaist = 1.0;
  Simulation sim = build(fdtd::testing::grid(kCross, kCross, 30, kStep), uniform(1.0),
                         boundaries(Closed{8, 8}, Closed{8, 8}, Closed{4, 12}), 0.9);
  const std::array<double, 2> centre{38 * kStep, 38.5 * kStep};
  const Waveform pulse = Gaussian{.frequency = 1.0, .width = 1.5, .delay = 6.0};
  ASSERT_TRUE(add_gaussian_beam(sim.placement(), beam_along_z(kPlane, centre, kWaist), pulse).ok());
  const std::size_t t = *monitors::add_transform(
      sim.recording(), {8, 8, kPlane}, {kCross - 9, kCross - 9, kPlane}, std::vector<double>{1.0});
  while (static_cast<double>(sim.steps) * sim.dt < 15) sim.step();
  monitors::settle(sim.recording());
  const monitors::Transform& transform = sim.transforms[t];
  const Complex peak =
      *monitors::transform_value(transform, Field::E, Axis::Y, {38, 38, kPlane}, 0);
  double worst = 0;
  for (std::uint64_t j = 8; j < kCross - 8; ++j) {
    for (std::uint64_t i = 8; i < kCross - 8; ++i) {
      const double x = static_cast<double>(i) * kStep - centre[0];
      const double y = (static_cast<double>(j) + 0.5) * kStep - centre[1];
      const Complex value =
          *monitors::transform_value(transform, Field::E, Axis::Y, {i, j, kPlane}, 0);
      worst =
          std::max(worst, std::abs(value / peak - std::exp(-(x * x + y * y) / (kWaist * kWaist))));
    }
  }
  // Measured: 8.7e-5 (what the far CPML sends back; 6.4e-4 with a 6-cell one 8 cells away).
  EXPECT_LT(worst, 1e-3);
}

// Tilted by θ towards x, the beam's centre moves by z·tan θ.
TEST(GaussianBeamTest, TiltedBeamLeavesAlongItsAngle) {
  constexpr std::uint64_t kNx = 200;
  constexpr std::uint64_t kPlane = 14;
  constexpr double kStep = 0.05;
  constexpr double kAngle = 0.25;
  Simulation sim = plane_xz(kNx, 100, kStep, uniform(1.0));
  GaussianBeam beam = beam_along_z(kPlane, {80 * kStep, 0}, 1.8);
  beam.angle = kAngle;
  ASSERT_TRUE(add_gaussian_beam(sim.placement(), beam, kPulse).ok());
  const std::uint64_t far = kPlane + 70;
  const std::size_t t = *monitors::add_transform(sim.recording(), {10, 0, far}, {kNx - 11, 0, far},
                                                 std::vector<double>{1.0});
  while (static_cast<double>(sim.steps) * sim.dt < 34) sim.step();
  monitors::settle(sim.recording());
  const std::vector<Complex> profile = layer_profile(sim.transforms[t], 10, kNx - 10, far);
  double moment = 0;
  double total = 0;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    moment += static_cast<double>(i + 10) * kStep * std::norm(profile[i]);
    total += std::norm(profile[i]);
  }
  const double shift = moment / total - 80 * kStep;
  const double expected = 70 * kStep * std::tan(kAngle);
  // The centre of |E|² moves with the mean slope of the beam's plane waves, a little above tan θ
  // for a beam this narrow: measured 10 %, 4.9 % and 2.8 % above for waists of 0.8, 1.2 and 1.8 µm.
  EXPECT_NEAR(shift / expected, 1.0, 0.04);
}

// A beam whose grid varies only along its normal is a plane wave of the grid; at normal incidence
// on a half-space it reflects |(1 − n)/(1 + n)|², read as the flux before the entry plane over the
// flux of the same beam without the half-space. 200 cells per vacuum wavelength.
double flux_of_beam(double eps_beyond, std::uint64_t flux_node) {
  constexpr std::uint64_t kCells = 800;
  constexpr double kStep = 0.005;
  const double interface_um = 400.5 * kStep;  // between two E nodes: no mixed cell
  const auto step = [=](double, double, double z) { return z > interface_um ? eps_beyond : 1.0; };
  Simulation sim = build(fdtd::testing::grid(1, 1, kCells, kStep), step,
                         boundaries(Periodic{}, Periodic{}, Closed{40, 40}), 1.0);
  const Waveform pulse = Gaussian{.frequency = 1.0, .width = 2.0, .delay = 8.0};
  EXPECT_TRUE(add_gaussian_beam(sim.placement(), beam_along_z(60, {0, 0}, 1.0), pulse).ok());
  const monitors::FluxPlane plane{
      .normal = Axis::Z, .node = flux_node, .window_a = {}, .window_b = {}};
  const std::size_t monitor =
      *monitors::add_flux_plane(sim.recording(), plane, std::vector<double>{1.0});
  while (static_cast<double>(sim.steps) * sim.dt < 30) sim.step();
  return monitors::flux_spectrum(sim.recording(), monitor)[0];
}

TEST(GaussianBeamTest, FresnelReflectionAtNormalIncidence) {
  const double incident = flux_of_beam(1.0, 150);
  EXPECT_GT(incident, 0);
  const double r4 = -flux_of_beam(4.0, 50) / incident;
  const double rn = -flux_of_beam(3.48 * 3.48, 50) / incident;
  // Measured: 1.1e-4 and 5.2e-4 above, a quarter of what 100 cells per wavelength give.
  EXPECT_NEAR(r4, 1.0 / 9.0, 1e-3);
  EXPECT_NEAR(rn, 0.30645, 1e-3);
}

}  // namespace
}  // namespace fdtd::sources

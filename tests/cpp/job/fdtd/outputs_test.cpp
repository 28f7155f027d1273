// The events an fdtd run makes of its own: frames, field snapshots, resonances, the solver event.
#include "job/fdtd/internal/outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "fdtd/sources/dipole.h"
#include "support/errors.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;

::fdtd::Cpml cpml() {
  return ::fdtd::Cpml{
      .reflection = 1e-8, .sigma = std::nullopt, .order = 3, .kappa = 1, .alpha = 0};
}

// A vacuum simulation with walls along x and y and a periodic z; the fields are set by hand.
::fdtd::Simulation simulation(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
  const ::fdtd::Grid3d grid{
      .nx = nx, .ny = ny, .nz = nz, .dx = 0.1, .dy = 0.2, .dz = 0.1, .x0 = -1, .y0 = 2, .z0 = 0};
  const ::fdtd::Boundaries walls{
      .x = ::fdtd::Closed{}, .y = ::fdtd::Closed{}, .z = ::fdtd::Periodic{}, .cpml = cpml()};
  auto sim =
      ::fdtd::Simulation::create(grid, [](double, double, double) { return 1.0; }, walls, 0.5);
  EXPECT_TRUE(sim.ok()) << sim.error().display();
  return std::move(sim).value();
}

std::vector<std::int8_t> decode_base64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::int8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::int8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

TEST(FdtdOutputsTest, Base64MatchesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                  {"f", "Zg=="},
                                                                  {"fo", "Zm8="},
                                                                  {"foo", "Zm9v"},
                                                                  {"foob", "Zm9vYg=="},
                                                                  {"fooba", "Zm9vYmE="},
                                                                  {"foobar", "Zm9vYmFy"},
                                                                  {"\xFF\xFE", "//4="}};
  for (const auto& [plain, encoded] : cases) {
    const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(encode_base64(bytes), encoded) << plain;
  }
}

// Block counts and extents: an interior of 500 × 100 cells is shown in blocks of 3 × 3 and
// reaches 501 cells past its low edge; margins are left out of the picture.
TEST(FdtdOutputsTest, FrameBlocksAndExtent) {
  struct Case {
    std::uint64_t nx, ny;
    std::array<std::uint64_t, 2> margins;
    std::uint64_t blocks_x, blocks_y, block;
  };
  const std::vector<Case> cases = {{500, 100, {0, 0}, 167, 34, 3},
                                   {30, 20, {5, 3}, 20, 14, 1},
                                   {250, 3, {0, 0}, 125, 2, 2},
                                   {10, 10, {5, 2}, 0, 6, 1}};
  for (const Case& c : cases) {
    const auto sim = simulation(c.nx, c.ny, 1);
    const auto frame = frame_arrays(sim, {.field = Field::H, .component = Axis::Z, .text = "Hz"},
                                    {.plane = 0, .margins = c.margins, .z_um = 0.11}, 7, 1.5);
    EXPECT_EQ(frame.nx, c.blocks_x);
    EXPECT_EQ(frame.ny, c.blocks_y);
    const double x_lo = -1 + 0.1 * static_cast<double>(c.margins[0]);
    const double y_lo = 2 + 0.2 * static_cast<double>(c.margins[1]);
    EXPECT_DOUBLE_EQ(frame.x_um[0], x_lo);
    EXPECT_DOUBLE_EQ(frame.x_um[1], x_lo + 0.1 * static_cast<double>(c.block * c.blocks_x));
    EXPECT_DOUBLE_EQ(frame.y_um[0], y_lo);
    EXPECT_DOUBLE_EQ(frame.y_um[1], y_lo + 0.2 * static_cast<double>(c.block * c.blocks_y));
    EXPECT_EQ(frame.step, 7u);
    EXPECT_EQ(frame.time_um, 1.5);
    EXPECT_EQ(frame.field, "Hz");
    EXPECT_EQ(frame.z_um, 0.11);
    // Nothing was stepped: every block is 0, every byte 0.
    EXPECT_EQ(frame.peak, 0);
    EXPECT_EQ(decode_base64(frame.data), std::vector<std::int8_t>(c.blocks_x * c.blocks_y, 0));
  }
}

TEST(FdtdOutputsTest, AllZeroFrameIsPaddedAs) {
  const auto sim = simulation(7, 1, 1);
  const auto frame = frame_arrays(sim, {.field = Field::E, .component = Axis::Y, .text = "Ey"},
                                  {.plane = 0, .margins = {0, 0}, .z_um = 0}, 0, 0);
  EXPECT_EQ(frame.data, "AAAAAAAAAA==");
}

// Values of one plane only, scaled to 127 at the peak, halves rounded away from zero; a block is
// the mean of its cells, also a partial block at the end of a row or column.
TEST(FdtdOutputsTest, FrameScalesBlockMeansOfItsOwnPlane) {
  auto sim = simulation(8, 6, 2);
  const std::uint64_t plane = 8 * 6;
  auto& ez = sim.e[2];
  for (std::uint64_t i = 0; i < plane; ++i) ez[i] = 1000;  // plane 0, not shown
  ez[plane + 1 * 8 + 1] = 2;                               // interior cell (0, 0)
  ez[plane + 1 * 8 + 2] = 1;                               // (1, 0): 63.5 → 64
  ez[plane + 2 * 8 + 1] = -1;                              // (0, 1): −63.5 → −64
  ez[plane + 4 * 8 + 6] = 0.01;                            // (5, 3): 0.635 → 1
  const auto frame = frame_arrays(sim, {.field = Field::E, .component = Axis::Z, .text = "Ez"},
                                  {.plane = 1, .margins = {1, 1}, .z_um = 0}, 3, 0.5);
  ASSERT_EQ(frame.nx, 6u);
  ASSERT_EQ(frame.ny, 4u);
  EXPECT_EQ(frame.peak, 2);
  std::vector<std::int8_t> expected(24, 0);
  expected[0] = 127;
  expected[1] = 64;
  expected[6] = -64;
  expected[3 * 6 + 5] = 1;
  EXPECT_EQ(decode_base64(frame.data), expected);

  auto wide = simulation(250, 3, 1);
  wide.h[2][0] = 4;               // block (0, 0) of 2 × 2 cells: mean 1
  wide.h[2][2 * 250] = 3;         // block (0, 1), one row of 2 cells: mean 1.5
  wide.h[2][2 * 250 + 249] = -6;  // block (124, 1): mean −3, the peak
  const auto blocks = frame_arrays(wide, {.field = Field::H, .component = Axis::Z, .text = "Hz"},
                                   {.plane = 0, .margins = {0, 0}, .z_um = 0}, 0, 0);
  EXPECT_EQ(blocks.peak, 3);
  const auto bytes = decode_base64(blocks.data);
  ASSERT_EQ(bytes.size(), 250u);
  EXPECT_EQ(bytes[0], 42);
  EXPECT_EQ(bytes[125], 64);
  EXPECT_EQ(bytes[249], -127);
}

TEST(FdtdOutputsTest, IntensityFrameSumsTheFieldsSquares) {
  auto sim = simulation(3, 2, 1);
  sim.h[0][4] = 1;
  sim.h[1][4] = -2;
  sim.h[2][4] = 2;    // cell (1, 1): 9
  sim.h[2][0] = -3;   // cell (0, 0): 9
  sim.e[0][1] = 100;  // E is not shown
  const auto frame =
      frame_arrays(sim, {.field = Field::H, .component = std::nullopt, .text = "|H|^2"},
                   {.plane = 0, .margins = {0, 0}, .z_um = 0}, 0, 0);
  EXPECT_EQ(frame.peak, 9);
  EXPECT_EQ(frame.field, "|H|^2");
  EXPECT_EQ(decode_base64(frame.data), (std::vector<std::int8_t>{127, 0, 0, 0, 127, 0}));
}

// A transform filled by hand: values over the interior divided by their peak; a component without
// a box, and cells outside the boxes, count 0.
TEST(FdtdOutputsTest, FieldSnapshotOfATransform) {
  using ::fdtd::monitors::IndexRange;
  const ::fdtd::Grid3d grid{
      .nx = 6, .ny = 5, .nz = 3, .dx = 0.1, .dy = 0.1, .dz = 0.2, .x0 = 0, .y0 = 0, .z0 = -0.3};
  ::fdtd::monitors::Transform transform{.frequencies = {0.5, 0.6}, .boxes = {}};
  transform.boxes.push_back(::fdtd::monitors::zero_box(Field::E, Axis::X, IndexRange{1, 5},
                                                       IndexRange{1, 4}, IndexRange{1, 2}, 2));
  transform.boxes.push_back(::fdtd::monitors::zero_box(Field::E, Axis::Z, IndexRange{2, 3},
                                                       IndexRange{2, 3}, IndexRange{1, 2}, 2));
  auto& ex = transform.boxes[0];
  ex.values[ex.index(1, 1, 1, 1)] = {1, 1};  // |.|² 2
  ex.values[ex.index(1, 2, 2, 1)] = {0, 2};  // 4, plus Ez's
  ex.values[ex.index(0, 4, 3, 1)] = 100;     // another frequency
  auto& ez = transform.boxes[1];
  ez.values[ez.index(1, 2, 2, 1)] = {4, 0};  // 16 + 4 = 20, the peak
  const ViewPlane view{.plane = 1, .margins = {1, 1}, .z_um = 0.05};

  const auto event = field_event(transform, 1, 1.6, grid, view, true);
  EXPECT_EQ(event.label, "|E|^2 by FDTD's transform, on z = 0.05 um");
  EXPECT_EQ(event.wavelength_um, 1.6);
  EXPECT_EQ(event.z_um, 0.05);
  const auto& r = event.intensity;
  ASSERT_EQ(r.nx, 4u);
  ASSERT_EQ(r.ny, 3u);
  EXPECT_DOUBLE_EQ(r.x0, 0.1);
  EXPECT_DOUBLE_EQ(r.x1, 0.5);
  EXPECT_DOUBLE_EQ(r.y0, 0.1);
  EXPECT_DOUBLE_EQ(r.y1, 0.4);
  std::vector<float> expected(12, 0.0f);
  expected[0] = 0.1f;
  expected[1 * 4 + 1] = 1.0f;
  EXPECT_EQ(r.values, expected);

  const auto dark =
      field_event(transform, 0, 2, grid, {.plane = 0, .margins = {1, 1}, .z_um = 0}, false);
  EXPECT_EQ(dark.label, "|E|^2 by FDTD's transform, 2D by the effective index method");
  EXPECT_EQ(dark.intensity.values, std::vector<float>(12, 0.0f));
}

::fdtd::harmonic::Resonance found(double frequency, double decay, double amplitude, double error) {
  return {.amplitude = std::polar(amplitude, 0.3),
          .frequency = frequency,
          .decay = decay,
          .error = error};
}

// Each comparison is strict; an infinite amplitude neither passes nor sets the scale.
TEST(FdtdOutputsTest, ResonanceSelection) {
  const std::vector<::fdtd::harmonic::Resonance> all = {
      found(0.10, 0.001, 1.0, 0.001),       // kept
      found(0.11, 0.001, 1e-6, 0.001),      // exactly 1e-6 of the largest: out
      found(0.12, 0.001, 2e-6, 0.001),      // kept
      found(0.13, 0.001, 5.0, 0.01),        // error 0.01: out, and not the largest
      found(0.14, 0.0, 5.0, 0.001),         // no decay: out
      found(0.15, -0.01, 5.0, 0.001),       // growing: out
      found(0.16, 0.001, INFINITY, 0.001),  // not finite: out
      found(0.17, NAN, 1.0, 0.001),         // out
      found(0.18, 0.001, 1.0, NAN),         // out
  };
  const double largest = largest_resonance_amplitude(all);
  EXPECT_DOUBLE_EQ(largest, 1.0);
  const auto kept = select_resonances(all, largest);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].frequency, 0.10);
  EXPECT_EQ(kept[1].frequency, 0.12);
  EXPECT_DOUBLE_EQ(kept[0].wavelength_um, 10.0);
  EXPECT_DOUBLE_EQ(kept[0].q, M_PI * 0.10 / 0.001);
  EXPECT_DOUBLE_EQ(kept[0].amplitude, 1.0);
  EXPECT_EQ(kept[0].error, 0.001);
  EXPECT_EQ(largest_resonance_amplitude({}), 0.0);
}

// Two decaying tones after a pulse whose own samples (a third tone) must be left out.
TEST(FdtdOutputsTest, ProbeResonancesSkipThePulseAndFindTheTones) {
  const double dt = 0.05;
  const ResonanceBand band{.dt = dt, .pulse_end_um = 20, .carrier = 0.5, .bandwidth = 0.4};
  const std::size_t pulse_samples = 400;  // ⌈20 / 0.05⌉
  std::vector<std::complex<double>> samples;
  for (std::size_t k = 0; k < pulse_samples + 6000; ++k) {
    const double t = static_cast<double>(k) * dt;
    if (k < pulse_samples) {
      samples.emplace_back(50 * std::cos(2 * M_PI * 0.55 * t), 0);
      continue;
    }
    const double s = t - 20;
    samples.emplace_back(std::exp(-0.002 * s) * std::cos(2 * M_PI * 0.42 * s) +
                             0.5 * std::exp(-0.01 * s) * std::cos(2 * M_PI * 0.61 * s + 1),
                         0);
  }
  const std::vector<double> frequencies = {0.4, 0.5, 0.7};
  const auto result = probe_resonances(samples, frequencies, band);
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_EQ(result->size(), 2u);
  EXPECT_NEAR((*result)[0].frequency, 0.42, 1e-7);
  EXPECT_NEAR((*result)[0].q, M_PI * 0.42 / 0.002, 1e-3);
  EXPECT_NEAR((*result)[0].amplitude, 0.5, 1e-6);  // a cosine is two exponentials of half
  EXPECT_NEAR((*result)[1].frequency, 0.61, 1e-7);
  EXPECT_NEAR((*result)[1].decay, 0.01, 1e-8);
}

// The window comes from f0 ± bandwidth/2 when the run has one frequency; with f_lo ≤ 0 the run
// ends at the frequency check, but only once there are 8 decimated samples to invert.
TEST(FdtdOutputsTest, ProbeResonancesNeedEightSamplesBeforeCheckingTheWindow) {
  const double dt = 0.1;
  const ResonanceBand band{.dt = dt, .pulse_end_um = 1.05, .carrier = 0.5, .bandwidth = 1.0};
  // f_hi = 1: stride ⌊0.25 / 0.1⌋ = 2; 11 pulse samples; 7 decimated samples need 13 more.
  const std::vector<double> one = {0.5};
  std::vector<std::complex<double>> samples(11 + 13, 1.0);
  const auto short_run = probe_resonances(samples, one, band);
  ASSERT_TRUE(short_run.ok());
  EXPECT_TRUE(short_run->empty());
  samples.resize(11 + 15, 1.0);
  const auto refused = probe_resonances(samples, one, band);
  ASSERT_FALSE(refused.ok());
  const auto* invalid = refused.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->what, "frequency");
  EXPECT_EQ(invalid->reason, "must be positive and finite, got 0 c/um");
}

TEST(FdtdOutputsTest, CheckFrequency) {
  EXPECT_EQ(check_frequency(5e-324).value(), 5e-324);
  for (const double bad : {0.0, -1.0, double{INFINITY}, double{NAN}}) {
    const auto r = check_frequency(bad);
    ASSERT_FALSE(r.ok());
    const auto* invalid = r.error().get_if<error::InvalidValue>();
    ASSERT_NE(invalid, nullptr) << r.error().debug();
    EXPECT_EQ(invalid->what, "frequency");
  }
  test_support::expect_invalid(check_frequency(-0.5), "frequency",
                               "must be positive and finite, got -0.5 c/um");
}

TEST(FdtdOutputsTest, SolverEventDetails) {
  auto sim2 = simulation(40, 30, 1);
  sim2.boundaries.x = ::fdtd::Closed{.low = 12, .high = 12};
  sim2.boundaries.y = ::fdtd::Periodic{.bloch = 0.5};
  const SolverFacts te{.three_d = false,
                       .te = true,
                       .step_nm = 20,
                       .courant = 0.9,
                       .wavelength_um = 1.55,
                       .bandwidth = 0.032258,
                       .wavelengths_um = {1.55},
                       .stop = {.fraction = 1e-8, .end_um = 2000},
                       .view_text = "Hz",
                       .sources = 1,
                       .monitors = 3};
  const auto event = solver_event(te, sim2.grid, sim2.boundaries, sim2.dt, 1.23456, 55.556);
  EXPECT_EQ(event.module, "fdtd");
  EXPECT_EQ(event.cells, (std::array<std::uint64_t, 2>{40, 30}));
  EXPECT_DOUBLE_EQ(event.step_um, 0.02);
  EXPECT_EQ(event.unknowns, 6u * 40 * 30);
  const std::vector<std::array<std::string, 2>> expected = {
      {"dimensions",
       "2D by the effective index method (TE: H along z, E in the plane): 40 x 30 "
       "cells"},
      {"time step", "0.044721 um/c, Courant number 0.9"},
      {"x", "CPMLs of 12 cells"},
      {"y", "Bloch-periodic, k = 0.5 rad/um"},
      {"pulse",
       "Gaussian on a carrier at 1.55 um, 0.0323 c/um wide at half power, over by 55.56 "
       "um/c"},
      {"permittivity", "each point's slab mode index squared at 1.55 um (non-dispersive)"},
      {"spectrum", "1 wavelength from 1.55 to 1.55 um"},
      {"stops",
       "when |field|^2 at the monitors stays below 1e-8 of its peak for 15.5 um/c, or at "
       "2000 um/c"},
      {"frames", "Hz every 1.235 um/c at first, fewer as the run goes on (at most 500)"},
      {"sources", "1"},
      {"monitors", "3"}};
  EXPECT_EQ(event.details, expected);

  auto sim3 = simulation(4, 5, 6);
  SolverFacts three = te;
  three.three_d = true;
  three.wavelengths_um = {1.5, 1.55, 1.6};
  three.stop = {.fraction = std::nullopt, .end_um = 300};
  three.view_text = "|E|^2";
  const auto e3 = solver_event(three, sim3.grid, sim3.boundaries, sim3.dt, 0.5, 10);
  ASSERT_EQ(e3.details.size(), 12u);
  EXPECT_EQ(e3.details[0][1], "3D: 4 x 5 x 6 cells");
  EXPECT_EQ(e3.details[2][1], "wall");
  EXPECT_EQ(e3.details[4], (std::array<std::string, 2>{"z", "periodic"}));
  EXPECT_EQ(e3.details[6][1], "the stack's materials at 1.55 um (non-dispersive)");
  EXPECT_EQ(e3.details[7][1], "3 wavelengths from 1.5 to 1.6 um");
  EXPECT_EQ(e3.details[8][1], "at 300 um/c");
  EXPECT_EQ(e3.unknowns, 6u * 4 * 5 * 6);
}

TEST(FdtdOutputsTest, DecayReport) {
  const auto e = decay_report(1.31, 3e-9);
  EXPECT_FALSE(e.point.has_value());
  EXPECT_EQ(e.value, 1.31);
  EXPECT_EQ(e.measure, "field left at the monitors (|field|^2 over its peak, last check)");
  EXPECT_EQ(e.error, 3e-9);
}

}  // namespace
}  // namespace job::fdtd

namespace job::fdtd {
namespace {

// The classic ring (n = 3.4, width 1, inner radius 1, 4 µm of air and 2 µm of CPML around it, 10
// cells per µm, Ez): a dipole inside the ring, a probe beside it, and the resonances after the
// pulse. Meep 1.25 finds 0.118102 (Q 80.7), 0.147163 (Q 316) and 0.175247 (Q 1678) on the same
// structure; the grids differ in their time step and averaging, hence 1 % and 20 %.
TEST(FdtdOutputsTest, ClassicRingResonances) {
  const double d = 0.1;
  const ::fdtd::Grid3d grid{
      .nx = 160, .ny = 160, .nz = 1, .dx = d, .dy = d, .dz = d, .x0 = -8, .y0 = -8, .z0 = -0.05};
  const ::fdtd::Boundaries b{.x = ::fdtd::Closed{.low = 20, .high = 20},
                             .y = ::fdtd::Closed{.low = 20, .high = 20},
                             .z = ::fdtd::Periodic{},
                             .cpml = cpml()};
  const auto ring = [](double x, double y, double) {
    const double rho = std::hypot(x, y);
    return rho >= 1 && rho <= 2 ? 3.4 * 3.4 : 1.0;
  };
  auto created = ::fdtd::Simulation::create(grid, ring, b, 0.9);
  ASSERT_TRUE(created.ok()) << created.error().display();
  ::fdtd::Simulation sim = std::move(created).value();
  const double carrier = 0.15;
  const double bandwidth = 0.1;
  const double width = 1.1774100225154747 / (M_PI * bandwidth);
  const ::fdtd::sources::Gaussian pulse{.frequency = carrier, .width = width, .delay = 6 * width};
  ASSERT_TRUE(::fdtd::sources::add_dipole(sim.placement(), {.field = Field::E,
                                                            .component = Axis::Z,
                                                            .position = {1.1, 0, 0},
                                                            .amplitude = 1,
                                                            .waveform = pulse})
                  .ok());
  const auto probe = sim.add_probe(Field::E, 2, 91, 80, 0);
  ASSERT_TRUE(probe.ok());
  const double pulse_end = 12 * width;
  while (static_cast<double>(sim.steps) * sim.dt < pulse_end + 300) sim.step();

  const std::vector<double> frequencies = {0.1, 0.2};
  const auto found = probe_resonances(
      sim.probe_series(*probe), frequencies,
      {.dt = sim.dt, .pulse_end_um = pulse_end, .carrier = carrier, .bandwidth = bandwidth});
  ASSERT_TRUE(found.ok()) << found.error().display();
  const std::vector<std::pair<double, double>> meep = {
      {0.118102, 80.7}, {0.147163, 316.5}, {0.175247, 1677.5}};
  // The light that leaves the ring at once shows as a few broad terms (Q about 5 to 12), which
  // Meep's harminv hides below its Q threshold of 50; the ring's own modes are the others.
  std::vector<Resonance> modes;
  for (const Resonance& r : *found) {
    if (r.q > 50) modes.push_back(r);
  }
  ASSERT_EQ(modes.size(), meep.size());
  for (std::size_t i = 0; i < meep.size(); ++i) {
    EXPECT_NEAR(modes[i].frequency, meep[i].first, 0.01 * meep[i].first) << i;
    EXPECT_NEAR(modes[i].q, meep[i].second, 0.2 * meep[i].second) << i;
  }
}

}  // namespace
}  // namespace job::fdtd

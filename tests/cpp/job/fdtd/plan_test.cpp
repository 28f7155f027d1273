// The fdtd task's plan: its defaults, the grid, pulse and boundaries, every check in its order, and
// the memory a plan's simulation would take.
#include "job/fdtd/plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "fdtd_jobs.h"
#include "job/fdtd/checks.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using ::fdtd::Field;
using testing::fdtd_job;
using testing::kDipole;
using testing::load;
using testing::outcome;
using testing::plan_of;

TEST(FdtdPlan, DefaultsOfABareTask) {
  const Plan plan = plan_of(fdtd_job());
  EXPECT_FALSE(plan.three_d);
  EXPECT_TRUE(plan.te);
  EXPECT_EQ(plan.courant, 0.9);
  EXPECT_EQ(plan.layer_z_um[0], 2.0);
  EXPECT_DOUBLE_EQ(plan.layer_z_um[1], 2.22);
  // 80 × 80 cells of 50 nm and one cell of step_nm centred on the layer's middle.
  EXPECT_EQ(plan.grid.nx, 80U);
  EXPECT_EQ(plan.grid.ny, 80U);
  EXPECT_EQ(plan.grid.nz, 1U);
  EXPECT_DOUBLE_EQ(plan.grid.dx, 0.05);
  EXPECT_DOUBLE_EQ(plan.grid.dz, 0.05);
  EXPECT_DOUBLE_EQ(plan.grid.z0 + plan.grid.dz / 2, 2.11);
  for (int a = 0; a < 2; ++a) {
    const auto* closed = std::get_if<::fdtd::Closed>(&plan.boundaries.axis(a));
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->low, 20U);
    EXPECT_EQ(closed->high, 20U);
  }
  const auto* z = std::get_if<::fdtd::Periodic>(&plan.boundaries.z);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->bloch, 0.0);
  EXPECT_EQ(plan.boundaries.cpml.reflection, 1e-8);
  EXPECT_FALSE(plan.boundaries.cpml.sigma.has_value());
  EXPECT_EQ(plan.boundaries.cpml.order, 3.0);
  EXPECT_EQ(plan.boundaries.cpml.kappa, 1.0);
  EXPECT_EQ(plan.boundaries.cpml.alpha, 0.0);
  EXPECT_EQ(plan.wavelengths_um, std::vector<double>{1.55});
  EXPECT_EQ(plan.stop, (StopRule{DecayStop{.fraction = 1e-8, .limit_um = 2000}}));
  EXPECT_EQ(view_quantity_text(plan.view), "Hz");
  EXPECT_EQ(plan.view_plane, 0U);
  EXPECT_DOUBLE_EQ(plan.view_z_um, 2.22);
  EXPECT_FALSE(plan.frame_every_um.has_value());
  EXPECT_EQ(plan.margins, (std::array<std::uint64_t, 2>{22, 22}));
  EXPECT_EQ(plan.sources.size(), 1U);
  EXPECT_TRUE(plan.monitors.empty());

  // The default pulse at 1.55 µm: f0 = 1/1.55 and 5 % of it as the bandwidth.
  EXPECT_NEAR(plan.carrier, 0.6451613, 5e-8);
  EXPECT_NEAR(plan.bandwidth, 0.0322581, 5e-8);
  const ::fdtd::sources::Gaussian pulse = pulse_from_spec(plan);
  EXPECT_EQ(pulse.frequency, plan.carrier);
  const double tau = std::sqrt(2 * std::log(2.0)) / (std::numbers::pi * plan.bandwidth);
  EXPECT_NEAR(pulse.width, tau, 1e-12 * tau);
  EXPECT_EQ(pulse.delay, 6 * pulse.width);
  // Its power spectrum, exp(−2 (π τ Δf)²), is half its peak at f0 ± bandwidth / 2.
  const double half = std::exp(-2 * std::pow(std::numbers::pi * tau * plan.bandwidth / 2, 2));
  EXPECT_NEAR(half, 0.5, 1e-12);

  // The interior leaves out the CPML and two guard cells at each end.
  const auto interior = interior_extent(plan, Axis::X, Axis::Y);
  EXPECT_DOUBLE_EQ(interior[0][0], 1.1);
  EXPECT_DOUBLE_EQ(interior[0][1], 2.9);
  EXPECT_DOUBLE_EQ(interior[1][0], 1.1);
}

TEST(FdtdPlan, ThreeDimensionalDefaults) {
  const Plan plan = plan_of(fdtd_job("dimensions = 3\n",
                                     "[[task.source]]\ntype = \"dipole\"\n"
                                     "position_um = [0.1, 0.1, 2.1]\ncomponent = \"Ez\"\n"));
  EXPECT_TRUE(plan.three_d);
  EXPECT_TRUE(plan.te);
  // z from the layer's bottom − 1 to its top + 1: 2.22 µm in 44 cells, just enough for CPMLs.
  EXPECT_EQ(plan.grid.nz, 44U);
  EXPECT_DOUBLE_EQ(plan.grid.z0, 1.0);
  EXPECT_DOUBLE_EQ(plan.grid.dz, 2.22 / 44);
  EXPECT_TRUE(std::holds_alternative<::fdtd::Closed>(plan.boundaries.z));
  EXPECT_EQ(view_quantity_text(plan.view), "Ey");
  // The view plane holds the layer's middle, 2.11.
  EXPECT_EQ(plan.view_plane, 22U);
  EXPECT_DOUBLE_EQ(plan.view_z_um, 2.11);
}

TEST(FdtdPlan, SmallOperations) {
  // Evenly spread spectra, falling ones, and equal ends.
  EXPECT_EQ(spectrum_wavelengths(1.5, 1.6, 3), (std::vector<double>{1.5, 1.55, 1.6}));
  EXPECT_EQ(spectrum_wavelengths(1.6, 1.5, 2), (std::vector<double>{1.6, 1.5}));
  EXPECT_EQ(spectrum_wavelengths(1.5, 1.5, 2), (std::vector<double>{1.5, 1.5}));

  // View words round-trip; letter case matters.
  for (const char* word : {"Ex", "Ey", "Ez", "Hx", "Hy", "Hz", "|E|^2", "|H|^2"}) {
    const std::optional<ViewQuantity> quantity = view_quantity(word);
    ASSERT_TRUE(quantity.has_value()) << word;
    EXPECT_EQ(view_quantity_text(*quantity), word);
  }
  for (const char* word : {"ex", "EZ", "|e|^2", "E", "Exx", ""}) {
    EXPECT_FALSE(view_quantity(word).has_value()) << word;
  }
  EXPECT_EQ(default_view_field(false, false), "Ez");

  // A one-cell periodic axis drops out of the time step; a one-cell wall does not.
  const ::fdtd::Grid3d grid{
      .nx = 10, .ny = 10, .nz = 1, .dx = 0.1, .dy = 0.2, .dz = 0.05, .x0 = 0, .y0 = 0, .z0 = 0};
  ::fdtd::Boundaries ends{.x = ::fdtd::Closed{},
                          .y = ::fdtd::Closed{},
                          .z = ::fdtd::Periodic{.bloch = 0.3},
                          .cpml = {}};
  EXPECT_DOUBLE_EQ(time_step(grid, ends, 1), 1 / std::sqrt(100.0 + 25.0));
  ends.z = ::fdtd::Closed{};
  EXPECT_DOUBLE_EQ(time_step(grid, ends, 0.5), 0.5 / std::sqrt(100.0 + 25.0 + 400.0));

  // Margins: CPML cells + 2, none on a periodic axis or bare walls.
  ends.x = ::fdtd::Closed{.low = 7, .high = 9};
  ends.y = ::fdtd::Periodic{};
  EXPECT_EQ(cpml_margins(ends), (std::array<std::uint64_t, 2>{9, 0}));
  ends.y = ::fdtd::Closed{};
  EXPECT_EQ(cpml_margins(ends), (std::array<std::uint64_t, 2>{9, 0}));

  // The windows of a plane come in cyclic order; missing ones are left out.
  ItemSpec item{.type = "flux", .x_um = Pair{0, 1}, .z_um = Pair{2, 3}};
  const std::vector<PlaneWindow> windows = plane_windows(item, Axis::Y);
  ASSERT_EQ(windows.size(), 2U);
  EXPECT_EQ(windows[0].axis, Axis::Z);
  EXPECT_EQ(windows[1].axis, Axis::X);
  EXPECT_EQ(plane_windows(item, Axis::X).size(), 1U);
}

struct CheckCase {
  std::string name;
  std::string text;
  std::string expected;  // "ok" or the display text of the error
};

std::string task(const std::string& reason) { return "can't read task: " + reason; }

// A 3-D job whose z window [2.06, 2.16] has two cells, periodic along z.
std::string thin_3d(const std::string& extra) {
  return fdtd_job(
      "dimensions = 3\nz_um = [2.06, 2.16]\nboundaries = { z = \"periodic\" }\n" + extra,
      "[[task.source]]\ntype = \"dipole\"\nposition_um = [0.1, 0.1, 2.1]\n"
      "component = \"Ez\"\n");
}

TEST(FdtdCheck, MessagesInTheirOrder) {
  const std::vector<CheckCase> cases = {
      {"bare", fdtd_job(), "ok"},
      {"reader first", fdtd_job("step_nm = \"fifty\"\n"),
       task("invalid type: string \"fifty\", expected f64\nin `step_nm`\n")},
      {"x_um reversed", fdtd_job("x_um = [4, 0]\ndimensions = 7\n"),
       task("x_um must go from a smaller to a larger number, got [4, 0]")},
      {"step", fdtd_job("step_nm = 0\n"), task("step_nm must be positive, got 0")},
      {"too few cells", fdtd_job("y_um = [0, 0.05]\n"),
       task("y_um is 0.05 um across, less than 2 cells at a step of 50 nm: take a smaller step_nm "
            "or a larger window")},
      {"dimensions", fdtd_job("dimensions = 1\npolarization = \"x\"\n"),
       task("dimensions must be 2 or 3, got 1")},
      {"3-D polarization", fdtd_job("dimensions = 3\npolarization = \"te\"\n"),
       task("polarization is for a 2D job: a 3D job's sources and monitors each say theirs")},
      {"polarization case", fdtd_job("polarization = \"TE\"\n"),
       task("unknown polarization \"TE\": te or tm")},
      {"2-D z_um", fdtd_job("z_um = [0, 1]\n"),
       task("z_um is for a 3D job (dimensions = 3): a 2D job is the layer's plane")},
      {"stack", fdtd_job("stack = \"soi\"\n"),
       task("stack \"soi\" needs core_nm and bottom_oxide_um")},
      {"shape",
       fdtd_job("",
                "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [1, 1]\nsize_um = [0, 1]\n" + kDipole),
       "invalid rectangle: needs a finite centre and a positive size, got 0 um x 1 um"},
      {"layer", fdtd_job("layer = \"core\"\n"),
       task("the stack has no layer core: its layers are BOX, Si")},
      {"3-D z_um reversed", fdtd_job("dimensions = 3\nz_um = [3, 1]\n"),
       task("z_um must go from a smaller to a larger number, got [3, 1]")},
      {"courant 1", fdtd_job("courant = 1\n"), "ok"},
      {"courant 0", fdtd_job("courant = 0\n"), task("courant must be in (0, 1], got 0")},
      {"courant negative", fdtd_job("courant = -0.5\n"),
       task("courant must be in (0, 1], got -0.5")},
      {"courant above 1", fdtd_job("courant = 1.0000000000000002\n"),
       task("courant must be in (0, 1], got 1.0000000000000002")},
      {"courant NaN", fdtd_job("courant = nan\n"), task("courant must be in (0, 1], got NaN")},
      {"exactly 2e7 cells", thin_3d("x_um = [0, 200]\ny_um = [0, 125]\n"), "ok"},
      {"a row more", thin_3d("x_um = [0, 200]\ny_um = [0, 125.05]\n"),
       task("the grid is 4000 x 2501 x 2 = 20008000 cells, more than 2e7: take a larger step_nm "
            "or a smaller window")},
      {"z counted without wrapping",
       fdtd_job("dimensions = 3\nstep_nm = 1e-20\nx_um = [0, 1e-22]\ny_um = [0, 1e-22]\n"),
       task("the grid is 10 x 10 x 18446744073709551615 = 1844674407370955161500 cells, more "
            "than 2e7: take a larger step_nm or a smaller window")},
      {"CPML 2p+4 cells", fdtd_job("pml_cells = 38\n"), "ok"},
      {"CPML 2p+3 cells", fdtd_job("pml_cells = 39\n"),
       task("CPMLs of 39 cells at each end leave nothing of the 80 cells along x")},
      {"pml_cells 0 needs 4 cells", fdtd_job("pml_cells = 0\nx_um = [0, 0.15]\n"),
       task("CPMLs of 0 cells at each end leave nothing of the 3 cells along x")},
      {"pml_cells 0 on 4 cells", fdtd_job("pml_cells = 0\nx_um = [0, 0.2]\n"), "ok"},
      {"huge pml_cells", fdtd_job("pml_cells = 9223372036854775807\n"),
       task("CPMLs of 9223372036854775807 cells at each end leave nothing of the 80 cells along "
            "x")},
      {"2-D boundaries.z", fdtd_job("boundaries = { z = \"periodic\" }\n"),
       task("boundaries.z is for a 3D job: a 2D job is periodic along z")},
      {"Bloch NaN", fdtd_job("boundaries = { x = \"periodic\", bloch = [0, nan, 0] }\n"),
       task("the Bloch wavenumber along y must be a number, got NaN")},
      {"2-D Bloch along z", fdtd_job("boundaries = { bloch = [0, 0, 0.5] }\n"),
       task("a 2D job has no Bloch wavenumber along z: it is uniform there")},
      {"unknown boundary", fdtd_job("boundaries = { y = \"CPML\" }\n"),
       task("unknown boundary \"CPML\" along y: cpml, wall or periodic")},
      {"Bloch on a wall", fdtd_job("boundaries = { x = \"wall\", bloch = [1, 0, 0] }\n"),
       task("a Bloch wavenumber along x needs periodic sides there")},
      {"spectrum of 0 points", fdtd_job("spectrum = { from_um = 1.5, to_um = 1.6, points = 0 }\n"),
       task("the spectrum needs positive from_um and to_um and at least 1 point")},
      {"spectrum end", fdtd_job("spectrum = { from_um = -1.5, to_um = 1.6, points = 1 }\n"),
       task("the spectrum needs positive from_um and to_um and at least 1 point")},
      {"1000 points", fdtd_job("spectrum = { from_um = 1.5, to_um = 1.6, points = 1000 }\n"), "ok"},
      {"1001 points", fdtd_job("spectrum = { from_um = 1.5, to_um = 1.6, points = 1001 }\n"),
       task("the spectrum's points must be at most 1000, got 1001")},
      {"wavelength", fdtd_job("wavelength_um = 0\n"),
       "invalid wavelength: must be positive and finite, got 0 um"},
      // dt = 0.9 · 0.2 / √2, so the Nyquist frequency is 3.9284 c/um and 0.8 of it 3.1427.
      {"Nyquist, spectrum",
       fdtd_job("step_nm = 200\npml_cells = 2\nspectrum = { from_um = 0.3, to_um = 1.55, points = "
                "2 }\n"),
       task("the pulse and the spectrum reach 3.3333 c/um, too near the time step's Nyquist "
            "frequency 3.9284 c/um: take a smaller step_nm or a narrower spectrum")},
      {"Nyquist, pulse", fdtd_job("step_nm = 200\npml_cells = 2\nwavelength_um = 0.33\n"),
       task("the pulse and the spectrum reach 3.1818 c/um, too near the time step's Nyquist "
            "frequency 3.9284 c/um: take a smaller step_nm or a narrower spectrum")},
      {"time with fraction", fdtd_job("stop = { until = \"time\", fraction = 0.5 }\n"),
       task("fraction and limit_um are for until = \"decay\"; a run for a time takes time_um")},
      {"time without time_um", fdtd_job("stop = { until = \"time\" }\n"),
       task("until = \"time\" needs time_um")},
      {"time_um 0", fdtd_job("stop = { until = \"time\", time_um = 0 }\n"),
       task("time_um must be positive, got 0")},
      {"decay with time_um", fdtd_job("stop = { time_um = 5 }\n"),
       task("time_um is for until = \"time\"; a run until the fields decay takes fraction and "
            "limit_um")},
      {"fraction 0", fdtd_job("stop = { fraction = 0 }\n"),
       task("fraction must be between 0 and 1, got 0")},
      {"fraction 1", fdtd_job("stop = { fraction = 1 }\n"),
       task("fraction must be between 0 and 1, got 1")},
      {"limit", fdtd_job("stop = { limit_um = inf }\n"),
       task("limit_um must be positive, got inf")},
      {"until", fdtd_job("stop = { until = \"Decay\" }\n"),
       task("unknown until \"Decay\": decay or time")},
      {"view case", fdtd_job("view = { field = \"hz\" }\n"),
       task("unknown view field \"hz\": Ex, Ey, Ez, Hx, Hy, Hz, |E|^2 or |H|^2")},
      {"view component", fdtd_job("view = { field = \"Ez\" }\n"),
       task("the view's field: Ez isn't one of a 2D TE job's components (Ex, Ey, Hz)")},
      {"view intensity", fdtd_job("view = { field = \"|E|^2\" }\n"), "ok"},
      {"3-D view outside z",
       fdtd_job("dimensions = 3\nz_um = [0, 1]\nboundaries = { z = \"wall\" }\n"),
       task("the view's z_um, 2.1100000000000003, is outside the window's z, 0 to 1 um")},
      {"2-D view z", fdtd_job("view = { z_um = 2 }\n"),
       task("the view's z_um is for a 3D job: a 2D job is seen in its plane")},
      {"every_um", fdtd_job("view = { every_um = 0 }\n"),
       task("the view's every_um must be positive, got 0")},
      {"no source", fdtd_job("", ""), task("an fdtd job needs at least one [[task.source]]")},
      {"Bloch dipole", fdtd_job("boundaries = { x = \"periodic\", bloch = [0.5, 0, 0] }\n"), "ok"},
      {"Bloch mode source",
       fdtd_job("boundaries = { x = \"periodic\", bloch = [0.5, 0, 0] }\n",
                kDipole + "[[task.source]]\ntype = \"mode\"\nnormal = \"y\"\nat_um = 2\n"),
       task("source 2: with a Bloch wavenumber the fields are complex, and only dipoles can drive "
            "them")},
      {"Bloch mode monitor",
       fdtd_job("boundaries = { x = \"periodic\", bloch = [0.5, 0, 0] }\n",
                kDipole + "[[task.monitor]]\ntype = \"flux\"\nnormal = \"y\"\nat_um = 2\n"
                          "[[task.monitor]]\ntype = \"mode\"\nnormal = \"y\"\nat_um = 2\n"),
       task("monitor 2: a guide's modes need real fields, without a Bloch wavenumber")},
      {"names",
       fdtd_job("", kDipole + "[[task.monitor]]\ntype = \"flux\"\nnormal = \"x\"\n"
                              "at_um = 2\nname = \"a\"\n"
                              "[[task.monitor]]\ntype = \"field\"\nname = \"a\"\n"
                              "[[task.monitor]]\ntype = \"resonance\"\nname = \"a\"\n"
                              "position_um = [2, 2]\n"),
       task("two monitors are named \"a\": each needs its own name")},
      {"materials at the spectrum",
       fdtd_job("spectrum = { from_um = 1.1, to_um = 1.6, points = 3 }\n"),
       "Si is only valid from 1.2 to 14 um, not at 1.1 um"},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(outcome(c.text), c.expected) << c.name;
  }
}

TEST(FdtdCheck, AFrequencyAtTheNyquistShareIsRefused) {
  // The rule asks for frequencies below 0.8 of the Nyquist frequency: one exactly at it fails.
  const std::string coarse = "step_nm = 200\npml_cells = 2\n";
  const Plan plan = plan_of(fdtd_job(coarse));
  const double limit = 0.8 * (0.5 / time_step(plan.grid, plan.boundaries, plan.courant));
  // A wavelength whose reciprocal is that limit exactly, among the neighbours of 1/limit.
  double wavelength_um = 1 / limit;
  for (int i = 0; i < 8 && 1 / wavelength_um != limit; ++i) {
    wavelength_um = std::nextafter(wavelength_um, 1 / wavelength_um > limit ? 1.0 : 0.0);
  }
  ASSERT_EQ(1 / wavelength_um, limit);
  const std::string at = numbers::plain(wavelength_um);
  EXPECT_EQ(
      outcome(fdtd_job(coarse + "spectrum = { from_um = " + at + ", to_um = " + at +
                       ", points = 1 }\n")),
      task("the pulse and the spectrum reach " + numbers::fixed(limit, 4) +
           " c/um, too near the time step's Nyquist frequency " + numbers::fixed(limit / 0.8, 4) +
           " c/um: take a smaller step_nm or a narrower spectrum"));
}

// A 3-D job of 3000 × 3000 × 2 cells with a z-normal flux plane over the whole window.
std::string wide_flux_job(int points) {
  return fdtd_job(
      "dimensions = 3\nx_um = [0, 150]\ny_um = [0, 150]\nz_um = [2.06, 2.16]\n"
      "boundaries = { z = \"periodic\" }\n"
      "spectrum = { from_um = 1.5, to_um = 1.6, points = " +
          std::to_string(points) + " }\n",
      "[[task.source]]\ntype = \"dipole\"\nposition_um = [0.1, 0.1, 2.1]\n"
      "component = \"Ez\"\n[[task.monitor]]\ntype = \"flux\"\nnormal = \"z\"\n"
      "at_um = 2.1\n");
}

TEST(FdtdCheck, MemoryIsEstimatedBeforeAnythingIsBuilt) {
  // Fields: 12 doubles per cell and 6 more while the media are sampled; the flux plane: six boxes
  // of 3000², each with a complex transform per wavelength and eight waiting steps.
  const Plan small = plan_of(wide_flux_job(2));
  const MemoryEstimate estimate = memory_estimate(small, std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(estimate.fields, 18.0 * 8 * 1.8e7);
  EXPECT_DOUBLE_EQ(estimate.monitors, 6.0 * (16 * 2 + 8 * 8) * 9e6);
  // CPMLs of 20 cells at both ends of x and y, two components of each field, over 3000 × 2.
  EXPECT_DOUBLE_EQ(estimate.cpml, 2 * 4.0 * 8 * 40 * 6000);
  // The top and side views' texts, read back (frames at most 38.4 MB), and the top view written
  // from its doubles and floats while the simulation is held.
  const double log = 16.0 * (9e6 + 3000 * 2) + 500.0 * 240 * 240 * 4 / 3;
  EXPECT_DOUBLE_EQ(estimate.outputs, 2.1 * log);
  EXPECT_DOUBLE_EQ(estimate.largest_event, 28.0 * 9e6);
  EXPECT_DOUBLE_EQ(estimate.total(),
                   estimate.fields + estimate.cpml + estimate.monitors + estimate.largest_event);

  // A thousand wavelengths of that plane need some 870 GB: refused, never allocated.
  const core::Result<Plan> large = prepare(load(wide_flux_job(1000)));
  ASSERT_FALSE(large.ok());
  const auto* invalid = large.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << large.error().display();
  EXPECT_EQ(invalid->what, "fdtd memory");
  EXPECT_TRUE(invalid->reason.starts_with(
      "the simulation would take about 870.3 GB (fields 2.6 GB, CPMLs 0.015 GB, monitors 867.5 "
      "GB, its log read back 0.4 GB), the monitors the largest part, more than the "))
      << invalid->reason;

  // The limit is the one given, so a plan just above it is refused and one at it accepted.
  const double bytes = estimate.total();
  EXPECT_TRUE(prepare(load(wide_flux_job(2)), bytes).ok());
  const core::Result<Plan> above = prepare(load(wide_flux_job(2)), bytes - 1);
  ASSERT_FALSE(above.ok());
  EXPECT_EQ(
      above.error().display(),
      "invalid fdtd memory: the simulation would take about 8.0 GB (fields 2.6 GB, CPMLs 0.015 "
      "GB, monitors 5.2 GB, its log read back 0.4 GB), the monitors the largest part, more than "
      "the 8.0 GB of memory this process can get: take a larger step_nm, a smaller window or "
      "fewer wavelengths");
}

// A 3-D guide over 6 x 4 um at 40 nm, with a mode source and a mode monitor across it over 11
// wavelengths.
const std::string kModeGuide3d = fdtd_job(
    "dimensions = 3\nx_um = [0, 6]\ny_um = [-2, 2]\nstep_nm = 40\n"
    "spectrum = { from_um = 1.5, to_um = 1.6, points = 11 }\n",
    "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [3, 0]\nsize_um = [8, 0.5]\n"
    "[[task.source]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 1.5\n"
    "[[task.monitor]]\ntype = \"mode\"\nname = \"out\"\nnormal = \"x\"\nat_um = 4.5\n");

TEST(FdtdCheck, ModePlanesAreEstimatedAndSolvedAsManyAtOnceAsTheMemoryHolds) {
  const Plan plan = plan_of(kModeGuide3d);
  const double cells = static_cast<double>(plan.grid.ny * plan.grid.nz);
  const MemoryEstimate wide = memory_estimate(plan, std::numeric_limits<double>::infinity());
  // The source's plane at the carrier, its companion's and the monitor's at every wavelength.
  EXPECT_EQ(wide.plane_solves, 23u);
  // Held while they are solved: each plane's slab samples (three components over 8 cells along
  // the normal) and each solve's record (three components).
  EXPECT_DOUBLE_EQ(wide.plane_held, (3 * 3 * 8 * 16.0 + 23 * 3 * 16.0) * cells);
  EXPECT_EQ(wide.planes_at_once, std::min<std::size_t>(23, parallel::concurrency()));
  // The set-up with one solve at a time is the largest moment of this job.
  const double one = wide.fields + wide.cpml + wide.plane_held + wide.plane_solve;
  ASSERT_GT(one,
            std::max(wide.fields + wide.cpml + wide.monitors + wide.largest_event, wide.outputs));

  // A byte less refuses the job before anything is built, naming the planes.
  const core::Result<Plan> below = prepare(load(kModeGuide3d), one - 1);
  ASSERT_FALSE(below.ok());
  const auto* invalid = below.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << below.error().display();
  EXPECT_EQ(invalid->what, "fdtd memory");
  EXPECT_NE(
      invalid->reason.find(", mode planes " + memory::gigabytes(one - wide.fields - wide.cpml) +
                           " GB solved one at a time, "),
      std::string::npos)
      << invalid->reason;
  EXPECT_NE(invalid->reason.find(" GB), the mode planes the largest part, "), std::string::npos)
      << invalid->reason;
  // At it, the planes are solved one at a time; with room for two and a half solves, two at once
  // where the pool has two threads.
  const core::Result<Plan> at = prepare(load(kModeGuide3d), one);
  ASSERT_TRUE(at.ok()) << at.error().display();
  EXPECT_EQ(at->mode_planes_at_once, 1u);
  const core::Result<Plan> more = prepare(load(kModeGuide3d), one + 1.5 * wide.plane_solve);
  ASSERT_TRUE(more.ok()) << more.error().display();
  EXPECT_EQ(more->mode_planes_at_once, std::min<std::size_t>(2, parallel::concurrency()));
}

// A 2-D window of 800 x 800 cells with a mode source across it and a field monitor of twelve
// wavelengths over the whole plane, whose transforms outweigh the rest (a plane's solve included,
// with the dense library's work buffer where the LU's routines map one).
const std::string kMonitoredGuide2d = fdtd_job(
    "x_um = [0, 40]\ny_um = [0, 40]\nspectrum = { from_um = 1.5, to_um = 1.6, points = 4 }\n",
    "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [20, 20]\nsize_um = [50, 0.5]\n"
    "[[task.source]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 5\n"
    "[[task.monitor]]\ntype = \"field\"\nwavelengths_um = [1.5, 1.51, 1.52, 1.53, 1.54, 1.545, "
    "1.55, 1.555, 1.56, 1.57, 1.58, 1.6]\n");

TEST(FdtdCheck, ARefusalSaysHowManyPlanesAtOnceAndWhatWeighsMost) {
  const Plan plan = plan_of(kMonitoredGuide2d);
  const MemoryEstimate wide = memory_estimate(plan, std::numeric_limits<double>::infinity());
  ASSERT_GT(wide.plane_solves, 1u);
  // Room beside the fields for two and a half solves: two at once where the pool has two threads,
  // while the monitors, with the fields, need more than that room.
  const double room = wide.fields + wide.cpml + wide.plane_held + 2.5 * wide.plane_solve;
  const MemoryEstimate there = memory_estimate(plan, room);
  const std::size_t at_once = std::min<std::size_t>(2, parallel::concurrency());
  ASSERT_EQ(there.planes_at_once, at_once);
  ASSERT_GT(there.fields + there.cpml + there.monitors, room);
  ASSERT_GT(there.monitors, std::max({there.fields, there.cpml, there.mode_planes()}));

  const core::Result<Plan> refused = prepare(load(kMonitoredGuide2d), room);
  ASSERT_FALSE(refused.ok());
  const auto* invalid = refused.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << refused.error().display();
  EXPECT_EQ(invalid->what, "fdtd memory");
  const std::string planes =
      ", mode planes " + memory::gigabytes(there.mode_planes()) + " GB " +
      (at_once == 1 ? std::string("solved one at a time")
                    : "with " + std::to_string(at_once) + " solved at once") +
      ", its log read back ";
  EXPECT_NE(invalid->reason.find(planes), std::string::npos) << invalid->reason;
  EXPECT_NE(invalid->reason.find(" GB), the monitors the largest part, more than the "),
            std::string::npos)
      << invalid->reason;
}

TEST(FdtdCheck, CheckJobAcceptsAFullTask) {
  // Every kind of item in one 3-D task, with all the task-wide keys given.
  const std::string items =
      "[[task.source]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 1.5\ny_um = [1, 3]\n"
      "polarization = \"tm\"\n"
      "[[task.source]]\ntype = \"beam\"\nnormal = \"y\"\nat_um = 1.5\ndirection = \"-\"\n"
      "center_um = [2, 2.1]\nwaist_um = 0.5\nangle_deg = 10\npolarization = \"p\"\n"
      "[[task.monitor]]\ntype = \"mode\"\nnormal = \"x\"\nat_um = 2.5\n"
      "[[task.monitor]]\ntype = \"flux\"\nnormal = \"z\"\nat_um = 2.1\nx_um = [1.2, 2.8]\n"
      "[[task.monitor]]\ntype = \"flux_box\"\nx_um = [1.5, 2.5]\ny_um = [1.5, 2.5]\n"
      "z_um = [1.9, 2.3]\n"
      "[[task.monitor]]\ntype = \"field\"\nwavelengths_um = [1.5, 1.6]\n"
      "[[task.monitor]]\ntype = \"resonance\"\nposition_um = [2, 2, 2.1]\ncomponent = \"Hz\"\n";
  const std::string text = fdtd_job(
      "dimensions = 3\nz_um = [0.8, 3.4]\ncourant = 0.5\npml_cells = 10\n"
      "spectrum = { from_um = 1.5, to_um = 1.6, points = 11 }\n"
      "stop = { until = \"time\", time_um = 100 }\n"
      "view = { field = \"|H|^2\", z_um = 2.1, every_um = 5 }\n",
      items);
  EXPECT_EQ(outcome(text), "ok");
  const Plan plan = plan_of(text);
  EXPECT_EQ(plan.sources.size(), 2U);
  EXPECT_EQ(plan.monitors.size(), 5U);
  EXPECT_EQ(plan.stop, (StopRule{TimeStop{.time_um = 100}}));
  EXPECT_EQ(plan.view, (ViewQuantity{.field = Field::H, .axis = std::nullopt}));
  EXPECT_EQ(plan.frame_every_um, 5.0);
  EXPECT_EQ(plan.margins, (std::array<std::uint64_t, 2>{12, 12}));
  EXPECT_EQ(plan.wavelengths_um.size(), 11U);
  // The spectrum sets the bandwidth: twice the furthest frequency from the carrier.
  EXPECT_DOUBLE_EQ(plan.bandwidth, 2 * (1 / 1.5 - 1 / 1.55));
}

}  // namespace
}  // namespace job::fdtd

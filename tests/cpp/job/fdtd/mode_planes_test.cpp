// Mode planes of fdtd jobs: the solve wavelength of the leapfrog's carrier, the slab cut around a
// plane, and the guided modes of a 2-D strip against slab modes of its effective indices.
#include "job/fdtd/mode_planes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "fdtd_jobs.h"
#include "job/fdtd/media.h"
#include "mode/slab.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;
using testing::fdtd_job;
using testing::plan_of;

TEST(FdtdModePlanes, SolveWavelength) {
  // Ω = (2/dt)·sin(π f dt) and λ = 2π/Ω.
  const auto lambda = mode_plane_wavelength(0.5, 0.1);
  ASSERT_TRUE(lambda.ok());
  EXPECT_NEAR(*lambda, 2.0082484, 5e-8);
  // Just below the Nyquist limit the wavelength is finite and longer than 1/f.
  const auto edge = mode_plane_wavelength(3.999999, 0.125);
  ASSERT_TRUE(edge.ok());
  EXPECT_TRUE(std::isfinite(*edge));
  EXPECT_GT(*edge, 1 / 3.999999);
  // ω dt = π exactly is refused, and beyond it too.
  for (const double f : {4.0, 4.5}) {
    const auto beyond = mode_plane_wavelength(f, 0.125);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().display(), "invalid fdtd: " + numbers::plain(f) +
                                            " c/um is beyond the time step's Nyquist frequency");
  }
  const auto negative = mode_plane_wavelength(-1, 0.125);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().display(),
            "invalid wavelength: must be positive and finite, got -1.026172152977031 um");
}

TEST(FdtdModePlanes, SlabAroundThePlane) {
  const ::fdtd::Grid3d grid{
      .nx = 80, .ny = 60, .nz = 40, .dx = 0.05, .dy = 0.1, .dz = 0.2, .x0 = -1, .y0 = 2, .z0 = 3};
  // Normal x at node 40: nodes 37 to 45 of the simulation's grid.
  const ::fdtd::Grid3d x = mode_slab_grid(grid, Axis::X, 40);
  EXPECT_EQ(x.nx, 8U);
  EXPECT_DOUBLE_EQ(x.x0, -1 + 37 * 0.05);
  EXPECT_EQ(x.ny, 60U);
  EXPECT_EQ(x.z0, 3.0);
  const ::fdtd::Grid3d y = mode_slab_grid(grid, Axis::Y, 2);
  EXPECT_EQ(y.ny, 8U);
  EXPECT_DOUBLE_EQ(y.y0, 2 - 0.1);
  EXPECT_EQ(y.nx, 80U);
}

// A 0.5 µm silicon strip along x across the 4 × 4 µm window of the 2-D TE job.
struct Strip {
  Plan plan;
  ::fdtd::Permittivity eps;
  ::fdtd::Simulation simulation;

  static Strip make() {
    Plan plan = plan_of(fdtd_job("",
                                 "[[task.rect]]\nlayer = \"Si\"\ncenter_um = [2, 2]\n"
                                 "size_um = [4, 0.5]\n" +
                                     testing::kDipole));
    auto eps = media_permittivity(plan);
    EXPECT_TRUE(eps.ok());
    auto simulation = ::fdtd::Simulation::create(plan.grid, *eps, plan.boundaries, plan.courant);
    EXPECT_TRUE(simulation.ok()) << simulation.error().display();
    return Strip{std::move(plan), std::move(eps).value(), std::move(simulation).value()};
  }
};

TEST(FdtdModePlanes, StripModesMatchItsSlab) {
  const Strip strip = Strip::make();
  const double f0 = strip.plan.carrier;
  const auto lambda = mode_plane_wavelength(f0, strip.simulation.dt);
  ASSERT_TRUE(lambda.ok());
  const double k0 = 2 * std::numbers::pi / *lambda;
  // The effective indices of the strip's core and of the oxide beside it, from the media table.
  const double core = std::sqrt(strip.eps(2, 2, 0));
  const double side = std::sqrt(strip.eps(2, 0.5, 0));
  const auto slab = mode::slab::check(side, core, side, 0.5);
  ASSERT_TRUE(slab.ok());

  for (const bool te : {true, false}) {
    const ModePlane where{
        .normal = Axis::X, .plane = 40, .windows = {NodeRange{0, 80}, NodeRange{0, 1}}, .te = te};
    const auto mode = port_modes(strip.simulation, strip.eps, strip.plan.boundaries, where, f0);
    ASSERT_TRUE(mode.ok()) << mode.error().display();
    EXPECT_EQ(mode->plane, 40U);
    EXPECT_EQ(mode->axis, Axis::X);
    // TE here is E across the strip (along y): the in-plane slab's TM mode; TM is E along z.
    const auto reference = mode::slab::modes(
        *slab, te ? mode::slab::Polarization::kTm : mode::slab::Polarization::kTe, *lambda);
    ASSERT_TRUE(reference.ok());
    ASSERT_FALSE(reference->empty());
    const double n_eff = mode->k.real() / k0;
    // A 0.5 µm guide on 50 nm cells: the grid and the slab formula differ by 1.1 to 1.3 %.
    EXPECT_NEAR(n_eff, reference->front().effective_index,
                0.02 * reference->front().effective_index)
        << (te ? "TE" : "TM");
    // The share of the wanted component decides: E_y for TE, E_z for TM.
    double share_y = 0;
    double total = 0;
    const std::size_t positions = mode->nu * mode->nv;
    for (std::size_t p = 0; p < positions; ++p) {
      share_y += std::norm(mode->transverse[p]);
      total += std::norm(mode->transverse[p]) + std::norm(mode->transverse[positions + p]);
    }
    EXPECT_EQ(share_y / total > 0.5, te);
  }
}

TEST(FdtdModePlanes, FirstFailingFrequencyEndsTheWalk) {
  const Strip strip = Strip::make();
  const ModePlane where{
      .normal = Axis::X, .plane = 40, .windows = {NodeRange{0, 80}, NodeRange{0, 1}}, .te = true};
  const double nyquist = 0.5 / strip.simulation.dt;
  const std::vector<double> frequencies = {strip.plan.carrier, 1.25 * nyquist, strip.plan.carrier};
  const auto modes =
      port_modes_all(strip.simulation, strip.eps, strip.plan.boundaries, where, frequencies);
  ASSERT_FALSE(modes.ok());
  EXPECT_EQ(modes.error().display(), "invalid fdtd: " + numbers::plain(1.25 * nyquist) +
                                         " c/um is beyond the time step's Nyquist frequency");
  // Two frequencies that can be solved give one record each, in order.
  const std::vector<double> two = {strip.plan.carrier, 1 / 1.6};
  const auto both = port_modes_all(strip.simulation, strip.eps, strip.plan.boundaries, where, two);
  ASSERT_TRUE(both.ok()) << both.error().display();
  ASSERT_EQ(both->size(), 2U);
  EXPECT_GT((*both)[0].k0, (*both)[1].k0);
  // The frequencies are solved side by side on the pool: each record is the one a single thread
  // makes for it alone, bit for bit.
  for (std::size_t i = 0; i < two.size(); ++i) {
    std::optional<core::Result<::fdfd::three::PlaneMode>> single;
    parallel::with_threads(1, [&] {
      single.emplace(port_modes(strip.simulation, strip.eps, strip.plan.boundaries, where, two[i]));
    });
    ASSERT_TRUE(single->ok());
    const ::fdfd::three::PlaneMode* alone = &single->value();
    const ::fdfd::three::PlaneMode& together = (*both)[i];
    EXPECT_EQ(alone->k, together.k) << i;
    EXPECT_TRUE(alone->transverse == together.transverse) << i;
    EXPECT_TRUE(alone->normal == together.normal) << i;
  }
  // A plane too near the window's end is the plane solver's error, unchanged.
  const ModePlane edge{
      .normal = Axis::X, .plane = 40, .windows = {NodeRange{0, 2}, NodeRange{0, 1}}, .te = true};
  const auto narrow =
      port_modes(strip.simulation, strip.eps, strip.plan.boundaries, edge, strip.plan.carrier);
  ASSERT_FALSE(narrow.ok());
  const auto* invalid = narrow.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr) << narrow.error().debug();
  EXPECT_EQ(invalid->what, "fdfd port");
}

TEST(FdtdModePlanes, SharedSamplesGiveTheWholeSlabsModes) {
  // Three planes, solved together on the pool from samples of the planes' own unknowns shared
  // over the frequencies (those inside one medium from that value alone), one plane's records
  // taken from an equal plane: each record is, bit for bit, the one made from the operator of the
  // whole slab sampled at every sub-point at its own wavelength.
  const Strip strip = Strip::make();
  const std::vector<ModePlane> planes = {
      {.normal = Axis::X, .plane = 40, .windows = {NodeRange{0, 80}, NodeRange{0, 1}}, .te = true},
      {.normal = Axis::X, .plane = 30, .windows = {NodeRange{5, 75}, NodeRange{0, 1}}, .te = true},
      // The strip runs along x: this plane's samples are the first one's, so are its records.
      {.normal = Axis::X, .plane = 50, .windows = {NodeRange{0, 80}, NodeRange{0, 1}}, .te = true}};
  const std::vector<PlaneSolve> solves = {{.plane = 0, .frequency = strip.plan.carrier},
                                          {.plane = 1, .frequency = 1 / 1.6},
                                          {.plane = 0, .frequency = 1 / 1.5},
                                          {.plane = 1, .frequency = strip.plan.carrier},
                                          {.plane = 2, .frequency = 1 / 1.5}};
  const auto solved = solve_mode_planes(strip.simulation, strip.eps, strip.plan.boundaries, planes,
                                        solves, parallel::concurrency(), [] { return false; });
  ASSERT_TRUE(solved.ok()) << solved.error().display();
  ASSERT_TRUE(solved->has_value());
  ASSERT_EQ((*solved)->size(), solves.size());
  const ::fdtd::Boundaries& b = strip.plan.boundaries;
  const ::fdfd::three::Boundaries ends{.x = ::fdtd::Closed{.low = 0, .high = 0},
                                       .y = b.y,
                                       .z = b.z,
                                       .reflection = b.cpml.reflection,
                                       .order = b.cpml.order,
                                       .stretch = 0};
  for (std::size_t i = 0; i < solves.size(); ++i) {
    const ModePlane& where = planes[solves[i].plane];
    const auto lambda = mode_plane_wavelength(solves[i].frequency, strip.simulation.dt);
    ASSERT_TRUE(lambda.ok());
    const auto op = ::fdfd::three::setup_operator(
        mode_slab_grid(strip.simulation.grid, Axis::X, where.plane), *lambda, strip.eps, ends);
    ASSERT_TRUE(op.ok());
    const ::fdfd::three::Window window{.u_lo = where.windows[0].from,
                                       .u_hi = where.windows[0].to,
                                       .v_lo = where.windows[1].from,
                                       .v_hi = where.windows[1].to};
    auto modes = ::fdfd::three::port_modes(op->grid, op->permittivity, Axis::X, 3, window, 4);
    ASSERT_TRUE(modes.ok());
    const auto kept = ::fdfd::three::ports::keep_polarization(
        std::move(*modes), op->grid.grid.ny, op->grid.grid.nz, Axis::Y, Axis::Z, Axis::Y, true);
    ASSERT_FALSE(kept.empty());
    const core::Result<::fdfd::three::PlaneMode>& mine = (**solved)[i];
    ASSERT_TRUE(mine.ok()) << i;
    EXPECT_EQ(mine->plane, where.plane);
    EXPECT_EQ(mine->k, kept.front().k) << i;
    EXPECT_EQ(mine->power, kept.front().power) << i;
    EXPECT_TRUE(mine->transverse == kept.front().transverse) << i;
    EXPECT_TRUE(mine->normal == kept.front().normal) << i;
  }
  // A stop check that fires gives nothing.
  const auto stopped = solve_mode_planes(strip.simulation, strip.eps, strip.plan.boundaries, planes,
                                         solves, parallel::concurrency(), [] { return true; });
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->has_value());
}

TEST(FdtdModePlanes, FewerAtOnceGiveTheSameRecordsAndAStopInsideASolveEndsThem) {
  const Strip strip = Strip::make();
  const std::vector<ModePlane> planes = {
      {.normal = Axis::X, .plane = 40, .windows = {NodeRange{0, 80}, NodeRange{0, 1}}, .te = true},
      {.normal = Axis::X, .plane = 30, .windows = {NodeRange{5, 75}, NodeRange{0, 1}}, .te = true}};
  const std::vector<PlaneSolve> solves = {{.plane = 0, .frequency = strip.plan.carrier},
                                          {.plane = 1, .frequency = 1 / 1.6},
                                          {.plane = 0, .frequency = 1 / 1.5},
                                          {.plane = 1, .frequency = strip.plan.carrier}};
  auto solve = [&](std::size_t at_once, const StopCheck& stop) {
    return solve_mode_planes(strip.simulation, strip.eps, strip.plan.boundaries, planes, solves,
                             at_once, stop);
  };
  // Every solve at once, and one at a time: the same records, bit for bit. The checks the second
  // makes are counted.
  std::atomic<std::size_t> asked = 0;
  const auto all = solve(solves.size(), [] { return false; });
  const auto one = solve(1, [&] {
    asked.fetch_add(1);
    return false;
  });
  ASSERT_TRUE(all.ok() && one.ok());
  ASSERT_TRUE(all->has_value() && one->has_value());
  ASSERT_EQ((*one)->size(), solves.size());
  for (std::size_t i = 0; i < solves.size(); ++i) {
    ASSERT_TRUE((**all)[i].ok() && (**one)[i].ok()) << i;
    EXPECT_EQ((**all)[i]->k, (**one)[i]->k) << i;
    EXPECT_TRUE((**all)[i]->transverse == (**one)[i]->transverse) << i;
  }
  // The last check of those solves is asked by the last solve's eigensolver between two steps of
  // its iteration: a stop there gives nothing, however many solves run at once (each solve asks
  // as many checks whatever runs beside it).
  const std::size_t total = asked.load();
  for (const std::size_t at_once : {std::size_t{1}, solves.size()}) {
    std::atomic<std::size_t> count = 0;
    const auto stopped = solve(at_once, [&] { return count.fetch_add(1) + 1 >= total; });
    ASSERT_TRUE(stopped.ok()) << at_once;
    EXPECT_FALSE(stopped->has_value()) << at_once;
  }
}

}  // namespace
}  // namespace job::fdtd

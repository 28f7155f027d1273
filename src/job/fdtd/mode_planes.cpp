// The modes of mode-source and mode-monitor planes, solved on a slab of the simulation's grid.
#include "job/fdtd/mode_planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <variant>

#include "core/assert.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "eigen/krylov_schur.h"
#include "fdtd/modes/operator.h"
#include "job/fdtd/media.h"
#include "job/task_parameters.h"
#include "mode/vector_search.h"
#include "sparse/library_lu.h"

namespace job::fdtd {
namespace {

using ::fdtd::Axis;

// The slab's ends: bare walls along the normal, the simulation's along the plane, and PMLs graded
// like the simulation's CPMLs without a real stretch.
::fdfd::three::Boundaries slab_boundaries(const ::fdtd::Boundaries& boundaries, Axis normal) {
  std::array<::fdtd::Boundary, 3> axes = {boundaries.x, boundaries.y, boundaries.z};
  axes[static_cast<std::size_t>(normal)] = ::fdtd::Closed{.low = 0, .high = 0};
  return ::fdfd::three::Boundaries{.x = axes[0],
                                   .y = axes[1],
                                   .z = axes[2],
                                   .reflection = boundaries.cpml.reflection,
                                   .order = boundaries.cpml.order,
                                   .stretch = 0};
}

// The one value the structure takes in a box, when it takes only one there (media_uniformity).
using Uniformity = decltype(::fdtd::SamplingAids::uniform);

// The node of a plane inside its slab.
constexpr std::uint64_t kSlabPlane = 3;
constexpr std::size_t kModesWanted = 4;
// Unknowns per task of a plane's sampling: each costs up to 512 calls of the permittivity
// function.
constexpr std::size_t kUnknownsPerTask = 64;

// What a plane's solves share: its slab, the slab's ends and the samples of the plane's own
// unknowns (the only ones the plane solver reads; the rest are NaN).
struct SlabPlane {
  ::fdtd::Grid3d slab;
  ::fdfd::three::Boundaries ends;
  std::vector<::fdfd::three::Complex> permittivity;
};

// The slab of `where` sampled on the pool, `stop` asked before each block of unknowns; nothing
// when it asked to give up.
std::optional<SlabPlane> sample_plane(const ::fdtd::Grid3d& grid,
                                      const ::fdtd::Permittivity& permittivity,
                                      const Uniformity& uniform,
                                      const ::fdtd::Boundaries& boundaries, const ModePlane& where,
                                      const StopCheck& stop) {
  SlabPlane out{.slab = mode_slab_grid(grid, where.normal, where.plane),
                .ends = slab_boundaries(boundaries, where.normal),
                .permittivity = {}};
  const ::fdtd::Grid3d& g = out.slab;
  const int a = static_cast<int>(where.normal);
  const int u = (a + 1) % 3;
  const int v = (a + 2) % 3;
  const std::uint64_t nu = g.n(u);
  const std::uint64_t nv = g.n(v);
  out.permittivity.assign(3 * g.nx * g.ny * g.nz,
                          ::fdfd::three::Complex(std::numeric_limits<double>::quiet_NaN(), 0));
  std::atomic<bool> stopped = false;
  parallel::for_chunks(3 * nu * nv, kUnknownsPerTask, [&](std::size_t begin, std::size_t end) {
    if (stopped.load(std::memory_order_relaxed)) return;
    if (stop()) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    // The average of the last uniform value met, which most neighbouring unknowns share.
    std::optional<double> last_value;
    ::fdfd::three::Complex last_average;
    for (std::size_t t = begin; t < end; ++t) {
      std::array<std::uint64_t, 3> at{};
      at[a] = kSlabPlane;
      at[u] = t % nu;
      at[v] = (t / nu) % nv;
      const int component = static_cast<int>(t / (nu * nv));
      const ::fdfd::three::Unknown unknown{
          .component = component, .i = at[0], .j = at[1], .k = at[2]};
      const std::uint64_t index = ::fdfd::three::index_of(g, unknown);
      std::optional<double> value;
      if (uniform) {
        // The cell-sized box around the unknown holds every sub-point of its average.
        std::array<double, 3> lo{};
        std::array<double, 3> hi{};
        for (int axis = 0; axis < 3; ++axis) {
          double centre = g.origin(axis) + static_cast<double>(at[axis]) * g.d(axis);
          if (axis == component) centre += g.d(axis) / 2;
          lo[axis] = centre - 0.5 * g.d(axis);
          hi[axis] = centre + 0.5 * g.d(axis);
        }
        value = uniform(lo, hi);
      }
      if (!value) {
        out.permittivity[index] = ::fdfd::three::sample_unknown(g, permittivity, index);
        continue;
      }
      if (last_value != value) {
        const double constant = *value;
        last_average = ::fdfd::three::sample_unknown(
            g, [constant](double, double, double) { return constant; }, index);
        last_value = value;
      }
      out.permittivity[index] = last_average;
    }
  });
  if (stopped.load()) return std::nullopt;
  return out;
}

// The first mode of the wanted polarization of a sampled plane at `frequency`; nothing when
// `stop` asked to give up.
core::Result<std::optional<::fdfd::three::PlaneMode>> solve_plane(const SlabPlane& sampled,
                                                                  const ModePlane& where,
                                                                  double frequency, double dt,
                                                                  const StopCheck& stop) {
  QL_ASSIGN_OR_RETURN(const double wavelength_um, mode_plane_wavelength(frequency, dt));
  QL_ASSIGN_OR_RETURN(const ::fdfd::three::StretchedGrid stretched,
                      ::fdfd::three::check_stretch(sampled.slab, wavelength_um, sampled.ends));
  const ::fdfd::three::Window window{.u_lo = where.windows[0].from,
                                     .u_hi = where.windows[0].to,
                                     .v_lo = where.windows[1].from,
                                     .v_hi = where.windows[1].to};
  QL_ASSIGN_OR_RETURN(std::optional<std::vector<::fdfd::three::PlaneMode>> modes,
                      ::fdfd::three::port_modes_until(stretched, sampled.permittivity, where.normal,
                                                      kSlabPlane, window, kModesWanted, stop));
  if (!modes) return std::optional<::fdfd::three::PlaneMode>();
  if (modes->empty()) return task_error_str("no mode found");
  const ::fdtd::Grid3d& slab = sampled.slab;
  const int a = static_cast<int>(where.normal);
  const Axis first = static_cast<Axis>((a + 1) % 3);
  const Axis second = static_cast<Axis>((a + 2) % 3);
  const Axis across = where.normal == Axis::X ? Axis::Y : Axis::X;
  std::vector<::fdfd::three::PlaneMode> kept = ::fdfd::three::ports::keep_polarization(
      std::move(*modes), slab.n(static_cast<int>(first)), slab.n(static_cast<int>(second)), first,
      second, across, where.te);
  if (kept.empty()) {
    return task_error(std::string("no ") + (where.te ? "TE" : "TM") +
                      " mode guides on the plane at " + std::string(axis_letter(where.normal)) +
                      " node " + numbers::integer(where.plane));
  }
  ::fdfd::three::PlaneMode mode = std::move(kept.front());
  mode.plane = where.plane;
  return std::optional<::fdfd::three::PlaneMode>(std::move(mode));
}

// Whether two sampled planes give the same records but for their `plane`: a record depends only
// on the plane's own samples, the transverse grid with its stretch factors, the normal step, k0
// and the window (and the polarization kept); the slabs' ends along the normal have no PML, so
// their origins along it do not matter.
bool same_solves(const SlabPlane& a, const ModePlane& where_a, const SlabPlane& b,
                 const ModePlane& where_b) {
  if (where_a.normal != where_b.normal || where_a.te != where_b.te ||
      where_a.windows[0].from != where_b.windows[0].from ||
      where_a.windows[0].to != where_b.windows[0].to ||
      where_a.windows[1].from != where_b.windows[1].from ||
      where_a.windows[1].to != where_b.windows[1].to) {
    return false;
  }
  const int n = static_cast<int>(where_a.normal);
  for (int axis = 0; axis < 3; ++axis) {
    if (a.slab.n(axis) != b.slab.n(axis) || a.slab.d(axis) != b.slab.d(axis)) return false;
    if (axis != n && a.slab.origin(axis) != b.slab.origin(axis)) return false;
  }
  // Both sample vectors hold NaN of the same bits outside the plane: compared as bytes.
  return a.permittivity.size() == b.permittivity.size() &&
         std::memcmp(a.permittivity.data(), b.permittivity.data(),
                     a.permittivity.size() * sizeof(a.permittivity[0])) == 0;
}

}  // namespace

::fdtd::Grid3d mode_slab_grid(const ::fdtd::Grid3d& grid, Axis normal, std::uint64_t plane) {
  ::fdtd::Grid3d slab = grid;
  // In doubles: a plane below node 3 moves the origin back instead of wrapping.
  const double shift = static_cast<double>(plane) - 3;
  switch (normal) {
    case Axis::X:
      slab.nx = 8;
      slab.x0 = grid.x0 + grid.dx * shift;
      break;
    case Axis::Y:
      slab.ny = 8;
      slab.y0 = grid.y0 + grid.dy * shift;
      break;
    case Axis::Z:
      slab.nz = 8;
      slab.z0 = grid.z0 + grid.dz * shift;
      break;
  }
  return slab;
}

core::Result<double> mode_plane_wavelength(double frequency, double dt) {
  const double omega_dt = 2 * std::numbers::pi * frequency * dt;
  if (omega_dt >= std::numbers::pi) {
    return error::Error{
        error::InvalidValue{"fdtd", ::fdtd::display(::fdtd::Frequency{frequency}) +
                                        " is beyond the time step's Nyquist frequency"}};
  }
  // The leapfrog realises Ω = (2/dt)·sin(ω dt/2); the mode must be solved at the wavenumber Ω.
  const double omega = (2 / dt) * std::sin(omega_dt / 2);
  const double wavelength_um = 2 * std::numbers::pi / omega;
  if (!(std::isfinite(wavelength_um) && wavelength_um > 0)) {
    return error::Error{error::InvalidValue{
        "wavelength", "must be positive and finite, got " + numbers::plain(wavelength_um) + " um"}};
  }
  return wavelength_um;
}

core::Result<std::optional<std::vector<core::Result<::fdfd::three::PlaneMode>>>> solve_mode_planes(
    const ::fdtd::Simulation& simulation, const ::fdtd::Permittivity& permittivity,
    const ::fdtd::Boundaries& boundaries, std::span<const ModePlane> planes,
    std::span<const PlaneSolve> solves, std::size_t at_once, const StopCheck& stop) {
  using Modes = std::vector<core::Result<::fdfd::three::PlaneMode>>;
  // The planes' samples, each plane's unknowns spread over the pool.
  std::vector<std::optional<SlabPlane>> sampled(planes.size());
  const Uniformity uniform = media_uniformity(permittivity);
  for (std::size_t p = 0; p < planes.size(); ++p) {
    sampled[p] = sample_plane(simulation.grid, permittivity, uniform, boundaries, planes[p], stop);
    if (!sampled[p]) return std::optional<Modes>();
  }
  // A plane whose solves are those of an earlier plane (a guide that does not change along the
  // normal) takes that plane's records; only the first of equal solves is made.
  std::vector<std::size_t> same_as(planes.size());
  for (std::size_t p = 0; p < planes.size(); ++p) {
    same_as[p] = p;
    for (std::size_t q = 0; q < p; ++q) {
      if (same_as[q] == q && same_solves(*sampled[q], planes[q], *sampled[p], planes[p])) {
        same_as[p] = q;
        break;
      }
    }
  }
  std::vector<std::size_t> made_by(solves.size());
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < solves.size(); ++i) {
    QL_ASSERT(solves[i].plane < planes.size(), "a plane solve names one of the planes");
    made_by[i] = i;
    for (const std::size_t j : made) {
      if (same_as[solves[j].plane] == same_as[solves[i].plane] &&
          solves[j].frequency == solves[i].frequency) {
        made_by[i] = j;
        break;
      }
    }
    if (made_by[i] == i) made.push_back(i);
  }
  // The solves made side by side, at most `at_once` at a time: that many tasks, each taking the
  // next solve not yet begun until none is left. A task that waits inside its solve's parallel
  // loops may run another task on its thread, but never more than `at_once` tasks exist, each
  // with one solve under way. Each solve's eigensolver asks the stop check as it goes.
  std::vector<std::optional<core::Result<std::optional<::fdfd::three::PlaneMode>>>> solved(
      solves.size());
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stopped = false;
  parallel::for_each(std::min(std::max<std::size_t>(at_once, 1), made.size()), [&](std::size_t) {
    for (std::size_t n = next.fetch_add(1); n < made.size(); n = next.fetch_add(1)) {
      if (stopped.load(std::memory_order_relaxed) || stop()) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const PlaneSolve& s = solves[made[n]];
      solved[made[n]].emplace(
          solve_plane(*sampled[s.plane], planes[s.plane], s.frequency, simulation.dt, stop));
    }
  });
  if (stopped.load()) return std::optional<Modes>();
  Modes modes;
  modes.reserve(solves.size());
  for (std::size_t i = 0; i < solves.size(); ++i) {
    const auto& one = *solved[made_by[i]];
    if (one.ok() && !one.value()) return std::optional<Modes>();
    if (one.ok()) {
      ::fdfd::three::PlaneMode mode = *one.value();
      mode.plane = planes[solves[i].plane].plane;
      modes.emplace_back(std::move(mode));
    } else if (made_by[i] == i) {
      modes.emplace_back(one.error());
    } else {
      // A failure names its plane: solved again for this one's words, still asking the stop check.
      auto again = solve_plane(*sampled[solves[i].plane], planes[solves[i].plane],
                               solves[i].frequency, simulation.dt, stop);
      if (again.ok() && !*again) return std::optional<Modes>();
      if (again.ok()) {
        modes.emplace_back(std::move(**again));
      } else {
        modes.emplace_back(std::move(again).error());
      }
    }
  }
  return std::optional<Modes>(std::move(modes));
}

PlanPlanes plan_mode_planes(const Plan& plan, std::span<const double> frequencies) {
  PlanPlanes out;
  auto at_every_frequency = [&](const ModePlane& where) {
    out.planes.push_back(where);
    for (const double f : frequencies) {
      out.solves.push_back(PlaneSolve{.plane = out.planes.size() - 1, .frequency = f});
    }
  };
  for (const SourcePlan& source : plan.sources) {
    const auto* m = std::get_if<SourcePlan::Mode>(&source.item);
    if (m == nullptr) continue;
    ModePlane where{.normal = m->normal, .plane = m->plane, .windows = m->windows, .te = m->te};
    out.planes.push_back(where);
    out.solves.push_back(PlaneSolve{.plane = out.planes.size() - 1, .frequency = plan.carrier});
    where.plane = m->direction == ::fdtd::sources::Direction::kForward
                      ? m->plane + kCompanionOffset
                      : m->plane - kCompanionOffset;
    at_every_frequency(where);
  }
  for (const MonitorPlan& monitor : plan.monitors) {
    if (const auto* m = std::get_if<MonitorPlan::Mode>(&monitor.item)) {
      at_every_frequency(
          ModePlane{.normal = m->normal, .plane = m->plane, .windows = m->windows, .te = m->te});
    }
  }
  return out;
}

PlaneBytes mode_plane_bytes(const ::fdtd::Grid3d& grid, const ::fdtd::Boundaries& boundaries,
                            const PlanPlanes& planes) {
  // The shifted operator and its sparse LU, bytes an unknown: kLuBase + kLuPerRoot · √n. A
  // plane's operator couples each unknown with 16 others, and the fill its column ordering leaves
  // grows faster than a cross-section's (mode::vector::search_near_bytes). The resident peak of
  // single solves of a 3-D guide's plane, less the fields, the planes' samples and records, the
  // triplets and the Krylov space, grew by 5.0, 6.1 and 7.2 kB an unknown at 49,500, 94,000 and
  // 153,000 unknowns; the line lies some 0.6 kB above each.
  constexpr double kLuBase = 2500;
  constexpr double kLuPerRoot = 14;
  // What the thread of each solve keeps besides, whatever the plane's size: the pages its
  // allocator arena holds on to and, where the LU library's dense routines are OpenBLAS's, the
  // pages of that library's work buffer they touch. Eight solves of 11,200 unknowns at once held
  // up to 5 MB more each than their arrays.
  constexpr double kSolveThreadBytes = 16.0 * 1024 * 1024;
  // The address space a solve maps, against what it holds: the LU library grows its arrays ahead
  // of their fill, and a process held to an address-space limit must find room for all of it.
  // Each solve added beside others at 91,700 unknowns added 1.53 times its resident bytes to the
  // peak address space; counted at 1.6 times, five at once under a 12 GiB limit left too little
  // for the last of their LUs to begin beside what the others held.
  constexpr double kMappedPerHeld = 2.0;
  constexpr double kComplex = 16;
  // A record holds the two transverse components and the normal one at every position of the
  // plane, inside its window or not.
  constexpr double kRecordPerCell = 3 * kComplex;
  // The slab's samples: three components on each of its 8 · cells unknowns.
  constexpr double kSamplesPerCell = 3 * 8 * kComplex;
  const auto cells = [&](const ModePlane& where) {
    const int a = static_cast<int>(where.normal);
    return static_cast<double>(grid.n((a + 1) % 3)) * static_cast<double>(grid.n((a + 2) % 3));
  };
  const double blas_buffer =
      sparse::lu_library_maps_blas_buffers() ? memory::kBlasBufferBytes : 0.0;
  PlaneBytes out{.each_solve = 0, .held = 0, .solves = planes.solves.size()};
  std::vector<double> solve_bytes(planes.planes.size(), 0);
  for (std::size_t p = 0; p < planes.planes.size(); ++p) {
    const ModePlane& where = planes.planes[p];
    const int a = static_cast<int>(where.normal);
    // At most two unknowns (E_u and E_v) at each position of the window; a periodic axis is
    // taken whole.
    double unknowns = 2;
    for (int i = 0; i < 2; ++i) {
      const int axis = (a + 1 + i) % 3;
      const NodeRange& window = where.windows[static_cast<std::size_t>(i)];
      const bool periodic = std::holds_alternative<::fdtd::Periodic>(boundaries.axis(axis));
      unknowns *= periodic ? static_cast<double>(grid.n(axis))
                           : static_cast<double>(window.to - std::min(window.from, window.to));
    }
    const double c = cells(where);
    // The numbering of the plane (an optional index for each transverse position), the triplets
    // of the operator (17 a row, kept through the solve), the shifted operator with its sparse LU,
    // the Krylov space with the eigenvectors (mode::vector::krylov_space_bytes), and the records
    // completed from them with their copies kept by polarization.
    solve_bytes[p] = 2 * c * sizeof(std::optional<std::uint64_t>) +
                     17 * unknowns * sizeof(eigen::Triplet) +
                     unknowns * (kLuBase + kLuPerRoot * std::sqrt(unknowns)) +
                     mode::vector::krylov_space_bytes(unknowns, kModesWanted) +
                     2 * kModesWanted * kRecordPerCell * c + kSolveThreadBytes;
    // Besides, the thread of a solve may take a fresh heap of the C library's allocator, and,
    // where the factorisation calls OpenBLAS, that library maps a work buffer for it (the time
    // stepping and the rest of the run call neither).
    out.each_solve = std::max(out.each_solve,
                              kMappedPerHeld * solve_bytes[p] + memory::kArenaBytes + blas_buffer);
    out.held += kSamplesPerCell * c;
  }
  for (const PlaneSolve& solve : planes.solves)
    out.held += kRecordPerCell * cells(planes.planes[solve.plane]);
  return out;
}

core::Result<::fdfd::three::PlaneMode> port_modes(const ::fdtd::Simulation& simulation,
                                                  const ::fdtd::Permittivity& permittivity,
                                                  const ::fdtd::Boundaries& boundaries,
                                                  const ModePlane& where, double frequency) {
  QL_ASSIGN_OR_RETURN(std::vector<::fdfd::three::PlaneMode> modes,
                      port_modes_all(simulation, permittivity, boundaries, where,
                                     std::span<const double>(&frequency, 1)));
  return std::move(modes.front());
}

core::Result<std::vector<::fdfd::three::PlaneMode>> port_modes_all(
    const ::fdtd::Simulation& simulation, const ::fdtd::Permittivity& permittivity,
    const ::fdtd::Boundaries& boundaries, const ModePlane& where,
    std::span<const double> frequencies) {
  std::vector<PlaneSolve> solves;
  for (const double f : frequencies) solves.push_back(PlaneSolve{.plane = 0, .frequency = f});
  QL_ASSIGN_OR_RETURN(auto modes, solve_mode_planes(simulation, permittivity, boundaries,
                                                    std::span<const ModePlane>(&where, 1), solves,
                                                    parallel::concurrency(), [] { return false; }));
  QL_ASSERT(modes.has_value(), "a stop check that never fires never stops the solves");
  std::vector<::fdfd::three::PlaneMode> out;
  out.reserve(modes->size());
  for (core::Result<::fdfd::three::PlaneMode>& mode : *modes) {
    if (!mode.ok()) return std::move(mode).error();
    out.push_back(std::move(mode).value());
  }
  return out;
}

}  // namespace job::fdtd

// Mode sources: the checks, the one-sided surface at the mode's plane and the mode's incident
// field, E from the mode record and H from the discrete Faraday law at the leapfrog's frequency.
#include "fdtd/modes/mode_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <complex>

#include "core/numbers.h"
#include "fdtd/sources/crossing.h"
#include "fdtd/sources/placement.h"

namespace fdtd::sources {
namespace {

using Complex = std::complex<double>;

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

core::Result<void> check_plane(const Placement& sim, const fdfd::three::PlaneMode& mode) {
  const int a = static_cast<int>(mode.axis);
  const Grid3d& grid = sim.grid;
  if (mode.nu != grid.n((a + 1) % 3) || mode.nv != grid.n((a + 2) % 3) ||
      !(mode.step == grid.d(a))) {
    return refuse("the mode's plane must be this grid's: solve it with FDFD on the same grid");
  }
  const auto* closed = std::get_if<Closed>(&sim.boundaries.axis(a));
  if (closed == nullptr) {
    return refuse(fmt::format("a mode source normal to {} needs ends along it, not periodic ones",
                              debug(mode.axis)));
  }
  const std::uint64_t n = grid.n(a);
  const std::uint64_t o = mode.plane;
  // o + high + 2 <= n, written so that nothing wraps.
  const bool clear = o >= closed->low + 1 && closed->high < n && n - closed->high >= 2 &&
                     o <= n - closed->high - 2;
  if (!clear) {
    using numbers::integer;
    return refuse(fmt::format(
        "the mode's plane {} and the next must be clear of the CPMLs ({} and {} cells) and the "
        "ends of {} cells along {}",
        integer(o), integer(closed->low), integer(closed->high), integer(n), debug(mode.axis)));
  }
  return {};
}

// The mode's E at an E point (0 where the cell is absent).
Complex mode_e(const fdfd::three::PlaneMode& mode, Direction direction, int component,
               const std::array<std::uint64_t, 3>& cell) {
  const fdfd::three::Unknown unknown{
      .component = component, .i = cell[0], .j = cell[1], .k = cell[2]};
  return fdfd::three::ports::window_field(mode, static_cast<Axis>(component), unknown, direction);
}

}  // namespace

core::Result<void> add_mode_source(const Placement& sim, const fdfd::three::PlaneMode& mode,
                                   Direction direction, const Waveform& waveform) {
  QL_TRY(check_real_fields(sim, "a mode source"));
  QL_TRY(check_plane(sim, mode));
  QL_ASSIGN_OR_RETURN(const double omega,
                      numerical_frequency(sim.dt, waveform, mode.k0, "the mode"));

  const int a = static_cast<int>(mode.axis);
  const std::uint64_t o = mode.plane;
  CellBox box{.lo = {0, 0, 0}, .hi = {sim.grid.nx, sim.grid.ny, sim.grid.nz}};
  box.lo[a] = o - 1;
  box.hi[a] = std::min(sim.grid.n(a), o + 3);
  const auto inside = [&](const YeePoint& p) { return inside_plane(p, a, o, direction); };
  const std::vector<CrossingTerm> terms = box_weights(sim, box, inside);

  // E beyond a closed axis's last cell reads 0; a periodic axis wraps.
  const auto forward_e = [&](int component, std::array<std::uint64_t, 3> cell,
                             int axis) -> Complex {
    if (cell[axis] + 1 == sim.grid.n(axis)) {
      if (!std::holds_alternative<Periodic>(sim.boundaries.axis(axis))) return 0.0;
      cell[axis] = 0;
    } else {
      ++cell[axis];
    }
    return mode_e(mode, direction, component, cell);
  };
  const auto incident = [&](const YeePoint& p) -> Complex {
    if (p.field == Field::E) return mode_e(mode, direction, p.component, p.cell);
    // −i·Ω·H = −(∇×E)_c in the frequency domain of the leapfrog: H = (∇×E)_c / (i·Ω).
    const int c = p.component;
    const int u = (c + 1) % 3;
    const int v = (c + 2) % 3;
    const double ku = sim.inv_kappa_h[u][p.cell[u]] / sim.grid.d(u);
    const double kv = sim.inv_kappa_h[v][p.cell[v]] / sim.grid.d(v);
    const Complex curl = ku * (forward_e(v, p.cell, u) - mode_e(mode, direction, v, p.cell)) -
                         kv * (forward_e(u, p.cell, v) - mode_e(mode, direction, u, p.cell));
    return curl / Complex(0, omega);
  };
  std::vector<ProfileSource> records = profile_records(terms, incident, waveform);
  for (ProfileSource& record : records) sim.profile_sources.push_back(std::move(record));
  return {};
}

}  // namespace fdtd::sources

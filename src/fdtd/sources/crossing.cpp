// Crossing pairs of the curl stencils across a surface and the profile records built from them.
#include "fdtd/sources/crossing.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "fdtd/sources/placement.h"

namespace fdtd::sources {
namespace {

using Cell = std::array<std::uint64_t, 3>;

// The cell one step along `axis` (±1): wrapped on a periodic axis, none past a closed end.
std::optional<Cell> moved(const Placement& sim, const Cell& cell, int axis, int offset) {
  const std::uint64_t n = sim.grid.n(axis);
  const bool periodic = std::holds_alternative<Periodic>(sim.boundaries.axis(axis));
  Cell out = cell;
  if (offset < 0) {
    if (cell[axis] == 0) {
      // A closed axis has no cell before index 0. The empty result also keeps the unsigned index
      // from wrapping to a huge value. On a periodic axis of one cell, a step either way returns
      // the same cell.
      if (!periodic) return std::nullopt;
      out[axis] = n - 1;
    } else {
      out[axis] = cell[axis] - 1;
    }
  } else {
    if (cell[axis] + 1 == n) {
      if (!periodic) return std::nullopt;
      out[axis] = 0;
    } else {
      out[axis] = cell[axis] + 1;
    }
  }
  return out;
}

// x runs fastest, then y, then z: on a 10 × 20 × 5 grid, cell (1, 2, 3) gives 1 + 10·(2 + 20·3) =
// 621.
std::uint64_t flat(const Grid3d& grid, const Cell& c) {
  return c[0] + grid.nx * (c[1] + grid.ny * c[2]);
}

// One leg of a curl stencil, with the sign it has in the difference. The cell is empty when the
// leg would reach past a closed end.
struct Neighbour {
  std::optional<Cell> cell;
  std::uint8_t component;
  double coefficient;
};

}  // namespace

// For cell index 3 along x, E_x sits at 7 and E_y at 6, while H_x sits at 6 and H_y at 7.
std::uint64_t half_step_position(const YeePoint& point, int axis) {
  const bool own = point.component == axis;
  const bool staggered = point.field == Field::E ? own : !own;
  return 2 * point.cell[axis] + (staggered ? 1 : 0);
}

bool inside_plane(const YeePoint& point, int axis, std::uint64_t plane, Direction direction) {
  const std::uint64_t p = half_step_position(point, axis);
  // With plane 10, forwards keeps p >= 20, so the H values half a step before the plane (19) lie
  // outside. Backwards keeps p <= 22, so the E plane at node 11 is still inside and the H values
  // at 23 are not.
  return direction == Direction::kForward ? p >= 2 * plane : p <= 2 * plane + 2;
}

std::vector<CrossingTerm> box_weights(const Placement& sim, const CellBox& box,
                                      SidePredicate inside) {
  const Grid3d& grid = sim.grid;
  std::vector<CrossingTerm> terms;
  auto add = [&](const YeePoint& target, std::uint64_t cell, const Neighbour& n, Field other,
                 bool negate_inside) {
    if (!n.cell) return;
    const YeePoint neighbour{.field = other, .component = n.component, .cell = *n.cell};
    const bool here = inside(target);
    // Both ends on the same side hold the same kind of field, so the difference needs no
    // correction.
    if (here == inside(neighbour)) return;
    // An E target adds its stencil and an H target subtracts it, so the sign rule flips between
    // them. An inside E target lacks coefficient·incident; as the profile term is subtracted, its
    // weight is −coefficient. An inside H target gets +coefficient, and outside targets get the
    // opposite signs.
    const bool negate = here == negate_inside;
    terms.push_back(CrossingTerm{.component = target.component,
                                 .cell = cell,
                                 .weight = negate ? -n.coefficient : n.coefficient,
                                 .neighbour = *n.cell,
                                 .neighbour_component = n.component,
                                 .field = target.field,
                                 .neighbour_field = other});
  };
  for (std::uint64_t k = box.lo[2]; k < box.hi[2]; ++k) {
    for (std::uint64_t j = box.lo[1]; j < box.hi[1]; ++j) {
      for (std::uint64_t i = box.lo[0]; i < box.hi[0]; ++i) {
        const Cell cell{i, j, k};
        const std::uint64_t index = flat(grid, cell);
        for (int c = 0; c < 3; ++c) {
          const int a = (c + 1) % 3;
          const int b = (c + 2) % 3;
          const auto ua = static_cast<std::uint8_t>(a);
          const auto ub = static_cast<std::uint8_t>(b);
          // E_c gains gain·(∂_a H_b − ∂_b H_a); a NaN gain counts as present.
          if (!(sim.coefficients.gain()[c][index] == 0)) {
            const double ka = sim.inv_kappa_e[a][cell[a]] / grid.d(a);
            const double kb = sim.inv_kappa_e[b][cell[b]] / grid.d(b);
            const YeePoint target{
                .field = Field::E, .component = static_cast<std::uint8_t>(c), .cell = cell};
            // Backward differences: for c = 0 this is (H_z[j] − H_z[j−1])·ka − (H_y[k] −
            // H_y[k−1])·kb.
            const Neighbour stencil[] = {{cell, ub, ka},
                                         {moved(sim, cell, a, -1), ub, -ka},
                                         {cell, ua, -kb},
                                         {moved(sim, cell, b, -1), ua, kb}};
            for (const Neighbour& n : stencil) add(target, index, n, Field::H, true);
          }
          // H_c loses dt·(∂_a E_b − ∂_b E_a).
          const double ka = sim.inv_kappa_h[a][cell[a]] / grid.d(a);
          const double kb = sim.inv_kappa_h[b][cell[b]] / grid.d(b);
          const YeePoint target{
              .field = Field::H, .component = static_cast<std::uint8_t>(c), .cell = cell};
          // Forward differences, because H sits half a step past the E values of its own cell
          // along a and b.
          const Neighbour stencil[] = {{moved(sim, cell, a, 1), ub, ka},
                                       {cell, ub, -ka},
                                       {moved(sim, cell, b, 1), ua, -kb},
                                       {cell, ua, kb}};
          for (const Neighbour& n : stencil) {
            // The cell test must come first, since an empty neighbour has no index to look up.
            if (n.cell && sim.coefficients.gain()[n.component][flat(grid, *n.cell)] == 0) continue;
            add(target, index, n, Field::E, false);
          }
        }
      }
    }
  }
  return terms;
}

std::vector<ProfileSource> profile_records(std::span<const CrossingTerm> terms,
                                           IncidentField incident, const Waveform& waveform) {
  std::vector<ProfileSource> records;
  for (const Field field : {Field::E, Field::H}) {
    std::map<std::pair<std::uint8_t, std::uint64_t>, std::complex<double>> sums;
    for (const CrossingTerm& term : terms) {
      if (term.field != field) continue;
      const YeePoint from{.field = term.neighbour_field,
                          .component = term.neighbour_component,
                          .cell = term.neighbour};
      // A missing key starts at zero, so several crossings of one target, as at a box edge, merge
      // into one term.
      sums[{term.component, term.cell}] += term.weight * incident(from);
    }
    // One term per key of `sums`: no two drive the same value.
    ProfileSource record{.waveform = waveform, .terms = {}, .field = field, .distinct = true};
    for (const auto& [key, value] : sums) {
      // A NaN sum fails this test and is kept.
      if (value.real() == 0 && value.imag() == 0) continue;
      record.terms.push_back(
          ProfileTerm{.component = key.first, .cell = key.second, .weight = value});
    }
    if (!record.terms.empty()) records.push_back(std::move(record));
  }
  return records;
}

core::Result<void> check_real_fields(const Placement& simulation, std::string_view subject) {
  if (!simulation.bloch) return {};
  return error::Error{error::InvalidValue{
      "fdtd", fmt::format("{} needs real fields: with a Bloch phase, launch a Current with it "
                          "instead",
                          subject)}};
}

bool uniform_surface(const Placement& sim, std::span<const CrossingTerm> terms, double eps) {
  const double expected = sim.dt / eps;
  for (const CrossingTerm& term : terms) {
    // Each crossing from box_weights joins one E and one H value; the E end is the one looked up
    // in the gain and decay arrays.
    const bool target = term.field == Field::E;
    const std::uint8_t c = target ? term.component : term.neighbour_component;
    const std::uint64_t cell = target ? term.cell : flat(sim.grid, term.neighbour);
    const double gain = sim.coefficients.gain()[c][cell];
    // Written as a negated <= so that a NaN gain is refused too.
    if (!(std::fabs(gain - expected) <= 1e-12 * expected)) return false;
    if (sim.coefficients.decay()[c][cell] != 1) return false;
    if (sim.in_medium(c, cell)) return false;
  }
  return true;
}

}  // namespace fdtd::sources

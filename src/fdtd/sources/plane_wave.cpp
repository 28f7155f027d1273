// Plane-wave boxes: the checks, the auxiliary line with its absorbing ends, the injection point
// and the corrections across the box's surface, and the per-half-step work.
#include "fdtd/sources/plane_wave.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

#include "core/assert.h"
#include "core/numbers.h"
#include "fdtd/sources/crossing.h"
#include "fdtd/sources/placement.h"

namespace fdtd::sources {
namespace {

// The largest reduced direction component: it keeps the line's positions and length, which grow
// with the direction times the box, far inside 64 bits and the line a modest size.
constexpr std::uint64_t kLargestStep = std::uint64_t{1} << 20;
// The longest line accepted, in half steps.
constexpr std::int64_t kLongestLine = std::int64_t{1} << 36;

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

std::string direction_text(const std::array<std::int64_t, 3>& o) {
  return fmt::format("[{}, {}, {}]", numbers::integer(o[0]), numbers::integer(o[1]),
                     numbers::integer(o[2]));
}

std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

core::Result<std::array<std::int64_t, 3>> reduce(const std::array<std::int64_t, 3>& d) {
  const std::uint64_t g = std::gcd(std::gcd(magnitude(d[0]), magnitude(d[1])), magnitude(d[2]));
  if (g == 0) return refuse("a plane wave's direction can't be zero");
  std::array<std::int64_t, 3> o{};
  for (int a = 0; a < 3; ++a) {
    const std::uint64_t m = magnitude(d[a]) / g;
    if (m > kLargestStep) {
      return refuse(fmt::format(
          "a plane wave's direction can have at most {} cells along an axis, got {} after "
          "dividing by {}",
          numbers::integer(kLargestStep), numbers::integer(m), numbers::integer(g)));
    }
    o[a] = d[a] < 0 ? -static_cast<std::int64_t>(m) : static_cast<std::int64_t>(m);
  }
  return o;
}

core::Result<void> check_faces(const Placement& sim, const PlaneWave& wave,
                               const std::array<std::int64_t, 3>& o) {
  using numbers::integer;
  for (int a = 0; a < 3; ++a) {
    const std::uint64_t n = sim.grid.n(a);
    const std::uint64_t l = wave.low[a];
    const std::uint64_t h = wave.high[a];
    if (const auto* closed = std::get_if<Closed>(&sim.boundaries.axis(a))) {
      // c_lo + 1 <= l < h and h + c_hi + 1 <= n, without sums that could wrap (c_hi < n).
      const bool ok = l > closed->low && l < h && h < n - closed->high;
      if (!ok) {
        return refuse(fmt::format(
            "along {} the box's faces, nodes {} and {}, must be in order and a cell clear of the "
            "CPMLs ({} and {} cells) and the ends of {} cells",
            debug(Axis(a)), integer(l), integer(h), integer(closed->low), integer(closed->high),
            integer(n)));
      }
    } else if (l != 0 || h != n || o[a] != 0) {
      return refuse(fmt::format(
          "along the periodic {} the box must be whole (0 to {}) and the direction zero, got {} "
          "to {} and {}",
          debug(Axis(a)), integer(n), integer(l), integer(h), integer(o[a])));
    }
  }
  return {};
}

double dot(const std::array<double, 3>& x, const std::array<double, 3>& y) {
  return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

// The line position m·(2i + t_x) + n·(2j + t_y) + p·(2k + t_z) of a value.
std::int64_t line_position(const YeePoint& point, const std::array<std::int64_t, 3>& o) {
  std::int64_t q = 0;
  for (int a = 0; a < 3; ++a) {
    q += o[a] * static_cast<std::int64_t>(half_step_position(point, a));
  }
  return q;
}

// The derivative along axis a of a line component at index s: (F[s + o_a] − F[s − o_a]) / d_a.
double derivative(const std::vector<double>& f, std::int64_t s, std::int64_t o, double d) {
  if (o == 0) return 0;
  return (f[static_cast<std::size_t>(s + o)] - f[static_cast<std::size_t>(s - o)]) / d;
}

}  // namespace

core::Result<TfsfBox> build_tfsf_box(const Placement& sim, const PlaneWave& wave) {
  QL_ASSIGN_OR_RETURN(const auto o, reduce(wave.direction));
  const double eps = wave.eps;
  if (!(eps > 0 && std::isfinite(eps))) {
    return refuse(
        fmt::format("the background's permittivity must be positive, got {}", numbers::plain(eps)));
  }
  QL_TRY(check_faces(sim, wave, o));

  const Grid3d& grid = sim.grid;
  const std::array<double, 3> v{static_cast<double>(o[0]) / grid.dx,
                                static_cast<double>(o[1]) / grid.dy,
                                static_cast<double>(o[2]) / grid.dz};
  const double k_len = std::sqrt(dot(v, v));
  const std::array<double, 3> u{v[0] / k_len, v[1] / k_len, v[2] / k_len};
  const std::array<double, 3>& p = wave.polarization;
  const double along = dot(u, p);
  std::array<double, 3> e_hat{p[0] - along * u[0], p[1] - along * u[1], p[2] - along * u[2]};
  const double across = std::sqrt(dot(e_hat, e_hat));
  if (!(std::isfinite(across) && across > 1e-12)) {
    return refuse(fmt::format("the polarization [{}, {}, {}] has nothing across the direction {}",
                              numbers::plain(p[0]), numbers::plain(p[1]), numbers::plain(p[2]),
                              direction_text(o)));
  }
  for (double& c : e_hat) c /= across;

  std::array<bool, 3> closed{};
  CellBox box{};
  for (int a = 0; a < 3; ++a) {
    closed[a] = std::holds_alternative<Closed>(sim.boundaries.axis(a));
    box.lo[a] = closed[a] ? wave.low[a] - 1 : 0;
    box.hi[a] = closed[a] ? std::min(wave.high[a] + 2, grid.n(a)) : grid.n(a);
  }
  const auto inside = [&](const YeePoint& point) {
    for (int a = 0; a < 3; ++a) {
      if (!closed[a]) continue;
      const std::uint64_t q = half_step_position(point, a);
      if (q < 2 * wave.low[a] || q > 2 * wave.high[a]) return false;
    }
    return true;
  };
  const std::vector<CrossingTerm> terms = box_weights(sim, box, inside);
  if (!uniform_surface(sim, terms, eps)) {
    return refuse(fmt::format(
        "the medium on the box's surface must be uniform, with the permittivity {} and no "
        "conductivity",
        numbers::plain(eps)));
  }

  // The line's extent over the corners of the enlarged box, in half steps, with checked sums and
  // products: a long axis times a steep direction must be refused, not wrapped.
  std::int64_t q_min = 0;
  std::int64_t q_max = 0;
  bool overflow = false;
  for (int a = 0; a < 3; ++a) {
    if (!closed[a]) continue;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    overflow |= __builtin_mul_overflow(o[a], static_cast<std::int64_t>(2 * wave.low[a]) - 2, &lo);
    overflow |= __builtin_mul_overflow(o[a], static_cast<std::int64_t>(2 * wave.high[a]) + 2, &hi);
    overflow |= __builtin_add_overflow(q_min, std::min(lo, hi), &q_min);
    overflow |= __builtin_add_overflow(q_max, std::max(lo, hi), &q_max);
  }
  const auto r =
      static_cast<std::int64_t>(std::max({magnitude(o[0]), magnitude(o[1]), magnitude(o[2])}));
  const bool too_long = overflow || q_max - q_min > kLongestLine;
  if (too_long) {
    return refuse(fmt::format("a plane wave's line along {} across this box is too long to hold",
                              direction_text(o)));
  }
  std::int64_t base = q_min - 209 * r - 4;
  if (base % 2 != 0) base -= 1;  // rounded down to an even number (base may be negative)
  const std::int64_t length = q_max + 205 * r - base + 1;

  TfsfBox out{.waveform = wave.waveform,
              .offsets = o,
              .spacing = {grid.dx, grid.dy, grid.dz},
              .base = base,
              .margin = static_cast<std::uint64_t>(r)};
  try {
    const auto size = static_cast<std::size_t>(length);
    for (int c = 0; c < 3; ++c) {
      out.line_e[c].assign(size, 0.0);
      out.line_h[c].assign(size, 0.0);
    }
    out.e_decay.assign(size, 1.0);
    out.e_gain.assign(size, sim.dt / eps);
    out.h_decay.assign(size, 1.0);
    out.h_gain.assign(size, sim.dt);
    const double dt = sim.dt;
    const double sigma_max = 50 * std::sqrt(eps) / (200 * static_cast<double>(r) / (2 * k_len));
    const std::int64_t ramp = 200 * r;
    for (std::int64_t s = 0; s < length; ++s) {
      std::int64_t depth = 0;
      if (s < 201 * r) {
        depth = 201 * r - s;
      } else if (s >= length - 201 * r) {
        depth = s - (q_max - base + 4 * r);
      } else {
        continue;
      }
      const double x = std::min(static_cast<double>(depth) / static_cast<double>(ramp), 1.0);
      const double sigma = x * x * x * sigma_max;
      const double a_e = dt * sigma / (2 * eps);
      const double a_h = (sigma / eps) * dt * 0.5;
      const auto i = static_cast<std::size_t>(s);
      out.e_decay[i] = (1 - a_e) / (1 + a_e);
      out.e_gain[i] = (dt / eps) / (1 + a_e);
      out.h_decay[i] = (1 - a_h) / (1 + a_h);
      out.h_gain[i] = dt / (1 + a_h);
    }

    const std::int64_t q_s = q_min - 4 * r - 4;
    for (int c = 0; c < 3; ++c) {
      if (e_hat[c] == 0) continue;
      const double kappa = k_len * (-2 * std::sqrt(eps)) * e_hat[c];
      const auto component = static_cast<std::uint8_t>(c);
      if ((q_min - o[c]) % 2 == 0) {
        out.injection.push_back({component, static_cast<std::uint64_t>(q_s - base), kappa});
      } else {
        // No E_c of the line lies at q_s: the source is split over its two neighbours.
        out.injection.push_back(
            {component, static_cast<std::uint64_t>(q_s - 1 - base), kappa * 0.5});
        out.injection.push_back(
            {component, static_cast<std::uint64_t>(q_s + 1 - base), kappa * 0.5});
      }
    }

    for (const CrossingTerm& term : terms) {
      const YeePoint from{.field = term.neighbour_field,
                          .component = term.neighbour_component,
                          .cell = term.neighbour};
      const std::int64_t index = line_position(from, o) - base;
      QL_ASSERT(index >= 0 && index < length, "the auxiliary grid spans the box");
      const LineCorrection entry{.component = term.component,
                                 .cell = term.cell,
                                 .weight = term.weight,
                                 .line_component = term.neighbour_component,
                                 .line_index = static_cast<std::uint64_t>(index)};
      (term.field == Field::E ? out.e_terms : out.h_terms).push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    return refuse(fmt::format("a plane wave's line along {} across this box is too long to hold",
                              direction_text(o)));
  }
  return out;
}

core::Result<std::size_t> add_plane_wave(const Placement& simulation, const PlaneWave& wave) {
  QL_TRY(check_real_fields(simulation, "a plane wave"));
  QL_ASSIGN_OR_RETURN(TfsfBox box, build_tfsf_box(simulation, wave));
  simulation.tfsf_boxes.push_back(std::move(box));
  return simulation.tfsf_boxes.size() - 1;
}

void TfsfBox::apply_corrections(Field field, const std::array<double*, 3>& values,
                                const std::array<const double*, 3>& gain, double dt) const {
  if (field == Field::H) {
    for (const LineCorrection& t : h_terms) {
      values[t.component][t.cell] -= t.weight * dt * line_e[t.line_component][t.line_index];
    }
  } else {
    for (const LineCorrection& t : e_terms) {
      values[t.component][t.cell] -=
          t.weight * gain[t.component][t.cell] * line_h[t.line_component][t.line_index];
    }
  }
}

// H_c ← decay·H_c − (∂_{c+1} E_{c+2} − ∂_{c+2} E_{c+1})·gain on the line's inner indices.
void TfsfBox::advance_h() {
  const auto r = static_cast<std::int64_t>(margin);
  const auto length = static_cast<std::int64_t>(h_gain.size());
  for (int c = 0; c < 3; ++c) {
    const int a = (c + 1) % 3;
    const int b = (c + 2) % 3;
    std::vector<double>& h = line_h[c];
    for (std::int64_t s = r; s < length - r; ++s) {
      const double curl = derivative(line_e[b], s, offsets[a], spacing[a]) -
                          derivative(line_e[a], s, offsets[b], spacing[b]);
      const auto i = static_cast<std::size_t>(s);
      h[i] = h_decay[i] * h[i] - curl * h_gain[i];
    }
  }
}

// E_c ← (∂_{c+1} H_{c+2} − ∂_{c+2} H_{c+1})·gain + decay·E_c, then the injection at time t.
void TfsfBox::advance_e(double t) {
  const auto r = static_cast<std::int64_t>(margin);
  const auto length = static_cast<std::int64_t>(e_gain.size());
  for (int c = 0; c < 3; ++c) {
    const int a = (c + 1) % 3;
    const int b = (c + 2) % 3;
    std::vector<double>& e = line_e[c];
    for (std::int64_t s = r; s < length - r; ++s) {
      const double curl = derivative(line_h[b], s, offsets[a], spacing[a]) -
                          derivative(line_h[a], s, offsets[b], spacing[b]);
      const auto i = static_cast<std::size_t>(s);
      e[i] = curl * e_gain[i] + e_decay[i] * e[i];
    }
  }
  const double w = waveform.value(t);
  for (const LineInjection& j : injection)
    line_e[j.component][j.index] -= j.kappa * e_gain[j.index] * w;
}

}  // namespace fdtd::sources

// Checks, stretch factors, permittivity samples and stencils of the 3-D Yee-grid operator.
#include "fdtd/modes/operator.h"

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "core/assert.h"
#include "core/constants.h"
#include "core/error.h"
#include "core/numbers.h"

namespace fdfd::three {
namespace {

using core::kTwoPi;

error::Error grid_error(std::string reason) {
  return error::InvalidValue{"fdfd grid", std::move(reason)};
}
error::Error boundaries_error(std::string reason) {
  return error::InvalidValue{"fdfd boundaries", std::move(reason)};
}

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }
bool nonnegative_finite(double value) { return std::isfinite(value) && value >= 0; }

const fdtd::Closed* closed(const Boundaries& b, int axis) {
  return std::get_if<fdtd::Closed>(&b.axis(axis));
}

std::uint64_t cells(const fdtd::Grid3d& g) { return g.nx * g.ny * g.nz; }

// The factors along one axis at the points o + (g + offset)·d, equal to 1 outside the layers. The
// depth rho goes from 0 at a layer's inner edge to 1 at the wall: with o = 0, d = 1 and 4 low
// cells, node 0 has rho = 1, node 1 has 0.75 and half-node 0 has 0.875. A periodic axis, or an end
// without PML cells, keeps zero thickness and so skips the divisions by it.
std::vector<Complex> factors(const fdtd::Grid3d& grid, const Boundaries& boundaries, double k0,
                             int axis, double offset) {
  const std::uint64_t n = grid.n(axis);
  const double d = grid.d(axis);
  const double o = grid.origin(axis);
  double l_lo = 0;
  double l_hi = 0;
  if (const fdtd::Closed* c = closed(boundaries, axis)) {
    l_lo = static_cast<double>(c->low) * d;
    l_hi = static_cast<double>(c->high) * d;
  }
  const double top = o + static_cast<double>(n) * d;
  std::vector<Complex> out(n, Complex(1, 0));
  for (std::uint64_t g = 0; g < n; ++g) {
    const double q = offset * d + (static_cast<double>(g) * d + o);
    double rho = 0;
    double layer = 0;
    if (l_lo > 0 && q < o + l_lo) {
      rho = (o + l_lo - q) / l_lo;
      layer = l_lo;
    } else if (l_hi > 0 && q > top - l_hi) {
      rho = (q - (top - l_hi)) / l_hi;
      layer = l_hi;
    } else {
      continue;
    }
    // Rounding in q or in the edges can leave rho a hair above 1, which the clamp takes back to
    // full depth.
    rho = std::min(1.0, std::max(0.0, rho));
    const double m = boundaries.order;
    // log(reflection) is negative, so sigma is positive. Its integral over the layer, times k0, is
    // −log(R)/2 whatever the order, so a wave of wavenumber k0 that crosses the layer at normal
    // incidence and comes back is damped to R in amplitude. The 1/k0 ties the factors to one
    // wavelength: another k0 needs new ones.
    const double sigma =
        -(m + 1) * std::log(boundaries.reflection) / (2 * k0 * layer) * std::pow(rho, m);
    out[g] = Complex(1 + boundaries.stretch * sigma, sigma);
  }
  return out;
}

// Stretching a coordinate multiplies its step by s, so a difference across one step is divided by
// s·d.
Complex inverse_step(const std::vector<Complex>& s, std::uint64_t g, double d) {
  return Complex(1, 0) / (s[g] * d);
}

}  // namespace

core::Result<void> check_grid(const fdtd::Grid3d& grid) {
  if (grid.nx == 0 || grid.ny == 0 || grid.nz == 0 || !positive_finite(grid.dx) ||
      !positive_finite(grid.dy) || !positive_finite(grid.dz)) {
    return grid_error("needs cells and positive steps, got " + numbers::integer(grid.nx) + " x " +
                      numbers::integer(grid.ny) + " x " + numbers::integer(grid.nz) + " cells of " +
                      numbers::plain(grid.dx) + " x " + numbers::plain(grid.dy) + " x " +
                      numbers::plain(grid.dz) + " um");
  }
  if (!std::isfinite(grid.x0) || !std::isfinite(grid.y0) || !std::isfinite(grid.z0)) {
    return grid_error("its corner must be finite");
  }
  return {};
}

core::Result<void> check_boundaries(const fdtd::Grid3d& grid, const Boundaries& boundaries) {
  const double r = boundaries.reflection;
  // Written as the negation of the accepted range, so that a NaN reflection is refused too. The
  // ends are out because log(R) would be infinite at 0, and 0 at 1, which leaves a layer without
  // damping.
  if (!(r > 0 && r < 1) || !nonnegative_finite(boundaries.order) ||
      !nonnegative_finite(boundaries.stretch)) {
    return boundaries_error(
        "the PML needs a target reflection in (0, 1), an order >= 0 and a real stretch \n" +
        std::string(21, ' ') + ">= 0, got " + numbers::plain(r) + ", " +
        numbers::plain(boundaries.order) + " and " + numbers::plain(boundaries.stretch));
  }
  // At least one cell must stay between the two layers: 10 and 10 PML cells are refused on an axis
  // of 20 cells and accepted on one of 21.
  for (int a = 0; a < 3; ++a) {
    if (const fdtd::Closed* c = closed(boundaries, a)) {
      // low + high >= n, written so that it can't overflow.
      if (c->low >= grid.n(a) || c->high >= grid.n(a) - c->low) {
        return boundaries_error("PMLs of " + numbers::integer(c->low) + " and " +
                                numbers::integer(c->high) + " cells leave nothing of " +
                                numbers::integer(grid.n(a)) + " cells");
      }
    } else if (!std::isfinite(std::get<fdtd::Periodic>(boundaries.axis(a)).bloch)) {
      return boundaries_error("the Bloch wavenumber must be finite");
    }
  }
  return {};
}

StretchedGrid stretch_factors(const fdtd::Grid3d& grid, const Boundaries& boundaries, double k0) {
  StretchedGrid out{
      .boundaries = boundaries, .nodes = {}, .half_nodes = {}, .grid = grid, .k0 = k0};
  for (int a = 0; a < 3; ++a) {
    // Nodes serve the backward differences of curl_h and divergence, half-nodes the forward
    // differences of curl_e and gradient.
    out.nodes[a] = factors(grid, boundaries, k0, a, 0.0);
    out.half_nodes[a] = factors(grid, boundaries, k0, a, 0.5);
  }
  return out;
}

Complex average_permittivity(const fdtd::Grid3d& grid, const PermittivityFn& eps,
                             std::array<double, 3> centre, int component) {
  const int c = component;
  const int c1 = (c + 1) % 3;
  const int c2 = (c + 2) % 3;
  // The centres of 8 equal parts of a step, measured from its middle: t = 0 gives −0.4375·d and t
  // = 7 gives +0.4375·d, so no sample falls on the ends.
  auto offset = [&](int axis, int t) { return ((t + 0.5) / 8 - 0.5) * grid.d(axis); };
  Complex total(0, 0);
  for (int t1 = 0; t1 < 8; ++t1) {
    for (int t2 = 0; t2 < 8; ++t2) {
      double inverse_sum = 0;
      for (int t = 0; t < 8; ++t) {
        std::array<double, 3> point = centre;
        point[c1] += offset(c1, t1);
        point[c2] += offset(c2, t2);
        point[c] += offset(c, t);
        const double f = eps(point[0], point[1], point[2]);
        inverse_sum += f / (f * f);
      }
      // The harmonic mean suits the direction in which the field crosses an interface, where ε·E
      // is continuous: a line with half its samples at 1 and half at 4 has an inverse sum of 5 and
      // gives 1.6, against an arithmetic mean of 2.5. The 64 lines are then averaged
      // arithmetically, as E along an interface is continuous.
      total += Complex(8, 0) / Complex(inverse_sum, 0);
    }
  }
  return total / 64.0;
}

Complex sample_unknown(const fdtd::Grid3d& grid, const PermittivityFn& eps, std::uint64_t index) {
  const Unknown p = unknown_at(grid, index);
  std::array<double, 3> centre{};
  for (int a = 0; a < 3; ++a) {
    centre[a] = grid.origin(a) + static_cast<double>(p.at(a)) * grid.d(a);
  }
  // An E component sits half a step from the cell's node along its own axis, and level with the
  // node along the other two.
  centre[p.component] += grid.d(p.component) / 2;
  return average_permittivity(grid, eps, centre, p.component);
}

std::vector<Complex> sample_permittivity(const fdtd::Grid3d& grid, const PermittivityFn& eps) {
  const std::uint64_t n = 3 * cells(grid);
  std::vector<Complex> out(n);
  for (std::uint64_t u = 0; u < n; ++u) out[u] = sample_unknown(grid, eps, u);
  return out;
}

core::Result<StretchedGrid> check_stretch(const fdtd::Grid3d& grid, double wavelength_um,
                                          const Boundaries& boundaries) {
  // Both checks come first because stretch_factors tests nothing itself: it relies on a reflection
  // inside (0, 1) and on layers that leave room between them.
  QL_TRY(check_grid(grid));
  QL_TRY(check_boundaries(grid, boundaries));
  const double k0 = kTwoPi / wavelength_um;
  return stretch_factors(grid, boundaries, k0);
}

core::Result<Setup> check_setup(const fdtd::Grid3d& grid, double wavelength_um,
                                const PermittivityFn& eps, const Boundaries& boundaries) {
  QL_ASSIGN_OR_RETURN(StretchedGrid stretched, check_stretch(grid, wavelength_um, boundaries));
  Setup out{.grid = std::move(stretched), .permittivity = {}};
  out.permittivity = sample_permittivity(grid, eps);
  return out;
}

core::Result<Operator> setup_operator(const fdtd::Grid3d& grid, double wavelength_um,
                                      const PermittivityFn& eps, const Boundaries& boundaries) {
  QL_ASSIGN_OR_RETURN(Setup setup, check_setup(grid, wavelength_um, eps, boundaries));
  return Operator{.grid = std::move(setup.grid), .permittivity = std::move(setup.permittivity)};
}

namespace {

// The unknown `index` in grids of `nx` × `ny` cells per z-plane and `n` cells, in the width of
// `Word`.
template <typename Word>
Unknown unknown_in(Word index, Word n, Word nx, Word ny) {
  // With nx = 4, ny = 3 and nz = 2, n is 24 and index 35 gives c = 1, r = 11, row = 2 and k = 0,
  // hence i = 3 and j = 2; index_of takes that back to 24 + 8 + 3 = 35. The remainders come from
  // multiplying back, which spares further divisions. n, nx and ny must not be 0.
  const Word c = index / n;
  QL_ASSERT(c < 3, "an unknown's component must be below 3");
  const Word r = index - c * n;
  const Word row = r / nx;
  const Word k = row / ny;
  return Unknown{.component = static_cast<int>(c), .i = r - row * nx, .j = row - k * ny, .k = k};
}

}  // namespace

Unknown unknown_at(const fdtd::Grid3d& grid, std::uint64_t index) {
  const std::uint64_t n = cells(grid);
  // The stencils ask this for every entry: 32-bit divisions take a fraction of the time of
  // 64-bit ones on many x86 cores, and the slabs of mode planes always fit them.
  constexpr std::uint64_t kNarrow = std::numeric_limits<std::uint32_t>::max();
  // On a grid with cells along each axis nx and ny can't exceed n, so testing n covers their casts
  // as well.
  if (index <= kNarrow && n <= kNarrow) {
    return unknown_in<std::uint32_t>(
        static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(n),
        static_cast<std::uint32_t>(grid.nx), static_cast<std::uint32_t>(grid.ny));
  }
  return unknown_in<std::uint64_t>(index, n, grid.nx, grid.ny);
}

// Nodes use the same numbering with component 0, so a node's index is also that of the x component
// in the same cell; the caller has to know which of the two an index means.
std::uint64_t index_of(const fdtd::Grid3d& grid, const Unknown& u) {
  return static_cast<std::uint64_t>(u.component) * cells(grid) + u.k * grid.nx * grid.ny +
         u.j * grid.nx + u.i;
}

bool is_fixed(const StretchedGrid& grid, std::uint64_t index) {
  const Unknown p = unknown_at(grid.grid, index);
  // The component along the axis itself is skipped because it sits half a cell inside the wall.
  // The high wall needs no test: its nodes would have coordinate n, past the last cell, and
  // shifted returns none for them.
  for (int a = 0; a < 3; ++a) {
    if (a != p.component && p.at(a) == 0 && closed(grid.boundaries, a) != nullptr) return true;
  }
  return false;
}

bool is_wall_node(const StretchedGrid& grid, std::uint64_t node) {
  const Unknown p = unknown_at(grid.grid, node);
  for (int a = 0; a < 3; ++a) {
    if (p.at(a) == 0 && closed(grid.boundaries, a) != nullptr) return true;
  }
  return false;
}

std::optional<Shifted> shifted(const StretchedGrid& grid, int component, const Unknown& p, int axis,
                               int offset) {
  const std::uint64_t n = grid.grid.n(axis);
  // Signed, so that a step down from coordinate 0 gives −1 and fails the range test below instead
  // of wrapping to a huge cell number.
  const std::int64_t t = static_cast<std::int64_t>(p.at(axis)) + offset;
  Unknown q = p;
  q.component = component;
  auto set = [&](std::uint64_t value) { (axis == 0 ? q.i : axis == 1 ? q.j : q.k) = value; };
  if (t >= 0 && static_cast<std::uint64_t>(t) < n) {
    set(static_cast<std::uint64_t>(t));
    return Shifted{.index = index_of(grid.grid, q), .phase = Complex(1, 0)};
  }
  const auto* periodic = std::get_if<fdtd::Periodic>(&grid.boundaries.axis(axis));
  if (periodic == nullptr) return std::nullopt;
  // C++ remainders keep the sign of t, so n is added before the second one: with n = 10, t = −1
  // lands on cell 9 and t = 10 on cell 0. The phase is that of one period, e^(−i·bloch·L) in the
  // first case and e^(+i·bloch·L) in the second, so an offset must not reach across more than one.
  const std::int64_t sn = static_cast<std::int64_t>(n);
  set(static_cast<std::uint64_t>(((t % sn) + sn) % sn));
  const double length = static_cast<double>(n) * grid.grid.d(axis);
  const double theta = t >= sn ? periodic->bloch * length : -periodic->bloch * length;
  return Shifted{.index = index_of(grid.grid, q),
                 .phase = Complex(std::cos(theta), std::sin(theta))};
}

// Component c of ∇×E is ∂E_c2/∂c1 − ∂E_c1/∂c2, taken by forward differences because H_c lies half
// a step past those E points. Beyond a closed high end the shifted term drops out, which amounts
// to a tangential E of 0 on that wall.
Stencil curl_e(const StretchedGrid& grid, std::uint64_t h_index) {
  const Unknown p = unknown_at(grid.grid, h_index);
  const int c1 = (p.component + 1) % 3;
  const int c2 = (p.component + 2) % 3;
  const Complex w1 = inverse_step(grid.half_nodes[c1], p.at(c1), grid.grid.d(c1));
  const Complex w2 = inverse_step(grid.half_nodes[c2], p.at(c2), grid.grid.d(c2));
  Stencil out;
  if (auto s = shifted(grid, c2, p, c1, +1)) out.push(s->index, s->phase * w1);
  out.push(index_of(grid.grid, Unknown{c2, p.i, p.j, p.k}), -w1);
  if (auto s = shifted(grid, c1, p, c2, +1)) out.push(s->index, -s->phase * w2);
  out.push(index_of(grid.grid, Unknown{c1, p.i, p.j, p.k}), w2);
  return out;
}

// The counterpart of curl_e with backward differences, as E_c lies half a step past the H points
// before it. At coordinate 0 of a closed axis the term behind the wall is dropped; those are the
// unknowns that is_fixed marks, and curl_curl gives them no row.
Stencil curl_h(const StretchedGrid& grid, std::uint64_t e_index) {
  const Unknown p = unknown_at(grid.grid, e_index);
  const int c1 = (p.component + 1) % 3;
  const int c2 = (p.component + 2) % 3;
  const Complex w1 = inverse_step(grid.nodes[c1], p.at(c1), grid.grid.d(c1));
  const Complex w2 = inverse_step(grid.nodes[c2], p.at(c2), grid.grid.d(c2));
  Stencil out;
  out.push(index_of(grid.grid, Unknown{c2, p.i, p.j, p.k}), w1);
  if (auto s = shifted(grid, c2, p, c1, -1)) out.push(s->index, -s->phase * w1);
  out.push(index_of(grid.grid, Unknown{c1, p.i, p.j, p.k}), -w2);
  if (auto s = shifted(grid, c1, p, c2, -1)) out.push(s->index, s->phase * w2);
  return out;
}

// The forward difference of a scalar from the unknown's node to the next along its own axis. Nodes
// on a conducting wall are left out, which holds the scalar at 0 there. The indices pushed are
// node numbers, not E unknowns.
Stencil gradient(const StretchedGrid& grid, std::uint64_t e_index) {
  const Unknown p = unknown_at(grid.grid, e_index);
  const int c = p.component;
  const Complex w = inverse_step(grid.half_nodes[c], p.at(c), grid.grid.d(c));
  Stencil out;
  if (auto s = shifted(grid, 0, p, c, +1)) {
    if (!is_wall_node(grid, s->index)) out.push(s->index, s->phase * w);
  }
  const std::uint64_t node = index_of(grid.grid, Unknown{0, p.i, p.j, p.k});
  if (!is_wall_node(grid, node)) out.push(node, -w);
  return out;
}

// Each E component lies half a step past the node along its own axis, so the backward difference
// is centred on the node. The weights hold no permittivity: a caller that wants ∇·(ε·E) multiplies
// each entry by the sample of its unknown.
Stencil divergence(const StretchedGrid& grid, std::uint64_t node) {
  const Unknown p = unknown_at(grid.grid, node);
  Stencil out;
  for (int g = 0; g < 3; ++g) {
    const Complex w = inverse_step(grid.nodes[g], p.at(g), grid.grid.d(g));
    out.push(index_of(grid.grid, Unknown{g, p.i, p.j, p.k}), w);
    if (auto s = shifted(grid, g, p, g, -1)) out.push(s->index, -s->phase * w);
  }
  return out;
}

void curl_curl(const StretchedGrid& grid, std::uint64_t e_index, std::vector<Entry>& out) {
  if (is_fixed(grid, e_index)) return;
  // The products go in negated, with the sign that ∇×∇× has in k0²·ε·E − ∇×∇×E. At most 4 × 4 = 16
  // entries are added, and an index can occur more than once, since the unknown itself is reached
  // through each of its H neighbours; a reader must sum the entries, not overwrite.
  for (const Entry& h : curl_h(grid, e_index)) {
    for (const Entry& e : curl_e(grid, h.index)) {
      if (!is_fixed(grid, e.index)) out.push_back(Entry{e.index, -h.value * e.value});
    }
  }
}

}  // namespace fdfd::three

// The transverse eigenproblem of a plane, the completion and normalisation of its modes, and the
// reciprocity product that normalises them and measures their amplitudes.
#include "fdtd/modes/plane_modes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <variant>

#include "core/assert.h"
#include "core/error.h"
#include "core/numbers.h"
#include "eigen/krylov_schur.h"

namespace fdfd::three {
namespace {

error::Error port_error(std::string reason) {
  return error::InvalidValue{"fdfd port", std::move(reason)};
}

std::string axis_name(int axis) { return axis == 0 ? "X" : axis == 1 ? "Y" : "Z"; }

int index_of(fdtd::Axis axis) { return static_cast<int>(axis); }

// The three axes of a plane: normal a, then u and v.
struct Axes {
  int a;
  int u;
  int v;
};
// The order is cyclic, so that u × v points along +a: a normal along Y gives u = Z and v = X.
// Arrays over the plane and the sign of the flux both depend on it.
Axes axes_of(fdtd::Axis axis) {
  const int a = index_of(axis);
  return Axes{a, (a + 1) % 3, (a + 2) % 3};
}

std::uint64_t window_lo(const Window& w, bool along_u) { return along_u ? w.u_lo : w.v_lo; }
std::uint64_t window_hi(const Window& w, bool along_u) { return along_u ? w.u_hi : w.v_hi; }

// The cell with coordinate b along a, i_u along u and i_v along v.
Unknown cell_at(const Axes& x, int component, std::uint64_t b, std::uint64_t iu, std::uint64_t iv) {
  std::array<std::uint64_t, 3> c{};
  c[x.a] = b;
  c[x.u] = iu;
  c[x.v] = iv;
  return Unknown{.component = component, .i = c[0], .j = c[1], .k = c[2]};
}

// IEEE 754 total order on doubles, as an integer key.
std::int64_t total_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // The bit patterns of negative doubles grow with their magnitude, so flipping the lower 63 bits
  // reverses them: −2 sorts below −1 and −0 below +0. A NaN gets a fixed place too, where < would
  // be false both ways.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// A wave counts as propagating when its phase advances faster than it decays; a tie or a NaN
// counts as not.
bool propagating(Complex k) { return std::abs(k.real()) > std::abs(k.imag()); }

// The position is iu + nu·iv. The transverse array holds the whole plane of the u component and
// then that of v, so v starts at nu·nv.
Complex record_field(const PlaneMode& mode, const Axes& x, int component, std::uint64_t position) {
  if (component == x.u) return mode.transverse[position];
  if (component == x.v) return mode.transverse[mode.nu * mode.nv + position];
  return mode.normal[position];
}

// The phase of the mode's field `delta` nodes past its plane along `direction`.
Complex window_phase(const PlaneMode& mode, double delta, Direction direction) {
  const Complex i(0, 1);
  // With Im(k) > 0 a forward mode shrinks by e^(−Im(k)·step) for each node along +a, and a
  // backward one grows by the inverse of that.
  const double sign = direction == Direction::kForward ? 1 : -1;
  return std::exp(sign * i * mode.k * mode.step * delta);
}

// The factor of the normal component travelling backwards, e^(−i·k·step).
Complex backward_normal_factor(const PlaneMode& mode) {
  // The normal component is stored where it sits, half a step past the plane, and so carries
  // e^(+i·k·step/2). A backward wave has e^(−i·k·step/2) at that point, and the ratio of the two
  // is this factor.
  const Complex i(0, 1);
  return std::exp(-i * mode.k * mode.step);
}

// ports::window_field with its phase `phi` and (for the normal component travelling backwards) its
// factor `back` given.
Complex window_value(const PlaneMode& mode, const Axes& x, fdtd::Axis component,
                     const Unknown& cell, Direction direction, Complex phi, Complex back) {
  const std::uint64_t position = cell.at(x.u) + mode.nu * cell.at(x.v);
  const int c = index_of(component);
  if (c != x.a) return record_field(mode, x, c, position) * phi;
  if (direction == Direction::kForward) return mode.normal[position] * phi;
  // Turning the mode round keeps its transverse E and flips the sign of its normal E.
  return -mode.normal[position] * back * phi;
}

// ports::window_field along one direction, with the phases of the mode's plane and the next (the
// cells that a plane product reads) and the backward factor worked out once: the same values,
// bit for bit, without two complex exponentials per call.
class WindowField {
 public:
  // The phases and the factor are taken from the mode here and the fields are read later through a
  // reference, so the mode must outlive this object and keep its k, step and plane.
  WindowField(const PlaneMode& mode, Direction direction)
      : mode_(mode),
        x_(axes_of(mode.axis)),
        direction_(direction),
        phases_{window_phase(mode, 0.0, direction), window_phase(mode, 1.0, direction)},
        back_(backward_normal_factor(mode)) {}

  Complex operator()(fdtd::Axis component, const Unknown& cell) const {
    const std::uint64_t b = cell.at(x_.a);
    if (b == mode_.plane || b == mode_.plane + 1) {
      return window_value(mode_, x_, component, cell, direction_, phases_[b - mode_.plane], back_);
    }
    return ports::window_field(mode_, component, cell, direction_);
  }

 private:
  const PlaneMode& mode_;
  Axes x_;
  Direction direction_;
  std::array<Complex, 2> phases_;
  Complex back_;
};

}  // namespace

core::Result<void> check_port(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane,
                              const Window& window) {
  const Axes x = axes_of(axis);
  const auto* normal = std::get_if<fdtd::Closed>(&grid.boundaries.axis(x.a));
  if (normal == nullptr) {
    return port_error("a port normal to " + axis_name(x.a) +
                      " needs PMLs along it, not Bloch-periodic ends");
  }
  const std::uint64_t n_a = grid.grid.n(x.a);
  // With 10 PML cells at each end of an axis of 60, planes 12 to 47 pass: at 47 the next plane is
  // 48, and the upper PML starts at cell 50.
  if (plane < normal->low + 2 || plane + normal->high + 3 > n_a) {
    return port_error("plane " + numbers::integer(plane) +
                      " must be two cells clear of the PMLs (" + numbers::integer(normal->low) +
                      " and " + numbers::integer(normal->high) + " cells) and the ends of " +
                      numbers::integer(n_a) + " cells along " + axis_name(x.a));
  }
  for (const bool along_u : {true, false}) {
    const int t = along_u ? x.u : x.v;
    const std::uint64_t lo = window_lo(window, along_u);
    const std::uint64_t hi = window_hi(window, along_u);
    const std::uint64_t n = grid.grid.n(t);
    if (const auto* p = std::get_if<fdtd::Periodic>(&grid.boundaries.axis(t))) {
      // The negated equality refuses a NaN Bloch wavenumber as well as a nonzero one.
      if (!(p->bloch == 0) || lo != 0 || hi != n) {
        return port_error("a Bloch-periodic " + axis_name(t) +
                          " must be periodic (k = 0) and the window whole along it");
      }
    } else if (hi > n || hi <= lo || hi - lo < 3) {
      // hi <= lo is tested before hi - lo is formed, so the unsigned difference can't wrap and
      // pass for a wide window.
      return port_error("the window along " + axis_name(t) + ", cells " + numbers::integer(lo) +
                        " to " + numbers::integer(hi) +
                        ", must have 3 cells or more on the grid's " + numbers::integer(n));
    }
  }
  return {};
}

bool in_window(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane,
               const Window& window, const Unknown& unknown) {
  const Axes x = axes_of(axis);
  if (unknown.at(x.a) != plane) return false;
  for (const bool along_u : {true, false}) {
    const int t = along_u ? x.u : x.v;
    if (std::holds_alternative<fdtd::Periodic>(grid.boundaries.axis(t))) continue;
    const std::uint64_t c = unknown.at(t);
    const std::uint64_t lo = window_lo(window, along_u);
    const std::uint64_t hi = window_hi(window, along_u);
    // Along t, the component t sits half a step past its node, so cell lo is inside; the other
    // components sit on the nodes, and on node lo, the window's edge, they are held at 0. A window
    // from 2 to 6 thus takes cells 2, 3, 4 and 5 of the first kind and 3, 4 and 5 of the others.
    const bool inside = unknown.component == t ? (lo <= c && c < hi) : (lo < c && c < hi);
    if (!inside) return false;
  }
  return true;
}

PlaneNumbering number_plane(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane,
                            const Window& window) {
  const Axes x = axes_of(axis);
  const std::uint64_t nu = grid.grid.n(x.u);
  const std::uint64_t nv = grid.grid.n(x.v);
  PlaneNumbering out{.map = std::vector<std::optional<std::uint64_t>>(2 * nu * nv), .count = 0};
  for (int pass = 0; pass < 2; ++pass) {
    const int component = pass == 0 ? x.u : x.v;
    for (std::uint64_t iv = 0; iv < nv; ++iv) {
      for (std::uint64_t iu = 0; iu < nu; ++iu) {
        if (in_window(grid, axis, plane, window, cell_at(x, component, plane, iu, iv))) {
          // Numbers run over the unknowns of u and then of v, with iu fastest, and slots outside
          // the window stay empty. The map has the layout of the mode's transverse array, which
          // lets complete_mode copy an eigenvector by position.
          out.map[static_cast<std::uint64_t>(pass) * nu * nv + iv * nu + iu] = out.count++;
        }
      }
    }
  }
  return out;
}

Complex propagation_constant(Complex eigenvalue) {
  // std::sqrt keeps the sign of a zero imaginary part: √(−4 − 0i) = −2i.
  Complex beta = std::sqrt(eigenvalue);
  // Of the two roots, a mode that isn't propagating takes the one with Im(β) >= 0, so that
  // e^(i·β·z) dies away forwards: −4 − 0i ends as 2i. The sign of a propagating β is left as it is
  // here and settled by the power test in port_modes_until.
  if (!(std::abs(beta.real()) > std::abs(beta.imag())) && beta.imag() < 0) beta = -beta;
  return beta;
}

void sort_modes(std::vector<PlaneMode>& modes) {
  std::stable_sort(modes.begin(), modes.end(), [](const PlaneMode& l, const PlaneMode& r) {
    const bool pl = propagating(l.k);
    const bool pr = propagating(r.k);
    // Propagating modes come first, then the larger |Re k|, then the smaller Im k. Comparing
    // integer keys keeps this a valid ordering even if a k holds a NaN, and the stable sort leaves
    // ties in the order in which the solver gave them.
    if (pl != pr) return pl;
    const std::int64_t al = total_key(std::abs(l.k.real()));
    const std::int64_t ar = total_key(std::abs(r.k.real()));
    if (al != ar) return al > ar;
    return total_key(l.k.imag()) < total_key(r.k.imag());
  });
}

core::Result<std::vector<PlaneMode>> port_modes(const StretchedGrid& grid,
                                                std::span<const Complex> permittivity,
                                                fdtd::Axis axis, std::uint64_t plane,
                                                const Window& window, std::size_t count) {
  QL_ASSIGN_OR_RETURN(
      std::optional<std::vector<PlaneMode>> modes,
      port_modes_until(grid, permittivity, axis, plane, window, count, [] { return false; }));
  QL_ASSERT(modes.has_value(), "a stop check that never fires never stops the solve");
  return std::move(*modes);
}

core::Result<std::optional<std::vector<PlaneMode>>> port_modes_until(
    const StretchedGrid& grid, std::span<const Complex> permittivity, fdtd::Axis axis,
    std::uint64_t plane, const Window& window, std::size_t count,
    parallel::FunctionRef<bool()> stop) {
  QL_TRY(check_port(grid, axis, plane, window));
  const Axes x = axes_of(axis);
  const fdtd::Grid3d& g = grid.grid;
  const std::uint64_t nu = g.n(x.u);
  const std::uint64_t nv = g.n(x.v);
  const std::uint64_t cells = g.nx * g.ny * g.nz;
  QL_ASSERT(permittivity.size() == 3 * cells, "the operator holds one sample per unknown");
  const PlaneNumbering numbering = number_plane(grid, axis, plane, window);
  if (numbering.count == 0) return port_error("the window holds no field");

  // The local number of an E unknown of the plane, if it has one.
  auto local = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
    const Unknown q = unknown_at(g, index);
    if (q.component == x.a || q.at(x.a) != plane) return std::nullopt;
    const std::uint64_t pass = q.component == x.u ? 0 : 1;
    return numbering.map[pass * nu * nv + q.at(x.v) * nu + q.at(x.u)];
  };

  std::vector<eigen::Triplet> entries;
  // At most 17 entries per unknown: one on the diagonal, 2 × 4 from the curls through the normal
  // H, and 2 × 4 from the gradient of the transverse divergence.
  entries.reserve(numbering.count * 17);
  double eps_max = 1;
  const double k0_sq = grid.k0 * grid.k0;
  for (int pass = 0; pass < 2; ++pass) {
    const int component = pass == 0 ? x.u : x.v;
    for (std::uint64_t iv = 0; iv < nv; ++iv) {
      for (std::uint64_t iu = 0; iu < nu; ++iu) {
        const auto p = numbering.map[static_cast<std::uint64_t>(pass) * nu * nv + iv * nu + iu];
        if (!p) continue;
        const std::uint64_t big_p = index_of(g, cell_at(x, component, plane, iu, iv));
        const Complex eps_p = permittivity[big_p];
        if (!std::isnan(eps_p.real())) eps_max = std::max(eps_max, eps_p.real());
        entries.push_back(eigen::Triplet{*p, *p, k0_sq * eps_p});
        for (const Entry& h : curl_h(grid, big_p)) {
          // Keeping just the normal H leaves the part of ∇×∇× that has transverse derivatives
          // alone. The derivatives along the axis become the eigenvalue β².
          if (unknown_at(g, h.index).component != x.a) continue;
          for (const Entry& e : curl_e(grid, h.index)) {
            if (auto q = local(e.index))
              entries.push_back(eigen::Triplet{*p, *q, -h.value * e.value});
          }
        }
        // The gradient of ∇·(ε·E)/ε stands in for the normal component, which Gauss's law ties to
        // the transverse divergence, so E_u and E_v are the sole unknowns. A node outside the
        // window adds nothing, as E_a is 0 there.
        for (const Entry& r : gradient(grid, big_p)) {
          Unknown normal = unknown_at(g, r.index);
          // A node's number decodes as component 0. Setting the normal one names the E_a unknown
          // of the same cell, whose window rule and permittivity are the ones that apply.
          normal.component = x.a;
          if (!in_window(grid, axis, plane, window, normal)) continue;
          const Complex eps_r = permittivity[index_of(g, normal)];
          for (const Entry& d : divergence(grid, r.index)) {
            if (auto q = local(d.index)) {
              entries.push_back(
                  eigen::Triplet{*p, *q, r.value * d.value * permittivity[d.index] / eps_r});
            }
          }
        }
      }
    }
  }
  // Guided modes of a lossless section have β² below k0² times the largest permittivity, so sigma
  // lies at the upper end of the spectrum, beside the modes of largest β. As eps_max starts at 1,
  // sigma is at least k0².
  const Complex sigma(k0_sq * eps_max, 0);
  QL_ASSIGN_OR_RETURN(
      eigen::KrylovOutcome outcome,
      eigen::krylov_schur(numbering.count, entries, sigma, count, 1e-10, std::nullopt, stop));
  // A stopped solve is passed on as an empty optional inside a success, so a caller can tell it
  // from an error.
  if (!outcome) return std::optional<std::vector<PlaneMode>>();
  const std::vector<eigen::Eigenpair>& pairs = *outcome;
  std::vector<PlaneMode> modes;
  modes.reserve(pairs.size());
  for (const eigen::Eigenpair& pair : pairs) {
    const Complex beta = propagation_constant(pair.value);
    const ModeInput input{.grid = grid,
                          .permittivity = permittivity,
                          .axis = axis,
                          .plane = plane,
                          .window = window,
                          .numbering = numbering,
                          .eigenvector = pair.vector};
    Complex norm_product;
    PlaneMode mode = complete_mode(input, beta, norm_product);
    // The eigenvalue fixes β² but not the sign of β. A propagating mode with negative power
    // carries energy backwards, so it is completed again with −β; k and the normal component both
    // depend on that sign, and negating the fields would not change the power. The second call
    // also overwrites norm_product, so the test below sees the mode that is kept.
    if (propagating(beta) && mode.power < 0) mode = complete_mode(input, -beta, norm_product);
    // A mode orthogonal to its own twin can't be normalised; passing on its infinite values
    // would poison every source and monitor built from it.
    if (norm_product == Complex(0, 0)) {
      return port_error("mode " + numbers::integer(static_cast<std::uint64_t>(modes.size())) +
                        " (beta^2 = " + numbers::complex(pair.value.real(), pair.value.imag()) +
                        ") has a zero reciprocity norm and can't be normalised");
    }
    modes.push_back(std::move(mode));
  }
  sort_modes(modes);
  return std::optional<std::vector<PlaneMode>>(std::move(modes));
}

Complex stretch_weight(const StretchedGrid& grid, std::span<const fdtd::Axis> axes,
                       fdtd::Axis chosen, const Unknown& cell, Complex start) {
  Complex w = start;
  for (const fdtd::Axis axis : axes) {
    // An E component sits on half-nodes along its own axis and on nodes along the others. Passed
    // as the chosen axis, with all three in the list, it gives the factor by which the PMLs
    // stretch the volume around it.
    const int g = index_of(axis);
    w *= axis == chosen ? grid.half_nodes[g][cell.at(g)] : grid.nodes[g][cell.at(g)];
  }
  return w;
}

namespace {

// plane_product of x with each of `ys` in one sweep over the plane: every product takes the same
// operations in the same order as alone, while the operator's rows and the values of x are formed
// once for all of them.
template <std::size_t kCount>
std::array<Complex, kCount> plane_products(const StretchedGrid& grid, fdtd::Axis axis,
                                           std::uint64_t plane, FieldAt x,
                                           const std::array<FieldAt, kCount>& ys) {
  static constexpr fdtd::Axis kAll[] = {fdtd::Axis::X, fdtd::Axis::Y, fdtd::Axis::Z};
  const Axes ax = axes_of(axis);
  const fdtd::Grid3d& g = grid.grid;
  std::vector<Entry> row;
  // Four H neighbours with four E entries each make the longest row of curl_curl.
  row.reserve(16);
  std::array<Complex, kCount> sums{};
  for (std::uint64_t iv = 0; iv < g.n(ax.v); ++iv) {
    for (std::uint64_t iu = 0; iu < g.n(ax.u); ++iu) {
      for (const int component : {ax.u, ax.v, ax.a}) {
        const Unknown cell = cell_at(ax, component, plane, iu, iv);
        const std::uint64_t p = index_of(g, cell);
        row.clear();
        curl_curl(grid, p, row);
        // x and each y are read for all three components over the whole plane, even where a fixed
        // unknown leaves the row empty, so a field must have a value at each of those points.
        const Complex xp = x(p);
        std::array<Complex, kCount> yp;
        for (std::size_t n = 0; n < kCount; ++n) yp[n] = ys[n](p);
        std::array<Complex, kCount> inner{};
        for (const Entry& e : row) {
          const Unknown w = unknown_at(g, e.index);
          // What counts is the coupling from the plane to the transverse E of the next, which
          // measures the exchange through the surface between the two. The test comes before x is
          // read, so a field known on these two planes is enough; entries on the plane before are
          // skipped unread.
          if (w.component == ax.a || w.at(ax.a) != plane + 1) continue;
          const Complex xe = x(e.index);
          for (std::size_t n = 0; n < kCount; ++n) {
            // The bracket is antisymmetric: a field with itself gives 0, and swapping x and y
            // flips the sign, which mode_amplitudes uses. An index that occurs twice in the row
            // simply adds twice.
            inner[n] += e.value * (xe * yp[n] - ys[n](e.index) * xp);
          }
        }
        const Complex weight =
            stretch_weight(grid, kAll, static_cast<fdtd::Axis>(component), cell, Complex(1, 0));
        for (std::size_t n = 0; n < kCount; ++n) sums[n] += weight * inner[n];
      }
    }
  }
  return sums;
}

}  // namespace

Complex plane_product(const StretchedGrid& grid, fdtd::Axis axis, std::uint64_t plane, FieldAt x,
                      FieldAt y) {
  return plane_products<1>(grid, axis, plane, x, {y})[0];
}

PlaneMode complete_mode(const ModeInput& input, Complex beta) {
  Complex norm_product;
  return complete_mode(input, beta, norm_product);
}

PlaneMode complete_mode(const ModeInput& input, Complex beta, Complex& norm_product) {
  const Axes x = axes_of(input.axis);
  const StretchedGrid& grid = input.grid;
  const fdtd::Grid3d& g = grid.grid;
  const std::uint64_t nu = g.n(x.u);
  const std::uint64_t nv = g.n(x.v);
  const double d = g.d(x.a);
  const Complex i(0, 1);

  PlaneMode mode{.transverse = std::vector<Complex>(2 * nu * nv),
                 .normal = std::vector<Complex>(nu * nv),
                 .plane = input.plane,
                 .nu = nu,
                 .nv = nv,
                 .window = input.window,
                 .k0 = grid.k0,
                 .step = d,
                 .k = 0,
                 .power = 0,
                 .axis = input.axis};
  // The wavenumber of the discrete wave: (2/d)·sin(k·d/2) = β.
  const Complex s = beta * d / 2.0;
  // w is e^(i·k·d/2), and its logarithm gives k for a complex s too. With s = 0.5, w is 0.866 +
  // 0.5i, its angle is π/6 and k = π/(3·d), a little more than β = 1/d.
  const Complex w = i * s + std::sqrt(1.0 - s * s);
  mode.k = (2 / d) * (-i * std::log(w));
  // The phase over the half step from the plane's nodes to the points where E_a sits.
  const Complex h = std::exp(i * mode.k * d / 2.0);

  for (std::uint64_t e = 0; e < input.numbering.map.size(); ++e) {
    // Positions outside the window keep the zeros that the array was created with.
    if (const auto& q = input.numbering.map[e]) mode.transverse[e] = input.eigenvector[*q];
  }
  // E_a from the discrete Gauss law at each node of the plane.
  for (std::uint64_t iv = 0; iv < nv; ++iv) {
    for (std::uint64_t iu = 0; iu < nu; ++iu) {
      const Unknown normal = cell_at(x, x.a, input.plane, iu, iv);
      if (!in_window(grid, input.axis, input.plane, input.window, normal)) continue;
      const Unknown node{0, normal.i, normal.j, normal.k};
      Complex div(0, 0);
      for (const Entry& e : divergence(grid, index_of(g, node))) {
        const Unknown q = unknown_at(g, e.index);
        // Entries along the axis are left out, so div is the transverse part of ∇·(ε·E) alone.
        if (q.component == x.a || q.at(x.a) != input.plane) continue;
        div += e.value * input.permittivity[e.index] *
               record_field(mode, x, q.component, q.at(x.u) + nu * q.at(x.v));
      }
      // For a wave along a, the backward difference of E_a centred on the node is i·β·E_a, so
      // Gauss's law reads i·β·ε·E_a = −div and E_a = i·div/(ε·β). The factor h then moves it half
      // a step on, to its own point.
      mode.normal[iu + nu * iv] = i * div / (input.permittivity[index_of(g, normal)] * beta) * h;
    }
  }

  const double volume = g.dx * g.dy * g.dz;
  // This closure and the next read the mode by reference. The product below sees the fields before
  // they are normalised, while the flux loop, which calls forward again, sees them afterwards; the
  // order of these steps matters.
  auto forward = [&](std::uint64_t index) {
    const Unknown c = unknown_at(g, index);
    return ports::window_field(mode, static_cast<fdtd::Axis>(c.component), c, Direction::kForward);
  };
  auto backward = [&](std::uint64_t index) {
    const Unknown c = unknown_at(g, index);
    return ports::window_field(mode, static_cast<fdtd::Axis>(c.component), c, Direction::kBackward);
  };
  const Complex u = plane_product(grid, input.axis, input.plane, forward, backward);
  const Complex p_n = -i * volume * u / (4 * grid.k0);
  // Handed out before the square root and the division, so that the caller can recognise a zero,
  // for which the fields below turn infinite or NaN.
  norm_product = p_n;
  // The product is quadratic in the scale of the mode, so multiplying the fields by 1/√p_n makes
  // it 1. That is why amplitudes can later be read without dividing by a norm.
  Complex norm = 1.0 / std::sqrt(p_n);
  std::size_t largest = 0;
  for (std::size_t e = 1; e < mode.transverse.size(); ++e) {
    // Because of >=, the last of several equal magnitudes is taken, and the integer keys keep the
    // choice defined if a value is NaN.
    if (total_key(std::abs(mode.transverse[e])) >= total_key(std::abs(mode.transverse[largest]))) {
      largest = e;
    }
  }
  // The eigenvector and the square root both leave the sign open. It is settled by giving the
  // largest transverse sample a real part that isn't negative.
  if (!mode.transverse.empty() && (mode.transverse[largest] * norm).real() < 0) norm = -norm;
  for (Complex& v : mode.transverse) v *= norm;
  for (Complex& v : mode.normal) v *= norm;

  // Time-averaged flux ½·Re(E × H*)·â, E averaged over the two planes around H.
  double sum = 0;
  for (std::uint64_t iv = 0; iv < nv; ++iv) {
    for (std::uint64_t iu = 0; iu < nu; ++iu) {
      // The pairs are E_u·H_v* and −E_v·H_u*, with the ½ of the time average in the weights. At
      // equal iu and iv such an E and H share their transverse position, so averaging is needed
      // along the axis alone.
      for (const auto& [e_component, h_component, weight] :
           {std::tuple{x.u, x.v, 0.5}, std::tuple{x.v, x.u, -0.5}}) {
        const Unknown here = cell_at(x, e_component, input.plane, iu, iv);
        const Unknown next = cell_at(x, e_component, input.plane + 1, iu, iv);
        const auto e_axis = static_cast<fdtd::Axis>(e_component);
        const Complex e_mean = (ports::window_field(mode, e_axis, here, Direction::kForward) +
                                ports::window_field(mode, e_axis, next, Direction::kForward)) /
                               2.0;
        Complex curl(0, 0);
        for (const Entry& c :
             curl_e(grid, index_of(g, cell_at(x, h_component, input.plane, iu, iv)))) {
          curl += c.value * forward(c.index);
        }
        // Faraday's law, H = ∇×E/(i·k0), at a point half a step past the plane.
        const Complex h_value = -i * curl / grid.k0;
        sum += weight * (e_mean * std::conj(h_value)).real();
      }
    }
  }
  // The sign of this sum tells port_modes_until whether a propagating mode has to be turned round.
  mode.power = sum * g.d(x.u) * g.d(x.v);
  return mode;
}

std::pair<Complex, Complex> mode_amplitudes(const StretchedGrid& grid, const PlaneMode& mode,
                                            FieldAt field) {
  const Axes x = axes_of(mode.axis);
  const fdtd::Grid3d& g = grid.grid;
  QL_ASSERT(g.n(x.u) == mode.nu && g.n(x.v) == mode.nv && grid.k0 == mode.k0 &&
                g.d(x.a) == mode.step && mode.plane + 1 < g.n(x.a),
            "the mode must come from this problem's port_modes");
  const WindowField forward_field(mode, Direction::kForward);
  const WindowField backward_field(mode, Direction::kBackward);
  // The closures made here refer to the two WindowField objects, which must stay alive for as long
  // as forward and backward are called.
  auto along = [&g](const WindowField& field) {
    return [&g, &field](std::uint64_t index) {
      const Unknown c = unknown_at(g, index);
      return field(static_cast<fdtd::Axis>(c.component), c);
    };
  };
  auto forward = along(forward_field);
  auto backward = along(backward_field);
  const Complex scale = Complex(0, 1) * g.dx * g.dy * g.dz / (4 * grid.k0);
  const auto [back, fore] =
      plane_products<2>(grid, mode.axis, mode.plane, field, {FieldAt(backward), FieldAt(forward)});
  // The forward mode itself, passed in as the field, gives its norm of 1 against the backward twin
  // and 0 against itself, so the pair reads (1, 0). The backward mode against the forward one has
  // the opposite sign, hence the opposite scale, and the pair reads (0, 1).
  return {-scale * back, scale * fore};
}

std::pair<Complex, Complex> mode_monitor(const StretchedGrid& grid, const PlaneMode& mode,
                                         const fdtd::monitors::Transform& transform) {
  QL_ASSERT(!transform.frequencies.empty(), "no frequency 0");
  const fdtd::Grid3d& g = grid.grid;
  // The transform must hold the three E components on the mode's plane and the transverse ones on
  // the next; a gap ends in the assertion. Frequency 0 is read because add_mode_monitor gives each
  // mode a transform with that single frequency.
  auto recorded = [&](std::uint64_t index) {
    const Unknown c = unknown_at(g, index);
    const auto value = fdtd::monitors::transform_value(
        transform, fdtd::Field::E, static_cast<fdtd::Axis>(c.component), {c.i, c.j, c.k}, 0);
    QL_ASSERT(value.has_value(), "the mode monitor's transforms");
    return *value;
  };
  return mode_amplitudes(grid, mode, recorded);
}

namespace ports {

Complex window_field(const PlaneMode& mode, fdtd::Axis component, const Unknown& cell,
                     Direction direction) {
  const Axes x = axes_of(mode.axis);
  // Converted before the subtraction, so that a cell before the plane gives a negative distance
  // instead of a wrapped one.
  const double delta = static_cast<double>(cell.at(x.a)) - static_cast<double>(mode.plane);
  const Complex phi = window_phase(mode, delta, direction);
  const bool back = index_of(component) == x.a && direction == Direction::kBackward;
  // window_value reads this factor just for the normal component travelling backwards. Elsewhere a
  // 0 is passed, which spares an exponential.
  return window_value(mode, x, component, cell, direction, phi,
                      back ? backward_normal_factor(mode) : Complex(0, 0));
}

// nu and nv must be those of the modes, since the positions formed from them index the modes' own
// arrays. Modes that pass keep their order.
std::vector<PlaneMode> keep_polarization(std::vector<PlaneMode> modes, std::uint64_t nu,
                                         std::uint64_t nv, fdtd::Axis first, fdtd::Axis second,
                                         fdtd::Axis chosen, bool keep_above) {
  std::vector<PlaneMode> kept;
  for (PlaneMode& mode : modes) {
    const Axes x = axes_of(mode.axis);
    double sum = 0;
    double total = 0;
    for (std::uint64_t iv = 0; iv < nv; ++iv) {
      for (std::uint64_t iu = 0; iu < nu; ++iu) {
        const double d = std::norm(record_field(mode, x, index_of(first), iu + nu * iv));
        const double f = std::norm(record_field(mode, x, index_of(second), iu + nu * iv));
        if (first == chosen) sum += d;
        if (second == chosen) sum += f;
        total += d + f;
      }
    }
    // The floor keeps a mode with no field in these two components from dividing 0 by 0. Its share
    // is then 0, so it is kept when keep_above is false.
    const double share = sum / std::max(total, 2.2250738585072014e-308);
    // The modes split in two without overlap: a share of exactly 0.5 goes with those not above.
    if ((share > 0.5) == keep_above) kept.push_back(std::move(mode));
    // Frees the arrays of a mode that was dropped before the next is looked at; those of a kept
    // one have already moved to the result.
    mode = PlaneMode{};
  }
  return kept;
}

}  // namespace ports
}  // namespace fdfd::three

// Flux monitors: their checks and boxes, and the flux sums.
#include "fdtd/monitors/flux.h"

#include <fmt/format.h>

#include "core/numbers.h"
#include "fdtd/monitors/recording.h"

namespace fdtd::monitors {
namespace {

// Measures the time-averaged power crossing a rectangle of a grid plane, from running transforms
// of E and H at chosen frequencies. Registration checks the plane and frequencies, allocates
// zeroed transform boxes around the plane and appends a monitor to the recording; reading the
// spectrum later sums E×H over those boxes. Boxes and sums derive their cells from the same
// optional windows, so the two must change together or the sum's assertion fails. Both
// registration and reading first settle the recording's waiting steps.
error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

// The plane's three axes: normal, a and b.
struct Axes {
  int n;
  int a;
  int b;
};
Axes axes_of(const FluxPlane& plane) {
  const int n = static_cast<int>(plane.normal);
  // The cyclic order a = n + 1, b = n + 2 keeps (a, b, n) right-handed, so positive flux points
  // towards +n. For a normal along y (1), a is z (2) and b is x (0).
  return Axes{n, (n + 1) % 3, (n + 2) % 3};
}

core::Result<void> check_window(const std::optional<Window>& window, int axis, const Grid3d& grid) {
  if (!window) return {};
  const std::uint64_t n = grid.n(axis);
  // Both ends are inclusive positions, so hi must itself be on the grid, and lo == hi is refused
  // because it encloses no area.
  if (!(window->lo < window->hi && window->hi < n)) {
    using numbers::integer;
    return refuse(fmt::format(
        "a flux plane's window along {} must run from one half-plane to a later one on the grid, "
        "got {} to {} of {}",
        debug(Axis(axis)), integer(window->lo), integer(window->hi), integer(n)));
  }
  return {};
}

IndexRange transverse(const std::optional<Window>& window, int axis, const Grid3d& grid) {
  // IndexRange is half-open, hence hi + 1 to store the sample at hi; the check hi < n keeps that
  // within the grid.
  return window ? IndexRange{window->lo, window->hi + 1} : IndexRange{0, grid.n(axis)};
}

// The positions of a sum along a transverse axis and their weights.
struct Span {
  std::uint64_t first;
  std::uint64_t last;  // included
};
Span span_of(const std::optional<Window>& window, int axis, const Grid3d& grid) {
  return window ? Span{window->lo, window->hi} : Span{0, grid.n(axis) - 1};
}
// The window's edges lie on half-planes. Samples at half-integer positions fall on those edges and
// count half there, while integer nodes lo + 1 to hi lie strictly between them. With lo = 2 and hi
// = 5, the half-integer weights are 0.5, 1, 1, 0.5 and the node weights 0, 1, 1, 1, so both sum to
// a width of 3 cells.
double weight_at(const std::optional<Window>& window, bool half_integer, std::uint64_t q) {
  if (!window) return 1;
  if (half_integer) {
    if (q == window->lo || q == window->hi) return 0.5;
    return window->lo < q && q < window->hi ? 1 : 0;
  }
  return window->lo < q && q <= window->hi ? 1 : 0;
}

}  // namespace

core::Result<void> check_flux_plane(const FluxPlane& plane, const Grid3d& grid) {
  const Axes ax = axes_of(plane);
  // The plane sits half a cell after this node, where the transverse H lies, so E is needed at
  // both p and p + 1. On 10 nodes, p = 8 passes and p = 9 is refused.
  const std::uint64_t p = plane.node;
  // p + 1 < N without forming a sum that could wrap.
  if (!(p < grid.n(ax.n) && grid.n(ax.n) - p > 1)) {
    using numbers::integer;
    // The message's p + 1 is written from p's text when p is the largest count.
    const std::string next = p == UINT64_MAX ? "18446744073709551616" : integer(p + 1);
    return refuse(fmt::format("a flux plane after node {} along {} needs node {} on the grid",
                              integer(p), debug(plane.normal), next));
  }
  QL_TRY(check_window(plane.window_a, ax.a, grid));
  QL_TRY(check_window(plane.window_b, ax.b, grid));
  return {};
}

std::vector<TransformBox> flux_plane_boxes(const FluxPlane& plane, const Grid3d& grid,
                                           std::size_t nf) {
  const Axes ax = axes_of(plane);
  std::array<IndexRange, 3> e_ranges;
  e_ranges[ax.a] = transverse(plane.window_a, ax.a, grid);
  e_ranges[ax.b] = transverse(plane.window_b, ax.b, grid);
  // Two layers of E, to be averaged onto the single layer of H between them.
  e_ranges[ax.n] = IndexRange{plane.node, plane.node + 2};
  std::array<IndexRange, 3> h_ranges = e_ranges;
  h_ranges[ax.n] = IndexRange{plane.node, plane.node + 1};
  const auto box = [&](Field field, int component) {
    const auto& r = field == Field::E ? e_ranges : h_ranges;
    return zero_box(field, Axis(component), r[0], r[1], r[2], nf);
  };
  return {box(Field::E, ax.a), box(Field::E, ax.b), box(Field::H, ax.a), box(Field::H, ax.b)};
}

core::Result<std::size_t> add_flux_plane(const Recording& simulation, const FluxPlane& plane,
                                         std::span<const double> frequencies) {
  QL_TRY(check_frequencies(frequencies, simulation.dt));
  QL_TRY(check_flux_plane(plane, simulation.grid));
  Transform transform{.frequencies = {frequencies.begin(), frequencies.end()},
                      .boxes = flux_plane_boxes(plane, simulation.grid, frequencies.size())};
  FluxMonitor monitor;
  monitor.push_back(
      WeightedPlane{.plane = plane, .weight = 1.0, .transform = std::move(transform)});
  settle(simulation);  // the steps that wait were taken without this monitor
  simulation.flux_planes.push_back(std::move(monitor));
  return simulation.flux_planes.size() - 1;
}

// Sums ½·Re(E_a·H_b* − E_b·H_a*) over the window and multiplies by the cell area. The transform
// must have been built from the same plane.
double flux_plane(const FluxPlane& plane, const Grid3d& grid, const Transform& transform,
                  std::size_t m) {
  QL_ASSERT(m < transform.frequencies.size(),
            fmt::format("no frequency {}", numbers::integer(std::uint64_t{m})));
  const Axes ax = axes_of(plane);
  struct Term {
    int e;
    int h;
    double coefficient;
  };
  const Span along_a = span_of(plane.window_a, ax.a, grid);
  const Span along_b = span_of(plane.window_b, ax.b, grid);
  double sum = 0;
  for (const Term term : {Term{ax.a, ax.b, 0.5}, Term{ax.b, ax.a, -0.5}}) {
    for (std::uint64_t qb = along_b.first; qb <= along_b.last; ++qb) {
      // An E component is half-integer along its own axis and integer along the other, and the H
      // component it pairs with shares those transverse positions, so one weight serves both.
      const double wb = weight_at(plane.window_b, term.e == ax.b, qb);
      if (wb == 0) continue;
      for (std::uint64_t qa = along_a.first; qa <= along_a.last; ++qa) {
        const double w = wb * weight_at(plane.window_a, term.e == ax.a, qa);
        if (w == 0) continue;
        std::array<std::uint64_t, 3> cell{};
        cell[ax.a] = qa;
        cell[ax.b] = qb;
        cell[ax.n] = plane.node;
        const auto h = transform_value(transform, Field::H, Axis(term.h), cell, m);
        const auto e0 = transform_value(transform, Field::E, Axis(term.e), cell, m);
        cell[ax.n] = plane.node + 1;
        const auto e1 = transform_value(transform, Field::E, Axis(term.e), cell, m);
        QL_ASSERT(h && e0 && e1, "the flux plane's transforms hold every cell of its sums");
        const std::complex<double> e = 0.5 * (*e0 + *e1);
        // This is the real part of e·conj(h). With e = 2 + i, h = 3 and coefficient 0.5, a
        // full-weight cell adds 3.
        sum += w * term.coefficient * (e.real() * h->real() + e.imag() * h->imag());
      }
    }
  }
  return sum * grid.d(ax.a) * grid.d(ax.b);
}

std::vector<double> flux_spectrum(const Recording& simulation, std::size_t monitor) {
  QL_ASSERT(monitor < simulation.flux_planes.size(),
            "a flux monitor index is one that add_flux_plane returned");
  // Brings the transforms up to date with the waiting steps before they are read.
  settle(simulation);
  const FluxMonitor& planes = simulation.flux_planes[monitor];
  QL_ASSERT(!planes.empty(), "a flux monitor has a plane");
  // The first plane sets the spectrum's length, so every plane in a monitor needs at least that
  // many frequencies.
  std::vector<double> spectrum(planes.front().transform.frequencies.size(), 0.0);
  for (std::size_t m = 0; m < spectrum.size(); ++m) {
    double total = 0;
    for (const WeightedPlane& p : planes) {
      total += p.weight * flux_plane(p.plane, simulation.grid, p.transform, m);
    }
    spectrum[m] = total;
  }
  return spectrum;
}

}  // namespace fdtd::monitors

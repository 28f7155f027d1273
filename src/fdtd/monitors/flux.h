// Flux planes: the time-averaged power through a grid plane at a list of frequencies, from the
// running transforms of the tangential fields on and beside the plane.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/monitors/transform.h"

namespace fdtd::monitors {

struct Recording;

// A transverse window from the half-plane lo + ½ to the half-plane hi + ½ (lo < hi < N).
struct Window {
  std::uint64_t lo;
  std::uint64_t hi;
};

// The plane half a step beyond node `node` along `normal`, where the tangential H sits; the
// tangential E is averaged over the nodes `node` and `node + 1`. Along a = (normal + 1) mod 3 and
// b = (normal + 2) mod 3 the plane spans its windows, or the whole axis without one.
struct FluxPlane {
  Axis normal;
  std::uint64_t node;
  std::optional<Window> window_a;
  std::optional<Window> window_b;
};

// One plane of a flux monitor with its weight and the transform of its four boxes.
struct WeightedPlane {
  FluxPlane plane;
  double weight;
  Transform transform;
};

// A flux monitor: the weighted sum of its planes' fluxes.
using FluxMonitor = std::vector<WeightedPlane>;

// Refuses (InvalidValue "fdtd") a plane whose next node is off the grid and a window that doesn't
// run from one half-plane to a later one on the grid.
core::Result<void> check_flux_plane(const FluxPlane& plane, const Grid3d& grid);

// The four zeroed boxes of a plane: E_a and E_b over the nodes p and p + 1, H_a and H_b on node p,
// each over the window's cells [lo, hi + 1) or the whole axis.
std::vector<TransformBox> flux_plane_boxes(const FluxPlane& plane, const Grid3d& grid,
                                           std::size_t nf);

// Adds a flux monitor of one plane of weight 1 and returns its index in the simulation's
// `flux_planes`. Refuses the frequencies as check_frequencies does, then the plane as
// check_flux_plane does; a refused monitor changes nothing.
core::Result<std::size_t> add_flux_plane(const Recording& recording, const FluxPlane& plane,
                                         std::span<const double> frequencies);

// ½·Re ∫(E × H*)·n dA over the plane at frequency index m: positive for power towards increasing
// `normal`. Window edges integrate the E component along the window's axis by the trapezoid rule
// and the others by the midpoint rule.
double flux_plane(const FluxPlane& plane, const Grid3d& grid, const Transform& transform,
                  std::size_t m);

// Per frequency of the monitor's first plane, Σ weight · flux over its planes.
std::vector<double> flux_spectrum(const Recording& recording, std::size_t monitor);

}  // namespace fdtd::monitors

// The records of mode monitors kept by a simulation, and the power lists made from their
// amplitude pairs.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "fdtd/grid.h"
#include "fdtd/monitors/transform.h"

namespace fdfd::three {
struct PlaneMode;
}

namespace fdtd::monitors {

// One mode of a mode monitor: the mode (shared, never changed) and the transform of E x, y, z on
// its plane and the next, at the one frequency whose leapfrog wavenumber is the mode's k0.
struct MonitoredMode {
  std::shared_ptr<const fdfd::three::PlaneMode> mode;
  Transform transform;
};

// A mode monitor: one monitored mode per mode given, in order.
using ModeMonitor = std::vector<MonitoredMode>;

// (forward, backward): the amplitudes of a mode travelling towards increasing and decreasing
// index along its normal.
using AmplitudePair = std::pair<std::complex<double>, std::complex<double>>;

// Three zeroed E boxes of one frequency over the cells [lo, hi) per axis, one per component given,
// in that order (no accumulators when a range runs backwards).
std::vector<TransformBox> component_boxes(const std::array<std::uint64_t, 3>& lo,
                                          const std::array<std::uint64_t, 3>& hi,
                                          const std::array<Axis, 3>& components);

// Appends |forward|² of each pair to `forward` and |backward|² to `backward`.
void split_powers(std::span<const AmplitudePair> pairs, std::vector<double>& forward,
                  std::vector<double>& backward);
// split_powers, with the two lists trading places when `swap` is set.
void split_pairs(std::span<const AmplitudePair> pairs, bool swap, std::vector<double>& first,
                 std::vector<double>& second);

}  // namespace fdtd::monitors

// Mode monitors: the forward and backward amplitudes of waveguide modes passing a grid plane,
// from the running transform of E on the plane and the next.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/result.h"
#include "fdtd/modes/plane_modes.h"
#include "fdtd/monitors/mode_record.h"

namespace fdtd::monitors {

struct Recording;

// The frequency (c/µm) whose leapfrog wavenumber (2/dt)·sin(π·f·dt) is k0 (rad/µm), or an
// InvalidValue ("fdtd") when k0·dt/2 isn't in [0, 1) or the frequency isn't positive and finite.
core::Result<double> mode_frequency(double k0, double dt);

// Appends a monitor of the modes, each with its own transform at its mode_frequency, and returns
// its index in the simulation's `mode_monitors`. Refuses (InvalidValue "fdtd") an empty list, a
// mode not solved on this grid or on its last node, and a k0 beyond the time step's Nyquist
// frequency; a refused monitor changes nothing.
core::Result<std::size_t> add_mode_monitor(const Recording& recording,
                                           std::span<const fdfd::three::PlaneMode> modes);

// The (forward, backward) amplitudes of every mode of the monitor `monitor` (an index that
// add_mode_monitor returned) in what has been accumulated so far.
std::vector<AmplitudePair> mode_amplitudes(const Recording& recording, std::size_t monitor);

}  // namespace fdtd::monitors

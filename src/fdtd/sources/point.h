// fdtd::Dipole: the single-cell point source that the updates apply themselves.
#pragma once

#include <cstdint>

#include "fdtd/grid.h"
#include "fdtd/sources/waveform.h"

namespace fdtd {

// A single-cell point source acting inside the updates: E_c −= e_gain·w(t) or H_c −= dt·w(t).
struct Dipole {
  Field field;
  std::uint8_t component;
  std::uint64_t cell;
  sources::Waveform waveform;
};

}  // namespace fdtd

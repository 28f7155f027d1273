// fdtd::monitors::Recording: the parts of a simulation that its monitors are added to, advanced
// with and read from, lent by the simulation so that the monitors need not know it.
#pragma once

#include <vector>

#include "fdtd/coefficients.h"
#include "fdtd/grid.h"
#include "fdtd/monitors/flux.h"
#include "fdtd/monitors/mode_record.h"
#include "fdtd/monitors/transform.h"

namespace fdtd::monitors {

// Borrowed from one simulation for the time of one call: its grid, boundaries and time step, its
// E and H arrays (read), the monitor lists in the order they are accumulated, and the work lists
// and waiting steps of their accumulation.
struct Recording {
  const Grid3d& grid;
  const Boundaries& boundaries;
  double dt;
  const ComponentArrays& e;
  const ComponentArrays& h;
  std::vector<Transform>& transforms;
  std::vector<FluxMonitor>& flux_planes;
  std::vector<ModeMonitor>& mode_monitors;
  AccumulationScratch& accumulation;
};

}  // namespace fdtd::monitors

// The events of the main solve's modes: each mode's intensity and field, then the residuals.
#pragma once

#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "job/modes_task.h"
#include "mode/cross_section.h"
#include "mode/vector_search.h"
#include "run/run.h"

namespace job {

// Where the rasters of the main solve lie and what its events carry besides the modes.
struct ModesFrame {
  Pair window;         // across the guide, in the job's numbers
  Pair z_um;           // up
  double step_um = 0;  // raster spacing
  std::string across;  // the across axis letter, which names the field component
  double wavelength_um = 0;
  double cut_um = 0;  // the cut in the job's frame
};

// Emits `mode` and `mode_field` for each mode in order, each mode after asking `stopped`, then a
// `solve_error` per mode. False when `stopped` answered true (nothing further is written), true
// when every event was written. Errors: the fields', the residuals' and the log's.
core::Result<bool> emit_modes(run::Run& run, parallel::FunctionRef<bool()> stopped,
                              const std::vector<mode::vector::VectorMode>& modes,
                              const mode::vector::CrossSection& cross_section,
                              const ModesFrame& frame);

}  // namespace job

// The run of an fdtd job: the set-up of its simulation, the time loop under the run control and
// the stop rule with its frames, spectra and progress, and the spectra, fields and resonances at
// the end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "core/run_control.h"
#include "job/fdtd/items.h"
#include "job/fdtd/plan.h"
#include "run/event.h"
#include "run/run.h"

namespace job {
struct Job;
}

namespace job::fdtd {

// Runs the fdtd task of `job` into `run`: the scene, the maps of the media, the solver event,
// then per report an optional frame, optional spectra and one progress event, and at the end the
// final spectra, each field and resonance monitor's events and, when the decay was checked, how
// far it had gone. A stop by the control is not an error. The permittivity sampling and the mode
// planes' solves take it as they go: the run then places no item and takes no step, and writes
// the solver event and the end of a run that took no step, for every source and monitor of the
// task. One that comes after them ends the loop before its next step, and the end is still
// written. The first error ends the run; the events written before it stay.
core::Result<void> run(const Job& job, run::Run& run, const run::RunControl& control);

// The `scene` event: the structure over the window's interior along x and y and, along z, the
// grid's window (3-D) or the layer with 1 µm beside it (2-D), at the task's wavelength.
core::Result<run::events::Scene> scene_stack(const Plan& plan);

// 1/λ for each wavelength, in order; InvalidValue "frequency" "must be positive and finite, got {}
// c/um" for the first that is not.
core::Result<std::vector<double>> frequencies_from_wavelengths(
    std::span<const double> wavelengths_um);

// An InvalidValue of the engine or of a mode-plane solve becomes Parse "task" "{label}: {reason}";
// any other error is returned as it is.
error::Error label_item_error(std::string_view label, error::Error error);

// The flat cells where the run watches its fields decay: one per monitor plane (a mode plane, a
// flux plane, each face of a flux box) and one per resonance monitor, in task order; the grid's
// centre cell when there is none.
std::vector<std::uint64_t> decay_cells(const Plan& plan);

// The components summed at each decay cell: Ex, Ey, Ez in 3-D; Hz in a 2-D TE task and Ez in a
// 2-D TM one.
std::vector<Component> decay_components(bool three_d, bool te);

}  // namespace job::fdtd

// The structure task: its checks, the height window, the scene and the top and side permittivity
// views of a layer stack with shapes, and its run.
#pragma once

#include <optional>
#include <string_view>

#include "core/memory.h"
#include "core/result.h"
#include "core/run_control.h"
#include "job/shapes.h"
#include "job/structure_task.h"
#include "raster/raster.h"
#include "run/event.h"
#include "run/run.h"
#include "stack/stack.h"
#include "stack/structure.h"

namespace job {

struct Job;

// The windows, the side view's cut and the grid of the task, in that order; the first failure.
core::Result<void> check_structure_task(const StructureTask& task);

// A structure task read from the job and checked, with the structure its stack and shapes make.
struct CheckedStructure {
  StructureTask task;
  stack::Structure structure;
};
// The task's checks (check_structure_task), its structure, and its memory (check_structure_memory
// against what this process can get).
core::Result<CheckedStructure> checked_structure(const Job& job);

// Checks a structure job without drawing anything: checked_structure, the height window
// (default_z_range), then the layer and the wavelength (check_layer_and_wavelengths).
core::Result<void> check_structure(const Job& job);

// Bytes one cell of a permittivity map takes over a run: its sampled value (a float), its text in
// the event line (at most kTextBytesPerValue; the maps' values take about 10), and that text read
// back from the log and handed to Python (memory::read_back_bytes).
inline constexpr double kMapBytesPerCell =
    4 + memory::kTextBytesPerValue + memory::read_back_bytes(memory::kTextBytesPerValue);

// Refuses, before anything is sampled, a task whose top and side maps would take more than
// `obtainable_bytes`: InvalidValue "structure memory" with the estimate. A height window that
// can't be found is left to the check that reports it.
core::Result<void> check_structure_memory(const StructureTask& task, const stack::Stack& stack,
                                          double obtainable_bytes);

// The vertical window: z_um when given, else 1 µm below the layer's bottom to 1 µm above its top
// (Parse "task" "the stack has no layer {}: its layers are {}" without such a layer), whose cell
// count is checked.
core::Result<Pair> default_z_range(const std::optional<Pair>& z_um, std::string_view layer,
                                   const stack::Stack& stack, double step_nm);

// The scene event of the task's structure at its wavelength over x_um, y_um and the vertical
// window. Errors: those of default_z_range, the wavelength check, and the first material whose
// valid range misses the wavelength.
core::Result<run::events::Scene> structure_scene(const StructureTask& task,
                                                 const stack::Structure& structure);

// The relative permittivity ε′ of each cell of [x0, x1] × [y0, y1] at the middle height of
// `layer`, rows from y0 upward. Sampled to its end once begun. Errors: InvalidValue "raster" for a
// layer the stack lacks and for cell centres that can't be made; OutsideValidity for a material
// sampled outside its range.
core::Result<raster::Raster> top_view(const stack::Structure& structure, std::string_view layer,
                                      double x0_um, double x1_um, double y0_um, double y1_um,
                                      double step_um, double wavelength_um);

// The same over the vertical cut y = y_um: x across, z upward from z0 (the raster's y0, y1 are
// z0, z1). InvalidValue "raster" for a y that isn't finite.
core::Result<raster::Raster> side_view(const stack::Structure& structure, double y_um, double x0_um,
                                       double x1_um, double z0_um, double z1_um, double step_um,
                                       double wavelength_um);

// Runs a structure job: emits scene, the top view and, unless the control stops the run between
// the views, the side view. A view once begun is written whatever the control says. Any failure
// ends the task; the events written stay.
core::Result<void> run_structure(const Job& job, run::Run& run, const run::RunControl& control);

}  // namespace job

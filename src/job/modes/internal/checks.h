// The checks of a modes task: its record, the cross-section's guide, the index threshold, and the
// index of the media around the guides.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/memory.h"
#include "core/result.h"
#include "job/modes_task.h"
#include "job/task_parameters.h"
#include "mode/vector_search.h"
#include "stack/structure.h"

namespace job {

struct Job;

// The most modes a task may ask for: every mode writes its maps, and a guide has a few.
inline constexpr std::uint64_t kMaxModes = 50;
// The modes asked for when neither `modes` nor `modes_above` is given.
inline constexpr std::uint64_t kDefaultModes = 2;

// The job's modes task read from its task table, with the sweep's override when given, and with
// parameter_names filled. Errors: those of ModesTask::from_table.
core::Result<ModesTask> load_modes_task(const Job& job,
                                        const std::optional<SweepOverride>& override = {});

// Parse "task" "at the sweep's {name} = {value}: {the inner error's display text}".
error::Error sweep_end_error(std::string_view name, double value, const error::Error& inner);

// The record's own checks, in a fixed order; the first failure. Parse "task", or InvalidValue
// "wavelength" for an end of a wavelength sweep.
core::Result<void> check_modes_task(const ModesTask& task);

// The task's layer must overlap [z0, z1], and the cut line must meet a shape of some layer at one
// of its samples a quarter step apart. Parse "task".
core::Result<void> check_cross_section(const ModesTask& task, const stack::Structure& structure,
                                       Pair z_um);

// With `modes_above` given, at each wavelength in order: the threshold must lie below the highest
// index on and around the cut line. Errors: InvalidValue "wavelength", OutsideValidity, Parse.
core::Result<void> check_modes_above(const ModesTask& task, const stack::Structure& structure,
                                     Pair z_um, std::span<const double> wavelengths_um);

// Bytes a search over the contour (modes_above) holds at its peak for `unknowns` unknowns (see
// checks.cpp for how it was measured).
double contour_search_bytes(double unknowns);

// Refuses, before anything is built, a task whose cross-section over its window and z range would
// take more than `obtainable_bytes` to solve and report: the mode search
// (mode::vector::search_near_bytes, or contour_search_bytes with modes_above) and the
// permittivity map and two maps a mode (kMapBytesPerCell). InvalidValue "modes memory".
core::Result<void> check_modes_memory(const ModesTask& task, Pair z_um, double obtainable_bytes);

// Which threads of the task's mode search call the dense algebra library, for the figure
// check_modes_memory is given: the search's own thread alone near a value (the library's LU and
// the Krylov iteration), every thread of a contour search (modes_above), whose multifrontal LU
// spreads its fronts over the pool.
memory::Work search_work(const ModesTask& task);

// Refuses, before any point is solved, a sweep whose points' events would hold more than
// `obtainable_bytes` once run_job hands them back (check_sweep_memory): per point its
// `sweep_point`, per mode asked for a `sweep_mode` with two maps over the window and z range at
// twice the step and a `solve_error`, and for a sweep of shapes their map too. A threshold
// (modes_above) may find no mode, so its points count none. Nothing without a sweep.
core::Result<void> check_modes_sweep_memory(const ModesTask& task, Pair z_um,
                                            double obtainable_bytes);

// The highest index of the media around the guides over [z0, z1] at λ: the substrate when z0 < 0,
// the fill of every layer that overlaps the range, the cladding above the last layer. Errors:
// InvalidValue "wavelength", OutsideValidity.
core::Result<double> surrounding_index(const stack::Structure& structure, double z0_um,
                                       double z1_um, double wavelength_um);

// The text of an axis: "x" or "y".
std::string_view axis_name(TravelAxis axis);
// The axis across the guide for modes travelling along `axis`.
TravelAxis across_axis(TravelAxis axis);

}  // namespace job

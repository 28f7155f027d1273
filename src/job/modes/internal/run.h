// The run of a modes task: the scene, the cross-section's permittivity, the guided modes with
// their rasters and residuals, and the same solve again at every point of the task's sweep.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "job/modes/internal/checks.h"
#include "job/modes/internal/grid.h"
#include "job/modes_task.h"
#include "mode/cross_section.h"
#include "mode/vector_search.h"
#include "run/event.h"
#include "run/run.h"
#include "stack/scene.h"
#include "stack/structure.h"

namespace job {

struct Job;

// The guided modes of `cross_section` at λ: `count` modes near the highest index, those above the
// surrounding index kept, in the solver's order; with modes_above, every mode the contour search
// finds above the threshold. None when the control stopped the solve.
core::Result<mode::vector::ModeSearch> search_modes(const run::RunControl& control,
                                                    const ModesTask& task,
                                                    const stack::Structure& structure, Pair z_um,
                                                    std::uint64_t count,
                                                    const mode::vector::CrossSection& cross_section,
                                                    double wavelength_um);

// The scene over the window across the guide and the stretch [c − width, c] of the travel axis.
core::Result<run::events::Scene> modes_scene(const ModesTask& task,
                                             const stack::Structure& structure);

// The shapes and cut in the frame where the modes travel along y: for travel along x, (x, y)
// becomes (y, −x), rectangles swap their sides, and the cut becomes −c.
FramedShapes rotate_to_y(TravelAxis travel, const std::vector<RectSpec>& rect,
                         const std::vector<CircleSpec>& circle, const std::vector<RingSpec>& ring,
                         double cut_um);

// The axis names of the cross-section's rasters: the across axis, then "z".
std::array<std::string, 2> cross_section_axes(TravelAxis travel);

// Each mode's TE fraction, in order.
std::vector<double> te_fractions(const std::vector<mode::vector::VectorMode>& modes);

// Each shape's layer and outline, layers bottom up, shapes in the order added.
core::Result<std::vector<stack::ShapeEntry>> collect_shape_items(const stack::Structure& structure);

}  // namespace job

// The cross-section a modes task hands the vector mode solver, and the intensity and field rasters
// of a solved mode. All in the solver frame: across is x, up is z, the modes travel along y.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "core/result.h"
#include "job/shapes.h"
#include "mode/cross_section.h"
#include "mode/fields.h"
#include "raster/raster.h"
#include "stack/structure.h"

namespace job {

// The shapes of a task and its cut position, in one frame.
struct FramedShapes {
  std::vector<RectSpec> rect;
  std::vector<CircleSpec> circle;
  std::vector<RingSpec> ring;
  double cut_um = 0;
};

// The across coordinates where the cut line y = cut_um crosses a shape's edge: each rectangle's
// two edges, each circle's two crossings, each ring's inner pair (when the cut passes its hole)
// then its outer pair, lists in order, left end first.
std::vector<double> across_fixed_points(const FramedShapes& shapes);

// The graded grid over [lo, hi] × [z0, z1] at about step_um, with nodes on the shape edges the cut
// crosses and on the layer interfaces, each cell holding the isotropic permittivity of the
// material at its centre on the cut line. Errors: those of the wavelength check and of the
// cross-section's own check; InvalidValue "grid" from the node placement.
core::Result<mode::vector::CrossSection> build_cross_section(const stack::Structure& structure,
                                                             const FramedShapes& shapes,
                                                             double lo_um, double hi_um,
                                                             double z0_um, double z1_um,
                                                             double step_um, double wavelength_um);

// |E|² sampled at the centres of a max(round(extent / d), 1) grid over [lo, hi] × [z0, z1], each
// sample from the cell holding it, normalised to a peak of 1 (all 0 for a zero field).
raster::Raster intensity_raster(const mode::vector::ModeFields& fields,
                                const mode::vector::CrossSection& cross_section, double lo_um,
                                double hi_um, double z0_um, double z1_um, double sample_um);

// The dominant transverse E component ("E" + the across axis letter, or "Ez") over the same
// grid, turned real with its peak positive and scaled into [−1, 1].
std::pair<std::string, raster::Raster> mode_field_raster(
    const mode::vector::ModeFields& fields, const mode::vector::CrossSection& cross_section,
    double lo_um, double hi_um, double z0_um, double z1_um, double sample_um,
    std::string_view across_axis);

// Each value rounded to 3 decimals, halves away from zero, with −0 made 0.
void round_to_thousandths(raster::Raster& raster);

}  // namespace job

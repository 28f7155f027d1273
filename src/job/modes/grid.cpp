// The modes task's cross-section grid and the rasters of its solved modes.
#include "job/modes/internal/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <map>

#include "core/assert.h"
#include "job/checks.h"
#include "mode/vector_search.h"

namespace job {
namespace {

using mode::vector::Complex;
using mode::vector::CrossSection;
using mode::vector::ModeFields;

// The cell of `nodes` holding `t`: nodes at or below it, less one, clamped into the cells; a
// point on a node falls in the cell above it.
std::size_t cell_of(std::span<const double> nodes, double t) {
  // Counts the nodes at or below `t`. With nodes {0, 1, 3}, t = 1 gives 2 and so cell 1, while t =
  // 3 gives 3, which the clamp below brings back to cell 1, the last.
  const auto count =
      static_cast<std::size_t>(std::upper_bound(nodes.begin(), nodes.end(), t) - nodes.begin());
  // A point below the first node belongs to cell 0. Without this return the unsigned `count - 1`
  // would wrap to a huge value and the clamp would pick the last cell instead.
  if (count == 0) return 0;
  // Needs at least two nodes, since the unsigned `size() - 2` wraps below that.
  return std::min(count - 1, nodes.size() - 2);
}

// The sample grid of both rasters with, for each sample, the index of its cell.
struct Samples {
  raster::Raster raster;
  // Row-major like `raster.values`, so one index k serves both: i * nx + j for row i up z and
  // column j across.
  std::vector<std::size_t> cells;
};

std::uint64_t sample_count(double extent_um, double sample_um) {
  // The count is rounded, so the real spacing is extent / n: an extent of 1 at a sample of 0.3
  // gives 3 samples about 0.333 wide. A NaN or a ratio below one half fails the test that follows
  // and yields one sample.
  const double n = std::round(extent_um / sample_um);
  // The checks keep windows to at most 10000 steps; the clamp only guards the allocation.
  return n >= 1 ? static_cast<std::uint64_t>(std::min(n, 40000.0)) : 1;
}

// Lays out the raster at zero and finds the cell of each sample, leaving the values to the
// callers, which fill them through `cells` and `normalise`.
Samples sample_grid(const CrossSection& cs, double lo, double hi, double z0, double z1, double d) {
  const std::uint64_t nx = sample_count(hi - lo, d);
  const std::uint64_t ny = sample_count(z1 - z0, d);
  Samples out{.raster = {.values = std::vector<float>(nx * ny, 0.0F),
                         .nx = nx,
                         .ny = ny,
                         .x0 = lo,
                         .x1 = hi,
                         .y0 = z0,
                         .y1 = z1},
              .cells = std::vector<std::size_t>(nx * ny)};
  // Cells are numbered with z running fastest, the order in which `build_cross_section` pushes
  // them. With 3 cells up, column 2 and row 1 make cell 2 * 3 + 1 = 7. Changing one order without
  // the other would scramble the rasters.
  const std::size_t vertical_cells = cs.ny() - 1;
  // The column of a sample doesn't depend on its row, so the x lookups are made once per column
  // and not once per sample.
  std::vector<std::size_t> columns(nx);
  for (std::uint64_t j = 0; j < nx; ++j) {
    // The half places the sample at its pixel's centre: over [−1, 1] with 4 samples the first lies
    // at 0.5 * 2 / 4 − 1 = −0.75.
    const double x = (static_cast<double>(j) + 0.5) * (hi - lo) / static_cast<double>(nx) + lo;
    columns[j] = cell_of(cs.x_nodes, x);
  }
  for (std::uint64_t i = 0; i < ny; ++i) {
    const double z = (static_cast<double>(i) + 0.5) * (z1 - z0) / static_cast<double>(ny) + z0;
    const std::size_t row = cell_of(cs.y_nodes, z);
    for (std::uint64_t j = 0; j < nx; ++j)
      out.cells[i * nx + j] = columns[j] * vertical_cells + row;
  }
  return out;
}

// Divides by the largest value (NaN ignored) or the smallest normal double when that is larger.
void normalise(std::span<const double> values, raster::Raster& raster) {
  // Starting at the smallest normal double keeps the divisor above zero, so a zero field stays 0
  // instead of turning into NaN.
  double largest = std::numeric_limits<double>::min();
  for (const double v : values) {
    // A comparison with NaN is false, which is how NaN stays out of the maximum; the NaN itself
    // still reaches the raster in the loop below.
    if (std::abs(v) > largest) largest = std::abs(v);
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    raster.values[k] = static_cast<float>(values[k] / largest);
  }
}

}  // namespace

// The points are neither sorted, merged nor cut to the window here; they go to `graded_nodes` as
// they come.
std::vector<double> across_fixed_points(const FramedShapes& shapes) {
  std::vector<double> points;
  const double yc = shapes.cut_um;
  for (const RectSpec& r : shapes.rect) {
    // Strict, so a cut running exactly along an edge adds nothing: a centre at 0, a size of 1 and
    // a cut at 0.5 fail the test.
    if (std::abs(yc - r.center_um[1]) < r.size_um[1] / 2) {
      points.push_back(r.center_um[0] - r.size_um[0] / 2);
      points.push_back(r.center_um[0] + r.size_um[0] / 2);
    }
  }
  for (const CircleSpec& c : shapes.circle) {
    const double dy = std::abs(yc - c.center_um[1]);
    // A cut that only touches the circle adds no points.
    if (c.radius_um > dy) {
      // Half the chord by Pythagoras: radius 5 cut at a distance of 3 gives 4.
      const double half = std::sqrt(c.radius_um * c.radius_um - dy * dy);
      points.push_back(c.center_um[0] - half);
      points.push_back(c.center_um[0] + half);
    }
  }
  for (const RingSpec& r : shapes.ring) {
    const double dy = std::abs(yc - r.center_um[1]);
    // The radius runs to the middle of the ring's width: radius 5 and width 1 give edges at 4.5
    // and 5.5. For a ring wider than twice its radius `inner` is negative, and as `dy` is never
    // negative the hole adds no points.
    const double inner = r.radius_um - r.width_um / 2;
    const double outer = r.radius_um + r.width_um / 2;
    if (inner > dy) {
      const double half = std::sqrt(inner * inner - dy * dy);
      points.push_back(r.center_um[0] - half);
      points.push_back(r.center_um[0] + half);
    }
    if (dy < outer) {
      const double half = std::sqrt(outer * outer - dy * dy);
      points.push_back(r.center_um[0] - half);
      points.push_back(r.center_um[0] + half);
    }
  }
  return points;
}

core::Result<CrossSection> build_cross_section(const stack::Structure& structure,
                                               const FramedShapes& shapes, double lo_um,
                                               double hi_um, double z0_um, double z1_um,
                                               double step_um, double wavelength_um) {
  const stack::Stack& stack = structure.stack();
  const std::array<double, 1> wavelengths = {wavelength_um};
  QL_TRY(check_wavelength(stack, wavelengths));
  const std::vector<double> across = across_fixed_points(shapes);
  // Interfaces are running sums from z = 0, the bottom of the first layer: thicknesses 0.2 and 0.3
  // give 0, 0.2 and 0.5.
  std::vector<double> up = {0.0};
  double top = 0;
  for (const stack::Layer& layer : stack.layers) {
    top += layer.thickness_um;
    up.push_back(top);
  }
  QL_ASSIGN_OR_RETURN(
      std::vector<double> x_nodes,
      mode::vector::graded_nodes(lo_um, hi_um, lo_um, hi_um, step_um, 0.0, step_um, across));
  QL_ASSIGN_OR_RETURN(
      std::vector<double> z_nodes,
      mode::vector::graded_nodes(z0_um, z1_um, z0_um, z1_um, step_um, 0.0, step_um, up));
  // A material's permittivity is evaluated once; cells look it up by dataset.
  std::map<const material::Dataset*, Complex> permittivities;
  const auto permittivity = [&](const material::Dataset& dataset) {
    const auto found = permittivities.find(&dataset);
    if (found != permittivities.end()) return found->second;
    // A failed evaluation becomes NaN in the cell, because the lambda returns a plain value; the
    // check at the end is the one step left that can return an error.
    const auto eps = dataset.permittivity_checked(wavelength_um);
    const Complex value =
        eps.ok() ? eps.value() : Complex(std::numeric_limits<double>::quiet_NaN(), 0.0);
    permittivities.emplace(&dataset, value);
    return value;
  };
  std::vector<mode::vector::Cell> cells;
  cells.reserve((x_nodes.size() - 1) * (z_nodes.size() - 1));
  // Across outside, up inside: `sample_grid` computes its cell indices from this order.
  for (std::size_t k = 0; k + 1 < x_nodes.size(); ++k) {
    // Nodes are asked for on the edges and interfaces, so the midpoint keeps the material lookup
    // off those boundaries, where it would be ambiguous.
    const double xc = (x_nodes[k] + x_nodes[k + 1]) / 2;
    for (std::size_t l = 0; l + 1 < z_nodes.size(); ++l) {
      const double zc = (z_nodes[l] + z_nodes[l + 1]) / 2;
      const Complex eps = permittivity(structure.material_at(xc, shapes.cut_um, zc));
      cells.push_back({.xx = eps, .xy = 0.0, .yx = 0.0, .yy = eps, .zz = eps});
    }
  }
  return mode::vector::check_cross_section(std::move(x_nodes), std::move(z_nodes),
                                           std::move(cells));
}

raster::Raster intensity_raster(const ModeFields& fields, const CrossSection& cross_section,
                                double lo_um, double hi_um, double z0_um, double z1_um,
                                double sample_um) {
  Samples grid = sample_grid(cross_section, lo_um, hi_um, z0_um, z1_um, sample_um);
  std::vector<double> values(grid.cells.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The field is taken as constant over a cell, with no interpolation. `fields` must come from a
    // mode of this same cross-section, or the indices point at other cells.
    const auto& e = fields.e[grid.cells[k]];
    // `std::norm` is the squared magnitude, 25 for 3 + 4i, so no square root is taken.
    values[k] = std::norm(e[0]) + std::norm(e[1]) + std::norm(e[2]);
  }
  normalise(values, grid.raster);
  return std::move(grid.raster);
}

std::pair<std::string, raster::Raster> mode_field_raster(const ModeFields& fields,
                                                         const CrossSection& cross_section,
                                                         double lo_um, double hi_um, double z0_um,
                                                         double z1_um, double sample_um,
                                                         std::string_view across_axis) {
  double across_sum = 0;
  double up_sum = 0;
  for (std::size_t c = 0; c < fields.e.size(); ++c) {
    // Weighted by cell area because the cells differ in size; a plain sum would favour regions
    // with many small cells.
    across_sum += fields.area[c] * std::norm(fields.e[c][0]);
    up_sum += fields.area[c] * std::norm(fields.e[c][1]);
  }
  // A tie goes to the across component.
  const bool across = across_sum >= up_sum;
  const std::size_t component = across ? 0 : 1;
  Complex peak = 0.0;
  // Below any magnitude, so even a zero field sets `peak`; the strict comparison keeps the first
  // of equal peaks.
  double peak_magnitude = -1;
  for (const auto& e : fields.e) {
    if (std::abs(e[component]) > peak_magnitude) {
      peak_magnitude = std::abs(e[component]);
      peak = e[component];
    }
  }
  // Multiplying by this unit factor turns the peak onto the positive real axis: for 3i it is −i,
  // and 3i * −i = 3. A zero peak has no phase, hence the factor 1 in place of a division by zero.
  const Complex phase = std::abs(peak) > 0 ? std::conj(peak) / std::abs(peak) : Complex(1.0);
  Samples grid = sample_grid(cross_section, lo_um, hi_um, z0_um, z1_um, sample_um);
  std::vector<double> values(grid.cells.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    values[k] = (fields.e[grid.cells[k]][component] * phase).real();
  }
  normalise(values, grid.raster);
  std::string name = "E";
  name.append(across ? across_axis : std::string_view("z"));
  return {std::move(name), std::move(grid.raster)};
}

void round_to_thousandths(raster::Raster& raster) {
  // Adding +0 turns −0 into 0: −0.0004 scales to −0.4, rounds to −0 and would otherwise keep its
  // sign.
  for (float& v : raster.values) v = std::round(v * 1000.0F) / 1000.0F + 0.0F;
}

}  // namespace job

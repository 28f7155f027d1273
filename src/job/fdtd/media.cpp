// The media of an fdtd job: the lossless test, the effective index of a column, and the 3-D and
// 2-D permittivity functions.
#include "job/fdtd/media.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>

#include "core/assert.h"
#include "core/numbers.h"
#include "job/checks.h"
#include "job/fdtd/plan.h"
#include "job/task_parameters.h"
#include "mode/slab.h"
#include "raster/raster.h"
#include "stack/structure.h"

namespace job::fdtd {
namespace {

// Layers with more shapes than this answer every box "may hold": a scan per cell would cost more
// than the sub-points it saves.
constexpr std::size_t kMostBoxesScanned = 64;
// A shape's box is padded by this share of its largest coordinate magnitude (at least 1), as the
// shape index pads it, so that a point on its edge that the shape holds lies inside.
constexpr double kBoxPad = 1e-9;

// The dataset of the column with `mask` at height z (µm): an interface belongs to the layer above.
const material::Dataset& column_material(const stack::Stack& stack, std::span<const double> tops,
                                         std::uint32_t mask, double z) {
  // Heights count from the bottom of the first layer at z = 0. A NaN height fails this and each
  // later comparison and ends in the cladding.
  if (z < 0) return stack.substrate;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    // The strict test gives the first top above z: with tops 0.22 and 0.5, z = 0.22 skips layer 0
    // and lands in layer 1, and z = 0.5 reaches the cladding. A layer of zero thickness is never
    // chosen.
    if (z < tops[i]) {
      return (mask >> i) & 1U ? stack.layers[i].material : stack.layers[i].fill;
    }
  }
  return stack.cladding;
}

// The real part of the square root of ε whose imaginary part is not negative, with its sign
// turned for a root that points below the real axis.
double real_index(std::complex<double> eps) {
  // A real ε is handled apart: a negative one has a purely imaginary root, so its index is 0. The
  // test also takes an imaginary part of -0.0, for which atan2 would give -π when ε is negative.
  if (eps.imag() == 0) return eps.real() >= 0 ? std::sqrt(eps.real()) : 0.0;
  const double r = std::sqrt(std::abs(eps));
  const double phi = std::atan2(eps.imag(), eps.real());
  const double n = r * std::cos(phi / 2);
  // For ε = 3 - 4i the half angle gives the root 2 - i, which points below the axis, so -2 is
  // returned, the real part of -2 + i. For 3 + 4i the result is 2.
  return r * std::sin(phi / 2) < 0 ? -n : n;
}

// The centres (µm) of the cells of one grid axis that a map shows: those inside the margins, or
// every cell when the margins leave none.
std::vector<double> map_centres(const ::fdtd::Grid3d& grid, int axis, std::uint64_t margin) {
  const std::uint64_t n = grid.n(axis);
  // Dropping the margin here also keeps the unsigned n - 2 * margin from wrapping. With 10 cells,
  // a margin of 4 leaves cells 4 and 5, while a margin of 5 leaves none and so shows all ten.
  if (n <= 2 * margin) margin = 0;
  std::vector<double> centres;
  centres.reserve(n - 2 * margin);
  for (std::uint64_t i = margin; i < n - margin; ++i) {
    centres.push_back(grid.origin(axis) + (static_cast<double>(i) + 0.5) * grid.d(axis));
  }
  return centres;
}

// The raster of the permittivity at (across, up) for every pair of centres, rows from the first
// `up` centre; `point` turns a pair into (x, y, z).
template <typename Point>
raster::Raster map_raster(const ::fdtd::Permittivity& permittivity,
                          const std::vector<double>& across, const std::vector<double>& up,
                          const ::fdtd::Grid3d& grid, int across_axis, int up_axis, Point point) {
  // The extents below read front() and back(), which need at least one centre on each axis.
  QL_ASSERT(!across.empty() && !up.empty() && across.size() <= raster::kMaxCellsPerSide &&
                up.size() <= raster::kMaxCellsPerSide,
            "a map of the grid holds 1 to kMaxCellsPerSide cells per side");
  std::vector<float> values;
  values.reserve(across.size() * up.size());
  // The `up` loop is the outer one, so the value for across index i and up index j lies at j *
  // across.size() + i.
  for (const double u : up) {
    for (const double a : across) {
      const std::array<double, 3> at = point(a, u);
      values.push_back(static_cast<float>(permittivity(at[0], at[1], at[2])));
    }
  }
  // The raster's extent runs to the outer edges of its cells, not to their centres: centres from
  // 0.05 to 0.95 at a spacing of 0.1 give an extent from 0 to 1.
  const double half_across = grid.d(across_axis) / 2;
  const double half_up = grid.d(up_axis) / 2;
  return raster::Raster{.values = std::move(values),
                        .nx = across.size(),
                        .ny = up.size(),
                        .x0 = across.front() - half_across,
                        .x1 = across.back() + half_across,
                        .y0 = up.front() - half_up,
                        .y1 = up.back() + half_up};
}

}  // namespace

core::Result<double> check_lossless(const material::Dataset& dataset, double wavelength_um) {
  // The range is checked before the formula is evaluated, so a wavelength outside it reports that
  // error and not a loss.
  QL_TRY(inside_validity(dataset, wavelength_um));
  const std::complex<double> eps = dataset.formula.permittivity(wavelength_um);
  // The limit is relative: at Re ε = 12 an imaginary part of 1e-8 passes and 2e-8 fails. Either
  // sign of Im ε counts as loss, and a negative Re ε passes when its imaginary part is small
  // enough.
  if (std::abs(eps.imag()) > 1e-9 * std::abs(eps.real())) {
    return task_error(dataset.name + " is lossy at " + numbers::plain(wavelength_um) +
                      " um (eps = " + numbers::complex(eps.real(), eps.imag()) +
                      "): an fdtd job's materials must be lossless");
  }
  return eps.real();
}

std::vector<double> layer_tops(const stack::Stack& stack) {
  std::vector<double> tops;
  tops.reserve(stack.layers.size());
  double top = 0;
  for (const stack::Layer& layer : stack.layers) {
    // Thicknesses of 0.22 and 0.28 give tops 0.22 and 0.5. Entry i belongs to layer i, which the
    // lookups by height and the mask bits rely on.
    top += layer.thickness_um;
    tops.push_back(top);
  }
  return tops;
}

core::Result<double> slab_index(const stack::Stack& stack, std::span<const double> tops,
                                std::uint32_t mask, double z0_um, double z1_um, bool tm,
                                double wavelength_um) {
  // The outer probes stand 1e-6 µm outside the layer. The lower one must lie below z0_um, because
  // an interface belongs to the layer above it. For a layer from 0 to 0.22 they read the
  // substrate, the layer at 0.11, and whatever begins at 0.22.
  const std::array<double, 3> heights = {z0_um - 1e-6, (z0_um + z1_um) / 2, z1_um + 1e-6};
  std::array<double, 3> n{};
  for (std::size_t i = 0; i < 3; ++i) {
    const material::Dataset& dataset = column_material(stack, tops, mask, heights[i]);
    // Only the datasets that the three probes meet are checked, so the range of a layer farther
    // away does not matter here.
    QL_TRY(inside_validity(dataset, wavelength_um));
    n[i] = real_index(dataset.formula.permittivity(wavelength_um));
  }
  const double below = n[0];
  const double core = n[1];
  const double above = n[2];
  // The largest cladding index that is a number; none when both are NaN.
  const double cladding = std::isnan(below)   ? above
                          : std::isnan(above) ? below
                                              : std::max(below, above);
  // This is the usual way out for a mask whose bit for this layer is off: a fill of index 1.44
  // over a substrate of 1.44 returns 1.44 without a mode solve.
  if (core <= cladding) return core;
  QL_ASSIGN_OR_RETURN(const mode::slab::Slab slab,
                      mode::slab::check(below, core, above, z1_um - z0_um));
  QL_ASSIGN_OR_RETURN(
      const std::vector<mode::slab::SlabMode> modes,
      mode::slab::modes(slab, tm ? mode::slab::Polarization::kTm : mode::slab::Polarization::kTe,
                        wavelength_um));
  if (modes.empty()) return core;
  // Taking the first entry as the fundamental mode relies on the order in which the slab solver
  // lists its modes.
  return modes.front().effective_index;
}

// The count of shapes decides how queries run: up to 8 are scanned one by one, 9 to 64 use the
// index for points and the padded boxes for box queries, and more than 64 use the index alone.
LayerShapes::LayerShapes(std::vector<geometry::Shape> shapes) : shapes_(std::move(shapes)) {
  constexpr std::size_t kScanned = 8;
  if (shapes_.size() > kScanned) index_ = geometry::index::ShapeIndex::build(shapes_);
  if (shapes_.size() <= kMostBoxesScanned) {
    for (const geometry::Shape& shape : shapes_) {
      const geometry::Bounds b = shape.bounds();
      // The pad grows with the coordinates, as their rounding does: a shape reaching to 200 µm is
      // padded by 2e-7 µm, and one within 1 µm of the origin by 1e-9 µm.
      const double pad = kBoxPad * std::max({1.0, std::abs(b.min_x), std::abs(b.min_y),
                                             std::abs(b.max_x), std::abs(b.max_y)});
      padded_.push_back(geometry::Bounds{.min_x = b.min_x - pad,
                                         .min_y = b.min_y - pad,
                                         .max_x = b.max_x + pad,
                                         .max_y = b.max_y + pad});
    }
  }
}

bool LayerShapes::may_hold_in(double lo_x, double lo_y, double hi_x, double hi_y) const {
  // This must come before the scan: for such a list padded_ was left empty, and the loop would
  // answer that no shape can be there.
  if (shapes_.size() > kMostBoxesScanned) return true;
  for (const geometry::Bounds& b : padded_) {
    // Written so that a NaN anywhere answers "may".
    const bool apart = b.max_x < lo_x || hi_x < b.min_x || b.max_y < lo_y || hi_y < b.min_y;
    if (!apart) return true;
  }
  return false;
}

// Shapes that overlap count once, since one hit settles the answer, and a layer without shapes
// holds no point.
bool LayerShapes::holds(double x, double y) const {
  if (index_) {
    const geometry::Point p{x, y};
    return index_->any_contains(p, p, shapes_, p);
  }
  for (const geometry::Shape& shape : shapes_) {
    if (shape.contains(x, y)) return true;
  }
  return false;
}

// The layers sit behind a shared pointer to const data, so copying the function object, as
// std::function does with its target, does not copy shapes or indexes.
Permittivity3d::Permittivity3d(std::vector<LayerMedia> layers, double substrate, double cladding)
    : layers_(std::make_shared<const std::vector<LayerMedia>>(std::move(layers))),
      substrate_(substrate),
      cladding_(cladding) {}

double Permittivity3d::operator()(double x, double y, double z) const {
  if (z < 0) return substrate_;
  for (const LayerMedia& layer : *layers_) {
    // The bands match those of column_material: a top belongs to the layer above it, and a NaN
    // height falls through to the cladding.
    if (!(z < layer.top_um)) continue;
    return layer.shapes.holds(x, y) ? layer.material : layer.fill;
  }
  return cladding_;
}

std::optional<double> Permittivity3d::uniform_in(const std::array<double, 3>& lo,
                                                 const std::array<double, 3>& hi) const {
  for (int a = 0; a < 3; ++a) {
    // The negated comparison turns away inverted boxes and those with a NaN corner, which the band
    // tests below could not place.
    if (!(lo[a] <= hi[a])) return std::nullopt;
  }
  // The band of a height only grows with it, so a box whose lowest and highest heights fall in
  // one band lies in it whole.
  if (hi[2] < 0) return substrate_;
  // The box crosses z = 0. A box whose upper face is exactly 0 also ends here, since that height
  // already belongs to the first layer.
  if (lo[2] < 0) return std::nullopt;
  for (const LayerMedia& layer : *layers_) {
    if (!(lo[2] < layer.top_um)) continue;
    // With tops 0.22 and 0.5, heights 0.1 to 0.2 stay in layer 0, but 0.1 to 0.22 touch layer 1
    // and give nothing.
    if (!(hi[2] < layer.top_um)) return std::nullopt;
    // When both values are equal the shapes cannot change the result, so the box is uniform even
    // across their edges. Asking the shapes first would lose this answer.
    if (layer.material == layer.fill) return layer.fill;
    // Only the fill can be proven, because the test uses bounding boxes. A box wholly inside a
    // shape also gives nothing, which costs the caller extra samples but no accuracy.
    if (layer.shapes.may_hold_in(lo[0], lo[1], hi[0], hi[1])) return std::nullopt;
    return layer.fill;
  }
  return cladding_;
}

Permittivity2d::Permittivity2d(std::vector<LayerShapes> shapes, std::vector<double> table)
    : shapes_(std::make_shared<const std::vector<LayerShapes>>(std::move(shapes))),
      table_(std::make_shared<const std::vector<double>>(std::move(table))) {
  // operator() indexes the table by mask without a bounds check, so this size is what keeps each
  // lookup in range: two layers need four entries.
  QL_ASSERT(table_->size() == std::size_t{1} << shapes_->size(),
            "the effective-index table holds one entry per layer mask");
}

double Permittivity2d::operator()(double x, double y, double /*z*/) const {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < shapes_->size(); ++i) {
    // Bit i stands for layer i, as in slab_index. If the shapes of layers 0 and 2 hold the point,
    // the mask is 1 + 4 = 5 and table entry 5 is returned.
    if ((*shapes_)[i].holds(x, y)) mask |= std::uint32_t{1} << i;
  }
  return (*table_)[mask];
}

std::optional<double> Permittivity2d::uniform_in(const std::array<double, 3>& lo,
                                                 const std::array<double, 3>& hi) const {
  for (const LayerShapes& shapes : *shapes_) {
    if (shapes.may_hold_in(lo[0], lo[1], hi[0], hi[1])) return std::nullopt;
  }
  // No shape of any layer can reach the box, so each point in it has mask 0, the column made of
  // fills alone.
  return (*table_)[0];
}

std::function<std::optional<double>(const std::array<double, 3>&, const std::array<double, 3>&)>
media_uniformity(const ::fdtd::Permittivity& permittivity) {
  // target() points into the object held by `permittivity`, and the returned query keeps that
  // pointer. The function must therefore outlive the query and not be reassigned meanwhile.
  if (const auto* three = permittivity.target<Permittivity3d>()) {
    return [three](const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
      return three->uniform_in(lo, hi);
    };
  }
  if (const auto* two = permittivity.target<Permittivity2d>()) {
    return [two](const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
      return two->uniform_in(lo, hi);
    };
  }
  // The empty function tells the caller to sample point by point, so it has to be tested before it
  // is called.
  return {};
}

::fdtd::SamplingAids media_sampling_aids(const ::fdtd::Permittivity& permittivity,
                                         std::function<bool()> stop) {
  return ::fdtd::SamplingAids{.uniform = media_uniformity(permittivity),
                              .stop = std::move(stop),
                              .flat_z = permittivity.target<Permittivity2d>() != nullptr};
}

core::Result<::fdtd::Permittivity> media_permittivity(const Plan& plan) {
  const stack::Stack& stack = plan.structure.stack();
  const double wavelength_um = plan.task.wavelength_um;
  // The limit comes first because the 2-D table doubles with each layer and the masks are 32-bit.
  if (stack.layers.size() > kMaxMediaLayers) {
    return task_error_str("an fdtd job's stack may have at most 16 layers");
  }
  std::vector<std::vector<geometry::Shape>> shapes =
      stack::collect_layer_shapes(plan.structure, stack.layers);
  const std::vector<double> tops = layer_tops(stack);
  if (plan.three_d) {
    std::vector<Permittivity3d::LayerMedia> layers;
    layers.reserve(stack.layers.size());
    for (std::size_t i = 0; i < stack.layers.size(); ++i) {
      // Both materials are tested even for a layer without shapes, so a lossy material fails a 3-D
      // job although no point would show it.
      QL_ASSIGN_OR_RETURN(const double material,
                          check_lossless(stack.layers[i].material, wavelength_um));
      QL_ASSIGN_OR_RETURN(const double fill, check_lossless(stack.layers[i].fill, wavelength_um));
      layers.push_back(Permittivity3d::LayerMedia{.shapes = LayerShapes(std::move(shapes[i])),
                                                  .material = material,
                                                  .fill = fill,
                                                  .top_um = tops[i]});
    }
    QL_ASSIGN_OR_RETURN(const double substrate, check_lossless(stack.substrate, wavelength_um));
    QL_ASSIGN_OR_RETURN(const double cladding, check_lossless(stack.cladding, wavelength_um));
    return ::fdtd::Permittivity(Permittivity3d(std::move(layers), substrate, cladding));
  }
  const std::size_t masks = std::size_t{1} << stack.layers.size();
  std::vector<double> table;
  table.reserve(masks);
  // Every combination is solved up front, whether or not the shapes ever produce it: three layers
  // take eight calls. Sampling then needs only a lookup.
  for (std::size_t mask = 0; mask < masks; ++mask) {
    QL_ASSIGN_OR_RETURN(const double n, slab_index(stack, tops, static_cast<std::uint32_t>(mask),
                                                   plan.layer_z_um[0], plan.layer_z_um[1], !plan.te,
                                                   wavelength_um));
    // The table stores permittivity, the square of the index: 2.8 becomes 7.84. Pushing in rising
    // order makes an entry's position its mask.
    table.push_back(n * n);
  }
  std::vector<LayerShapes> layer_shapes;
  layer_shapes.reserve(shapes.size());
  for (std::vector<geometry::Shape>& list : shapes) layer_shapes.emplace_back(std::move(list));
  return ::fdtd::Permittivity(Permittivity2d(std::move(layer_shapes), std::move(table)));
}

std::vector<run::events::Permittivity> media_views(const Plan& plan,
                                                   const ::fdtd::Permittivity& permittivity) {
  const ::fdtd::Grid3d& g = plan.grid;
  const double wavelength_um = plan.task.wavelength_um;
  const std::vector<double> xs = map_centres(g, 0, plan.margins[0]);
  const std::vector<double> ys = map_centres(g, 1, plan.margins[1]);
  std::vector<run::events::Permittivity> views;
  if (!plan.three_d) {
    // The 2-D function does not look at z; the grid's one cell is the layer's plane.
    const double z = g.z0 + g.dz / 2;
    views.push_back(run::events::Permittivity{
        .view = "top view of layer " + plan.task.layer + ", effective index",
        .axes = {"x", "y"},
        .wavelength_um = wavelength_um,
        .raster = map_raster(permittivity, xs, ys, g, 0, 1,
                             [z](double x, double y) { return std::array<double, 3>{x, y, z}; })});
    return views;
  }
  const double z = plan.view_z_um;
  views.push_back(run::events::Permittivity{
      .view = "top view at z = " + numbers::plain(z) + " um",
      .axes = {"x", "y"},
      .wavelength_um = wavelength_um,
      .raster = map_raster(permittivity, xs, ys, g, 0, 1,
                           [z](double x, double y) { return std::array<double, 3>{x, y, z}; })});
  // This is the middle of the whole grid, margins included: y0 = -2 with 80 cells of 0.05 gives y
  // = 0.
  const double y = g.y0 + static_cast<double>(g.ny) * g.dy / 2;
  // A margin of 0 keeps every cell along z.
  const std::vector<double> zs = map_centres(g, 2, 0);
  views.push_back(run::events::Permittivity{
      .view = "side view at y = " + numbers::plain(y) + " um",
      .axes = {"x", "z"},
      .wavelength_um = wavelength_um,
      .raster = map_raster(permittivity, xs, zs, g, 0, 2, [y](double x, double z_um) {
        return std::array<double, 3>{x, y, z_um};
      })});
  return views;
}

}  // namespace job::fdtd

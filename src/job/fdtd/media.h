// The media of an fdtd job: real permittivities evaluated once at the task's wavelength, the stack
// itself in 3-D and its effective indices, one per layer mask, in 2-D.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "fdtd/simulation.h"
#include "geometry/index.h"
#include "geometry/shape.h"
#include "material/dataset.h"
#include "run/event.h"
#include "stack/stack.h"

namespace job::fdtd {

struct Plan;

// The most layers an fdtd job's stack may have: the 2-D table holds 2^16 entries at most.
inline constexpr std::size_t kMaxMediaLayers = 16;

// Re ε of the dataset at λ (µm), which must lie inside its range (OutsideValidity) and where the
// material must be lossless: |Im ε| <= 1e-9·|Re ε|, else Parse "task" "{name} is lossy at {λ} um
// (eps = {ε}): an fdtd job's materials must be lossless".
core::Result<double> check_lossless(const material::Dataset& dataset, double wavelength_um);

// The top z (µm) of each layer, bottom first: the running sums of the thicknesses.
std::vector<double> layer_tops(const stack::Stack& stack);

// The effective index of the fundamental slab mode of the column with `mask` (bit i: layer i shows
// its material) around the layer [z0_um, z1_um]; the core's own index when the layer is not denser
// than both neighbours or the slab guides nothing. Errors: OutsideValidity of a material met, the
// slab's InvalidValue "slab".
core::Result<double> slab_index(const stack::Stack& stack, std::span<const double> tops,
                                std::uint32_t mask, double z0_um, double z1_um, bool tm,
                                double wavelength_um);

// One layer's shapes, searched through a shape index when there are more than eight of them (the
// permittivity is sampled many times per cell).
class LayerShapes {
 public:
  explicit LayerShapes(std::vector<geometry::Shape> shapes);
  // Whether one of the shapes holds (x, y).
  bool holds(double x, double y) const;
  // False when no shape holds any point of the closed box from (lo_x, lo_y) to (hi_x, hi_y):
  // the box meets none of the shapes' boxes, padded as the shape index pads them. True when one
  // may, and for a list too long to scan per box.
  bool may_hold_in(double lo_x, double lo_y, double hi_x, double hi_y) const;

 private:
  std::vector<geometry::Shape> shapes_;
  std::optional<geometry::index::ShapeIndex> index_;
  std::vector<geometry::Bounds> padded_;
};

// The real permittivity of a 3-D stack at a point: substrate below z = 0, a layer's material where
// one of its shapes holds (x, y) and its fill elsewhere, the cladding from the last top up.
// Immutable; safe to call from several threads at once.
class Permittivity3d {
 public:
  struct LayerMedia {
    LayerShapes shapes;
    double material = 1;
    double fill = 1;
    double top_um = 0;
  };
  Permittivity3d(std::vector<LayerMedia> layers, double substrate, double cladding);
  double operator()(double x, double y, double z) const;
  // The one value operator() gives everywhere in the closed box from `lo` to `hi`, or nothing
  // when it may give more than one there.
  std::optional<double> uniform_in(const std::array<double, 3>& lo,
                                   const std::array<double, 3>& hi) const;

 private:
  std::shared_ptr<const std::vector<LayerMedia>> layers_;
  double substrate_;
  double cladding_;
};

// The effective-index permittivity of a 2-D job at (x, y): the table entry of the mask of all
// layers whose shapes hold the point; z is not used. Immutable; safe from several threads.
class Permittivity2d {
 public:
  Permittivity2d(std::vector<LayerShapes> shapes, std::vector<double> table);
  double operator()(double x, double y, double z) const;
  // The one value operator() gives everywhere in the closed box, or nothing when it may give
  // more than one there.
  std::optional<double> uniform_in(const std::array<double, 3>& lo,
                                   const std::array<double, 3>& hi) const;

  std::span<const double> table() const { return *table_; }

 private:
  std::shared_ptr<const std::vector<LayerShapes>> shapes_;
  std::shared_ptr<const std::vector<double>> table_;
};

// The media step of a run: the plan's structure at its task's wavelength as the permittivity
// function the simulation samples. Errors, in the order met: Parse "task" for more than 16 layers;
// in 3-D the lossless test of each layer's material and fill bottom up, the substrate, the
// cladding; in 2-D the slab indices of every mask in rising order.
core::Result<::fdtd::Permittivity> media_permittivity(const Plan& plan);

// The maps of the media as `permittivity` events, at the task's wavelength: in 2-D one top view of
// the task's layer holding the effective-index permittivity; in 3-D a top view through the frames'
// z and a side view (x, z) at the middle of the window along y. The cells are the grid's, sampled
// at their centres, inside the absorbing margins along x and y (the frames' extent) and over the
// whole grid along z.
std::vector<run::events::Permittivity> media_views(const Plan& plan,
                                                   const ::fdtd::Permittivity& permittivity);

// The uniform-box query of a permittivity that media_permittivity made, for the engine's
// sampling; none for any other function.
std::function<std::optional<double>(const std::array<double, 3>&, const std::array<double, 3>&)>
media_uniformity(const ::fdtd::Permittivity& permittivity);

// The sampling aids of a permittivity that media_permittivity made: its uniform-box query, and
// flat z for a 2-D job's (whose plane holds the whole structure), with `stop` as the stop check.
::fdtd::SamplingAids media_sampling_aids(const ::fdtd::Permittivity& permittivity,
                                         std::function<bool()> stop = {});

}  // namespace job::fdtd

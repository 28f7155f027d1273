// The blocked step: the sources turned into injection terms, the kernel run over the call's steps,
// then the bookkeeping of every step (probes, transforms, media) as the per-field path does it.
#include "fdtd/blocked_step.h"

#include <utility>

#include "core/assert.h"
#include "core/parallel.h"
#include "fdtd/internal/updates.h"

namespace fdtd {
namespace {

using kernel::blocked::BlockedParams;
using kernel::blocked::CellBox;

CellBox box_of(const monitors::TransformBox& box) {
  return CellBox{.component = static_cast<std::uint64_t>(box.component),
                 .i0 = box.x.lo,
                 .i1 = box.x.hi,
                 .j0 = box.y.lo,
                 .j1 = box.y.hi,
                 .k0 = box.z.lo,
                 .k1 = box.z.hi,
                 .field = box.field};
}

// The monitors' boxes in the order in which accumulate_plane reads them after each step.
std::vector<CellBox> monitor_boxes(const Simulation& sim) {
  std::vector<CellBox> out;
  for (const monitors::Transform& t : sim.transforms) {
    for (const monitors::TransformBox& box : t.boxes) out.push_back(box_of(box));
  }
  for (const monitors::FluxMonitor& monitor : sim.flux_planes) {
    for (const monitors::WeightedPlane& plane : monitor) {
      for (const monitors::TransformBox& box : plane.transform.boxes) out.push_back(box_of(box));
    }
  }
  for (const monitors::ModeMonitor& monitor : sim.mode_monitors) {
    for (const monitors::MonitoredMode& mode : monitor) {
      for (const monitors::TransformBox& box : mode.transform.boxes) out.push_back(box_of(box));
    }
  }
  return out;
}

}  // namespace

std::optional<BlockedParams> blocked_choice(const Simulation& sim) {
  if (sim.reference_kernel || sim.bloch || sim.smoothing || !sim.tfsf_boxes.empty()) {
    return std::nullopt;
  }
  BlockedParams params{.tile = sim.kernel.tile, .group = 1, .staggered = true};
  switch (sim.kernel.tag) {
    case KernelTag::Rows:
      return std::nullopt;
    case KernelTag::Blocked0:
      params.staggered = false;
      break;
    case KernelTag::Blocked1:
      break;
    case KernelTag::Auto: {
      const std::optional<std::uint64_t> tile =
          kernel::blocked::auto_tile(sim.grid, parallel::concurrency());
      if (!tile) return std::nullopt;
      params.tile = *tile;
      break;
    }
  }
  if (!kernel::blocked::applies(sim.grid, sim.cpml_state)) return std::nullopt;
  return params;
}

std::vector<CellBox> cell_boxes(const Grid3d& grid, std::span<const Probe> probes,
                                std::vector<CellBox> further) {
  std::vector<CellBox> out;
  out.reserve(probes.size() + further.size());
  for (const Probe& p : probes) {
    const std::uint64_t i = p.cell % grid.nx;
    const std::uint64_t j = (p.cell / grid.nx) % grid.ny;
    const std::uint64_t k = p.cell / (grid.nx * grid.ny);
    out.push_back({.component = p.component,
                   .i0 = i,
                   .i1 = i + 1,
                   .j0 = j,
                   .j1 = j + 1,
                   .k0 = k,
                   .k1 = k + 1,
                   .field = p.field});
  }
  for (CellBox& box : further) out.push_back(box);
  return out;
}

void Simulation::step_blocked(const BlockedParams& params, std::uint64_t count) {
  QL_ASSERT(count >= 1, "a blocked step advances at least one step");
  QL_ASSERT(!reference_kernel && !bloch && !smoothing && tfsf_boxes.empty(),
            "the blocked kernel steps no reference-flagged, Bloch, smoothed or plane-wave "
            "simulation");
  QL_ASSERT(kernel::blocked::applies(grid, cpml_state),
            "the blocked kernel steps only grids whose y and z neighbours don't wrap");
  // The media read E between steps: with several steps each one takes its own call.
  if (count > 1 && !media_.empty()) {
    for (std::uint64_t s = 0; s < count; ++s) step_blocked(params, 1);
    return;
  }
  const std::uint64_t n = steps;
  media::snapshot(media_, {e[0].data(), e[1].data(), e[2].data()});
  sources::InjectionCache cache = std::move(injection_terms);
  injection_terms = {};
  sources::injection_terms(cache, grid, dt, dipoles, profile_sources, n, count);
  const std::size_t per_step = cache.templates.size();
  std::vector<std::span<const kernel::blocked::InjectionTerm>> lists;
  lists.reserve(count);
  for (std::uint64_t s = 0; s < count; ++s) {
    lists.push_back(std::span(cache.terms).subspan(s * per_step, per_step));
  }
  std::vector<CellBox> boxes;
  std::uint64_t box_cells = 0;
  if (count > 1) {
    boxes = cell_boxes(grid, probes, monitor_boxes(*this));
    for (const CellBox& b : boxes) box_cells += b.cell_count();
  }
  std::vector<double> samples(count * box_cells, 0.0);
  const kernel::Coefficients arrays = coefficients.arrays();
  const kernel::CoefficientRuns& runs = coefficients.runs(grid, media_.size());
  const kernel::blocked::BlockedContext context{
      .e = {e[0].data(), e[1].data(), e[2].data()},
      .h = {h[0].data(), h[1].data(), h[2].data()},
      .coefficients = {.decay = arrays.decay, .gain = arrays.gain, .runs = &runs},
      .slabs = cpml_slabs,
      .state = &cpml_state,
      .grid = grid,
      .dt = dt,
      .injections = lists,
      .boxes = boxes,
      .box_cells = box_cells,
      .samples = samples,
      .before_row = {monitors::owed_row_visitor(recording(), Field::H),
                     monitors::owed_row_visitor(recording(), Field::E)}};
  updates::blocked(context, params, count);
  injection_terms = std::move(cache);
  if (count == 1) {
    // The row updates gathered the step the monitors owed, if step began such sweeps.
    if (context.before_row[0] != nullptr) monitors::finish_owed_sweeps(recording());
    finish_step();
    return;
  }
  // The bookkeeping of finish_step, step by step, from the recorded values (no media here).
  for (std::uint64_t s = 0; s < count; ++s) {
    ++steps;
    std::span<const double> slot =
        std::span<const double>(samples).subspan(s * box_cells, box_cells);
    for (std::size_t p = 0; p < probes.size(); ++p) probes[p].samples.push_back(slot[p]);
    slot = slot.subspan(probes.size());
    const double m = static_cast<double>(steps);
    const double t_e = m * dt;
    const double t_h = -0.5 * dt + m * dt;
    monitors::accumulate_plane_monitors(recording(), slot, t_e, t_h);
  }
}

}  // namespace fdtd

// Construction of a simulation, its leapfrog step, the per-field updates and the probes.
#include "fdtd/simulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <utility>

#include "core/assert.h"
#include "core/numbers.h"
#include "fdtd/bloch.h"
#include "fdtd/blocked_step.h"
#include "fdtd/internal/sampling.h"
#include "fdtd/internal/updates.h"
#include "fdtd/kernel/rows.h"

namespace fdtd {
namespace {

// Gives each refusal raised in this file one form, an InvalidValue with the subject "fdtd", so
// callers see bad arguments as results.
error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

// NaN fails the comparison and +∞ fails isfinite, so both are refused along with zero and negative
// values.
bool positive_finite(double v) { return v > 0 && std::isfinite(v); }

// Runs before anything else in create, because later steps divide by the cell counts: a count of 0
// would make the index arithmetic of sampling and of the conductor layers divide by zero.
core::Result<void> check_grid(const Grid3d& g) {
  const bool cells = g.nx >= 1 && g.ny >= 1 && g.nz >= 1;
  const bool steps = positive_finite(g.dx) && positive_finite(g.dy) && positive_finite(g.dz);
  if (!cells || !steps) {
    return refuse(fmt::format("the grid needs cells and positive steps, got {}", debug(g)));
  }
  return {};
}

core::Result<void> check_cpml(const Cpml& p) {
  const auto finite_at_least = [](double v, double least) {
    return std::isfinite(v) && v >= least;
  };
  // A NaN in any parameter is refused: the comparisons on the reflection are false for it, and the
  // other values go through isfinite. An absent sigma passes.
  const bool ok = p.reflection > 0 && p.reflection < 1 && finite_at_least(p.order, 0) &&
                  finite_at_least(p.kappa, 1) && finite_at_least(p.alpha, 0) &&
                  (!p.sigma || finite_at_least(*p.sigma, 0));
  if (!ok) {
    return refuse(fmt::format(
        "the CPML needs R in (0, 1), an order >= 0, kappa >= 1, alpha >= 0 and sigma >= 0, got {}",
        debug(p)));
  }
  return {};
}

core::Result<void> check_axes(const Grid3d& grid, const Boundaries& boundaries) {
  for (int a = 0; a < 3; ++a) {
    const Boundary& b = boundaries.axis(a);
    if (const auto* closed = std::get_if<Closed>(&b)) {
      // The two tests must stay in this order: once low < n is known, n - low can't wrap. With n =
      // 10 and low = 4, high = 5 passes and leaves one cell, while high = 6 is refused because 6
      // >= 10 - 4.
      const std::uint64_t n = grid.n(a);
      // Written without the sum, which could wrap.
      if (closed->low >= n || closed->high >= n - closed->low) {
        return refuse(fmt::format("CPMLs of {} and {} cells leave nothing of {} cells",
                                  numbers::integer(closed->low), numbers::integer(closed->high),
                                  numbers::integer(n)));
      }
    } else if (const double k = std::get<Periodic>(b).bloch; !std::isfinite(k)) {
      return refuse(fmt::format("the Bloch wavenumber must be finite, got {}", numbers::plain(k)));
    }
  }
  return {};
}

// The pointers follow the arrays' storage, not the member's name. After a swap of `e` with another
// set of arrays they must be taken again, as update_e does.
kernel::FieldPointers pointers(ComponentArrays& a) {
  return {a[0].data(), a[1].data(), a[2].data()};
}
kernel::ConstFieldPointers const_pointers(const ComponentArrays& a) {
  return {a[0].data(), a[1].data(), a[2].data()};
}

}  // namespace

// Empty SamplingAids hold no stop function, so the overload below can't return the empty optional
// and the assertion holds.
core::Result<Simulation> Simulation::create(const Grid3d& grid, const Permittivity& permittivity,
                                            const Boundaries& boundaries, double courant) {
  QL_ASSIGN_OR_RETURN(std::optional<Simulation> sim,
                      create(grid, permittivity, boundaries, courant, SamplingAids{}));
  QL_ASSERT(sim.has_value(), "a simulation made without a stop check is always made");
  return std::move(*sim);
}

// Has three outcomes: an error for refused input, an empty optional when the caller's stop
// function ended the sampling, and otherwise a finished simulation. The argument checks come
// before the permittivity is sampled, so bad input is refused without that cost.
core::Result<std::optional<Simulation>> Simulation::create(const Grid3d& grid,
                                                           const Permittivity& permittivity,
                                                           const Boundaries& boundaries,
                                                           double courant,
                                                           const SamplingAids& aids) {
  QL_TRY(check_grid(grid));
  QL_ASSIGN_OR_RETURN(const std::size_t cells, cell_count(grid));
  QL_TRY(check_cpml(boundaries.cpml));
  QL_TRY(check_axes(grid, boundaries));
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(courant > 0 && courant <= 1)) {
    return refuse(
        fmt::format("the Courant number must be in (0, 1], got {}", numbers::plain(courant)));
  }
  if (courant_sum(grid, boundaries) == 0) return refuse("the field varies along no axis");
  const double dt = courant_time_step(grid, boundaries, courant);

  // Covers the sampling as well as the field arrays, so a grid that passes the checks but doesn't
  // fit in memory becomes a refusal instead of an exception leaving create.
  try {
    QL_ASSIGN_OR_RETURN(const std::optional<ComponentArrays> eps,
                        sample_permittivity(grid, permittivity, aids));
    // Being stopped is not an error: the caller gets a successful result that holds no simulation.
    if (!eps) return std::optional<Simulation>();
    Simulation sim;
    // Starts from dt/ε as the gain and 1 as the decay in every cell; the conductor layers below
    // then overwrite their own entries.
    ComponentArrays gain = gain_coefficients(*eps, dt);
    ComponentArrays decay;
    for (int c = 0; c < 3; ++c) {
      decay[c].assign(cells, 1.0);
      sim.e[c].assign(cells, 0.0);
      sim.h[c].assign(cells, 0.0);
    }
    // The low face of a closed axis is a perfect conductor: its two tangential E components are
    // held at 0 on the index-0 layer. The high face needs nothing: the missing neighbour beyond
    // the last cell reads 0.
    for (int a = 0; a < 3; ++a) {
      if (!std::holds_alternative<Closed>(boundaries.axis(a))) continue;
      const std::uint64_t stride = grid.stride(a);
      for (std::size_t cell = 0; cell < cells; ++cell) {
        // Recovers the index along axis a from the flat cell number. With nx = 4, ny = 3 and a
        // stride of 4 for y, cell 12 gives 12 / 4 = 3 and 3 % 3 = 0, so it lies on the y = 0
        // layer; cell 17 gives 4 % 3 = 1 and is skipped.
        if ((cell / stride) % grid.n(a) != 0) continue;
        for (const int c : {(a + 1) % 3, (a + 2) % 3}) {
          // Both factors must be 0: the decay drops the old value and the gain blocks the curl. A
          // zero gain also cancels an E dipole placed on this layer, since update_e scales its
          // waveform by the gain.
          decay[c][cell] = 0;
          gain[c][cell] = 0;
        }
      }
    }
    sim.coefficients = ECoefficients(std::move(decay), std::move(gain));
    sim.kernel = KernelChoice{};
    sim.steps = 0;
    sim.reference_kernel = false;
    sim.varies_along = fdtd::varies_along(grid, boundaries);
    sim.grid = grid;
    sim.boundaries = boundaries;
    sim.dt = dt;
    CpmlProfiles profiles = cpml_profiles(grid, boundaries, dt);
    sim.inv_kappa_e = std::move(profiles.inv_kappa_e);
    sim.inv_kappa_h = std::move(profiles.inv_kappa_h);
    sim.cpml_slabs = std::move(profiles.slabs);
    // Needs the grid, the boundaries and both inv_kappa sets already stored in `sim`, as it reads
    // them from the members.
    sim.build_cpml_state();
    // A periodic axis with a non-zero Bloch wavenumber needs the imaginary parts of the fields: a
    // copy of the finished record.
    if (std::optional<BlochCopy> copy = bloch::phases(sim)) sim.bloch = BlochBox(std::move(*copy));
    return std::optional<Simulation>(std::move(sim));
  } catch (const std::bad_alloc&) {
    return refuse(fmt::format("a grid of {} x {} x {} cells is too large to hold",
                              numbers::integer(grid.nx), numbers::integer(grid.ny),
                              numbers::integer(grid.nz)));
  }
}

// Derives the CPML state of E and H from the members alone, so it has to run again if the grid,
// the boundaries or the kappa profiles are replaced.
void Simulation::build_cpml_state() {
  cpml_state.e = CpmlState::for_field(grid, Field::E, neighbour_offsets(grid, boundaries, Field::E),
                                      inverse_steps(grid, inv_kappa_e));
  cpml_state.h = CpmlState::for_field(grid, Field::H, neighbour_offsets(grid, boundaries, Field::H),
                                      inverse_steps(grid, inv_kappa_h));
}

// Advances the fields by one dt. Before the step E stands at s·dt and H at (s − ½)·dt, where s is
// `steps`; H moves first, then E uses the new H. With s = 10 and dt = 0.02, H goes from 0.19 to
// 0.21 with its sources taken at 0.20, then E goes from 0.20 to 0.22 with its sources taken at
// 0.21.
void Simulation::step() {
  // The blocked kernel takes the whole step for a Blocked choice and for Auto on large grids,
  // one step per call, so that finish_step, and with it the media update, follows every step.
  // A step that the monitors still owe is gathered by the kernel's row updates there too.
  if (const std::optional<kernel::blocked::BlockedParams> params = blocked_choice(*this)) {
    if (!monitors::begin_owed_sweeps(recording())) monitors::gather_owed(recording());
    step_blocked(*params, 1);
    return;
  }
  // With a Bloch copy the copy takes the same updates after the simulation, each half step
  // followed by the phase correction of the wrapped layers; the copy is out of the record
  // meanwhile.
  const double t = static_cast<double>(steps) * dt;
  // From here until the copy is put back, `bloch` is empty, so code called in between that looks
  // at the member sees a simulation without a copy.
  BlochBox copy = std::move(bloch);
  // The flag can change between steps, so it is passed on each time; the real and imaginary parts
  // must go through the same kernel.
  if (copy) copy->simulation.reference_kernel = reference_kernel;
  // A step that the monitors still owe is gathered by the row kernel as it reaches each row;
  // any other update takes it from the fields first.
  const bool sweeps =
      !reference_kernel && !copy && !smoothing && monitors::begin_owed_sweeps(recording());
  // Has to come before update_h, which overwrites the H values that the owed step still keeps in
  // the fields.
  if (!sweeps) monitors::gather_owed(recording());
  update_h(t);
  if (copy) {
    copy->simulation.update_h(t);
    // The wrap takes both parts, so both must have finished their H update. It must also precede
    // update_e, which reads the corrected H.
    bloch::wrap(*copy, Field::H, *this);
  }
  update_e(t + dt / 2);
  if (copy) {
    copy->simulation.update_e(t + dt / 2);
    bloch::wrap(*copy, Field::E, *this);
    // The copy finishes first because this simulation's finish_step hands the copy's fields to the
    // monitors, and they must already include the copy's media update.
    copy->simulation.finish_step();
  }
  // Put back before finish_step, which checks `bloch` to decide whether the monitors receive
  // imaginary parts.
  bloch = std::move(copy);
  // Enters the previous step's values before finish_step brings the new step to the monitors,
  // which keeps the additions in time order.
  if (sweeps) monitors::finish_owed_sweeps(recording());
  finish_step();
}

void Simulation::finish_step() {
  // Comes first because it still changes E; the probes and monitors below must see the final
  // values of the step.
  if (!media_.empty()) media::update_chunked(media_, pointers(e), e[0].size(), dt);
  // Counted before the times are formed, so the first completed step has n = 1, with E at dt and H
  // at dt/2.
  ++steps;
  for (Probe& probe : probes) {
    const ComponentArrays& field = probe.field == Field::E ? e : h;
    probe.samples.push_back(field[probe.component][probe.cell]);
  }
  const double n = static_cast<double>(steps);
  const monitors::FieldValues fields{.e = {e[0].data(), e[1].data(), e[2].data()},
                                     .h = {h[0].data(), h[1].data(), h[2].data()}};
  // E holds its values at n·dt, H at (n − ½)·dt.
  const double t_e = n * dt;
  const double t_h = -0.5 * dt + n * dt;
  std::optional<monitors::FieldValues> imaginary;
  if (bloch) {
    const ComponentArrays& ce = bloch->simulation.e;
    const ComponentArrays& ch = bloch->simulation.h;
    imaginary = monitors::FieldValues{.e = {ce[0].data(), ce[1].data(), ce[2].data()},
                                      .h = {ch[0].data(), ch[1].data(), ch[2].data()}};
  }
  // Points into the local optional, so it is valid only until this function returns; null means
  // the fields are purely real.
  const monitors::FieldValues* parts = imaginary ? &*imaginary : nullptr;
  monitors::accumulate_monitors(recording(), fields, parts, t_e, t_h);
}

// Runs the curl and CPML update, then the dipoles, the profile sources and the box corrections,
// all on the same H arrays. `t` is the time of the E values it reads, half a step before the time
// that H reaches.
void Simulation::update_h(double t) {
  const kernel::FieldPointers f = pointers(h);
  const kernel::ConstFieldPointers g = const_pointers(e);
  if (reference_kernel) {
    // H has no coefficient arrays: null stands in their place here and in the other branch, and
    // the sources below scale by dt alone, where update_e uses a gain per cell.
    updates::reference_field(grid, boundaries, Field::H, f, g, inv_kappa_h, nullptr, dt);
    updates::reference_cpml(grid, boundaries, cpml_slabs, Field::H, f, g, {}, dt);
  } else {
    updates::field(grid, f, g, cpml_state.h, nullptr, cpml_slabs, dt,
                   monitors::owed_row_visitor(recording(), Field::H));
  }
  for (const Dipole& dipole : dipoles) {
    if (dipole.field != Field::H) continue;
    double& value = h[dipole.component][dipole.cell];
    value -= dt * dipole.waveform.value(t);
  }
  sources::apply_profile_sources(profile_sources, Field::H, t, dt, f, {});
  for (sources::TfsfBox& box : tfsf_boxes) {
    // Corrections come before the box's own advance in both half steps, so they are applied with
    // the box as it was before this half step moved it on.
    box.apply_corrections(Field::H, f, {}, dt);
    box.advance_h();
  }
}

void Simulation::update_e(double t) {
  // Must precede the update and the swap below: it has to see the old E, not D, for the media
  // update that finish_step makes later.
  media::snapshot(media_, const_pointers(e));
  // With smoothing, everything below advances D with the D gain in place of E and dt/ε.
  if (smoothing) {
    // Exchanges the arrays without copying cells. The update, dipoles, profile sources and boxes
    // below then act on D without a separate code path, and each swap must be undone before
    // returning.
    std::swap(e, smoothing->d);
    coefficients.swap_gain(smoothing->d_gain);
  }
  // Taken after the swaps, as is `arrays` below; pointers fetched earlier would lead to E and its
  // gain instead of D.
  const kernel::FieldPointers f = pointers(e);
  const kernel::ConstFieldPointers g = const_pointers(h);
  const kernel::Coefficients arrays = coefficients.arrays();
  const kernel::ConstFieldPointers& gain = arrays.gain;
  if (reference_kernel) {
    updates::reference_field(grid, boundaries, Field::E, f, g, inv_kappa_e, &arrays, dt);
    updates::reference_cpml(grid, boundaries, cpml_slabs, Field::E, f, g, gain, dt);
  } else {
    updates::field(grid, f, g, cpml_state.e, &arrays, cpml_slabs, dt,
                   monitors::owed_row_visitor(recording(), Field::E));
  }
  for (const Dipole& dipole : dipoles) {
    if (dipole.field != Field::E) continue;
    double& value = e[dipole.component][dipole.cell];
    // Reads the gain now in force, which is the D gain while smoothing is active, so the source
    // matches the quantity being advanced.
    value -= coefficients.gain()[dipole.component][dipole.cell] * dipole.waveform.value(t);
  }
  sources::apply_profile_sources(profile_sources, Field::E, t, dt, f, gain);
  for (sources::TfsfBox& box : tfsf_boxes) {
    box.apply_corrections(Field::E, f, gain, dt);
    box.advance_e(t);
  }
  if (smoothing) {
    // Both swaps are undone before E is computed, so that `e` and the gain passed to e_from_d are
    // the real E and its own coefficients again. The pointers are fetched anew for the same
    // reason.
    std::swap(e, smoothing->d);
    coefficients.swap_gain(smoothing->d_gain);
    smoothing::e_from_d(*smoothing, pointers(e), const_pointers(coefficients.gain()));
  }
}

void Simulation::add_medium(media::Medium medium) {
  // The cells are recorded before the medium is moved into the list, as its cell list can't be
  // relied on afterwards. placement() passes the collected cells on to the source code.
  for (const media::Cell& cell : medium.cells) media_cells_.insert({cell.component, cell.index});
  media_.push_back(std::move(medium));
}

sources::Placement Simulation::placement() {
  // Stays empty without a Bloch copy. With one, it carries the copy's own profile source list,
  // because the imaginary fields are driven by a separate list.
  std::optional<sources::BlochSources> copy;
  if (bloch) {
    copy.emplace(sources::BlochSources{.phases = bloch->phases,
                                       .wraps = bloch->wraps,
                                       .profile_sources = bloch->simulation.profile_sources});
  }
  return sources::Placement{.grid = grid,
                            .boundaries = boundaries,
                            .dt = dt,
                            .varies_along = varies_along,
                            .inv_kappa_e = inv_kappa_e,
                            .inv_kappa_h = inv_kappa_h,
                            .coefficients = coefficients,
                            .media_cells = media_cells_,
                            .profile_sources = profile_sources,
                            .tfsf_boxes = tfsf_boxes,
                            .bloch = std::move(copy)};
}

monitors::Recording Simulation::recording() const {
  // Lets const readers settle waiting steps into the accumulators, which changes stored data but
  // not the results they stand for. The simulation must therefore not be an object declared const,
  // since writing to one is undefined behaviour.
  Simulation& owner = const_cast<Simulation&>(*this);
  return monitors::Recording{.grid = grid,
                             .boundaries = boundaries,
                             .dt = dt,
                             .e = e,
                             .h = h,
                             .transforms = owner.transforms,
                             .flux_planes = owner.flux_planes,
                             .mode_monitors = owner.mode_monitors,
                             .accumulation = owner.accumulation};
}

core::Result<std::size_t> Simulation::add_probe(Field field, int component, std::uint64_t i,
                                                std::uint64_t j, std::uint64_t k) {
  QL_ASSERT(component >= 0 && component < 3, "a probe's component is 0, 1 or 2");
  if (i >= grid.nx || j >= grid.ny || k >= grid.nz) {
    using numbers::integer;
    return refuse(fmt::format("({}, {}, {}) is outside the {} x {} x {} grid", integer(i),
                              integer(j), integer(k), integer(grid.nx), integer(grid.ny),
                              integer(grid.nz)));
  }
  // The flat index runs x fastest, then y, then z: on a grid with nx = 4 and ny = 3, cell (1, 2,
  // 3) becomes 1 + 4·(2 + 3·3) = 45. The samples start empty, so a probe added after 100 steps has
  // its first sample from step 101.
  const Probe probe{.samples = {},
                    .cell = i + grid.nx * (j + grid.ny * k),
                    .field = field,
                    .component = static_cast<std::uint8_t>(component)};
  probes.push_back(probe);
  // The copy gets the same probe at the same position in its list; probe_series relies on one
  // index serving both.
  if (bloch) bloch->simulation.probes.push_back(probe);
  return probes.size() - 1;
}

std::vector<std::complex<double>> Simulation::probe_series(std::size_t index) const {
  QL_ASSERT(index < probes.size(), "a probe index is one that add_probe returned");
  const std::vector<double>& samples = probes[index].samples;
  // Without a copy each real sample converts to a complex number with imaginary part 0.
  if (!bloch) return {samples.begin(), samples.end()};
  const std::vector<double>& imaginary = bloch->simulation.probes[index].samples;
  // Sized to the shorter list so that the loop stays inside both.
  std::vector<std::complex<double>> series(std::min(samples.size(), imaginary.size()));
  for (std::size_t s = 0; s < series.size(); ++s) series[s] = {samples[s], imaginary[s]};
  return series;
}

// Of the simulation's state only dt enters the result; the grid, fields and sources play no part.
core::Result<double> Simulation::fdfd_wavelength(Frequency frequency) const {
  return sources::matched_wavelength(dt, frequency.value);
}

}  // namespace fdtd

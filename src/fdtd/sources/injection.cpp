// Building the injection templates and evaluating them at the times of a call's steps.
#include "fdtd/sources/injection.h"

#include <algorithm>

namespace fdtd::sources {
namespace {

void rebuild(InjectionCache& cache, std::uint64_t nx, std::span<const Dipole> dipoles,
             std::span<const ProfileSource> profile_sources) {
  std::vector<InjectionTemplate> templates;
  for (std::size_t d = 0; d < dipoles.size(); ++d) {
    const Dipole& dipole = dipoles[d];
    templates.push_back({.source = d,
                         .kind = InjectionSource::kPointSource,
                         .weight = {},
                         .component = dipole.component,
                         .cell = dipole.cell,
                         .row_key = dipole.cell / nx,
                         .field = dipole.field});
  }
  for (std::size_t p = 0; p < profile_sources.size(); ++p) {
    const ProfileSource& source = profile_sources[p];
    for (const ProfileTerm& term : source.terms) {
      templates.push_back({.source = p,
                           .kind = InjectionSource::kProfileEntry,
                           .weight = term.weight,
                           .component = term.component,
                           .cell = term.cell,
                           .row_key = term.cell / nx,
                           .field = source.field});
    }
  }
  // Stable: within a cell the per-field order (point sources, then profile entries, each in list
  // order) is kept.
  std::stable_sort(
      templates.begin(), templates.end(),
      [](const InjectionTemplate& a, const InjectionTemplate& b) { return a.row_key < b.row_key; });
  cache.templates = std::move(templates);
  cache.dipole_count = dipoles.size();
  cache.profile_count = profile_sources.size();
}

}  // namespace

void injection_terms(InjectionCache& cache, const Grid3d& grid, double dt,
                     std::span<const Dipole> dipoles,
                     std::span<const ProfileSource> profile_sources, std::uint64_t first_step,
                     std::uint64_t steps) {
  if (cache.dipole_count != dipoles.size() || cache.profile_count != profile_sources.size()) {
    rebuild(cache, grid.nx, dipoles, profile_sources);
  }
  cache.terms.clear();
  cache.terms.reserve(cache.templates.size() * steps);
  std::vector<double> point(dipoles.size());
  std::vector<std::complex<double>> carrier(profile_sources.size());
  for (std::uint64_t s = 0; s < steps; ++s) {
    // The times at which the per-field updates take the sources: H at n·dt, E at n·dt + dt/2.
    const double t = static_cast<double>(first_step + s) * dt;
    const double t_half = t + dt / 2;
    for (std::size_t d = 0; d < point.size(); ++d) {
      const Dipole& dipole = dipoles[d];
      point[d] = dipole.waveform.value(dipole.field == Field::H ? t : t_half);
    }
    for (std::size_t p = 0; p < carrier.size(); ++p) {
      const ProfileSource& source = profile_sources[p];
      carrier[p] = source.waveform.phasor(source.field == Field::H ? t : t_half);
    }
    for (const InjectionTemplate& tp : cache.templates) {
      double value = 0;
      if (tp.kind == InjectionSource::kPointSource) {
        value = point[tp.source];
      } else {
        const std::complex<double> p = carrier[tp.source];
        value = p.real() * tp.weight.real() - p.imag() * tp.weight.imag();
      }
      if (tp.field == Field::H) value *= dt;
      cache.terms.push_back({.component = tp.component,
                             .cell = tp.cell,
                             .row_key = tp.row_key,
                             .value = value,
                             .field = tp.field});
    }
  }
}

}  // namespace fdtd::sources

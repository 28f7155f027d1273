// Injection terms: the sources of a simulation turned, step by step, into per-cell amounts that
// the blocked kernel applies while it updates each row, from per-cell templates kept between calls.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "fdtd/grid.h"
#include "fdtd/kernel/blocked.h"
#include "fdtd/sources/point.h"
#include "fdtd/sources/profile.h"

namespace fdtd::sources {

// What a template's value is made of: a point source's real waveform value, or the real part of
// a profile entry's weight times its source's complex carrier value.
enum class InjectionSource : std::uint8_t { kPointSource, kProfileEntry };

// One source's contribution to one cell without its time dependence. `source` indexes the point
// sources (dipoles) or the profile sources (profile entries).
struct InjectionTemplate {
  std::uint64_t source;
  InjectionSource kind;
  std::complex<double> weight;
  std::uint64_t component;
  std::uint64_t cell;
  std::uint64_t row_key;
  Field field;
};

// The templates, sorted by row key (point sources first, then profile entries by source and entry,
// within a row), the counts of sources they were built from, and the terms of every step of the
// last call, step-major: step s owns [s·T, (s + 1)·T), T the number of templates.
struct InjectionCache {
  std::vector<InjectionTemplate> templates;
  std::vector<kernel::blocked::InjectionTerm> terms;
  std::uint64_t dipole_count = 0;
  std::uint64_t profile_count = 0;
};

// Fills cache.terms for `steps` steps from step `first_step` on of a simulation on `grid` with
// time step dt and these sources: H values at t = (n + s)·dt (times dt), E values at t + dt/2. The
// templates are rebuilt first when the number of point sources or of profile sources differs from
// the one they were built from.
void injection_terms(InjectionCache& cache, const Grid3d& grid, double dt,
                     std::span<const Dipole> dipoles,
                     std::span<const ProfileSource> profile_sources, std::uint64_t first_step,
                     std::uint64_t steps);

}  // namespace fdtd::sources

// The half-step application of profile sources.
#include "fdtd/sources/profile.h"

namespace fdtd::sources {

void apply_profile_sources(std::span<const ProfileSource> sources, Field field, double t, double dt,
                           const std::array<double*, 3>& values,
                           const std::array<const double*, 3>& gain) {
  for (const ProfileSource& source : sources) {
    if (source.field != field) continue;
    const std::complex<double> p = source.waveform.phasor(t);
    for (const ProfileTerm& term : source.terms) {
      const double drive = term.weight.real() * p.real() - term.weight.imag() * p.imag();
      const double scale = field == Field::H ? dt : gain[term.component][term.cell];
      values[term.component][term.cell] -= scale * drive;
    }
  }
}

}  // namespace fdtd::sources

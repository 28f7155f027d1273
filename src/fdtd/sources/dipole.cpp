// Dipole terms: the interpolation weights along each axis, their products and the image phases.
#include "fdtd/sources/dipole.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "core/numbers.h"
#include "fdtd/sources/placement.h"

namespace fdtd::sources {
namespace {

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

std::string position_text(const std::array<double, 3>& p) {
  return fmt::format("[{}, {}, {}]", numbers::plain(p[0]), numbers::plain(p[1]),
                     numbers::plain(p[2]));
}

// floor(u) as a signed count, saturated at the ends of its range (a position far beyond the
// grid gives an image number at the limit, never an overflowing conversion).
std::int64_t saturated_floor(double u) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const double f = std::floor(u);
  if (f >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (f < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// The phase of image m: the inverse factor to the power m for m > 0, the factor to −m for m < 0.
std::complex<double> image_phase(std::complex<double> factor, std::int64_t m) {
  if (m == 0) return 1.0;
  if (m > 0) return integer_power(1.0 / factor, static_cast<std::uint64_t>(m));
  // −m without overflow, also for the most negative count.
  return integer_power(factor, static_cast<std::uint64_t>(-(m + 1)) + 1);
}

struct Pair {
  std::uint64_t index;
  std::complex<double> weight;
};

}  // namespace

std::complex<double> integer_power(std::complex<double> z, std::uint64_t e) {
  std::complex<double> result = 1.0;
  while (e != 0) {
    if ((e & 1) != 0) result *= z;
    e >>= 1;
    if (e != 0) z *= z;
  }
  return result;
}

std::string debug(const Dipole& d) {
  using numbers::debug;
  return fmt::format(
      "Dipole {{ field: {}, component: {}, position: [{}, {}, {}], amplitude: Complex {{ re: {}, "
      "im: {} }}, waveform: {} }}",
      fdtd::debug(d.field), fdtd::debug(d.component), debug(d.position[0]), debug(d.position[1]),
      debug(d.position[2]), debug(d.amplitude.real()), debug(d.amplitude.imag()),
      d.waveform.debug());
}

core::Result<std::vector<ProfileTerm>> dipole_terms(const Grid3d& grid,
                                                    const Boundaries& boundaries,
                                                    const std::array<bool, 3>& varies,
                                                    const ImageFactors& images,
                                                    const Dipole& dipole) {
  const bool finite = std::isfinite(dipole.position[0]) && std::isfinite(dipole.position[1]) &&
                      std::isfinite(dipole.position[2]) && std::isfinite(dipole.amplitude.real()) &&
                      std::isfinite(dipole.amplitude.imag());
  if (!finite) return refuse(fmt::format("a dipole must be finite, got {}", debug(dipole)));

  const int component = static_cast<int>(dipole.component);
  std::array<std::array<Pair, 2>, 3> pairs{};
  double volume = 1;
  for (int a = 0; a < 3; ++a) {
    if (!varies[a]) {
      pairs[a] = {Pair{0, 1.0}, Pair{0, 0.0}};
      continue;
    }
    const double d = grid.d(a);
    const std::uint64_t n = grid.n(a);
    const bool staggered = (dipole.field == Field::E) == (a == component);
    const double offset = staggered ? d / 2 : 0;
    const double u = (dipole.position[a] - grid.origin(a) - offset) / d;
    // Far beyond the grid u may be infinite; its fraction is then 0, as for any |u| >= 2^52.
    const double f = std::isfinite(u) ? u - std::floor(u) : 0;
    if (std::holds_alternative<Periodic>(boundaries.axis(a))) {
      // Cell counts fit in 60 bits (see cell_count), so n is a positive signed count.
      const auto count = static_cast<std::int64_t>(n);
      const std::int64_t j = saturated_floor(u);
      std::int64_t lower_image = j / count;
      std::int64_t lower = j % count;
      if (lower < 0) {
        lower += count;
        lower_image -= 1;
      }
      // The upper neighbour without forming j + 1: it wraps into the next image after n − 1.
      const bool wraps = lower + 1 == count;
      const std::int64_t upper = wraps ? 0 : lower + 1;
      const std::int64_t upper_image = wraps ? lower_image + 1 : lower_image;
      std::complex<double> lower_phase = 1.0;
      std::complex<double> upper_phase = 1.0;
      if (images[a]) {
        lower_phase = image_phase(*images[a], lower_image);
        upper_phase = image_phase(*images[a], upper_image);
      }
      pairs[a] = {Pair{static_cast<std::uint64_t>(lower), (1 - f) * lower_phase},
                  Pair{static_cast<std::uint64_t>(upper), f * upper_phase}};
    } else {
      const double last = static_cast<double>(n - 1);
      if (!(u >= 0 && u <= last)) {
        return refuse(fmt::format("the dipole at {} is outside its component's values along {}",
                                  position_text(dipole.position), fdtd::debug(Axis(a))));
      }
      const auto lower = static_cast<std::uint64_t>(std::floor(u));
      const std::uint64_t upper = std::min(lower + 1, n - 1);
      pairs[a] = {Pair{lower, 1 - f}, Pair{upper, f}};
    }
    volume *= d;
  }

  std::map<std::uint64_t, std::complex<double>> cells;
  for (const Pair& px : pairs[0]) {
    for (const Pair& py : pairs[1]) {
      for (const Pair& pz : pairs[2]) {
        const std::complex<double> w = px.weight * py.weight * pz.weight;
        if (w.real() == 0 && w.imag() == 0) continue;
        const std::uint64_t cell = px.index + grid.nx * (py.index + grid.ny * pz.index);
        cells[cell] += (w / volume) * dipole.amplitude;
      }
    }
  }
  std::vector<ProfileTerm> terms;
  terms.reserve(cells.size());
  for (const auto& [cell, weight] : cells) {
    terms.push_back(ProfileTerm{
        .component = static_cast<std::uint8_t>(component), .cell = cell, .weight = weight});
  }
  return terms;
}

core::Result<void> add_dipole(const Placement& simulation, const Dipole& dipole) {
  // With a Bloch copy the images along a wrapping axis carry the phase e^(−i·m·k·L), and the copy
  // gets the weights times −i, so that simulation + i·copy receives the complex source.
  ImageFactors images{};
  if (simulation.bloch) {
    for (int a = 0; a < 3; ++a) {
      if (!simulation.bloch->wraps[a]) continue;
      const auto [cos_phi, sin_phi] = simulation.bloch->phases[a];
      images[a] = std::complex<double>(cos_phi, sin_phi);
    }
  }
  QL_ASSIGN_OR_RETURN(std::vector<ProfileTerm> terms,
                      dipole_terms(simulation.grid, simulation.boundaries, simulation.varies_along,
                                   images, dipole));
  if (simulation.bloch) {
    std::vector<ProfileTerm> rotated = terms;
    for (ProfileTerm& term : rotated) {
      term.weight = std::complex<double>(term.weight.imag(), -term.weight.real());
    }
    simulation.bloch->profile_sources.push_back(ProfileSource{
        .waveform = dipole.waveform, .terms = std::move(rotated), .field = dipole.field});
  }
  simulation.profile_sources.push_back(
      ProfileSource{.waveform = dipole.waveform, .terms = std::move(terms), .field = dipole.field});
  return {};
}

}  // namespace fdtd::sources

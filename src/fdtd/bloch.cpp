// The Bloch copy: its construction and the phase correction on the wrapped boundary layers.
#include "fdtd/bloch.h"

#include <cmath>
#include <memory>

#include "core/assert.h"

namespace fdtd {

Simulation clone_state(const Simulation& simulation) {
  // Every member is a value (lists, arrays, the boxed copy), so the copy constructor is deep.
  return simulation;
}

BlochBox::BlochBox(BlochCopy copy) : copy_(std::make_unique<BlochCopy>(std::move(copy))) {}
// Copies the boxed value, not the pointer, so two boxes don't share state; an empty box yields an
// empty one.
BlochBox::BlochBox(const BlochBox& other)
    : copy_(other.copy_ ? std::make_unique<BlochCopy>(*other.copy_) : nullptr) {}
BlochBox& BlochBox::operator=(const BlochBox& other) {
  // The new copy is built before the old one is released, so a failed allocation leaves this box
  // as it was.
  if (this != &other) copy_ = other.copy_ ? std::make_unique<BlochCopy>(*other.copy_) : nullptr;
  return *this;
}
BlochBox::BlochBox(BlochBox&&) noexcept = default;
BlochBox& BlochBox::operator=(BlochBox&&) noexcept = default;
BlochBox::~BlochBox() = default;

}  // namespace fdtd

namespace fdtd::bloch {

// Gives nothing when each axis has a zero wavenumber, as the phase is then 1 and there is nothing
// to correct.
std::optional<BlochCopy> phases(const Simulation& simulation) {
  std::array<double, 3> k{};
  bool any = false;
  for (int a = 0; a < 3; ++a) {
    if (const auto* periodic = std::get_if<Periodic>(&simulation.boundaries.axis(a))) {
      k[a] = periodic->bloch;
    }
    any = any || k[a] != 0;
  }
  if (!any) return std::nullopt;
  BlochCopy copy{.simulation = clone_state(simulation), .phases = {}, .wraps = {}};
  // Clears the clone's own Bloch state so that copies don't nest.
  copy.simulation.bloch = {};
  for (int a = 0; a < 3; ++a) {
    // The phase over one period: 40 cells of 0.05 with k = 0.5 give 1 rad, stored as (0.540,
    // 0.841).
    const double phi = static_cast<double>(simulation.grid.n(a)) * simulation.grid.d(a) * k[a];
    copy.phases[a] = {std::cos(phi), std::sin(phi)};
    copy.wraps[a] = k[a] != 0;
  }
  return copy;
}

// Treats `simulation` as the real part and `copy` as the imaginary part of one complex field. It
// adds (e^(±iφ) - 1) times the wrapped neighbour, so it must follow an update that has already
// added that neighbour with phase 1.
void wrap(BlochCopy& copy, Field field, Simulation& simulation) {
  const bool is_h = field == Field::H;
  const Grid3d& grid = simulation.grid;
  const std::uint64_t cells = grid.nx * grid.ny * grid.nz;
  ComponentArrays& sim_f = is_h ? simulation.h : simulation.e;
  ComponentArrays& copy_f = is_h ? copy.simulation.h : copy.simulation.e;
  const ComponentArrays& sim_g = is_h ? simulation.e : simulation.h;
  const ComponentArrays& copy_g = is_h ? copy.simulation.e : copy.simulation.h;
  const CpmlPart& part = is_h ? simulation.cpml_state.h : simulation.cpml_state.e;
  for (int g = 0; g < 3; ++g) {
    if (!copy.wraps[g]) continue;
    const std::uint64_t n = grid.n(g);
    const std::uint64_t stride = grid.stride(g);
    // H is corrected on the last layer with +φ, and E on the first layer with -φ.
    const std::uint64_t t = is_h ? n - 1 : 0;
    const std::optional<std::int64_t> neighbour = part.neighbours[g][t];
    QL_ASSERT(neighbour.has_value(), "a Bloch side wraps");
    const std::int64_t o = *neighbour;
    const double f =
        (is_h ? simulation.inv_kappa_h[g][n - 1] : simulation.inv_kappa_e[g][0]) / grid.d(g);
    const auto [cos_phi, sin_phi] = copy.phases[g];
    const double p = cos_phi - 1;
    const double v = is_h ? sin_phi : -sin_phi;
    for (int fc = 0; fc < 3; ++fc) {
      if (fc == g) continue;
      // The third axis, as 0 + 1 + 2 = 3: fc = 0 and g = 1 give m = 2.
      const int m = 3 - fc - g;
      // The sign of ∂g of component m in the curl's component fc. It flips for E, where the
      // neighbour is the subtracted term of the difference.
      double sigma = g == (fc + 1) % 3 ? 1.0 : -1.0;
      if (!is_h) sigma = -sigma;
      const double* x_values = sim_g[m].data();
      const double* y_values = copy_g[m].data();
      double* sim_values = sim_f[fc].data();
      double* copy_values = copy_f[fc].data();
      const double* gain = simulation.coefficients.gain()[fc].data();
      // The layer in flat order: blocks of `stride` cells at index t along g.
      for (std::uint64_t base = t * stride; base < cells; base += n * stride) {
        for (std::uint64_t q = base; q < base + stride; ++q) {
          const auto source = static_cast<std::uint64_t>(static_cast<std::int64_t>(q) + o);
          const double x = x_values[source];
          const double y = y_values[source];
          if (is_h) {
            // The real part of (p + iv)(x + iy); the next line adds the imaginary part, v·x + p·y,
            // to the copy.
            sim_values[q] -= (p * x - v * y) * sigma * f * simulation.dt;
            copy_values[q] -= (v * x + p * y) * sigma * f * simulation.dt;
          } else {
            sim_values[q] += (p * x - v * y) * sigma * f * gain[q];
            copy_values[q] += (v * x + p * y) * sigma * f * gain[q];
          }
        }
      }
    }
  }
}

}  // namespace fdtd::bloch

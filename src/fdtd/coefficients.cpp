// The E coefficients and their runs.
#include "fdtd/coefficients.h"

#include <utility>

#include "core/assert.h"
#include "fdtd/internal/updates.h"

namespace fdtd {

ECoefficients::ECoefficients(ComponentArrays decay, ComponentArrays gain)
    : decay_(std::move(decay)), gain_(std::move(gain)) {
  for (int c = 0; c < 3; ++c) {
    QL_ASSERT(decay_[c].size() == gain_[c].size() && decay_[c].size() == decay_[0].size(),
              "every coefficient array holds one value per cell");
  }
}

kernel::Coefficients ECoefficients::arrays() const {
  return {.decay = {decay_[0].data(), decay_[1].data(), decay_[2].data()},
          .gain = {gain_[0].data(), gain_[1].data(), gain_[2].data()}};
}

void ECoefficients::set(int c, std::uint64_t cell, double decay, double gain) {
  QL_ASSERT(c >= 0 && c < 3 && cell < decay_[c].size(), "a coefficient lies in the arrays");
  decay_[c][cell] = decay;
  gain_[c][cell] = gain;
  cache_ = {};
}

void ECoefficients::swap_gain(ComponentArrays& other) {
  std::swap(gain_, other);
  cache_ = {};
}

const kernel::CoefficientRuns& ECoefficients::runs(const Grid3d& grid, std::size_t media) {
  const kernel::Coefficients now = arrays();
  const std::array<const double*, 6> storage{now.decay[0], now.decay[1], now.decay[2],
                                             now.gain[0],  now.gain[1],  now.gain[2]};
  const std::uint64_t cells = grid.nx * grid.ny * grid.nz;
  if (!cache_.current(storage, cells, media)) {
    cache_ = kernel::blocked::CoefficientCache(updates::coefficient_runs(grid, now), storage, cells,
                                               media);
  }
  return cache_.runs;
}

}  // namespace fdtd

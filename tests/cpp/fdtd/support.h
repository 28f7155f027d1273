// Shared fixtures of the time-domain engine tests: grids, boundaries, the error check and
// bit-exact comparison of field arrays.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "fdtd/simulation.h"

namespace fdtd::testing {

inline Cpml standard_cpml() {
  return Cpml{.reflection = 1e-8, .sigma = std::nullopt, .order = 3, .kappa = 1, .alpha = 0};
}

inline Grid3d grid(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, double d = 0.05) {
  return Grid3d{.nx = nx, .ny = ny, .nz = nz, .dx = d, .dy = d, .dz = d, .x0 = 0, .y0 = 0, .z0 = 0};
}

inline Boundaries boundaries(Boundary x, Boundary y, Boundary z, Cpml cpml = standard_cpml()) {
  return Boundaries{.x = x, .y = y, .z = z, .cpml = cpml};
}

inline Permittivity uniform(double eps) {
  return [eps](double, double, double) { return eps; };
}

// The simulation, which the test needs to exist.
inline Simulation build(const Grid3d& g, const Permittivity& eps, const Boundaries& b,
                        double courant) {
  auto sim = Simulation::create(g, eps, b, courant);
  if (!sim.ok()) ADD_FAILURE() << sim.error().display();
  return std::move(sim).value();
}

// The result is an InvalidValue of the engine with exactly this reason.
template <class T>
::testing::AssertionResult refused_with(const core::Result<T>& result, const std::string& reason) {
  if (result.ok()) return ::testing::AssertionFailure() << "succeeded, expected: " << reason;
  const auto* invalid = result.error().template get_if<error::InvalidValue>();
  if (invalid == nullptr) {
    return ::testing::AssertionFailure() << "not an InvalidValue: " << result.error().debug();
  }
  if (invalid->what != "fdtd" || invalid->reason != reason) {
    return ::testing::AssertionFailure()
           << "got (" << invalid->what << ") " << invalid->reason << "\nexpected (fdtd) " << reason;
  }
  return ::testing::AssertionSuccess();
}

// Fills both fields with uniform random values in [-1, 1).
inline void randomise(Simulation& sim, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-1, 1);
  for (auto* field : {&sim.e, &sim.h}) {
    for (auto& component : *field) {
      for (double& v : component) v = value(random);
    }
  }
}

// The two sets of arrays hold the same doubles, bit for bit.
inline ::testing::AssertionResult same_bits(const ComponentArrays& a, const ComponentArrays& b) {
  for (int c = 0; c < 3; ++c) {
    if (a[c].size() != b[c].size()) return ::testing::AssertionFailure() << "sizes differ";
    for (std::size_t i = 0; i < a[c].size(); ++i) {
      if (std::bit_cast<std::uint64_t>(a[c][i]) != std::bit_cast<std::uint64_t>(b[c][i])) {
        return ::testing::AssertionFailure()
               << "component " << c << " cell " << i << ": " << a[c][i] << " vs " << b[c][i];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fdtd::testing

// Test helpers of the frequency-domain solver: small problems, solver handles, operator entries.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "backend/auto.h"
#include "fdfd/problem.h"

namespace fdfd::testing {

// The registered solver of this name ("quenlight" for the own multifrontal solver).
inline backend::SolverHandle solver(std::string_view name = "quenlight") {
  return backend::resolve(backend::Backend::from_name(name).value(),
                          {.kind = "fdfd2d", .unknowns = 0, .symmetric = true})
      .value();
}

inline Boundaries pml(std::uint64_t x_cells, std::uint64_t y_cells) {
  return Boundaries{.x = Pml{x_cells, x_cells}, .y = Pml{y_cells, y_cells}};
}

// The value of the compressed operator at (row, column), 0 when nothing is stored there.
inline std::complex<double> entry_at(std::span<const Triplet> triplets, std::uint64_t row,
                                     std::uint64_t column) {
  std::complex<double> sum{0.0, 0.0};
  for (const Triplet& t : triplets) {
    if (t.row == row && t.column == column) sum += t.value;
  }
  return sum;
}

}  // namespace fdfd::testing

// Small cross-sections of the vector mode tests: uniform grids, layered slabs and the silicon
// strip.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "mode/cross_section.h"

namespace mode::testing {

using vector::Cell;
using vector::Complex;
using vector::CrossSection;

// n + 1 nodes from a to b, each computed from its index so that nodes on interfaces are exact.
inline std::vector<double> uniform_nodes(double a, double b, int cells) {
  std::vector<double> nodes;
  for (int i = 0; i <= cells; ++i) nodes.push_back(a + (b - a) * i / cells);
  return nodes;
}

inline Cell isotropic(Complex eps) { return {eps, 0.0, 0.0, eps, eps}; }

// Cells filled by eps(x, y) at their centres.
inline CrossSection make_cross_section(std::vector<double> x, std::vector<double> y,
                                       const std::function<Complex(double, double)>& eps,
                                       vector::Walls walls = {}, vector::Pml pml = {}) {
  std::vector<Cell> cells;
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    for (std::size_t j = 0; j + 1 < y.size(); ++j) {
      cells.push_back(isotropic(eps((x[i] + x[i + 1]) / 2, (y[j] + y[j + 1]) / 2)));
    }
  }
  auto cs = vector::check_cross_section(std::move(x), std::move(y), std::move(cells));
  auto walled = vector::check_walls(std::move(cs).value(), walls);
  return vector::check_pml(std::move(walled).value(), pml).value();
}

constexpr double kSilicon = 3.4757;
constexpr double kSilica = 1.4440;

// A 0.5 × 0.22 µm silicon strip centred at the origin, in silica.
inline Complex strip_permittivity(double x, double y) {
  const bool inside = std::fabs(x) < 0.25 && std::fabs(y) < 0.11;
  const double n = inside ? kSilicon : kSilica;
  return n * n;
}

}  // namespace mode::testing

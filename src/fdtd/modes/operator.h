// The 3-D frequency-domain operator k0²·ε·E − ∇×∇×E on the Yee grid of the time-domain engine:
// stretch factors of the PMLs, permittivity samples and the stencils, one unknown at a time.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"

namespace fdfd::three {

using Complex = std::complex<double>;

// The ends of a 3-D problem: per axis a conducting wall behind `low`/`high` PML cells, or a
// Bloch-periodic side; and the PML grading (target reflection R in (0, 1), order m >= 0, real
// stretch κ >= 0).
struct Boundaries {
  fdtd::Boundary x;
  fdtd::Boundary y;
  fdtd::Boundary z;
  double reflection = 1e-8;
  double order = 3;
  double stretch = 0;

  const fdtd::Boundary& axis(int a) const { return a == 0 ? x : a == 1 ? y : z; }
};

// Complex stretch factors at the nodes (o + g·Δ) and half-nodes (o + (g + ½)·Δ) of every axis.
struct StretchedGrid {
  Boundaries boundaries;
  std::array<std::vector<Complex>, 3> nodes;
  std::array<std::vector<Complex>, 3> half_nodes;
  fdtd::Grid3d grid;
  double k0 = 0;
};

// The operator's data: its stretched grid and one permittivity sample per unknown (3·N, Ex of
// every cell, then Ey, then Ez, x fastest).
struct Operator {
  StretchedGrid grid;
  std::vector<Complex> permittivity;
};

// Relative permittivity at a point (x, y, z) in µm.
using PermittivityFn = std::function<double(double, double, double)>;

// A component (0, 1, 2 for x, y, z) at a cell.
struct Unknown {
  int component = 0;
  std::uint64_t i = 0;
  std::uint64_t j = 0;
  std::uint64_t k = 0;

  std::uint64_t at(int axis) const { return axis == 0 ? i : axis == 1 ? j : k; }
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

// One stencil coefficient: the index of an unknown (E, H or node numbering) and its weight.
struct Entry {
  std::uint64_t index = 0;
  Complex value;
};

// A short list of stencil coefficients, kept inline (at most 6 for a single stencil).
struct Stencil {
  std::array<Entry, 6> entries{};
  std::size_t size = 0;

  void push(std::uint64_t index, Complex value) { entries[size++] = Entry{index, value}; }
  const Entry* begin() const { return entries.data(); }
  const Entry* end() const { return entries.data() + size; }
};

core::Result<void> check_grid(const fdtd::Grid3d& grid);
core::Result<void> check_boundaries(const fdtd::Grid3d& grid, const Boundaries& boundaries);

// The PML stretch factors; checks nothing.
StretchedGrid stretch_factors(const fdtd::Grid3d& grid, const Boundaries& boundaries, double k0);

// Mean over 8 × 8 transverse sub-points of the harmonic mean of 8 sub-points along `component`,
// around `centre`.
Complex average_permittivity(const fdtd::Grid3d& grid, const PermittivityFn& eps,
                             std::array<double, 3> centre, int component);

// The sample of the E unknown `index`: average_permittivity around its position on the Yee grid.
Complex sample_unknown(const fdtd::Grid3d& grid, const PermittivityFn& eps, std::uint64_t index);

// The 3·N samples, one per E unknown in index order.
std::vector<Complex> sample_permittivity(const fdtd::Grid3d& grid, const PermittivityFn& eps);

struct Setup {
  StretchedGrid grid;
  std::vector<Complex> permittivity;
};
// Checks the grid and the boundaries, then stretches at k0 = 2π/λ: check_setup without the
// samples, for a caller that keeps its samples over several wavelengths.
core::Result<StretchedGrid> check_stretch(const fdtd::Grid3d& grid, double wavelength_um,
                                          const Boundaries& boundaries);
// Checks the grid and the boundaries, then stretches and samples at k0 = 2π/λ.
core::Result<Setup> check_setup(const fdtd::Grid3d& grid, double wavelength_um,
                                const PermittivityFn& eps, const Boundaries& boundaries);
core::Result<Operator> setup_operator(const fdtd::Grid3d& grid, double wavelength_um,
                                      const PermittivityFn& eps, const Boundaries& boundaries);

// (component, i, j, k) of an index c·N + k·nx·ny + j·nx + i; the component must be below 3.
Unknown unknown_at(const fdtd::Grid3d& grid, std::uint64_t index);
std::uint64_t index_of(const fdtd::Grid3d& grid, const Unknown& unknown);

// True for an E unknown whose tangential position lies on the low wall of a closed axis.
bool is_fixed(const StretchedGrid& grid, std::uint64_t index);
// True for a node on the low wall of a closed axis.
bool is_wall_node(const StretchedGrid& grid, std::uint64_t node);

struct Shifted {
  std::uint64_t index = 0;
  Complex phase;
};
// Component c at p moved by ±1 along `axis`: wrapped with its Bloch phase across a periodic side,
// none past a closed one.
std::optional<Shifted> shifted(const StretchedGrid& grid, int component, const Unknown& p, int axis,
                               int offset);

Stencil curl_e(const StretchedGrid& grid, std::uint64_t h_index);
Stencil curl_h(const StretchedGrid& grid, std::uint64_t e_index);
Stencil gradient(const StretchedGrid& grid, std::uint64_t e_index);
Stencil divergence(const StretchedGrid& grid, std::uint64_t node);
// Appends the row of ∇×∇× at a free E unknown (free unknowns only); nothing for a fixed one.
void curl_curl(const StretchedGrid& grid, std::uint64_t e_index, std::vector<Entry>& out);

}  // namespace fdfd::three

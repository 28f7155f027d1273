// The uniform Yee grid of the time-domain engine, the ends of its axes and the CPML parameters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace fdtd {

// The two fields of the leapfrog scheme; a component of either shares its index with an Axis.
enum class Field : std::uint8_t { E = 0, H = 1 };
// The axes x, y, z with the indices 0, 1, 2.
enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };

std::string_view debug(Field field);
std::string_view debug(Axis axis);

// A frequency in c/µm (one over the vacuum wavelength in µm).
struct Frequency {
  double value;
};
// "0.5 c/um".
std::string display(Frequency frequency);
// "Frequency(0.5)".
std::string debug(Frequency frequency);

// A uniform grid: cell (i, j, k) has the flat index i + nx·(j + ny·k), x fastest; every per-cell
// array of the engine holds nx·ny·nz values in this order. Steps and the position of node
// (0, 0, 0) are in µm.
struct Grid3d {
  std::uint64_t nx;
  std::uint64_t ny;
  std::uint64_t nz;
  double dx;
  double dy;
  double dz;
  double x0;
  double y0;
  double z0;

  std::uint64_t n(int axis) const { return axis == 0 ? nx : axis == 1 ? ny : nz; }
  double d(int axis) const { return axis == 0 ? dx : axis == 1 ? dy : dz; }
  double origin(int axis) const { return axis == 0 ? x0 : axis == 1 ? y0 : z0; }
  // The distance between neighbours along an axis in the flat order: 1, nx, nx·ny. Only for a
  // grid whose cell count is known to fit (see cell_count).
  std::uint64_t stride(int axis) const { return axis == 0 ? 1 : axis == 1 ? nx : nx * ny; }
};

// "Grid3d { nx: 10, ny: 1, nz: 1, dx: 0.05, … }".
std::string debug(const Grid3d& grid);

// nx·ny·nz, or an InvalidValue ("fdtd") when the cells, or the bytes of the per-cell arrays of a
// simulation over them, can't be counted in 64 bits.
core::Result<std::size_t> cell_count(const Grid3d& grid);

// An axis that ends at both sides in a perfect electric conductor, behind `low` and `high` CPML
// cells (0: a bare wall).
struct Closed {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};
// An axis that wraps around, with the Bloch wavenumber `bloch` in rad/µm (0: plain periodic).
struct Periodic {
  double bloch = 0;
};
using Boundary = std::variant<Closed, Periodic>;

// The convolutional PML of every closed end with cells: target normal-incidence reflection R in
// (0, 1), an optional peak conductivity (absent: derived from R), the grading order m >= 0, the
// peak stretch kappa >= 1 and the complex-frequency shift alpha >= 0.
struct Cpml {
  double reflection;
  std::optional<double> sigma;
  double order;
  double kappa;
  double alpha;
};

// "Cpml { reflection: 0.00000001, sigma: None, order: 3.0, … }" (floats in the record form).
std::string debug(const Cpml& cpml);

struct Boundaries {
  Boundary x;
  Boundary y;
  Boundary z;
  Cpml cpml;

  const Boundary& axis(int a) const { return a == 0 ? x : a == 1 ? y : z; }
};

// The Courant sum K = Σ 1/d_a², where a one-cell periodic axis contributes sin²(k·d/2)/d² instead
// (exactly 0 for k = 0). The time step is S/√K.
double courant_sum(const Grid3d& grid, const Boundaries& boundaries);

// The time step S/√K (µm/c) of a simulation at Courant number S = `courant`: the one that
// Simulation::create takes, known before the permittivity is sampled. Infinite when K is 0.
double courant_time_step(const Grid3d& grid, const Boundaries& boundaries, double courant);

// Per axis: false exactly for a one-cell periodic axis, along which the field can't vary.
std::array<bool, 3> varies_along(const Grid3d& grid, const Boundaries& boundaries);

}  // namespace fdtd

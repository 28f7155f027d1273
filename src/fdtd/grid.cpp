// Debug forms of the grid records, the checked cell count, the Courant sum and the varying axes.
#include "fdtd/grid.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/numbers.h"

namespace fdtd {
namespace {

// Doubles per cell held at once while a simulation is built: six fields, six coefficients and
// the three sampled permittivities. A grid whose bytes can't be counted in 64 bits is refused
// before anything is allocated.
constexpr std::uint64_t kDoublesPerCell = 15;

bool one_cell_periodic(const Grid3d& grid, const Boundaries& boundaries, int a) {
  return grid.n(a) == 1 && std::holds_alternative<Periodic>(boundaries.axis(a));
}

}  // namespace

std::string_view debug(Field field) { return field == Field::E ? "E" : "H"; }

std::string_view debug(Axis axis) {
  switch (axis) {
    case Axis::X:
      return "X";
    case Axis::Y:
      return "Y";
    case Axis::Z:
      return "Z";
  }
  return "?";
}

std::string display(Frequency frequency) {
  return fmt::format("{} c/um", numbers::plain(frequency.value));
}

std::string debug(Frequency frequency) {
  return fmt::format("Frequency({})", numbers::debug(frequency.value));
}

std::string debug(const Grid3d& g) {
  using numbers::debug;
  using numbers::integer;
  return fmt::format(
      "Grid3d {{ nx: {}, ny: {}, nz: {}, dx: {}, dy: {}, dz: {}, x0: {}, y0: {}, z0: {} }}",
      integer(g.nx), integer(g.ny), integer(g.nz), debug(g.dx), debug(g.dy), debug(g.dz),
      debug(g.x0), debug(g.y0), debug(g.z0));
}

core::Result<std::size_t> cell_count(const Grid3d& grid) {
  std::uint64_t cells = 0;
  std::uint64_t bytes = 0;
  const bool overflow =
      __builtin_mul_overflow(grid.nx, grid.ny, &cells) ||
      __builtin_mul_overflow(cells, grid.nz, &cells) ||
      __builtin_mul_overflow(cells, kDoublesPerCell * sizeof(double), &bytes) ||
      cells > std::numeric_limits<std::size_t>::max() ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (overflow) {
    return error::Error{error::InvalidValue{
        "fdtd",
        fmt::format("a grid of {} x {} x {} cells is too large to hold", numbers::integer(grid.nx),
                    numbers::integer(grid.ny), numbers::integer(grid.nz))}};
  }
  return static_cast<std::size_t>(cells);
}

std::string debug(const Cpml& cpml) {
  using numbers::debug;
  const std::string sigma =
      cpml.sigma ? fmt::format("Some({})", debug(*cpml.sigma)) : std::string("None");
  return fmt::format("Cpml {{ reflection: {}, sigma: {}, order: {}, kappa: {}, alpha: {} }}",
                     debug(cpml.reflection), sigma, debug(cpml.order), debug(cpml.kappa),
                     debug(cpml.alpha));
}

double courant_sum(const Grid3d& grid, const Boundaries& boundaries) {
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    const double d = grid.d(a);
    if (one_cell_periodic(grid, boundaries, a)) {
      const double k = std::get<Periodic>(boundaries.axis(a)).bloch;
      if (k == 0) continue;
      const double s = std::sin(k * d / 2);
      sum += s * s / (d * d);
    } else {
      sum += 1 / (d * d);
    }
  }
  return sum;
}

double courant_time_step(const Grid3d& grid, const Boundaries& boundaries, double courant) {
  return courant / std::sqrt(courant_sum(grid, boundaries));
}

std::array<bool, 3> varies_along(const Grid3d& grid, const Boundaries& boundaries) {
  return {!one_cell_periodic(grid, boundaries, 0), !one_cell_periodic(grid, boundaries, 1),
          !one_cell_periodic(grid, boundaries, 2)};
}

}  // namespace fdtd

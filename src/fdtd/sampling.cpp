// Sub-pixel permittivity sampling on the pool.
#include "fdtd/internal/sampling.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace fdtd {
namespace {

// Sub-points per axis of a cell's average, and the most subpixel_average takes.
constexpr int kSubpoints = 8;
constexpr int kMaxSubpoints = 64;
// Cells per task of the sampling loop: each cell costs 512 calls of the caller's function.
constexpr std::size_t kCellsPerTask = 256;

// 1/x as the complex quotient (1 + 0i)/(x + 0i) = x/x², which is NaN for 0 and ±∞ and 0 for an x
// whose square overflows.
double reciprocal(double x) { return x / (x * x); }

// The Yee position (µm) of E component `component` of the flat cell `cell`.
std::array<double, 3> yee_position(const Grid3d& grid, int component, std::uint64_t cell) {
  const std::uint64_t i = cell % grid.nx;
  const std::uint64_t j = (cell / grid.nx) % grid.ny;
  const std::uint64_t k = cell / (grid.nx * grid.ny);
  std::array<double, 3> point = {grid.x0 + static_cast<double>(i) * grid.dx,
                                 grid.y0 + static_cast<double>(j) * grid.dy,
                                 grid.z0 + static_cast<double>(k) * grid.dz};
  point[component] += 0.5 * grid.d(component);
  return point;
}

// The sub-point coordinates along each axis, ((m + ½)/n − ½)·d from the centre.
using SubPoints = std::array<std::array<double, kMaxSubpoints>, 3>;

SubPoints sub_points(const std::array<double, 3>& point, const std::array<double, 3>& steps,
                     int n) {
  QL_ASSERT(n >= 1 && n <= kMaxSubpoints, "a cell is averaged over 1 to 64 sub-points per axis");
  const double count = n;
  SubPoints at{};
  for (int a = 0; a < 3; ++a) {
    for (int m = 0; m < n; ++m) at[a][m] = point[a] + ((m + 0.5) / count - 0.5) * steps[a];
  }
  return at;
}

// The average from `value_at`, which gives the permittivity at the sub-point of indices (x, y, z).
template <typename ValueAt>
double average_of(int component, int n, const ValueAt& value_at) {
  const int u_axis = (component + 1) % 3;
  const int v_axis = (component + 2) % 3;
  const double count = n;
  double sum = 0;
  std::array<int, 3> m{};
  for (int u = 0; u < n; ++u) {
    m[u_axis] = u;
    for (int v = 0; v < n; ++v) {
      m[v_axis] = v;
      double inverse_sum = 0;
      for (int w = 0; w < n; ++w) {
        m[component] = w;
        inverse_sum += reciprocal(value_at(m[0], m[1], m[2]));
      }
      // n/S as the complex quotient n·S/S².
      sum += count * inverse_sum / (inverse_sum * inverse_sum);
    }
  }
  return sum / (count * count);
}

// subpixel_average of a permittivity that does not depend on z: the n² values of the sub-points'
// (x, y) are asked once, at the first sub-point's z, and each is used wherever the average asks it.
double subpixel_average_flat_z(const Permittivity& permittivity, const std::array<double, 3>& point,
                               const std::array<double, 3>& steps, int component, int n) {
  const SubPoints at = sub_points(point, steps, n);
  std::array<double, kSubpoints * kSubpoints> plane{};
  QL_ASSERT(n <= kSubpoints, "a flat cell is averaged over at most 8 sub-points per axis");
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) plane[x * n + y] = permittivity(at[0][x], at[1][y], at[2][0]);
  }
  return average_of(component, n, [&](int x, int y, int) { return plane[x * n + y]; });
}

}  // namespace

double subpixel_average(const Permittivity& permittivity, const std::array<double, 3>& point,
                        const std::array<double, 3>& steps, int component, int n) {
  const SubPoints at = sub_points(point, steps, n);
  return average_of(component, n, [&](int x, int y, int z) {
    return permittivity(at[0][x], at[1][y], at[2][z]);
  });
}

double sample_permittivity_cell(const Grid3d& grid, int component, const Permittivity& permittivity,
                                std::uint64_t cell) {
  return subpixel_average(permittivity, yee_position(grid, component, cell),
                          {grid.dx, grid.dy, grid.dz}, component, kSubpoints);
}

core::Result<ComponentArrays> sample_permittivity(const Grid3d& grid,
                                                  const Permittivity& permittivity) {
  QL_ASSIGN_OR_RETURN(std::optional<ComponentArrays> eps,
                      sample_permittivity(grid, permittivity, SamplingAids{}));
  QL_ASSERT(eps.has_value(), "sampling without a stop check runs to its end");
  return std::move(*eps);
}

core::Result<std::optional<ComponentArrays>> sample_permittivity(const Grid3d& grid,
                                                                 const Permittivity& permittivity,
                                                                 const SamplingAids& aids) {
  QL_ASSIGN_OR_RETURN(const std::size_t cells, cell_count(grid));
  const std::array<double, 3> steps = {grid.dx, grid.dy, grid.dz};
  ComponentArrays eps;
  std::atomic<bool> stopped = false;
  for (int c = 0; c < 3; ++c) {
    CellArray& values = eps[c];
    values.resize(cells);
    parallel::for_chunks(cells, kCellsPerTask, [&](std::size_t begin, std::size_t end) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (aids.stop && aids.stop()) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      // The average of the last uniform value met, which most neighbouring cells share.
      std::optional<double> last_value;
      double last_average = 0;
      for (std::size_t cell = begin; cell < end; ++cell) {
        std::optional<double> value;
        if (aids.uniform) {
          const std::array<double, 3> point = yee_position(grid, c, cell);
          // The whole cell around the Yee position holds every sub-point with room to spare.
          std::array<double, 3> lo{};
          std::array<double, 3> hi{};
          for (int a = 0; a < 3; ++a) {
            lo[a] = point[a] - 0.5 * steps[a];
            hi[a] = point[a] + 0.5 * steps[a];
          }
          value = aids.uniform(lo, hi);
        }
        if (!value) {
          values[cell] = aids.flat_z
                             ? subpixel_average_flat_z(permittivity, yee_position(grid, c, cell),
                                                       steps, c, kSubpoints)
                             : sample_permittivity_cell(grid, c, permittivity, cell);
          continue;
        }
        if (last_value != value) {
          const double v = *value;
          const Permittivity constant = [v](double, double, double) { return v; };
          last_average = sample_permittivity_cell(grid, c, constant, cell);
          last_value = value;
        }
        values[cell] = last_average;
      }
    });
    if (stopped.load()) return std::optional<ComponentArrays>();
    for (const double v : values) {
      if (!(v > 0) || !std::isfinite(v)) {
        return error::Error{error::InvalidValue{
            "fdtd", fmt::format("the permittivity must be finite and positive, got {}",
                                numbers::plain(v))}};
      }
    }
  }
  return std::optional<ComponentArrays>(std::move(eps));
}

ComponentArrays gain_coefficients(const ComponentArrays& permittivities, double dt) {
  ComponentArrays gains;
  for (int c = 0; c < 3; ++c) {
    gains[c].reserve(permittivities[c].size());
    for (const double eps : permittivities[c]) gains[c].push_back(dt / eps);
  }
  return gains;
}

}  // namespace fdtd

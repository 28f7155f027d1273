// Plane modes of a silicon strip on the 3-D Yee grid: operator set-up (permittivity sampling) and
// the transverse eigenproblem with mode completion, for growing planes. One JSON line each. The
// planes closed by walls give a real shifted matrix; `plane_modes_pml` repeats the solve with
// 8-cell PMLs along both transverse axes, whose complex matrix takes the complex LU and solves
// (as the planes of fdtd jobs do).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "core/numbers.h"
#include "fdtd/modes/operator.h"
#include "fdtd/modes/plane_modes.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* name, std::size_t size, double seconds, double items) {
  std::printf("{\"name\": \"%s\", \"size\": %zu, \"seconds\": %s, \"throughput\": %s}\n", name,
              size, numbers::json_event(seconds).c_str(),
              numbers::json_event(items / seconds).c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace fdfd::three;
  for (const auto& [n, pml] :
       {std::pair<std::uint64_t, std::uint64_t>{40, 0}, {80, 0}, {120, 0}, {40, 8}, {80, 8}}) {
    const double d = 1.5 / static_cast<double>(n);
    const fdtd::Grid3d grid{
        .nx = n, .ny = n, .nz = 8, .dx = d, .dy = d, .dz = d, .x0 = -0.75, .y0 = -0.6, .z0 = 0};
    const Boundaries walls{.x = fdtd::Closed{.low = pml, .high = pml},
                           .y = fdtd::Closed{.low = pml, .high = pml},
                           .z = fdtd::Closed{},
                           .reflection = 1e-4,
                           .order = 2,
                           .stretch = 0};
    auto eps = [](double x, double y, double) {
      return (std::abs(x) < 0.25 && y > 0 && y < 0.25) ? 12.1 : 2.085;
    };
    auto start = Clock::now();
    auto op = setup_operator(grid, 1.55, eps, walls);
    const double setup_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!op.ok()) {
      std::fprintf(stderr, "%s\n", op.error().display().c_str());
      return 1;
    }
    if (pml == 0) {
      report("plane_operator_setup", n * n * 8, setup_s, 3.0 * static_cast<double>(n * n * 8));
    }
    start = Clock::now();
    auto modes = port_modes(op->grid, op->permittivity, fdtd::Axis::Z, 3, Window{0, n, 0, n}, 4);
    const double modes_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!modes.ok()) {
      std::fprintf(stderr, "%s\n", modes.error().display().c_str());
      return 1;
    }
    report(pml == 0 ? "plane_modes" : "plane_modes_pml", n * n, modes_s,
           2.0 * static_cast<double>(n * n));
  }
  std::printf(
      "{\"name\": \"plane_modes_peer\", \"note\": \"no peer: a 3-D Yee-grid plane-mode solver "
      "is not among the installed peers\"}\n");
  return 0;
}

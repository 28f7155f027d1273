// The pole update of dispersive media and the snapshot it reads.
#include "fdtd/media.h"

#include <algorithm>

#include "core/assert.h"
#include "core/parallel.h"

namespace fdtd::media {
namespace {

// Cells per task of the pole update.
constexpr std::size_t kCellsPerTask = 1024;

void check(const Medium& medium, std::uint64_t cells) {
  const std::size_t n = medium.cells.size();
  const std::size_t p = medium.poles.size();
  QL_ASSERT(p >= 1, "a dispersive medium has at least one pole");
  QL_ASSERT(medium.cell_coefficient.size() == n && medium.previous.size() == n &&
                medium.saved.size() == n,
            "a dispersive medium has one coefficient, previous and saved value per cell");
  QL_ASSERT(medium.state.size() == n * p && medium.state_before.size() == n * p,
            "a dispersive medium has one amplitude per pole and cell, now and a step earlier");
  for (const Cell& cell : medium.cells) {
    QL_ASSERT(cell.component < 3 && cell.index < cells,
              "a dispersive medium's cell is a component 0-2 at an index inside E");
  }
}

}  // namespace

void snapshot(std::span<Medium> media, const std::array<const double*, 3>& e) {
  for (Medium& medium : media) {
    const std::size_t n = std::min(medium.cells.size(), medium.saved.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Cell& cell = medium.cells[i];
      medium.saved[i] = e[cell.component][cell.index];
    }
  }
}

double update_cell(const Medium& medium, std::size_t i, double e_now, double dt, double& previous,
                   double saved, std::span<double> a, std::span<double> b) {
  double f = medium.scale * previous;
  for (std::size_t p = 0; p < medium.poles.size(); ++p) {
    const Pole& pole = medium.poles[p];
    f -= 0.5 * (pole.q1 * b[p] + (pole.q0 + 1) * a[p]);
  }
  const double e_new = medium.cell_coefficient[i] * f + e_now;
  // The centred difference (E^(n+1) − E^(n−1))/(2·dt).
  const double g = (e_new - previous) / (2 * dt);
  for (std::size_t p = 0; p < medium.poles.size(); ++p) {
    const Pole& pole = medium.poles[p];
    const double old = a[p];
    a[p] = pole.q0 * old + pole.q1 * b[p] + pole.q2 * g;
    b[p] = old;
  }
  previous = saved;
  return e_new;
}

void update_chunked(std::span<Medium> media, const EArrays& e, std::uint64_t cells, double dt) {
  std::vector<double> values;
  for (Medium& medium : media) {
    check(medium, cells);
    const std::size_t n = medium.cells.size();
    const std::size_t p = medium.poles.size();
    values.assign(n, 0.0);
    // The tasks only read E and write their own cells' records.
    parallel::for_chunks(n, kCellsPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const Cell& cell = medium.cells[i];
        values[i] = update_cell(medium, i, e[cell.component][cell.index], dt, medium.previous[i],
                                medium.saved[i], std::span(medium.state).subspan(i * p, p),
                                std::span(medium.state_before).subspan(i * p, p));
      }
    });
    for (std::size_t i = 0; i < n; ++i) {
      const Cell& cell = medium.cells[i];
      e[cell.component][cell.index] = values[i];
    }
  }
}

}  // namespace fdtd::media

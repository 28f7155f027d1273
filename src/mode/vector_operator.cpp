// Assembly of the full-vector mode operator from its closed-form nine-point stencils.
#include "mode/vector_operator.h"

#include "core/parallel.h"

namespace mode::vector {
namespace {

// Offsets of the stencil points, in the order P, N, S, E, W, NE, SE, SW, NW.
constexpr std::array<std::array<int, 2>, 9> kOffsets = {
    {{0, 0}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}}};

Cell transposed(const Cell& c) {
  return {.xx = c.yy, .xy = c.yx, .yx = c.xy, .yy = c.xx, .zz = c.zz};
}

bool removes_hx(Wall wall, bool x_side) {
  return x_side ? wall == Wall::kElectric : wall == Wall::kMagnetic;
}
bool removes_hy(Wall wall, bool x_side) {
  return x_side ? wall == Wall::kMagnetic : wall == Wall::kElectric;
}

// The sign a mirror image takes for a column of the given component: the normal component of H
// flips on an electric wall, the tangential one on a magnetic wall.
double mirror_sign(Component column, Wall wall, bool x_side) {
  const bool normal = (column == Component::kHx) == x_side;
  if (wall == Wall::kElectric) return normal ? -1.0 : 1.0;
  return normal ? 1.0 : -1.0;
}

// Folds an index beyond the window back inside by the side's mirror; false when the side is open
// and the point has no neighbour.
bool fold(std::ptrdiff_t& index, std::ptrdiff_t count, Wall low, Wall high, Component column,
          bool x_side, double& sign) {
  if (index < 0) {
    if (low == Wall::kZero) return false;
    index = -index;
    sign *= mirror_sign(column, low, x_side);
  } else if (index > count - 1) {
    if (high == Wall::kZero) return false;
    index = 2 * (count - 1) - index;
    sign *= mirror_sign(column, high, x_side);
  }
  return true;
}

struct Emitter {
  const DofMaps& maps;
  std::vector<eigen::Triplet>& out;

  void block(std::size_t row, std::ptrdiff_t ix, std::ptrdiff_t iy,
             const std::array<Complex, 9>& coefficients, Component column, bool swap_axes) const {
    const auto nx = static_cast<std::ptrdiff_t>(maps.nx);
    const auto ny = static_cast<std::ptrdiff_t>(maps.ny);
    for (std::size_t p = 0; p < 9; ++p) {
      const Complex a = coefficients[p];
      if (a.real() == 0.0 && a.imag() == 0.0) continue;
      const int dx = swap_axes ? kOffsets[p][1] : kOffsets[p][0];
      const int dy = swap_axes ? kOffsets[p][0] : kOffsets[p][1];
      std::ptrdiff_t tx = ix + dx;
      std::ptrdiff_t ty = iy + dy;
      double sign = 1.0;
      if (!fold(tx, nx, maps.walls.west, maps.walls.east, column, true, sign)) continue;
      if (!fold(ty, ny, maps.walls.south, maps.walls.north, column, false, sign)) continue;
      const auto node = static_cast<std::size_t>(ny * tx + ty);
      const std::optional<std::size_t>& target =
          column == Component::kHx ? maps.hx[node] : maps.hy[node];
      if (!target) continue;
      out.push_back({row, *target, sign * a});
    }
  }
};

// Nodes per task of the parallel assembly; the pieces are joined in node order, so the triplet
// list is the same for every thread count.
constexpr std::size_t kColumnsPerTask = 8;

}  // namespace

std::vector<Dof> transverse_dofs(const CrossSection& cross_section) {
  const std::size_t nx = cross_section.nx();
  const std::size_t ny = cross_section.ny();
  const Walls& w = cross_section.walls;
  std::vector<Dof> dofs;
  dofs.reserve(2 * nx * ny);
  for (const Component component : {Component::kHx, Component::kHy}) {
    const auto removes = component == Component::kHx ? removes_hx : removes_hy;
    for (std::size_t ix = 0; ix < nx; ++ix) {
      for (std::size_t iy = 0; iy < ny; ++iy) {
        if ((ix == 0 && removes(w.west, true)) || (ix == nx - 1 && removes(w.east, true)) ||
            (iy == 0 && removes(w.south, false)) || (iy == ny - 1 && removes(w.north, false))) {
          continue;
        }
        dofs.push_back({component, ny * ix + iy});
      }
    }
  }
  return dofs;
}

std::size_t unknown_count(const CrossSection& cross_section) {
  return transverse_dofs(cross_section).size();
}

DofMaps prepare(const CrossSection& cross_section) {
  DofMaps maps;
  maps.dofs = transverse_dofs(cross_section);
  maps.nx = cross_section.nx();
  maps.ny = cross_section.ny();
  maps.walls = cross_section.walls;
  maps.hx.assign(maps.nx * maps.ny, std::nullopt);
  maps.hy.assign(maps.nx * maps.ny, std::nullopt);
  for (std::size_t i = 0; i < maps.dofs.size(); ++i) {
    const Dof& d = maps.dofs[i];
    (d.component == Component::kHx ? maps.hx : maps.hy)[d.node] = i;
  }
  return maps;
}

std::vector<Complex> pml_stretch(std::span<const double> nodes, double low_thickness,
                                 double high_thickness, double strength) {
  std::vector<Complex> stretched;
  stretched.reserve(nodes.size());
  if (nodes.empty()) return stretched;
  const double t0 = nodes.front();
  const double t1 = nodes.back();
  for (const double t : nodes) {
    double m = 0.0;
    if (low_thickness > 0.0 && t < t0 + low_thickness) {
      const double depth = t0 + low_thickness - t;
      m = -strength * depth * depth * depth / (3.0 * low_thickness * low_thickness);
    }
    if (high_thickness > 0.0 && t > t1 - high_thickness) {
      const double depth = t - (t1 - high_thickness);
      m = m + strength * depth * depth * depth / (3.0 * high_thickness * high_thickness);
    }
    stretched.emplace_back(t, m);
  }
  return stretched;
}

StencilBlocks local_blocks(const Cell& c1, const Cell& c2, const Cell& c3, const Cell& c4,
                           Complex n, Complex s, Complex e, Complex w, double k) {
  const Complex yy1 = c1.yy, yy2 = c2.yy, yy3 = c3.yy, yy4 = c4.yy;
  const Complex yx1 = c1.yx, yx2 = c2.yx, yx3 = c3.yx, yx4 = c4.yx;
  const Complex zz1 = c1.zz, zz2 = c2.zz, zz3 = c3.zz, zz4 = c4.zz;
  const Complex we = w + e;
  const Complex l = s * yy1 + n * yy2;
  const Complex r = n * yy3 + s * yy4;
  const Complex p1 = yy1 * yy2;
  const Complex p2 = yy3 * yy4;
  const Complex t = yy2 * yx1 * n * w / (zz1 * l) + yy1 * yx2 * s * w / (zz2 * l) +
                    yy3 * yx4 * n * e / (zz4 * r) + yy4 * yx3 * s * e / (zz3 * r);

  StencilBlocks b;
  auto& a = b.same;
  auto& h = b.other;
  // Hx coefficients (N, S, E, W, NE, SE, SW, NW).
  a[1] = (yy3 / zz4) * (2.0 * e * yy4 - n * yx4) / (we * n * r) +
         (yy2 / zz1) * (n * yx1 + 2.0 * w * yy1) / (we * n * l);
  a[2] = (2.0 * e * yy3 - s * yx3) * (yy4 / zz3) / (we * s * r) +
         (s * yx2 + 2.0 * w * yy2) * (yy1 / zz2) / (we * s * l);
  a[3] = (yy4 * yx3 / zz3 - yy3 * yx4 / zz4) / (we * r) + 2.0 / (e * we);
  a[4] = (yy2 * yx1 / zz1 - yy1 * yx2 / zz2) / (we * l) + 2.0 / (w * we);
  a[5] = yy3 * yx4 / (we * zz4 * r);
  a[6] = -yy4 * yx3 / (we * zz3 * r);
  a[7] = yy1 * yx2 / (we * zz2 * l);
  a[8] = -yy2 * yx1 / (we * zz1 * l);
  // Hy coefficients.
  h[1] = ((s * yy2 * yy4 - s * yy1 * yy3) / (r * l) + p2 / (zz4 * r) - p1 / (zz1 * l)) / we;
  h[2] = ((n * yy2 * yy4 - n * yy1 * yy3) / (r * l) + p1 / (zz2 * l) - p2 / (zz3 * r)) / we;
  h[3] =
      (yy4 * (1.0 - yy3 / zz3) - yy3 * (1.0 - yy4 / zz4)) / (we * r) -
      2.0 / (e * we * we) *
          (p2 * w * e / r * (1.0 / zz4 - 1.0 / zz3) + t + p1 * w * w / l * (1.0 / zz1 - 1.0 / zz2));
  h[4] =
      (yy2 * (1.0 - yy1 / zz1) - yy1 * (1.0 - yy2 / zz2)) / (we * l) -
      2.0 / (w * we * we) *
          (p1 * w * e / l * (1.0 / zz2 - 1.0 / zz1) + t + p2 * e * e / r * (1.0 / zz3 - 1.0 / zz4));
  h[5] = (yy3 - p2 / zz4) / (we * r);
  h[6] = (p2 / zz3 - yy4) / (we * r);
  h[7] = (yy1 - p1 / zz2) / (we * l);
  h[8] = (p1 / zz1 - yy2) / (we * l);
  // The centre point.
  Complex sum_a(0.0);
  Complex sum_h(0.0);
  for (std::size_t i = 1; i < 9; ++i) {
    sum_a += a[i];
    sum_h += h[i];
  }
  a[0] = k * (n + s) / we * (e * p2 / r + w * p1 / l) - sum_a;
  h[0] = -sum_h - k * (e * (yy4 * s * yx3 + yy3 * n * yx4) / (we * r) +
                       w * (yy1 * s * yx2 + yy2 * n * yx1) / (we * l));
  return b;
}

std::vector<eigen::Triplet> assemble(const CrossSection& cross_section, double k) {
  const DofMaps maps = prepare(cross_section);
  const Pml& pml = cross_section.pml;
  const std::vector<Complex> xs =
      pml_stretch(cross_section.x_nodes, pml.west, pml.east, pml.strength);
  const std::vector<Complex> ys =
      pml_stretch(cross_section.y_nodes, pml.south, pml.north, pml.strength);
  const std::size_t nx = maps.nx;
  const std::size_t ny = maps.ny;

  // Each task assembles a band of node columns into its own list; the lists are then joined in
  // column order.
  const std::size_t tasks = (nx + kColumnsPerTask - 1) / kColumnsPerTask;
  std::vector<std::vector<eigen::Triplet>> pieces(tasks);
  parallel::for_chunks(tasks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t task = first; task < last; ++task) {
      std::vector<eigen::Triplet>& out = pieces[task];
      const std::size_t x_begin = task * kColumnsPerTask;
      const std::size_t x_end = std::min(nx, x_begin + kColumnsPerTask);
      out.reserve(36 * ny * (x_end - x_begin));
      const Emitter emit{maps, out};
      for (std::size_t ix = x_begin; ix < x_end; ++ix) {
        for (std::size_t iy = 0; iy < ny; ++iy) {
          const auto i = static_cast<std::ptrdiff_t>(ix);
          const auto j = static_cast<std::ptrdiff_t>(iy);
          const Cell nw = cell_at(cross_section, i - 1, j);
          const Cell sw = cell_at(cross_section, i - 1, j - 1);
          const Cell se = cell_at(cross_section, i, j - 1);
          const Cell ne = cell_at(cross_section, i, j);
          const Complex n = iy + 1 < ny ? ys[iy + 1] - ys[iy] : ys[ny - 1] - ys[ny - 2];
          const Complex s = iy > 0 ? ys[iy] - ys[iy - 1] : ys[1] - ys[0];
          const Complex e = ix + 1 < nx ? xs[ix + 1] - xs[ix] : xs[nx - 1] - xs[nx - 2];
          const Complex w = ix > 0 ? xs[ix] - xs[ix - 1] : xs[1] - xs[0];
          const StencilBlocks hx_row = local_blocks(nw, sw, se, ne, n, s, e, w, k);
          // The Hy row is the Hx row in the frame with x and y exchanged.
          const StencilBlocks hy_row = local_blocks(transposed(se), transposed(sw), transposed(nw),
                                                    transposed(ne), e, w, n, s, k);
          const std::size_t node = ny * ix + iy;
          if (maps.hx[node]) {
            emit.block(*maps.hx[node], i, j, hx_row.same, Component::kHx, false);
            emit.block(*maps.hx[node], i, j, hx_row.other, Component::kHy, false);
          }
          if (maps.hy[node]) {
            emit.block(*maps.hy[node], i, j, hy_row.other, Component::kHx, true);
            emit.block(*maps.hy[node], i, j, hy_row.same, Component::kHy, true);
          }
        }
      }
    }
  });
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  std::vector<eigen::Triplet> triplets;
  triplets.reserve(total);
  for (auto& piece : pieces) {
    triplets.insert(triplets.end(), piece.begin(), piece.end());
    piece = {};
  }
  return triplets;
}

}  // namespace mode::vector

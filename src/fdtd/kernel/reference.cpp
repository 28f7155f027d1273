// The reference kernel's loops.
#include "fdtd/internal/equations.h"
#include "fdtd/internal/reference_kernel.h"

namespace fdtd::kernel::reference {
namespace {

// G at `cell`'s neighbour along axis a (index p along a), or 0 where there is none.
double neighbour_value(const double* g, const NeighbourTables& tables, int a, std::uint64_t p,
                       std::uint64_t cell) {
  const auto& o = tables[a][p];
  return o ? g[static_cast<std::int64_t>(cell) + *o] : 0.0;
}

// Over the cells of plane k, every neighbour read through the tables (0 where there is none):
//   H: F_c ← F_c − dt·(Δ_a1(G_a2)·s_a1 − Δ_a2(G_a1)·s_a2)
//   E: F_c ← gain·(Δ_a1(G_a2)·s_a1 − Δ_a2(G_a1)·s_a2) + decay·F_c
template <Field kField>
void plane(const Grid3d& grid, int c, double* f_c, const ConstFieldPointers& g,
           const NeighbourTables& tables, const AxisTables& s, const double* decay_c,
           const double* gain_c, double dt, std::uint64_t k) {
  const int a1 = (c + 1) % 3;
  const int a2 = (c + 2) % 3;
  const double* g1 = g[a2];  // differentiated along a1
  const double* g2 = g[a1];  // differentiated along a2
  for (std::uint64_t j = 0; j < grid.ny; ++j) {
    for (std::uint64_t i = 0; i < grid.nx; ++i) {
      const std::uint64_t cell = i + grid.nx * (j + grid.ny * k);
      const std::uint64_t p[3] = {i, j, k};
      const double curl = internal::curl<kField>(
          g1[cell], neighbour_value(g1, tables, a1, p[a1], cell), s[a1][p[a1]], g2[cell],
          neighbour_value(g2, tables, a2, p[a2], cell), s[a2][p[a2]]);
      if constexpr (kField == Field::H) {
        f_c[cell] = internal::advance_h(f_c[cell], curl, dt);
      } else {
        f_c[cell] = internal::advance_e(f_c[cell], curl, decay_c[cell], gain_c[cell]);
      }
    }
  }
}

// Calls body(i, j, k, psi index, layer) for every cell of the slab's box in the plane k.
template <class Body>
void slab_cells(const Grid3d& grid, const CpmlSlab& slab, std::uint64_t k, Body&& body) {
  const int a = static_cast<int>(slab.axis);
  std::uint64_t extent[3] = {grid.nx, grid.ny, grid.nz};
  extent[a] = slab.count;
  std::uint64_t first[3] = {0, 0, 0};
  first[a] = slab.start;
  for (std::uint64_t j = first[1]; j < first[1] + extent[1]; ++j) {
    for (std::uint64_t i = first[0]; i < first[0] + extent[0]; ++i) {
      const std::uint64_t p[3] = {i, j, k};
      const std::uint64_t index =
          (i - first[0]) + extent[0] * ((j - first[1]) + extent[1] * (k - first[2]));
      body(i, j, index, p[a] - slab.start);
    }
  }
}

// ψ ← (Δ_a(G_s)/d_a)·c + b·ψ for every cell of the slab's box in plane k.
template <Field kField>
void psi_plane(const Grid3d& grid, const NeighbourTables& tables, CpmlSlab& slab,
               const ConstFieldPointers& g, std::uint64_t k) {
  const int a = static_cast<int>(slab.axis);
  const double* g_s = g[internal::source_component(slab.component, a)];
  const double d = grid.d(a);
  slab_cells(grid, slab, k,
             [&](std::uint64_t i, std::uint64_t j, std::uint64_t index, std::uint64_t layer) {
               const std::uint64_t cell = i + grid.nx * (j + grid.ny * k);
               const std::uint64_t p[3] = {i, j, k};
               slab.psi[index] = internal::advance_psi<kField>(
                   slab.psi[index], g_s[cell], neighbour_value(g_s, tables, a, p[a], cell), d,
                   slab.b[layer], slab.c[layer]);
             });
}

// H: F_c ← F_c − (σ·ψ)·dt or E: F_c ← (σ·ψ)·gain + F_c for every cell of the slab's box in plane k.
template <Field kField>
void correct_plane(const Grid3d& grid, const CpmlSlab& slab, const FieldPointers& f,
                   const ConstFieldPointers& gain, double dt, std::uint64_t k) {
  const int c = slab.component;
  const double sign = internal::curl_sign(c, static_cast<int>(slab.axis));
  double* f_c = f[c];
  const double* gain_c = gain[c];
  slab_cells(grid, slab, k,
             [&](std::uint64_t i, std::uint64_t j, std::uint64_t index, std::uint64_t) {
               const std::uint64_t cell = i + grid.nx * (j + grid.ny * k);
               if constexpr (kField == Field::H) {
                 f_c[cell] = internal::correct_h(f_c[cell], sign, slab.psi[index], dt);
               } else {
                 f_c[cell] = internal::correct_e(f_c[cell], sign, slab.psi[index], gain_c[cell]);
               }
             });
}

}  // namespace

void curl_plane(const Grid3d& grid, Field field, int c, double* f_c, const ConstFieldPointers& g,
                const NeighbourTables& neighbours, const AxisTables& inv_steps,
                const double* decay_c, const double* gain_c, double dt, std::uint64_t k) {
  if (field == Field::H) {
    plane<Field::H>(grid, c, f_c, g, neighbours, inv_steps, decay_c, gain_c, dt, k);
  } else {
    plane<Field::E>(grid, c, f_c, g, neighbours, inv_steps, decay_c, gain_c, dt, k);
  }
}

std::uint64_t slab_first_plane(const CpmlSlab& slab) {
  return slab.axis == Axis::Z ? slab.start : 0;
}

std::uint64_t slab_plane_count(const Grid3d& grid, const CpmlSlab& slab) {
  return slab.axis == Axis::Z ? slab.count : grid.nz;
}

void cpml_psi_plane(const Grid3d& grid, const NeighbourTables& neighbours, CpmlSlab& slab,
                    const ConstFieldPointers& g, std::uint64_t k) {
  if (slab.field == Field::H) {
    psi_plane<Field::H>(grid, neighbours, slab, g, k);
  } else {
    psi_plane<Field::E>(grid, neighbours, slab, g, k);
  }
}

void cpml_correct_plane(const Grid3d& grid, const CpmlSlab& slab, const FieldPointers& f,
                        const ConstFieldPointers& gain, double dt, std::uint64_t k) {
  if (slab.field == Field::H) {
    correct_plane<Field::H>(grid, slab, f, gain, dt, k);
  } else {
    correct_plane<Field::E>(grid, slab, f, gain, dt, k);
  }
}

}  // namespace fdtd::kernel::reference

// The reference kernel's loops.
#include "fdtd/kernel/reference.h"

#include "core/parallel.h"
#include "fdtd/internal/equations.h"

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

// The z-planes a slab's box covers: its layers for a slab along z, every plane otherwise.
std::uint64_t slab_first_plane(const CpmlSlab& slab) {
  return slab.axis == Axis::Z ? slab.start : 0;
}
std::uint64_t slab_plane_count(const Grid3d& grid, const CpmlSlab& slab) {
  return slab.axis == Axis::Z ? slab.count : grid.nz;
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

// One slab in two passes over its planes: first ψ ← (Δ_a(G_s)/d_a)·c + b·ψ for every cell of its
// box, then H: F_c ← F_c − (σ·ψ)·dt or E: F_c ← (σ·ψ)·gain + F_c.
template <Field kField>
void cpml(const Grid3d& grid, const NeighbourTables& tables, CpmlSlab& slab, const FieldPointers& f,
          const ConstFieldPointers& g, const ConstFieldPointers& gain, double dt) {
  const int a = static_cast<int>(slab.axis);
  const int c = slab.component;
  const double* g_s = g[internal::source_component(c, a)];
  const double d = grid.d(a);
  const double sign = internal::curl_sign(c, a);
  const std::uint64_t first = slab_first_plane(slab);
  const std::uint64_t planes = slab_plane_count(grid, slab);
  parallel::for_each(planes, [&](std::size_t q) {
    const std::uint64_t k = first + q;
    slab_cells(grid, slab, k,
               [&](std::uint64_t i, std::uint64_t j, std::uint64_t index, std::uint64_t layer) {
                 const std::uint64_t cell = i + grid.nx * (j + grid.ny * k);
                 const std::uint64_t p[3] = {i, j, k};
                 slab.psi[index] = internal::advance_psi<kField>(
                     slab.psi[index], g_s[cell], neighbour_value(g_s, tables, a, p[a], cell), d,
                     slab.b[layer], slab.c[layer]);
               });
  });
  double* f_c = f[c];
  const double* gain_c = gain[c];
  parallel::for_each(planes, [&](std::size_t q) {
    const std::uint64_t k = first + q;
    slab_cells(grid, slab, k,
               [&](std::uint64_t i, std::uint64_t j, std::uint64_t index, std::uint64_t) {
                 const std::uint64_t cell = i + grid.nx * (j + grid.ny * k);
                 if constexpr (kField == Field::H) {
                   f_c[cell] = internal::correct_h(f_c[cell], sign, slab.psi[index], dt);
                 } else {
                   f_c[cell] = internal::correct_e(f_c[cell], sign, slab.psi[index], gain_c[cell]);
                 }
               });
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

void update_field(const Grid3d& grid, const Boundaries& boundaries, Field field,
                  const FieldPointers& f, const ConstFieldPointers& g, const AxisTables& inv_kappa,
                  const Coefficients* coefficients, double dt) {
  const NeighbourTables tables = neighbour_offsets(grid, boundaries, field);
  const AxisTables steps = inverse_steps(grid, inv_kappa);
  for (int c = 0; c < 3; ++c) {
    const double* decay = coefficients ? coefficients->decay[c] : nullptr;
    const double* gain = coefficients ? coefficients->gain[c] : nullptr;
    parallel::for_each(grid.nz, [&](std::size_t k) {
      curl_plane(grid, field, c, f[c], g, tables, steps, decay, gain, dt, k);
    });
  }
}

void update_cpml(const Grid3d& grid, const Boundaries& boundaries, std::span<CpmlSlab> slabs,
                 Field field, const FieldPointers& f, const ConstFieldPointers& g,
                 const ConstFieldPointers& gain, double dt) {
  const NeighbourTables tables = neighbour_offsets(grid, boundaries, field);
  for (CpmlSlab& slab : slabs) {
    if (slab.field != field) continue;
    if (field == Field::H) {
      cpml<Field::H>(grid, tables, slab, f, g, gain, dt);
    } else {
      cpml<Field::E>(grid, tables, slab, f, g, gain, dt);
    }
  }
}

}  // namespace fdtd::kernel::reference

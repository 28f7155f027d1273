// The row kernel. Each row of each component is one branch-free loop over contiguous values; a
// missing neighbour row is the shared zero row, and only the one edge cell of an x-difference
// reads the x neighbour table.
#include "fdtd/kernel.h"

#include "core/assert.h"
#include "core/parallel.h"
#include "fdtd/internal/equations.h"

namespace fdtd::kernel {
namespace {

// Cells per task of the row loop.
constexpr std::uint64_t kCellsPerChunk = 4096;

// One term of the curl over a run of cells: the values here, the neighbour values (same index),
// and the 1/(κ·d) factor, read at [i·kStride] (0: one value for the whole row, 1: per cell).
struct Term {
  const double* here;
  const double* neighbour;
  const double* scale;
};

// The same term `offset` cells further along the row.
template <int kStride>
Term shifted(const Term& t, std::uint64_t offset) {
  return Term{t.here + offset, t.neighbour + offset, t.scale + offset * kStride};
}

// A per-cell row pointer `offset` cells further, or none.
const double* shifted(const double* p, std::uint64_t offset) {
  return p == nullptr ? nullptr : p + offset;
}

// For i in [0, n):
//   H: F_c[i] ← F_c[i] − dt·(Δ1[i]·s1 − Δ2[i]·s2)
//   E: F_c[i] ← gain[i]·(Δ1[i]·s1 − Δ2[i]·s2) + decay[i]·F_c[i]
// with Δ = neighbour − here (H) or here − neighbour (E).
template <Field kField, int kStride1, int kStride2>
void curl_span(std::uint64_t n, double* __restrict out, const double* __restrict decay,
               const double* __restrict gain, double dt, const Term& t1, const Term& t2) {
  const double* __restrict h1 = t1.here;
  const double* __restrict n1 = t1.neighbour;
  const double* __restrict s1 = t1.scale;
  const double* __restrict h2 = t2.here;
  const double* __restrict n2 = t2.neighbour;
  const double* __restrict s2 = t2.scale;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double c =
        internal::curl<kField>(h1[i], n1[i], s1[i * kStride1], h2[i], n2[i], s2[i * kStride2]);
    if constexpr (kField == Field::H) {
      out[i] = internal::advance_h(out[i], c, dt);
    } else {
      out[i] = internal::advance_e(out[i], c, decay[i], gain[i]);
    }
  }
}

// One component whose curl has an x-difference (y and z): the cells whose x neighbour lies in the
// row, then the one edge cell (i = nx − 1 for H, 0 for E), whose neighbour the x table gives
// (the wrapped cell on a periodic axis, else 0). `row_term` is the term across rows and
// kXFirst says whether the x-difference is the first term of the curl.
template <Field kField, bool kXFirst>
void x_component(std::uint64_t nx, double* out, const double* decay, const double* gain, double dt,
                 const Term& row_term, const double* x_values, const double* sx,
                 const CpmlPart& state) {
  constexpr bool kForward = kField == Field::H;
  constexpr int kRowStride = 0;
  constexpr int kS1 = kXFirst ? 1 : kRowStride;
  constexpr int kS2 = kXFirst ? kRowStride : 1;
  // Inner cells: H pairs i with i + 1 for i in [0, nx − 1); E pairs i with i − 1 for i in
  // [1, nx), written from the first cell of the run so that no pointer leaves the row.
  const std::uint64_t first = kForward ? 0 : 1;
  const Term inner_x{x_values + first, kForward ? x_values + 1 : x_values, sx + first};
  const Term inner_row = shifted<kRowStride>(row_term, first);
  const Term& a = kXFirst ? inner_x : inner_row;
  const Term& b = kXFirst ? inner_row : inner_x;
  curl_span<kField, kS1, kS2>(nx - 1, out + first, shifted(decay, first), shifted(gain, first), dt,
                              a, b);

  const std::uint64_t edge = kForward ? nx - 1 : 0;
  const auto& offset = state.neighbours[0][edge];
  const double neighbour = offset ? x_values[static_cast<std::int64_t>(edge) + *offset] : 0.0;
  const Term edge_x{x_values + edge, &neighbour, sx + edge};
  const Term edge_row = shifted<kRowStride>(row_term, edge);
  curl_span<kField, kS1, kS2>(1, out + edge, shifted(decay, edge), shifted(gain, edge), dt,
                              kXFirst ? edge_x : edge_row, kXFirst ? edge_row : edge_x);
}

// One run of slab cells: b and c fixed, the neighbour values given.
//   ψ[i] ← (Δ[i]/d)·c + b·ψ[i]
//   H: F_c[i] ← F_c[i] − (σ·ψ[i])·dt      E: F_c[i] ← (σ·ψ[i])·gain[i] + F_c[i]
template <Field kField>
void slab_run(std::uint64_t n, double* __restrict psi, double* __restrict f,
              const double* __restrict gain, const double* __restrict here,
              const double* __restrict neighbour, double d, double b, double c, double sign,
              double dt) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const double p = internal::advance_psi<kField>(psi[i], here[i], neighbour[i], d, b, c);
    psi[i] = p;
    if constexpr (kField == Field::H) {
      f[i] = internal::correct_h(f[i], sign, p, dt);
    } else {
      f[i] = internal::correct_e(f[i], sign, p, gain[i]);
    }
  }
}

// The corrections of one slab on the row (j, k), when its box holds that row. A slab along y or
// z covers the whole row with one b and c; a slab along x covers `count` cells of every row, each
// with its own layer and its own x neighbour.
template <Field kField>
void slab_on_row(const Grid3d& grid, CpmlSlab& slab, const FieldPointers& f,
                 const ConstFieldPointers& g, const Coefficients* coefficients,
                 const CpmlPart& state, double dt, std::uint64_t j, std::uint64_t k) {
  const std::uint64_t nx = grid.nx;
  const int a = static_cast<int>(slab.axis);
  const int c = slab.component;
  const double* g_s = g[internal::source_component(c, a)];
  const double d = grid.d(a);
  const double sign = internal::curl_sign(c, a);
  const std::uint64_t row = nx * (j + grid.ny * k);
  const double* gain = kField == Field::E ? coefficients->gain[c] + row : nullptr;
  double* f_c = f[c] + row;
  const double* here = g_s + row;
  if (slab.axis == Axis::X) {
    double* psi = slab.psi.data() + (k * grid.ny + j) * slab.count;
    for (std::uint64_t l = 0; l < slab.count; ++l) {
      const std::uint64_t i = slab.start + l;
      const auto& o = state.neighbours[0][i];
      const double neighbour = o ? here[static_cast<std::int64_t>(i) + *o] : 0.0;
      slab_run<kField>(1, psi + l, f_c + i, kField == Field::E ? gain + i : nullptr, here + i,
                       &neighbour, d, slab.b[l], slab.c[l], sign, dt);
    }
    return;
  }
  const std::uint64_t p = slab.axis == Axis::Y ? j : k;
  if (p < slab.start || p >= slab.start + slab.count) return;
  const std::uint64_t l = p - slab.start;
  const std::uint64_t psi_row =
      slab.axis == Axis::Y ? (k * slab.count + l) * nx : (l * grid.ny + j) * nx;
  const auto& o = state.neighbours[a][p];
  const double* neighbour = o ? g_s + (static_cast<std::int64_t>(row) + *o) : state.row.data();
  slab_run<kField>(nx, slab.psi.data() + psi_row, f_c, gain, here, neighbour, d, slab.b[l],
                   slab.c[l], sign, dt);
}

template <Field kField>
void rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
          const CpmlPart& state, const Coefficients* coefficients, std::span<CpmlSlab> slabs,
          double dt, std::uint64_t first_row, std::uint64_t last_row) {
  const std::uint64_t nx = grid.nx;
  const std::uint64_t ny = grid.ny;
  const double* sx = state.inv_steps[0].data();
  const double* zero = state.row.data();
  for (std::uint64_t r = first_row; r < last_row; ++r) {
    const std::uint64_t j = r % ny;
    const std::uint64_t k = r / ny;
    const std::uint64_t base = nx * r;
    const auto& y_offset = state.neighbours[1][j];
    const auto& z_offset = state.neighbours[2][k];
    const auto neighbour_row = [&](const double* component, const std::optional<std::int64_t>& o) {
      return o ? component + (static_cast<std::int64_t>(base) + *o) : zero;
    };
    const double* gx = g[0] + base;
    const double* gy = g[1] + base;
    const double* gz = g[2] + base;
    const double* sy = &state.inv_steps[1][j];
    const double* sz = &state.inv_steps[2][k];
    const double* decay[3] = {nullptr, nullptr, nullptr};
    const double* gain[3] = {nullptr, nullptr, nullptr};
    if constexpr (kField == Field::E) {
      for (int c = 0; c < 3; ++c) {
        decay[c] = coefficients->decay[c] + base;
        gain[c] = coefficients->gain[c] + base;
      }
    }
    // x: Δ_y(G_z)·s_y − Δ_z(G_y)·s_z, rows against rows.
    curl_span<kField, 0, 0>(nx, f[0] + base, decay[0], gain[0], dt,
                            {gz, neighbour_row(g[2], y_offset), sy},
                            {gy, neighbour_row(g[1], z_offset), sz});
    // y: Δ_z(G_x)·s_z − Δ_x(G_z)·s_x.
    x_component<kField, false>(nx, f[1] + base, decay[1], gain[1], dt,
                               {gx, neighbour_row(g[0], z_offset), sz}, gz, sx, state);
    // z: Δ_x(G_y)·s_x − Δ_y(G_x)·s_y.
    x_component<kField, true>(nx, f[2] + base, decay[2], gain[2], dt,
                              {gx, neighbour_row(g[0], y_offset), sy}, gy, sx, state);
    // The CPML corrections of this row, slab after slab in list order, while it is in cache.
    for (CpmlSlab& slab : slabs) {
      if (slab.field == kField)
        slab_on_row<kField>(grid, slab, f, g, coefficients, state, dt, j, k);
    }
  }
}

}  // namespace

std::uint64_t rows_per_chunk(const Grid3d& grid) {
  return (kCellsPerChunk + grid.nx - 1) / grid.nx;
}

void update_rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                 const CpmlPart& state, const Coefficients* coefficients, std::span<CpmlSlab> slabs,
                 double dt, std::uint64_t first_row, std::uint64_t last_row) {
  if (state.field == Field::H) {
    rows<Field::H>(grid, f, g, state, coefficients, slabs, dt, first_row, last_row);
  } else {
    QL_ASSERT(coefficients != nullptr, "the E update has per-cell decay and gain factors");
    rows<Field::E>(grid, f, g, state, coefficients, slabs, dt, first_row, last_row);
  }
}

void update_field(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                  const CpmlPart& state, const Coefficients* coefficients,
                  std::span<CpmlSlab> slabs, double dt) {
  parallel::for_chunks(grid.ny * grid.nz, rows_per_chunk(grid),
                       [&](std::size_t first, std::size_t last) {
                         update_rows(grid, f, g, state, coefficients, slabs, dt, first, last);
                       });
}

}  // namespace fdtd::kernel

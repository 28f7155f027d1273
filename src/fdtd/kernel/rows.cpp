// The row kernel. Each row of each component is one branch-free loop over contiguous values; a
// missing neighbour row is the shared zero row, and only the one edge cell of an x-difference
// reads the x neighbour table.
#include "fdtd/kernel/rows.h"

#include <algorithm>
#include <bit>

#include "core/assert.h"
#include "core/cpu.h"
#include "fdtd/internal/equations.h"

namespace fdtd::kernel {
namespace {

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

// A coefficient pointer `offset` cells further when it is read per cell (kStride 1), the same
// value when it holds one value for a whole run (kStride 0), or none.
template <int kStride>
const double* coefficient_at(const double* p, std::uint64_t offset) {
  return p == nullptr ? nullptr : p + offset * kStride;
}

// For i in [0, n):
//   H: F_c[i] ← F_c[i] − dt·(Δ1[i]·s1 − Δ2[i]·s2)
//   E: F_c[i] ← gain[i]·(Δ1[i]·s1 − Δ2[i]·s2) + decay[i]·F_c[i]
// with Δ = neighbour − here (H) or here − neighbour (E); decay and gain read at [i·kC].
template <Field kField, int kStride1, int kStride2, int kC>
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
      out[i] = internal::advance_e(out[i], c, decay[i * kC], gain[i * kC]);
    }
  }
}

// The cells [a, b) of a row of one component whose curl has an x-difference (y and z): the cells
// whose x neighbour lies in the row, then the one edge cell (i = nx − 1 for H, 0 for E), whose
// neighbour the x table gives (the wrapped cell on a periodic axis, else 0). `row_term` is the
// term across rows and kXFirst says whether the x-difference is the first term of the curl. The
// row pointers start at the row's cell 0; decay and gain at cell a (kC 1) or hold the run's one
// value (kC 0).
template <Field kField, bool kXFirst, int kC>
void x_component(std::uint64_t nx, std::uint64_t a, std::uint64_t b, double* out,
                 const double* decay, const double* gain, double dt, const Term& row_term,
                 const double* x_values, const double* sx, const CpmlPart& state) {
  constexpr bool kForward = kField == Field::H;
  constexpr int kRowStride = 0;
  constexpr int kS1 = kXFirst ? 1 : kRowStride;
  constexpr int kS2 = kXFirst ? kRowStride : 1;
  // Inner cells: H pairs i with i + 1 for i in [0, nx − 1); E pairs i with i − 1 for i in
  // [1, nx); only pointers to cells of the row are formed.
  const std::uint64_t first = kForward ? 0 : 1;
  const std::uint64_t lo = std::max(a, first);
  const std::uint64_t hi = std::min(b, first + nx - 1);
  if (lo < hi) {
    const Term inner_x{x_values + lo, kForward ? x_values + lo + 1 : x_values + (lo - 1), sx + lo};
    const Term inner_row = shifted<kRowStride>(row_term, lo);
    curl_span<kField, kS1, kS2, kC>(hi - lo, out + lo, coefficient_at<kC>(decay, lo - a),
                                    coefficient_at<kC>(gain, lo - a), dt,
                                    kXFirst ? inner_x : inner_row, kXFirst ? inner_row : inner_x);
  }
  const std::uint64_t edge = kForward ? nx - 1 : 0;
  if (edge < a || edge >= b) return;
  const auto& offset = state.neighbours[0][edge];
  const double neighbour = offset ? x_values[static_cast<std::int64_t>(edge) + *offset] : 0.0;
  const Term edge_x{x_values + edge, &neighbour, sx + edge};
  const Term edge_row = shifted<kRowStride>(row_term, edge);
  curl_span<kField, kS1, kS2, kC>(1, out + edge, coefficient_at<kC>(decay, edge - a),
                                  coefficient_at<kC>(gain, edge - a), dt,
                                  kXFirst ? edge_x : edge_row, kXFirst ? edge_row : edge_x);
}

// One run of slab cells: b and c read at [i·kBC] (0: one layer for the run, 1: a layer per cell,
// as along x), the neighbour values given, gain read at [i·kG].
//   ψ[i] ← (Δ[i]/d)·c + b·ψ[i]
//   H: F_c[i] ← F_c[i] − (σ·ψ[i])·dt      E: F_c[i] ← (σ·ψ[i])·gain[i] + F_c[i]
template <Field kField, int kG, int kBC = 0>
void slab_run(std::uint64_t n, double* __restrict psi, double* __restrict f,
              const double* __restrict gain, const double* __restrict here,
              const double* __restrict neighbour, double d, const double* __restrict b,
              const double* __restrict c, double sign, double dt) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const double p =
        internal::advance_psi<kField>(psi[i], here[i], neighbour[i], d, b[i * kBC], c[i * kBC]);
    psi[i] = p;
    if constexpr (kField == Field::H) {
      f[i] = internal::correct_h(f[i], sign, p, dt);
    } else {
      f[i] = internal::correct_e(f[i], sign, p, gain[i * kG]);
    }
  }
}

// Where the gain of one E component along one row is read: per cell from `cells` (the row's
// first cell), or from `runs` when cells is null. H has neither.
struct RowGain {
  const double* cells = nullptr;
  std::span<const CoefficientRun> runs;

  // The run that holds cell i (a row held as runs).
  const CoefficientRun& run_at(std::uint64_t i) const {
    const auto run =
        std::upper_bound(runs.begin(), runs.end(), i,
                         [](std::uint64_t cell, const CoefficientRun& r) { return cell < r.end; });
    QL_ASSERT(run != runs.end(), "the coefficient runs of a row cover the row");
    return *run;
  }

  // The gain of cell i of the row.
  const double* at(std::uint64_t i) const { return cells != nullptr ? cells + i : &run_at(i).gain; }
};

// The corrections of one slab on the row (j, k), when its box holds that row. A slab along y or
// z covers the whole row with one b and c; a slab along x covers `count` cells of every row, each
// with its own layer and its own x neighbour.
template <Field kField>
void slab_on_row(const Grid3d& grid, CpmlSlab& slab, const FieldPointers& f,
                 const ConstFieldPointers& g, const std::array<RowGain, 3>& gains,
                 const CpmlPart& state, double dt, std::uint64_t j, std::uint64_t k) {
  const std::uint64_t nx = grid.nx;
  const int a = static_cast<int>(slab.axis);
  const int c = slab.component;
  const double* g_s = g[internal::source_component(c, a)];
  const double d = grid.d(a);
  const double sign = internal::curl_sign(c, a);
  const std::uint64_t row = nx * (j + grid.ny * k);
  const RowGain& gain = gains[c];
  double* f_c = f[c] + row;
  const double* here = g_s + row;
  if (slab.axis == Axis::X) {
    double* psi = slab.psi.data() + (k * grid.ny + j) * slab.count;
    // Cells whose x neighbour is the next cell of the row (H) or the previous one (E) go in runs,
    // each cell with its own layer; the others (the row's edge cell, a wrapped neighbour) one by
    // one through the x table.
    constexpr std::int64_t kInner = kField == Field::H ? 1 : -1;
    const auto inner = [&](std::uint64_t i) { return state.neighbours[0][i] == kInner; };
    for (std::uint64_t l = 0; l < slab.count;) {
      const std::uint64_t i = slab.start + l;
      if (!inner(i)) {
        const auto& o = state.neighbours[0][i];
        const double neighbour = o ? here[static_cast<std::int64_t>(i) + *o] : 0.0;
        slab_run<kField, 1>(1, psi + l, f_c + i, kField == Field::E ? gain.at(i) : nullptr,
                            here + i, &neighbour, d, &slab.b[l], &slab.c[l], sign, dt);
        ++l;
        continue;
      }
      std::uint64_t end = l + 1;
      while (end < slab.count && inner(slab.start + end)) ++end;
      // Cells [l, end) of the slab, i.e. [i, i + end − l) of the row, split where the gain's runs
      // end when the row's gain is held as runs.
      while (l < end) {
        const std::uint64_t at = slab.start + l;
        std::uint64_t stop = end;
        const double* g_at = nullptr;
        if constexpr (kField == Field::E) {
          if (gain.cells != nullptr) {
            g_at = gain.cells + at;
          } else {
            const CoefficientRun& run = gain.run_at(at);
            g_at = &run.gain;
            stop = std::min(end, run.end - slab.start);
          }
        }
        const double* neighbour = here + (static_cast<std::int64_t>(at) + kInner);
        if (kField == Field::E && gain.cells == nullptr) {
          slab_run<kField, 0, 1>(stop - l, psi + l, f_c + at, g_at, here + at, neighbour, d,
                                 &slab.b[l], &slab.c[l], sign, dt);
        } else {
          slab_run<kField, 1, 1>(stop - l, psi + l, f_c + at, g_at, here + at, neighbour, d,
                                 &slab.b[l], &slab.c[l], sign, dt);
        }
        l = stop;
      }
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
  double* psi = slab.psi.data() + psi_row;
  if (kField == Field::H || gain.cells != nullptr) {
    slab_run<kField, 1>(nx, psi, f_c, gain.cells, here, neighbour, d, &slab.b[l], &slab.c[l], sign,
                        dt);
    return;
  }
  std::uint64_t begin = 0;
  for (const CoefficientRun& run : gain.runs) {
    slab_run<kField, 0>(run.end - begin, psi + begin, f_c + begin, &run.gain, here + begin,
                        neighbour + begin, d, &slab.b[l], &slab.c[l], sign, dt);
    begin = run.end;
  }
}

// The pointers of one row's curl update, each at the row's cell 0: the outputs, the two terms of
// x (rows against rows), the term across rows of y and of z, the values that y and z difference
// along x, and the x coefficients.
struct RowTerms {
  std::array<double*, 3> out;
  Term x_first;      // Δ_y(G_z)·s_y
  Term x_second;     // Δ_z(G_y)·s_z
  Term y_row_term;   // Δ_z(G_x)·s_z of y = Δ_z(G_x)·s_z − Δ_x(G_z)·s_x
  Term z_row_term;   // Δ_y(G_x)·s_y of z = Δ_x(G_y)·s_x − Δ_y(G_x)·s_y
  const double* gy;  // G_y, differenced along x by z
  const double* gz;  // G_z, differenced along x by y
  const double* sx;
};

// The curl update of the cells [a, b) of component c of one row, with decay and gain at cell a
// (kC 1) or one value for all the cells (kC 0).
template <Field kField, int kC>
void component_cells(std::uint64_t nx, const RowTerms& t, const CpmlPart& state, int c,
                     std::uint64_t a, std::uint64_t b, const double* decay, const double* gain,
                     double dt) {
  if (c == 0) {
    curl_span<kField, 0, 0, kC>(b - a, t.out[0] + a, decay, gain, dt, shifted<0>(t.x_first, a),
                                shifted<0>(t.x_second, a));
  } else if (c == 1) {
    x_component<kField, false, kC>(nx, a, b, t.out[1], decay, gain, dt, t.y_row_term, t.gz, t.sx,
                                   state);
  } else {
    x_component<kField, true, kC>(nx, a, b, t.out[2], decay, gain, dt, t.z_row_term, t.gy, t.sx,
                                  state);
  }
}

template <Field kField>
void rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
          const CpmlPart& state, const Coefficients* coefficients, std::span<CpmlSlab> slabs,
          double dt, std::uint64_t first_row, std::uint64_t last_row,
          const RowVisitor* before_row) {
  const std::uint64_t nx = grid.nx;
  const std::uint64_t ny = grid.ny;
  const double* sx = state.inv_steps[0].data();
  const double* zero = state.row.data();
  const CoefficientRuns* runs = kField == Field::E ? coefficients->runs : nullptr;
  for (std::uint64_t r = first_row; r < last_row; ++r) {
    if (before_row != nullptr) before_row->visit(before_row->context, r);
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
    const RowTerms terms{.out = {f[0] + base, f[1] + base, f[2] + base},
                         .x_first = {gz, neighbour_row(g[2], y_offset), sy},
                         .x_second = {gy, neighbour_row(g[1], z_offset), sz},
                         .y_row_term = {gx, neighbour_row(g[0], z_offset), sz},
                         .z_row_term = {gx, neighbour_row(g[0], y_offset), sy},
                         .gy = gy,
                         .gz = gz,
                         .sx = sx};
    std::array<RowGain, 3> gains{};
    for (int c = 0; c < 3; ++c) {
      if constexpr (kField == Field::H) {
        component_cells<kField, 1>(nx, terms, state, c, 0, nx, nullptr, nullptr, dt);
        continue;
      }
      if (runs != nullptr && runs->first[c][r] < runs->first[c][r + 1]) {
        const std::span<const CoefficientRun> row_runs(runs->runs[c].data() + runs->first[c][r],
                                                       runs->first[c][r + 1] - runs->first[c][r]);
        std::uint64_t begin = 0;
        for (const CoefficientRun& run : row_runs) {
          component_cells<kField, 0>(nx, terms, state, c, begin, run.end, &run.decay, &run.gain,
                                     dt);
          begin = run.end;
        }
        gains[c].runs = row_runs;
      } else {
        const double* decay = coefficients->decay[c] + base;
        const double* gain = coefficients->gain[c] + base;
        component_cells<kField, 1>(nx, terms, state, c, 0, nx, decay, gain, dt);
        gains[c].cells = gain;
      }
    }
    // The CPML corrections of this row, slab after slab in list order, while it is in cache.
    for (CpmlSlab& slab : slabs) {
      if (slab.field == kField) slab_on_row<kField>(grid, slab, f, g, gains, state, dt, j, k);
    }
  }
}

// The row loop compiled for the baseline instruction set and, on x86-64, once more for AVX2 (four
// doubles a vector), which update_rows takes where the processor has it. Neither contracts into
// fused multiply-adds (the build forbids it, and AVX2 alone has none), and the same operations on
// wider vectors round the same: both give the same bits.
using RowsFunction = void (*)(const Grid3d&, const FieldPointers&, const ConstFieldPointers&,
                              const CpmlPart&, const Coefficients*, std::span<CpmlSlab>, double,
                              std::uint64_t, std::uint64_t, const RowVisitor*);

template <Field kField>
[[gnu::flatten]] void rows_baseline(const Grid3d& grid, const FieldPointers& f,
                                    const ConstFieldPointers& g, const CpmlPart& state,
                                    const Coefficients* coefficients, std::span<CpmlSlab> slabs,
                                    double dt, std::uint64_t first_row, std::uint64_t last_row,
                                    const RowVisitor* before_row) {
  rows<kField>(grid, f, g, state, coefficients, slabs, dt, first_row, last_row, before_row);
}

#if defined(__x86_64__)
template <Field kField>
[[gnu::flatten, gnu::target("avx2")]] void rows_avx2(
    const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g, const CpmlPart& state,
    const Coefficients* coefficients, std::span<CpmlSlab> slabs, double dt, std::uint64_t first_row,
    std::uint64_t last_row, const RowVisitor* before_row) {
  rows<kField>(grid, f, g, state, coefficients, slabs, dt, first_row, last_row, before_row);
}
#endif

template <Field kField>
RowsFunction rows_function() {
#if defined(__x86_64__)
  if (cpu::has_avx2()) return rows_avx2<kField>;
#endif
  return rows_baseline<kField>;
}

}  // namespace

void update_rows(const Grid3d& grid, const FieldPointers& f, const ConstFieldPointers& g,
                 const CpmlPart& state, const Coefficients* coefficients, std::span<CpmlSlab> slabs,
                 double dt, std::uint64_t first_row, std::uint64_t last_row,
                 const RowVisitor* before_row) {
  if (state.field == Field::H) {
    rows_function<Field::H>()(grid, f, g, state, coefficients, slabs, dt, first_row, last_row,
                              before_row);
  } else {
    QL_ASSERT(coefficients != nullptr, "the E update has per-cell decay and gain factors");
    rows_function<Field::E>()(grid, f, g, state, coefficients, slabs, dt, first_row, last_row,
                              before_row);
  }
}

namespace {

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Calls visit(end) for each run of cells [.., end) of equal decay and gain in a row of n cells.
template <class Visit>
void for_each_run(const double* decay, const double* gain, std::uint64_t n, Visit&& visit) {
  for (std::uint64_t i = 1; i < n; ++i) {
    if (!same_bits(decay[i], decay[i - 1]) || !same_bits(gain[i], gain[i - 1])) visit(i);
  }
  if (n > 0) visit(n);
}

}  // namespace

std::uint64_t most_runs_per_row(std::uint64_t nx) { return std::max<std::uint64_t>(1, nx / 16); }

void count_row_runs(std::uint64_t nx, const double* decay, const double* gain, std::uint64_t most,
                    std::uint64_t first_row, std::uint64_t last_row, std::uint64_t* counts) {
  for (std::uint64_t r = first_row; r < last_row; ++r) {
    std::uint64_t count = 0;
    for_each_run(decay + r * nx, gain + r * nx, nx, [&](std::uint64_t) { ++count; });
    counts[r] = count <= most ? count : 0;
  }
}

void fill_row_runs(std::uint64_t nx, const double* decay, const double* gain,
                   const std::uint64_t* first, std::uint64_t first_row, std::uint64_t last_row,
                   CoefficientRun* runs) {
  for (std::uint64_t r = first_row; r < last_row; ++r) {
    if (first[r + 1] == first[r]) continue;
    CoefficientRun* next = runs + first[r];
    const double* d = decay + r * nx;
    const double* g = gain + r * nx;
    std::uint64_t begin = 0;
    for_each_run(d, g, nx, [&](std::uint64_t end) {
      *next++ = CoefficientRun{.decay = d[begin], .gain = g[begin], .end = end};
      begin = end;
    });
  }
}

}  // namespace fdtd::kernel

// Maximum-product matching by Dijkstra searches on logarithmic costs with dual potentials.
#include "sparse/matching/max_product.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <queue>
#include <span>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "sparse/internal/modulus.h"

namespace sparse::matching {

namespace {

// Marks a row or column as not matched yet; it can't clash with an index, since those stay below
// n.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

error::Error matching_error(std::string reason) {
  return error::InvalidValue{kMatchingWhat, std::move(reason)};
}

std::string index_text(std::size_t i) { return numbers::integer(std::uint64_t{i}); }

// Flipping the magnitude bits of negative values makes signed integer order agree with numeric
// order. -0.0 maps to -1, just below +0.0 at 0, and a NaN gets a fixed place too, so the heap's
// comparison stays a strict ordering.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// 2^e with e = round(log2(exp(x))) (halves away from zero), saturated to 32 bits, NaN giving 1.
double power_of_two_of_exp(double x) {
  // For x = 1 the quotient is about 1.44, so e is 1 and the result 2.
  const double e = std::round(x / std::log(2.0));
  std::int32_t exponent = 0;
  if (std::isnan(e)) {
    exponent = 0;
  } else if (e >= double(std::numeric_limits<std::int32_t>::max())) {
    // Saturating first matters because casting an out-of-range double to an integer is undefined;
    // ldexp then yields infinity here and zero at the other end.
    exponent = std::numeric_limits<std::int32_t>::max();
  } else if (e <= double(std::numeric_limits<std::int32_t>::min())) {
    exponent = std::numeric_limits<std::int32_t>::min();
  } else {
    exponent = static_cast<std::int32_t>(e);
  }
  return std::ldexp(1.0, exponent);
}

struct Cost {
  std::size_t row;
  double cost;
};

struct HeapEntry {
  double key;
  std::size_t row;
  // std::priority_queue pops the largest: order so that the smallest key, then row, is largest.
  bool operator<(const HeapEntry& other) const {
    const auto a = total_order_key(key), b = total_order_key(other.key);
    return a != b ? a > b : row > other.row;
  }
};

// The costs of every column, flat: column j's are costs[start[j] .. end[j]), in its entries'
// order. Columns are independent, so they are computed in fixed chunks on the pool.
struct Costs {
  std::vector<Cost> costs;
  std::vector<std::size_t> start, end;
  std::vector<double> colmax;
  // Slots from end[j] up to the next column's start hold leftovers of dropped entries and must not
  // be read.
  std::span<const Cost> of(std::size_t j) const {
    return std::span<const Cost>(costs).subspan(start[j], end[j] - start[j]);
  }
};

constexpr std::size_t kCostChunk = 4096;

// `entries(j, f)` calls f(row, value) for each entry of column j; `offsets` bounds each column's
// share of the flat cost array (at least its entry count).
template <class Entries>
core::Result<Costs> costs_of(std::size_t n, std::span<const std::size_t> offsets,
                             const Entries& entries) {
  Costs c{.costs = pages::mapped_vector<Cost>(offsets[n]),
          .start = std::vector<std::size_t>(offsets.begin(), offsets.end() - 1),
          .end = pages::mapped_vector<std::size_t>(n),
          .colmax = pages::mapped_vector<double>(n)};
  // Each chunk writes only its own columns' slots, so the threads need no locking.
  parallel::for_chunks(n, kCostChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      // Moduli first, in the column's slots; then the costs of the nonzero ones, packed.
      double s = 0;
      std::size_t next = c.start[j];
      entries(j, [&](std::size_t i, Complex a) {
        QL_ASSERT(i < n, "every row of a matched matrix is below its dimension");
        const double modulus = detail::modulus(a);
        // A NaN fails this comparison, so it never becomes the column's maximum.
        if (modulus > s) s = modulus;
        c.costs[next++] = {i, modulus};
      });
      c.colmax[j] = s;
      const std::size_t stop = next;
      next = c.start[j];
      c.end[j] = next;
      if (s == 0 || std::isinf(s)) continue;  // refused below, in column order
      const double log_max = std::log(s);
      // Equal moduli in a row (as in a stencil's off-diagonal entries) share one logarithm.
      double last_modulus = s, last_log = log_max;
      // Packing in place works because next never passes e and each entry is copied out before its
      // slot can be overwritten.
      for (std::size_t e = c.start[j]; e < stop; ++e) {
        const auto [i, modulus] = c.costs[e];
        if (modulus == 0 || std::isnan(modulus)) continue;
        if (modulus != last_modulus) {
          last_modulus = modulus;
          last_log = std::log(modulus);
        }
        // The cost is log(max / modulus), so the smallest total cost gives the largest product.
        // Moduli 4 and 1 in one column cost 0 and about 1.386.
        c.costs[next++] = {i, log_max - last_log};
      }
      c.end[j] = next;
    }
  });
  // Checking serially after the parallel pass makes the error name the lowest bad column, however
  // the chunks were scheduled.
  for (std::size_t j = 0; j < n; ++j) {
    if (c.colmax[j] == 0 || std::isinf(c.colmax[j]))
      return matching_error("column " + index_text(j) + " has no finite nonzero");
  }
  return c;
}

// Finds the cheapest perfect matching. Potentials u and v keep each reduced cost, cost - u[row] -
// v[column], non-negative up to rounding, and zero on matched entries. A greedy pass matches what
// it can, then each column left over gets one shortest augmenting path.
core::Result<Matching> match(std::size_t n, Costs&& all) {
  const std::vector<double>& colmax = all.colmax;
  auto costs = [&all](std::size_t j) { return all.of(j); };
  std::vector<double> u = pages::mapped_vector(n, kInfinity),
                      v = pages::mapped_vector(n, kInfinity);
  // This pass stays serial because different columns lower the same u[row]; the pass for v writes
  // only v[j] and can run in parallel.
  for (std::size_t j = 0; j < n; ++j) {
    for (const Cost& c : costs(j)) u[c.row] = std::min(u[c.row], c.cost);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isinf(u[i])) return matching_error("row " + index_text(i) + " has no nonzero");
  }
  parallel::for_chunks(n, kCostChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      for (const Cost& c : costs(j)) v[j] = std::min(v[j], c.cost - u[c.row]);
    }
  });
  std::vector<std::size_t> row_of = pages::mapped_vector(n, kNone),
                           col_of = pages::mapped_vector(n, kNone);
  for (std::size_t j = 0; j < n; ++j) {
    for (const Cost& c : costs(j)) {
      // The subtractions run in the same order as when v[j] was computed, so the row that gave the
      // minimum comes out at exactly zero.
      if (col_of[c.row] == kNone && c.cost - u[c.row] - v[j] <= 0) {
        row_of[j] = c.row;
        col_of[c.row] = j;
        break;
      }
    }
  }

  // These arrays serve every search and are reset only at the rows it reached, so a short search
  // doesn't cost n steps.
  std::vector<double> d = pages::mapped_vector(n, kInfinity);
  std::vector<std::size_t> pred = pages::mapped_vector(n, kNone);
  std::vector<char> done = pages::mapped_vector<char>(n, 0);
  std::vector<std::size_t> touched, final_rows, path;
  std::priority_queue<HeapEntry> heap;
  auto cost_of = [&](std::size_t i, std::size_t j) {
    for (const Cost& c : costs(j)) {
      if (c.row == i) return c.cost;
    }
    return kInfinity;
  };
  for (std::size_t j0 = 0; j0 < n; ++j0) {
    if (row_of[j0] != kNone) continue;
    double best = kInfinity;
    std::size_t free_row = kNone;
    std::size_t j = j0;
    double delta = 0;
    // Example: column 0 costs 0 and 1 in rows 0 and 1, column 1 costs 0 and 3. Then u = (0, 1), v
    // = (0, 0), and column 0 takes row 0. The search from column 1 reaches free row 1 directly at
    // 2, but through row 0 and column 0 at 0, so column 0 moves to row 1 and the total is 1
    // instead of 3.
    for (;;) {
      for (const Cost& c : costs(j)) {
        const std::size_t i = c.row;
        if (done[i]) continue;
        double reduced = c.cost - u[i] - v[j];
        // std::max would pass a NaN through, and the distance tests below would then fail to
        // reject it.
        if (std::isnan(reduced)) reduced = 0;
        // Clamping negative rounding residue keeps distances from shrinking along a path, which
        // the search relies on when it finalises a row.
        const double t = std::max(reduced, 0.0) + delta;
        if (t >= best) continue;
        if (col_of[i] == kNone) {
          if (std::isinf(d[i])) touched.push_back(i);
          d[i] = t;
          pred[i] = j;
          free_row = i;
          best = t;
        } else if (d[i] > t) {
          if (std::isinf(d[i])) touched.push_back(i);
          d[i] = t;
          pred[i] = j;
          // A shorter distance is pushed as a new entry and the older one stays in the heap, to be
          // skipped when popped.
          heap.push({t, i});
        }
      }
      bool next = false;
      while (!heap.empty()) {
        const HeapEntry top = heap.top();
        heap.pop();
        if (done[top.row] || top.key != d[top.row]) continue;
        // No remaining row can lead to a free row closer than best, so the search is over.
        if (top.key >= best) break;
        done[top.row] = 1;
        final_rows.push_back(top.row);
        // The path goes on through the column matched to this row; that entry has zero reduced
        // cost, so the distance carries over unchanged.
        j = col_of[top.row];
        delta = d[top.row];
        next = true;
        break;
      }
      if (!next) break;
    }
    if (free_row == kNone) {
      return matching_error("column " + index_text(j0) +
                            " can't be matched: the matrix is structurally singular");
    }
    // Lowering u by best - d[i] keeps reduced costs non-negative once v is recomputed. The free
    // row has d equal to best and needs no change.
    for (std::size_t i : final_rows) u[i] = u[i] + d[i] - best;
    for (std::size_t i = free_row;;) {
      const std::size_t jj = pred[i];
      // Read before row_of[jj] is overwritten, since the row this column gives up is the next one
      // on the way back to j0.
      const std::size_t previous = row_of[jj];
      row_of[jj] = i;
      col_of[i] = jj;
      path.push_back(i);
      if (jj == j0) break;
      i = previous;
    }
    // Must follow both the u update and the rematching: v is set so that each matched entry has
    // zero reduced cost. A row in both lists just gets the same value twice.
    for (const auto* rows : {&final_rows, &path}) {
      for (std::size_t i : *rows) {
        const std::size_t jj = col_of[i];
        v[jj] = cost_of(i, jj) - u[i];
      }
    }
    for (std::size_t i : touched) {
      d[i] = kInfinity;
      pred[i] = kNone;
    }
    for (std::size_t i : final_rows) done[i] = 0;
    touched.clear();
    final_rows.clear();
    path.clear();
    // Entries can remain when the search stopped at best, and they would corrupt the next one.
    heap = {};
  }

  Matching m{.row_perm = std::move(row_of),
             .row_scale = pages::mapped_vector<double>(n),
             .col_scale = pages::mapped_vector<double>(n)};
  parallel::for_chunks(n, kCostChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      m.row_scale[i] = power_of_two_of_exp(u[i]);
      // Costs are relative to the column's maximum, so the scale divides it out: v = 0 with
      // maximum 4 gives 0.25. Before rounding to powers of two, matched entries scale to modulus 1
      // and the others to at most about 1.
      m.col_scale[i] = power_of_two_of_exp(v[i] - std::log(colmax[i]));
    }
  });
  return m;
}

}  // namespace

core::Result<Matching> max_product_matching(std::size_t n, const ColumnEntries& columns) {
  QL_ASSERT(columns.size() == n, "the matching is given one entry list per column");
  // Prefix sums of the list lengths: sizes 2, 0 and 3 give 0, 2, 2, 5.
  std::vector<std::size_t> offsets(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) offsets[j + 1] = offsets[j] + columns[j].size();
  QL_ASSIGN_OR_RETURN(Costs costs, costs_of(n, offsets, [&](std::size_t j, auto&& f) {
                        for (const auto& [i, a] : columns[j]) f(i, a);
                      }));
  return match(n, std::move(costs));
}

core::Result<Matching> max_product_matching(const CscView& a) {
  QL_ASSERT(a.nrows == a.ncols, "a matched matrix is square");
  // The matrix's own column pointers already bound each column's entries, so they serve as the
  // offsets directly.
  QL_ASSIGN_OR_RETURN(Costs costs, costs_of(a.ncols, a.col_ptr, [&](std::size_t j, auto&& f) {
                        for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k)
                          f(a.row_idx[k], a.values[k]);
                      }));
  return match(a.ncols, std::move(costs));
}

}  // namespace sparse::matching

// The supernodal solve plan of real library factors: its structure, its kernels and its tasks.
#include "sparse/internal/solve_plan.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <utility>

#include "core/complex_products.h"
#include "core/parallel.h"

namespace sparse::detail {

namespace {

// Subtrees whose factor entries stay below this share of the whole run as single tasks; the
// share is fixed, so the partition never depends on the number of threads.
constexpr long kSubtreeShare = 256;
// Supernodes up to this width sum their runs of U in local sums.
constexpr int kNarrow = 16;

}  // namespace

template <class Value>
SolvePlan<Value>::SolvePlan(const SCformat& l, const NCformat& u, int n) : l_(l) {
  const int supernodes = l.nsuper + 1;
  const auto count = std::size_t(supernodes);
  std::vector<int> supernode_of(std::size_t(n), 0);
  for (int k = 0; k < supernodes; ++k) {
    for (int c = l.sup_to_col[k]; c < l.sup_to_col[k + 1]; ++c) supernode_of[std::size_t(c)] = k;
  }
  auto width = [&](int k) { return l.sup_to_col[k + 1] - l.sup_to_col[k]; };
  auto height = [&](int k) {
    const int first = l.sup_to_col[k];
    return l.rowind_colptr[first + 1] - l.rowind_colptr[first];
  };
  // Products of the rows below each supernode, and for each row the products it takes, in
  // increasing supernode order.
  below_start_.assign(count + 1, 0);
  for (int k = 0; k < supernodes; ++k) {
    below_start_[std::size_t(k) + 1] = below_start_[std::size_t(k)] + height(k) - width(k);
  }
  pull_start_.assign(std::size_t(n) + 1, 0);
  for (int k = 0; k < supernodes; ++k) {
    const int* below = l.rowind + l.rowind_colptr[l.sup_to_col[k]] + width(k);
    for (int i = 0; i < height(k) - width(k); ++i) ++pull_start_[std::size_t(below[i]) + 1];
  }
  for (std::size_t r = 0; r < std::size_t(n); ++r) pull_start_[r + 1] += pull_start_[r];
  pull_.assign(std::size_t(pull_start_.back()), 0);
  {
    std::vector<int> next(pull_start_.begin(), pull_start_.end() - 1);
    for (int k = 0; k < supernodes; ++k) {
      const int* below = l.rowind + l.rowind_colptr[l.sup_to_col[k]] + width(k);
      for (int i = 0; i < height(k) - width(k); ++i) {
        pull_[std::size_t(next[std::size_t(below[i])]++)] = below_start_[std::size_t(k)] + i;
      }
    }
  }
  // The runs of U, each supernode's in the order in which the columns would push them: by
  // decreasing supernode of the column, columns increasing within one supernode.
  segment_start_.assign(count + 1, 0);
  auto for_each_run = [&](auto&& visit) {
    for (int k = supernodes - 1; k >= 0; --k) {
      for (int c = l.sup_to_col[k]; c < l.sup_to_col[k + 1]; ++c) {
        int e = u.colptr[c];
        while (e < u.colptr[c + 1]) {
          int end = e + 1;
          while (end < u.colptr[c + 1] && u.rowind[end] == u.rowind[end - 1] + 1 &&
                 supernode_of[std::size_t(u.rowind[end])] ==
                     supernode_of[std::size_t(u.rowind[e])]) {
            ++end;
          }
          visit(Segment{.column = c, .value = e, .row = u.rowind[e], .rows = end - e});
          e = end;
        }
      }
    }
  };
  for_each_run([&](const Segment& run) {
    ++segment_start_[std::size_t(supernode_of[std::size_t(run.row)]) + 1];
  });
  for (std::size_t k = 0; k < count; ++k) segment_start_[k + 1] += segment_start_[k];
  segments_.resize(std::size_t(segment_start_.back()));
  {
    std::vector<int> next(segment_start_.begin(), segment_start_.end() - 1);
    for_each_run([&](const Segment& run) {
      segments_[std::size_t(next[std::size_t(supernode_of[std::size_t(run.row)])]++)] = run;
    });
  }
  // Their values, copied so that each supernode reads its runs as one stream. The copies (and the
  // first touch of the fresh storage) run on the pool.
  constexpr std::size_t kCopyChunk = 4096;
  {
    std::vector<int> source(segments_.size());
    int next = 0;
    for (std::size_t g = 0; g < segments_.size(); ++g) {
      source[g] = segments_[g].value;
      segments_[g].value = next;
      next += segments_[g].rows;
    }
    values_ = std::make_unique_for_overwrite<Value[]>(std::size_t(next));
    const auto* value = static_cast<const Value*>(u.nzval);
    parallel::for_chunks(segments_.size(), kCopyChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t g = begin; g < end; ++g) {
        std::copy_n(value + source[g], segments_[g].rows, values_.get() + segments_[g].value);
      }
    });
  }

  upper_start_.assign(count + 1, 0);
  for (int k = 0; k < supernodes; ++k) {
    const auto w = std::size_t(width(k));
    upper_start_[std::size_t(k) + 1] = upper_start_[std::size_t(k)] + w * (w + 1) / 2;
  }
  upper_ = std::make_unique_for_overwrite<Value[]>(upper_start_.back());
  parallel::for_chunks(count, kCopyChunk, [&](std::size_t first, std::size_t last) {
    for (auto k = int(first); k < int(last); ++k) {
      const Value* block = static_cast<const Value*>(l.nzval) + l.nzval_colptr[l.sup_to_col[k]];
      Value* out = upper_.get() + upper_start_[std::size_t(k)];
      for (int j = width(k) - 1; j >= 0; --j) {
        const Value* column = block + std::ptrdiff_t(j) * height(k);
        *out++ = column[j];
        out = std::copy_n(column, j, out);
      }
    }
  });

  // The supernodal elimination tree (parent: the supernode of the first row below) and the
  // factor entries of each subtree. Where the library's post-order makes a light subtree the
  // contiguous range of supernodes below its root, the range is a task.
  std::vector<int> parent(count, -1), lowest(count), size(count, 1);
  std::vector<long> work(count, 0);
  long total = 0;
  bool ordered = true;
  for (int k = 0; k < supernodes; ++k) {
    const int* below = l.rowind + l.rowind_colptr[l.sup_to_col[k]] + width(k);
    int p = supernodes;
    for (int i = 0; i < height(k) - width(k); ++i) {
      p = std::min(p, supernode_of[std::size_t(below[i])]);
    }
    long entries = long(height(k)) * width(k);
    for (int c = l.sup_to_col[k]; c < l.sup_to_col[k + 1]; ++c) {
      entries += u.colptr[c + 1] - u.colptr[c];
    }
    work[std::size_t(k)] += entries;
    total += entries;
    lowest[std::size_t(k)] = k;
    if (p == supernodes) continue;
    ordered = ordered && p > k;
    parent[std::size_t(k)] = p;
  }
  if (ordered) {
    for (int k = 0; k < supernodes; ++k) {
      const int p = parent[std::size_t(k)];
      if (p < 0) continue;
      work[std::size_t(p)] += work[std::size_t(k)];
      size[std::size_t(p)] += size[std::size_t(k)];
      lowest[std::size_t(p)] = std::min(lowest[std::size_t(p)], lowest[std::size_t(k)]);
    }
  }
  std::vector<int> owner(count, -1);
  if (ordered) {
    const long limit = std::max(1L, total / kSubtreeShare);
    for (int k = supernodes - 1; k >= 0; --k) {
      const int p = parent[std::size_t(k)];
      if (owner[std::size_t(k)] >= 0 || (p >= 0 && owner[std::size_t(p)] >= 0)) continue;
      const int first = lowest[std::size_t(k)];
      if (work[std::size_t(k)] > limit || size[std::size_t(k)] != k - first + 1) continue;
      for (int j = first; j <= k; ++j) owner[std::size_t(j)] = int(subtrees_.size());
      subtrees_.push_back({first, k + 1});
    }
  }
  // Every product must be made before it is taken: inside one task, or by a task for the top, or
  // by the top for the top (forward); inside one task, or by the top for anyone (backward). A
  // task that breaks this returns its supernodes to the top, which may break others in turn.
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<char> broken(subtrees_.size(), 0);
    for (int k = 0; k < supernodes; ++k) {
      const int mine = owner[std::size_t(k)];
      const int* below = l.rowind + l.rowind_colptr[l.sup_to_col[k]] + width(k);
      for (int i = 0; i < height(k) - width(k); ++i) {
        const int taker = owner[std::size_t(supernode_of[std::size_t(below[i])])];
        if (taker >= 0 && taker != mine) broken[std::size_t(taker)] = 1;
      }
      for (int g = segment_start_[std::size_t(k)]; g < segment_start_[std::size_t(k) + 1]; ++g) {
        const int column = segments_[std::size_t(g)].column;
        const int maker = owner[std::size_t(supernode_of[std::size_t(column)])];
        if (maker >= 0 && maker != mine && mine >= 0) broken[std::size_t(mine)] = 1;
        if (maker >= 0 && mine < 0) broken[std::size_t(maker)] = 1;
      }
    }
    for (std::size_t t = 0; t < subtrees_.size(); ++t) {
      if (!broken[t] || subtrees_[t].first > subtrees_[t].last) continue;
      for (int j = subtrees_[t].first; j < subtrees_[t].last; ++j) owner[std::size_t(j)] = -1;
      subtrees_[t] = {0, -1};  // emptied; removed below
      changed = true;
    }
  }
  std::erase_if(subtrees_, [](const Range& range) { return range.first > range.last; });
  // Owners by the final list of tasks.
  std::fill(owner.begin(), owner.end(), -1);
  for (std::size_t t = 0; t < subtrees_.size(); ++t) {
    for (int j = subtrees_[t].first; j < subtrees_[t].last; ++j) owner[std::size_t(j)] = int(t);
  }
  std::sort(subtrees_.begin(), subtrees_.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  // The units and their dependencies. Forward, products flow to later supernodes (from a task
  // to the top or within the top); backward, runs read later columns (from the top to a task or
  // within the top), so both graphs are free of cycles.
  for (int k = 0; k < supernodes; ++k) {
    if (owner[std::size_t(k)] < 0) top_.push_back(k);
  }
  std::vector<int> unit_of(count);
  for (std::size_t t = 0; t < subtrees_.size(); ++t) {
    for (int j = subtrees_[t].first; j < subtrees_[t].last; ++j) unit_of[std::size_t(j)] = int(t);
  }
  for (std::size_t i = 0; i < top_.size(); ++i) {
    unit_of[std::size_t(top_[i])] = int(subtrees_.size() + i);
  }
  const std::size_t units = subtrees_.size() + top_.size();
  // Each graph from its edges (from, to), each edge listed once.
  auto build = [&](Graph& graph, std::vector<std::pair<int, int>>& edges) {
    graph.successor_start.assign(units + 1, 0);
    graph.predecessors.assign(units, 0);
    for (const auto& [from, to] : edges) {
      ++graph.successor_start[std::size_t(from) + 1];
      ++graph.predecessors[std::size_t(to)];
    }
    for (std::size_t u = 0; u < units; ++u) {
      graph.successor_start[u + 1] += graph.successor_start[u];
    }
    graph.successors.assign(edges.size(), 0);
    std::vector<int> next(graph.successor_start.begin(), graph.successor_start.end() - 1);
    for (const auto& [from, to] : edges)
      graph.successors[std::size_t(next[std::size_t(from)]++)] = to;
  };
  std::vector<int> seen(units, -1);
  std::vector<std::pair<int, int>> edges;
  for (std::size_t a = 0; a < units; ++a) {
    for (int k = members(a).first; k < members(a).last; ++k) {
      const int* below = l.rowind + l.rowind_colptr[l.sup_to_col[k]] + width(k);
      for (int i = 0; i < height(k) - width(k); ++i) {
        const int b = unit_of[std::size_t(supernode_of[std::size_t(below[i])])];
        if (b == int(a) || seen[std::size_t(b)] == int(a)) continue;
        seen[std::size_t(b)] = int(a);
        edges.emplace_back(int(a), b);
      }
    }
  }
  build(forward_graph_, edges);
  edges.clear();
  std::fill(seen.begin(), seen.end(), -1);
  for (std::size_t b = 0; b < units; ++b) {
    for (int k = members(b).first; k < members(b).last; ++k) {
      for (int g = segment_start_[std::size_t(k)]; g < segment_start_[std::size_t(k) + 1]; ++g) {
        const int column = segments_[std::size_t(g)].column;
        const int a = unit_of[std::size_t(supernode_of[std::size_t(column)])];
        if (a == int(b) || seen[std::size_t(a)] == int(b)) continue;
        seen[std::size_t(a)] = int(b);
        edges.emplace_back(a, int(b));
      }
    }
  }
  build(backward_graph_, edges);
}

namespace {

// The widest diagonal block whose solves split x into local real and imaginary parts.
constexpr int kLocalWidth = 256;

// The real and imaginary parts of xs[0 … width) in local arrays, until store() writes them back.
struct LocalParts {
  LocalParts(const Complex* xs, int width) : width(width) {
    for (int i = 0; i < width; ++i) {
      re[i] = xs[i].real();
      im[i] = xs[i].imag();
    }
  }
  void store(Complex* xs) const {
    for (int i = 0; i < width; ++i) xs[i] = Complex(re[i], im[i]);
  }
  int width;
  double re[kLocalWidth];
  double im[kLocalWidth];
};

// xs[0 … width) ← L⁻¹ xs for the unit lower triangle of the column-major block (leading
// dimension ld): column j subtracts its multiple of xs[j] from the entries below it. Wide blocks
// work on split parts in local arrays, where the loads and stores can't alias the factor.
void solve_unit_lower(const double* block, int ld, int width, Complex* xs) {
  if (width <= 8 || width > kLocalWidth) {
    for (int j = 0; j < width; ++j) {
      const double* column = block + std::ptrdiff_t(j) * ld;
      const double re = xs[j].real();
      const double im = xs[j].imag();
      for (int i = j + 1; i < width; ++i) {
        xs[i] = Complex(xs[i].real() - column[i] * re, xs[i].imag() - column[i] * im);
      }
    }
    return;
  }
  LocalParts parts(xs, width);
  double* __restrict xr = parts.re;
  double* __restrict xi = parts.im;
  for (int j = 0; j < width; ++j) {
    const double* __restrict column = block + std::ptrdiff_t(j) * ld;
    const double re = xr[j];
    const double im = xi[j];
    for (int i = j + 1; i < width; ++i) {
      xr[i] -= column[i] * re;
      xi[i] -= column[i] * im;
    }
  }
  parts.store(xs);
}

// xs[0 … width) ← U⁻¹ xs for an upper triangle packed as the backward solve reads it: for each
// column j from the last, its diagonal value, then its entries above the diagonal. Wide blocks
// work on split parts in local arrays, as above.
void solve_upper(const double* upper, int width, Complex* xs) {
  if (width <= 8 || width > kLocalWidth) {
    for (int j = width - 1; j >= 0; --j) {
      xs[j] /= *upper++;
      const double re = xs[j].real();
      const double im = xs[j].imag();
      for (int i = 0; i < j; ++i) {
        xs[i] = Complex(xs[i].real() - upper[i] * re, xs[i].imag() - upper[i] * im);
      }
      upper += j;
    }
    return;
  }
  LocalParts parts(xs, width);
  double* __restrict xr = parts.re;
  double* __restrict xi = parts.im;
  for (int j = width - 1; j >= 0; --j) {
    const double diagonal = *upper++;
    xr[j] /= diagonal;
    xi[j] /= diagonal;
    const double re = xr[j];
    const double im = xi[j];
    const double* __restrict column = upper;
    for (int i = 0; i < j; ++i) {
      xr[i] -= column[i] * re;
      xi[i] -= column[i] * im;
    }
    upper += j;
  }
  parts.store(xs);
}

}  // namespace

template <>
void RealSolvePlan::forward(int k, Complex* x, Complex* below) const {
  // The products as their real parts, then their imaginary parts.
  double* below_re = reinterpret_cast<double*>(below);
  double* below_im = below_re + below_rows();
  const int first = l_.sup_to_col[k];
  const int width = l_.sup_to_col[k + 1] - first;
  const int height = l_.rowind_colptr[first + 1] - l_.rowind_colptr[first];
  const double* block = static_cast<const double*>(l_.nzval) + l_.nzval_colptr[first];
  Complex* xs = x + first;
  if (width > 64) {
    // A wide diagonal block's columns are fetched while the pulls wait on their own loads (for
    // narrower blocks the prefetches cost more than the triangle gains).
    for (int j = 0; j < width; ++j) {
      const char* column = reinterpret_cast<const char*>(block + std::ptrdiff_t(j) * height + j);
      const char* end = reinterpret_cast<const char*>(block + std::ptrdiff_t(j) * height + width);
      for (; column < end; column += 64) __builtin_prefetch(column, 0, 2);
    }
  }
  for (int c = first; c < first + width; ++c) {
    double re = x[c].real();
    double im = x[c].imag();
    for (int e = pull_start_[std::size_t(c)]; e < pull_start_[std::size_t(c) + 1]; ++e) {
      const auto slot = std::size_t(pull_[std::size_t(e)]);
      re -= below_re[slot];
      im -= below_im[slot];
    }
    x[c] = Complex(re, im);
  }
  solve_unit_lower(block, height, width, xs);
  // The products of the rows below: one pass down each column, adding into contiguous sums.
  // Four columns at a time: each sum takes the four columns' terms added in column order.
  const auto rows = std::size_t(height - width);
  double* __restrict sre = below_re + below_start_[std::size_t(k)];
  double* __restrict sim = below_im + below_start_[std::size_t(k)];
  for (std::size_t i = 0; i < rows; ++i) {
    sre[i] = 0.0;
    sim[i] = 0.0;
  }
  int j = 0;
  for (; j + 4 <= width; j += 4) {
    const double* __restrict c0 = block + std::ptrdiff_t(j) * height + width;
    const double* __restrict c1 = c0 + height;
    const double* __restrict c2 = c1 + height;
    const double* __restrict c3 = c2 + height;
    const double r0 = xs[j].real(), r1 = xs[j + 1].real(), r2 = xs[j + 2].real(),
                 r3 = xs[j + 3].real();
    const double i0 = xs[j].imag(), i1 = xs[j + 1].imag(), i2 = xs[j + 2].imag(),
                 i3 = xs[j + 3].imag();
    for (std::size_t i = 0; i < rows; ++i) {
      sre[i] += ((c0[i] * r0 + c1[i] * r1) + c2[i] * r2) + c3[i] * r3;
      sim[i] += ((c0[i] * i0 + c1[i] * i1) + c2[i] * i2) + c3[i] * i3;
    }
  }
  for (; j < width; ++j) {
    const double* __restrict column = block + std::ptrdiff_t(j) * height + width;
    const double re = xs[j].real();
    const double im = xs[j].imag();
    for (std::size_t i = 0; i < rows; ++i) {
      sre[i] += column[i] * re;
      sim[i] += column[i] * im;
    }
  }
}

template <>
void RealSolvePlan::backward(int k, Complex* x) const {
  const int first = l_.sup_to_col[k];
  const int width = l_.sup_to_col[k + 1] - first;
  // Each run subtracts its column's multiple from its rows, each row taking the runs in order.
  const double* value = values_.get();
  const Segment* runs = segments_.data() + segment_start_[std::size_t(k)];
  const auto run_count =
      std::size_t(segment_start_[std::size_t(k) + 1] - segment_start_[std::size_t(k)]);
  if (width <= kNarrow) {
    // Narrow supernodes: runs are short, so four sets of sums (run g into set g mod 4) keep the
    // subtractions from waiting on one another; x takes ((s0 + s1) + (s2 + s3)).
    double sums[4][2][kNarrow];
    for (auto& set : sums) {
      std::fill_n(set[0], width, 0.0);
      std::fill_n(set[1], width, 0.0);
    }
    for (std::size_t g = 0; g < run_count; ++g) {
      const Segment& run = runs[g];
      const double re = x[run.column].real();
      const double im = x[run.column].imag();
      const double* v = value + run.value;
      double* sre = sums[g % 4][0] + (run.row - first);
      double* sim = sums[g % 4][1] + (run.row - first);
      for (int r = 0; r < run.rows; ++r) {
        sre[r] += v[r] * re;
        sim[r] += v[r] * im;
      }
    }
    for (int i = 0; i < width; ++i) {
      const double re = (sums[0][0][i] + sums[1][0][i]) + (sums[2][0][i] + sums[3][0][i]);
      const double im = (sums[0][1][i] + sums[1][1][i]) + (sums[2][1][i] + sums[3][1][i]);
      x[first + i] = Complex(x[first + i].real() - re, x[first + i].imag() - im);
    }
  } else {
    for (std::size_t g = 0; g < run_count; ++g) {
      const Segment& run = runs[g];
      const double re = x[run.column].real();
      const double im = x[run.column].imag();
      const double* v = value + run.value - run.row;
      for (int r = run.row; r < run.row + run.rows; ++r) {
        x[r] = Complex(x[r].real() - v[r] * re, x[r].imag() - v[r] * im);
      }
    }
  }
  solve_upper(upper_.get() + upper_start_[std::size_t(k)], width, x + first);
}

namespace {

using core::products::add_products;
using core::products::add_products4;
using core::products::subtract_products;

// a / b by Smith's formula on the two parts, as the library divides by a pivot.
Complex quotient(Complex a, Complex b) {
  const double abr = b.real() < 0. ? -b.real() : b.real();
  const double abi = b.imag() < 0. ? -b.imag() : b.imag();
  if (abr <= abi) {
    const double ratio = b.real() / b.imag();
    const double den = b.imag() * (1 + ratio * ratio);
    return Complex((a.real() * ratio + a.imag()) / den, (a.imag() * ratio - a.real()) / den);
  }
  const double ratio = b.imag() / b.real();
  const double den = b.real() * (1 + ratio * ratio);
  return Complex((a.real() + a.imag() * ratio) / den, (a.imag() - a.real() * ratio) / den);
}

// Complex supernodes up to this width sum their runs of U in local sums.
constexpr int kLocalSums = 128;

// The unit lower triangle of a complex supernode (`width` columns and `height` rows,
// column-major from `block`) applied to xs, then the products of its rows below
// with the solved xs, four columns at a time as in the real solve, into sums[0 … height − width).
void lower_and_products(const Complex* block, int width, int height, Complex* xs, Complex* sums) {
  for (int j = 0; j + 1 < width; ++j) {
    subtract_products(block + std::ptrdiff_t(j) * height + j + 1, xs[j], xs + j + 1,
                      std::size_t(width - j - 1));
  }
  const auto rows = std::size_t(height - width);
  std::fill_n(sums, rows, Complex(0.0, 0.0));
  int j = 0;
  for (; j + 4 <= width; j += 4) {
    add_products4(block + std::ptrdiff_t(j) * height + width, std::size_t(height), xs + j, sums,
                  rows);
  }
  for (; j < width; ++j)
    add_products(block + std::ptrdiff_t(j) * height + width, xs[j], sums, rows);
}

}  // namespace

// Complex factors: the same pulls, triangles and products as the real ones, with the products
// of complex values, read as one stream down each column of the supernode.
template <>
void ComplexSolvePlan::forward(int k, Complex* x, Complex* below) const {
  const int first = l_.sup_to_col[k];
  const int width = l_.sup_to_col[k + 1] - first;
  const int height = l_.rowind_colptr[first + 1] - l_.rowind_colptr[first];
  const Complex* block = static_cast<const Complex*>(l_.nzval) + l_.nzval_colptr[first];
  for (int c = first; c < first + width; ++c) {
    double re = x[c].real();
    double im = x[c].imag();
    for (int e = pull_start_[std::size_t(c)]; e < pull_start_[std::size_t(c) + 1]; ++e) {
      const Complex taken = below[std::size_t(pull_[std::size_t(e)])];
      re -= taken.real();
      im -= taken.imag();
    }
    x[c] = Complex(re, im);
  }
  lower_and_products(block, width, height, x + first, below + below_start_[std::size_t(k)]);
}

template <>
void ComplexSolvePlan::forward_alone(int k, Complex* x, Complex* sums) const {
  const int first = l_.sup_to_col[k];
  const int width = l_.sup_to_col[k + 1] - first;
  const int height = l_.rowind_colptr[first + 1] - l_.rowind_colptr[first];
  const Complex* block = static_cast<const Complex*>(l_.nzval) + l_.nzval_colptr[first];
  const int* rows = l_.rowind + l_.rowind_colptr[first] + width;
  if (width == 1) {
    // Most supernodes are one column: its products go straight to their rows, each as the sum
    // 0 + v·x that the sums would hold.
    const double re = x[first].real();
    const double im = x[first].imag();
    for (int i = 0; i + 1 < height; ++i) {
      const Complex p = core::products::times(block[i + 1], re, im);
      Complex& y = x[rows[i]];
      y = Complex(y.real() - (0.0 + p.real()), y.imag() - (0.0 + p.imag()));
    }
    return;
  }
  lower_and_products(block, width, height, x + first, sums);
  for (int i = 0; i < height - width; ++i) {
    Complex& y = x[rows[i]];
    y = Complex(y.real() - sums[i].real(), y.imag() - sums[i].imag());
  }
}

template <>
void ComplexSolvePlan::backward(int k, Complex* x) const {
  const int first = l_.sup_to_col[k];
  const int width = l_.sup_to_col[k + 1] - first;
  const Complex* value = values_.get();
  const Segment* runs = segments_.data() + segment_start_[std::size_t(k)];
  const auto run_count =
      std::size_t(segment_start_[std::size_t(k) + 1] - segment_start_[std::size_t(k)]);
  if (width == 1) {
    // One row: its runs are single values, summed into the four sets as below, in registers.
    double re[4] = {0.0, 0.0, 0.0, 0.0};
    double im[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t g = 0; g < run_count; ++g) {
      const Segment& run = runs[g];
      const Complex xc = x[run.column];
      const Complex p = core::products::times(value[run.value], xc.real(), xc.imag());
      re[g % 4] = re[g % 4] + p.real();
      im[g % 4] = im[g % 4] + p.imag();
    }
    const double sre = (re[0] + re[1]) + (re[2] + re[3]);
    const double sim = (im[0] + im[1]) + (im[2] + im[3]);
    x[first] = quotient(Complex(x[first].real() - sre, x[first].imag() - sim),
                        upper_[upper_start_[std::size_t(k)]]);
    return;
  }
  if (width <= kLocalSums) {
    // Four sets of sums, run g into set g mod 4, as the real solve does for narrow supernodes;
    // here for wide ones too: the runs of a wide supernode cover the same rows one after
    // another, and four sets keep each run from waiting on the stores of the one before.
    // Only the first `width` sums of each set are set and read: the storage is left as it is
    // rather than have every element constructed (zeroed) on every supernode.
    union Sums {
      Sums() {}
      Complex sets[4][kLocalSums];
    } storage;
    auto& sums = storage.sets;
    for (auto& set : sums) std::fill_n(set, width, Complex(0.0, 0.0));
    for (std::size_t g = 0; g < run_count; ++g) {
      const Segment& run = runs[g];
      add_products(value + run.value, x[run.column], sums[g % 4] + (run.row - first),
                   std::size_t(run.rows));
    }
    for (int i = 0; i < width; ++i) {
      const double re =
          (sums[0][i].real() + sums[1][i].real()) + (sums[2][i].real() + sums[3][i].real());
      const double im =
          (sums[0][i].imag() + sums[1][i].imag()) + (sums[2][i].imag() + sums[3][i].imag());
      x[first + i] = Complex(x[first + i].real() - re, x[first + i].imag() - im);
    }
  } else {
    for (std::size_t g = 0; g < run_count; ++g) {
      const Segment& run = runs[g];
      subtract_products(value + run.value, x[run.column], x + run.row, std::size_t(run.rows));
    }
  }
  // The upper triangle, packed as the real solve packs it.
  const Complex* upper = upper_.get() + upper_start_[std::size_t(k)];
  Complex* xs = x + first;
  for (int j = width - 1; j >= 0; --j) {
    xs[j] = quotient(xs[j], *upper++);
    subtract_products(upper, xs[j], xs, std::size_t(j));
    upper += j;
  }
}

template <class Value>
template <class Unit>
void SolvePlan<Value>::run(const Graph& graph, const Unit& unit) const {
  const std::size_t units = graph.predecessors.size();
  const auto pending = std::make_unique<std::atomic<int>[]>(units);
  for (std::size_t u = 0; u < units; ++u) {
    pending[u].store(graph.predecessors[u], std::memory_order_relaxed);
  }
  // Runs a unit, then the units it releases: all but the last as new tasks, the last in place.
  struct Chain {
    const Graph& graph;
    const Unit& unit;
    std::atomic<int>* pending;
    parallel::Scope* scope;
    void operator()(int u) const {
      while (u >= 0) {
        unit(std::size_t(u));
        int next = -1;
        for (int e = graph.successor_start[std::size_t(u)];
             e < graph.successor_start[std::size_t(u) + 1]; ++e) {
          const int s = graph.successors[std::size_t(e)];
          if (pending[s].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
          if (next >= 0) scope->spawn([this, next] { (*this)(next); });
          next = s;
        }
        u = next;
      }
    }
  };
  Chain chain{graph, unit, pending.get(), nullptr};
  // The scope ends (waiting for every task) before the chain it refers to.
  parallel::Scope scope;
  chain.scope = &scope;
  for (std::size_t u = 0; u < units; ++u) {
    if (graph.predecessors[u] == 0) scope.spawn([&chain, u] { chain(int(u)); });
  }
  scope.wait();
}

template <class Value>
void SolvePlan<Value>::solve(Complex* __restrict x, Complex* __restrict below) const {
  // On one thread, the supernodes in order: every product is made before it is taken, and every
  // column before it is read, as in the task graphs, with the same formulas.
  if (parallel::concurrency() == 1) {
    const int supernodes = l_.nsuper + 1;
    for (int k = 0; k < supernodes; ++k) {
      if constexpr (std::is_same_v<Value, Complex>) {
        forward_alone(k, x, below);
      } else {
        forward(k, x, below);
      }
    }
    for (int k = supernodes - 1; k >= 0; --k) backward(k, x);
    return;
  }
  run(forward_graph_, [&](std::size_t u) {
    const Range unit = members(u);
    for (int k = unit.first; k < unit.last; ++k) forward(k, x, below);
  });
  run(backward_graph_, [&](std::size_t u) {
    const Range unit = members(u);
    for (int k = unit.last - 1; k >= unit.first; --k) backward(k, x);
  });
}

template class SolvePlan<double>;
template class SolvePlan<Complex>;

}  // namespace sparse::detail

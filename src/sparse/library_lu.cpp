// The library LU over SuperLU (COLAMD order from SuiteSparse): the one adapter that talks to it.
#include "sparse/library_lu.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "core/numbers.h"
#include "core/parallel.h"
#include "sparse/internal/blas.h"

extern "C" {
#include <slu_ddefs.h>
#include <slu_zdefs.h>
#include <suitesparse/colamd.h>
}

namespace sparse {

namespace {

error::Error lu_error(std::string reason) {
  return error::InvalidValue{kLibraryLuWhat, std::move(reason)};
}

std::string count(std::size_t value) { return numbers::integer(std::uint64_t{value}); }

// SuperLU's statistics record, freed on every path.
struct Stat {
  SuperLUStat_t stat;
  Stat() { StatInit(&stat); }
  ~Stat() { StatFree(&stat); }
  Stat(const Stat&) = delete;
  Stat& operator=(const Stat&) = delete;
};

// The first column, in increasing order, that a maximum matching of columns to rows of the pattern
// leaves unmatched, or n when the pattern has a perfect matching. Depth-first augmenting paths with
// a cheap look-ahead (each column's scan for a free row resumes where it stopped last time).
int first_unmatched_column(int n, const std::vector<int>& col_ptr,
                           const std::vector<int>& row_idx) {
  const auto size = static_cast<std::size_t>(n);
  std::vector<int> column_of_row(size, -1), cheap(col_ptr.begin(), col_ptr.end() - 1);
  std::vector<int> position(size), seen(size, -1), stack, via;
  for (int j0 = 0; j0 < n; ++j0) {
    stack.assign(1, j0);
    via.clear();
    position[std::size_t(j0)] = col_ptr[std::size_t(j0)];
    bool augmented = false;
    while (!stack.empty() && !augmented) {
      const auto j = std::size_t(stack.back());
      while (cheap[j] < col_ptr[j + 1]) {
        const auto i = std::size_t(row_idx[std::size_t(cheap[j]++)]);
        if (column_of_row[i] < 0) {
          column_of_row[i] = int(j);
          for (std::size_t level = via.size(); level-- > 0;) {
            column_of_row[std::size_t(via[level])] = stack[level];
          }
          augmented = true;
          break;
        }
      }
      if (augmented) break;
      bool descended = false;
      while (position[j] < col_ptr[j + 1]) {
        const auto i = std::size_t(row_idx[std::size_t(position[j]++)]);
        if (seen[i] == j0) continue;
        seen[i] = j0;
        const int next = column_of_row[i];
        position[std::size_t(next)] = col_ptr[std::size_t(next)];
        stack.push_back(next);
        via.push_back(int(i));
        descended = true;
        break;
      }
      if (!descended) {
        stack.pop_back();
        if (!via.empty()) via.pop_back();
      }
    }
    if (!augmented) return j0;
  }
  return n;
}

// The solve with real supernodal factors L (SCformat, unit lower, its supernodes also holding the
// diagonal blocks of U) and U (NCformat, the rest of U) for a complex x in the pivoted row order.
// Every value is computed by "pull" formulas whose operands and order are fixed by the factors
// alone: a supernode of L first subtracts the products that earlier supernodes left for its rows
// (in supernode order), solves its diagonal block, and leaves the products of its rows below for
// later supernodes; a supernode of U subtracts, row by row, the dot product of that row of U with
// the finished x, then solves its diagonal block. So the supernodes of independent subtrees of
// the elimination tree run as parallel tasks, and the result never depends on the thread count.
class RealSolvePlan {
 public:
  RealSolvePlan(const SCformat& l, const NCformat& u, int n);

  void solve(Complex* __restrict x, double* __restrict below_re, double* __restrict below_im) const;
  std::size_t below_rows() const { return static_cast<std::size_t>(below_start_.back()); }

 private:
  struct Range {
    int first;
    int last;  // one past
  };

  void forward(int k, Complex* x, double* below_re, double* below_im) const;
  void backward(int k, Complex* x) const;

  const SCformat& l_;
  std::vector<int> below_start_;  // supernode k's products occupy [below_start_[k], …[k + 1])
  std::vector<int> pull_start_;   // row r takes the products pull_[pull_start_[r] …]
  std::vector<int> pull_;
  // U outside the diagonal blocks, as the runs of consecutive rows that one column of U has in
  // one supernode: supernode k takes the runs segments_[segment_start_[k] …].
  struct Segment {
    int column;
    int value;  // position of its first value in values_
    int row;    // its first row
    int rows;
  };
  std::vector<int> segment_start_;
  std::vector<Segment> segments_;
  std::unique_ptr<double[]> values_;  // the runs' values, run after run in the order they are taken
  // The upper triangles of the diagonal blocks, in the order the backward solve reads them: for
  // each column from the last, its diagonal value, then the entries above it.
  std::vector<std::size_t> upper_start_;
  std::unique_ptr<double[]> upper_;
  std::vector<Range> subtrees_;  // independent ranges of supernodes, solved as tasks
  // The units of work: the subtrees, then each remaining supernode (the top) on its own. A unit
  // starts as soon as every unit it depends on has finished: forward, the units whose products it
  // takes; backward, the units whose columns its runs read. No barrier separates the units.
  struct Graph {
    std::vector<int> successor_start;  // unit u releases successors[successor_start[u] …]
    std::vector<int> successors;
    std::vector<int> predecessors;  // how many units each unit waits for
  };
  template <class Unit>
  void run(const Graph& graph, const Unit& unit) const;
  std::vector<int> top_;  // unit subtrees_.size() + i is the supernode top_[i]
  // The supernodes of a unit: its subtree's range, or its one supernode of the top.
  Range members(std::size_t unit) const {
    if (unit < subtrees_.size()) return subtrees_[unit];
    const int k = top_[unit - subtrees_.size()];
    return {k, k + 1};
  }
  Graph forward_graph_;
  Graph backward_graph_;
};

// Subtrees whose factor entries stay below this share of the whole run as single tasks; the
// share is fixed, so the partition never depends on the number of threads.
constexpr long kSubtreeShare = 256;
// Supernodes up to this width sum their runs of U in local sums.
constexpr int kNarrow = 16;

RealSolvePlan::RealSolvePlan(const SCformat& l, const NCformat& u, int n) : l_(l) {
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
    values_ = std::make_unique_for_overwrite<double[]>(std::size_t(next));
    const auto* value = static_cast<const double*>(u.nzval);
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
  upper_ = std::make_unique_for_overwrite<double[]>(upper_start_.back());
  parallel::for_chunks(count, kCopyChunk, [&](std::size_t first, std::size_t last) {
    for (auto k = int(first); k < int(last); ++k) {
      const double* block = static_cast<const double*>(l.nzval) + l.nzval_colptr[l.sup_to_col[k]];
      double* out = upper_.get() + upper_start_[std::size_t(k)];
      for (int j = width(k) - 1; j >= 0; --j) {
        const double* column = block + std::ptrdiff_t(j) * height(k);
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

void RealSolvePlan::forward(int k, Complex* x, double* below_re, double* below_im) const {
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

template <class Unit>
void RealSolvePlan::run(const Graph& graph, const Unit& unit) const {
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

void RealSolvePlan::solve(Complex* __restrict x, double* __restrict below_re,
                          double* __restrict below_im) const {
  run(forward_graph_, [&](std::size_t u) {
    const Range unit = members(u);
    for (int k = unit.first; k < unit.last; ++k) forward(k, x, below_re, below_im);
  });
  run(backward_graph_, [&](std::size_t u) {
    const Range unit = members(u);
    for (int k = unit.last - 1; k >= unit.first; --k) backward(k, x);
  });
}

// The library's solve (dgstrs' complex twin) for one column with complex factors L (SCformat) and
// U (NCformat), x already in the pivoted row order: the same products, quotients and dense
// kernel calls in the same order, so x is the library's bit for bit. What it saves is the
// library's overheads: `work` (n values, all zero, and left zero) is lent instead of allocated
// per solve, and the value a column scatters is read once instead of once per entry.
void complex_solve_column(const SCformat& l, const NCformat& u, int n, Complex* x, Complex* work) {
  const auto* lval = static_cast<Complex*>(l.nzval);
  const auto* uval = static_cast<const Complex*>(u.nzval);
  auto* lz = static_cast<doublecomplex*>(l.nzval);
  auto* xz = reinterpret_cast<doublecomplex*>(x);
  auto* wz = reinterpret_cast<doublecomplex*>(work);
  doublecomplex one{1.0, 0.0};
  int columns = 1;
  int ldx = n;
  // x_row − x_col · value, as the library forms it.
  auto subtract_product = [](Complex& row, Complex col, Complex value) {
    const double pr = col.real() * value.real() - col.imag() * value.imag();
    const double pi = col.imag() * value.real() + col.real() * value.imag();
    row = Complex(row.real() - pr, row.imag() - pi);
  };
  char left[] = "L", lower[] = "L", upper[] = "U", no[] = "N", unit[] = "U";
  for (int k = 0; k <= l.nsuper; ++k) {
    const int first = l.sup_to_col[k];
    const int start = l.rowind_colptr[first];
    int rows = l.rowind_colptr[first + 1] - start;
    int width = l.sup_to_col[k + 1] - first;
    int below = rows - width;
    const int values = l.nzval_colptr[first];
    if (width == 1) {
      const Complex xf = x[first];
      for (int e = 1; e < rows; ++e) subtract_product(x[l.rowind[start + e]], xf, lval[values + e]);
      continue;
    }
    ztrsm_(left, lower, no, unit, &width, &columns, &one, lz + values, &rows, xz + first, &ldx);
    zgemm_("N", "N", &below, &columns, &width, &one, lz + values + width, &rows, xz + first, &ldx,
           &one, wz, &n);
    for (int i = 0; i < below; ++i) {
      Complex& row = x[l.rowind[start + width + i]];
      row = Complex(row.real() - work[i].real(), row.imag() - work[i].imag());
      work[i] = Complex(0.0, 0.0);
    }
  }
  for (int k = l.nsuper; k >= 0; --k) {
    const int first = l.sup_to_col[k];
    int rows = l.rowind_colptr[first + 1] - l.rowind_colptr[first];
    int width = l.sup_to_col[k + 1] - first;
    const int values = l.nzval_colptr[first];
    if (width == 1) {
      // The library's quotient: Smith's formula on the two parts.
      const Complex a = x[first];
      const Complex b = lval[values];
      const double abr = b.real() < 0. ? -b.real() : b.real();
      const double abi = b.imag() < 0. ? -b.imag() : b.imag();
      if (abr <= abi) {
        const double ratio = b.real() / b.imag();
        const double den = b.imag() * (1 + ratio * ratio);
        x[first] = Complex((a.real() * ratio + a.imag()) / den, (a.imag() * ratio - a.real()) / den);
      } else {
        const double ratio = b.imag() / b.real();
        const double den = b.real() * (1 + ratio * ratio);
        x[first] = Complex((a.real() + a.imag() * ratio) / den, (a.imag() - a.real() * ratio) / den);
      }
    } else {
      ztrsm_(left, upper, no, no, &width, &columns, &one, lz + values, &rows, xz + first, &ldx);
    }
    for (int c = first; c < first + width; ++c) {
      const Complex xc = x[c];
      for (int e = u.colptr[c]; e < u.colptr[c + 1]; ++e) {
        subtract_product(x[u.rowind[e]], xc, uval[e]);
      }
    }
  }
}

}  // namespace

struct LuSymbolic::Impl {
  int n = 0;
  std::vector<int> row_idx;  // the analysed pattern, kept to check factorised matrices against
  std::vector<int> col_ptr;
  std::vector<int> perm_c;     // column j of A goes to position perm_c[j]
  std::vector<int> etree;      // column elimination tree of the permuted matrix
  std::vector<int> col_begin;  // the permuted matrix's columns, in the layout SuperLU reads
  std::vector<int> col_end;
  // The first column left unmatched by a maximum matching, or n: SuperLU must never see a
  // structurally singular pattern, for which it writes out of bounds.
  int unmatched_column = 0;
};

LuSymbolic::LuSymbolic(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LuSymbolic::~LuSymbolic() = default;
std::size_t LuSymbolic::n() const { return static_cast<std::size_t>(impl_->n); }
std::vector<std::size_t> LuSymbolic::column_order() const {
  std::vector<std::size_t> order(n());
  for (int j = 0; j < impl_->n; ++j) order[static_cast<std::size_t>(impl_->perm_c[j])] = j;
  return order;
}

core::Result<std::shared_ptr<const LuSymbolic>> colamd_order(const CscView& a) {
  QL_TRY(check_pattern(a));
  if (a.nrows != a.ncols) {
    return lu_error("the matrix is " + count(a.nrows) + " × " + count(a.ncols) + ", not square");
  }
  if (a.ncols > INT_MAX / 2 || a.entries() > INT_MAX / 2) {
    return lu_error("the matrix is too large for 32-bit indices (" + count(a.ncols) + " columns, " +
                    count(a.entries()) + " entries)");
  }
  try {
    auto impl = std::make_unique<LuSymbolic::Impl>();
    const int n = static_cast<int>(a.ncols);
    impl->n = n;
    impl->col_ptr.assign(a.col_ptr.begin(), a.col_ptr.end());
    impl->row_idx.assign(a.row_idx.begin(), a.row_idx.end());
    impl->unmatched_column = first_unmatched_column(n, impl->col_ptr, impl->row_idx);
    if (n == 0)
      return std::shared_ptr<const LuSymbolic>(std::make_shared<LuSymbolic>(std::move(impl)));

    // COLAMD destroys its input, so it works on a copy of the pattern.
    const auto entries = static_cast<SuiteSparse_long>(a.entries());
    const std::size_t alen = colamd_l_recommended(entries, n, n);
    if (alen == 0) return lu_error("COLAMD can't size its workspace");
    std::vector<SuiteSparse_long> work(alen), p(a.col_ptr.begin(), a.col_ptr.end());
    std::copy(a.row_idx.begin(), a.row_idx.end(), work.begin());
    double knobs[COLAMD_KNOBS];
    colamd_l_set_defaults(knobs);
    knobs[COLAMD_DENSE_ROW] = 0.5;
    knobs[COLAMD_DENSE_COL] = 0.5;
    knobs[COLAMD_AGGRESSIVE] = 1;
    SuiteSparse_long stats[COLAMD_STATS];
    if (!colamd_l(n, n, static_cast<SuiteSparse_long>(alen), work.data(), p.data(), knobs, stats)) {
      return lu_error("COLAMD failed with status " +
                      numbers::integer(std::int64_t{stats[COLAMD_STATUS]}));
    }
    impl->perm_c.assign(static_cast<std::size_t>(n), 0);
    for (int k = 0; k < n; ++k) impl->perm_c[static_cast<std::size_t>(p[k])] = k;

    // SuperLU computes the column elimination tree and post-orders the column order along it.
    std::vector<doublecomplex> no_values(a.entries());
    SuperMatrix matrix;
    zCreate_CompCol_Matrix(&matrix, n, n, static_cast<int>(a.entries()), no_values.data(),
                           impl->row_idx.data(), impl->col_ptr.data(), SLU_NC, SLU_Z, SLU_GE);
    superlu_options_t options;
    set_default_options(&options);
    options.Fact = DOFACT;
    impl->etree.assign(static_cast<std::size_t>(n), 0);
    SuperMatrix permuted;
    sp_preorder(&options, &matrix, impl->perm_c.data(), impl->etree.data(), &permuted);
    Destroy_CompCol_Permuted(&permuted);
    Destroy_SuperMatrix_Store(&matrix);

    impl->col_begin.assign(static_cast<std::size_t>(n), 0);
    impl->col_end.assign(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
      impl->col_begin[static_cast<std::size_t>(impl->perm_c[j])] = impl->col_ptr[j];
      impl->col_end[static_cast<std::size_t>(impl->perm_c[j])] = impl->col_ptr[j + 1];
    }
    return std::shared_ptr<const LuSymbolic>(std::make_shared<LuSymbolic>(std::move(impl)));
  } catch (const std::bad_alloc&) {
    return lu_error("out of memory");
  }
}

struct LuFactors::Impl {
  std::shared_ptr<const LuSymbolic> symbolic;
  std::vector<int> perm_r;
  SuperMatrix l{};
  SuperMatrix u{};
  bool has_factors = false;
  bool real = false;                    // double factors (dgstrf) rather than complex ones (zgstrf)
  std::unique_ptr<RealSolvePlan> plan;  // with real factors
  // Work space of one solve with real factors, lent to one solve at a time; a solve that finds
  // it lent out makes its own.
  mutable std::mutex scratch_mutex;
  mutable std::vector<Complex> scratch;

  ~Impl() {
    if (has_factors) {
      Destroy_SuperNode_Matrix(&l);
      Destroy_CompCol_Matrix(&u);
    }
  }
};

LuFactors::LuFactors(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LuFactors::~LuFactors() = default;
LuFactors::LuFactors(LuFactors&&) noexcept = default;
LuFactors& LuFactors::operator=(LuFactors&&) noexcept = default;
std::size_t LuFactors::n() const { return impl_->symbolic->n(); }
std::size_t LuFactors::factor_entries() const {
  if (!impl_->has_factors) return 0;
  const auto* l = static_cast<const SCformat*>(impl_->l.Store);
  const auto* u = static_cast<const NCformat*>(impl_->u.Store);
  return static_cast<std::size_t>(l->nnz) + static_cast<std::size_t>(u->nnz);
}
bool LuFactors::is_real() const { return impl_->real; }

bool has_real_values(const CscView& a) {
  for (const Complex& value : a.values) {
    if (value.imag() != 0.0) return false;
  }
  return true;
}

namespace {

enum class Arithmetic { kComplex, kReal };

core::Result<LuFactors> factorize(std::shared_ptr<const LuSymbolic> symbolic, const CscView& a,
                                  Arithmetic arithmetic) {
  QL_ASSERT(symbolic != nullptr, "a factorisation is given a symbolic analysis");
  const LuSymbolic::Impl& s = symbolic->impl();
  const auto n = static_cast<std::size_t>(s.n);
  bool same = a.nrows == n && a.ncols == n && a.col_ptr.size() == n + 1 &&
              a.row_idx.size() == s.row_idx.size() && a.values.size() == a.row_idx.size();
  for (std::size_t j = 0; same && j <= n; ++j) same = a.col_ptr[j] == std::size_t(s.col_ptr[j]);
  for (std::size_t k = 0; same && k < a.row_idx.size(); ++k) {
    same = a.row_idx[k] == std::size_t(s.row_idx[k]);
  }
  if (!same) return lu_error("the matrix's pattern is not the analysed one");
  const bool real = arithmetic == Arithmetic::kReal;
  if (real && !has_real_values(a)) {
    return lu_error("a real factorisation was given a value with an imaginary part");
  }
  hold_blas_to_one_thread();

  auto impl = std::make_unique<LuFactors::Impl>();
  impl->symbolic = symbolic;
  impl->real = real;
  impl->perm_r.assign(n, 0);
  if (n == 0) return LuFactors(std::move(impl));
  if (s.unmatched_column < s.n) {
    return lu_error("the matrix is structurally singular: column " +
                    numbers::integer(s.unmatched_column) + " can't be matched to a row");
  }
  // The real parts, in the positions of the analysed structure.
  std::vector<double> real_values;
  if (real) {
    try {
      real_values.resize(a.entries());
    } catch (const std::bad_alloc&) {
      return lu_error("out of memory");
    }
    for (std::size_t k = 0; k < a.entries(); ++k) real_values[k] = a.values[k].real();
  }
  // SuperLU reads the values and the analysed structure without writing them.
  NCPformat store{
      .nnz = static_cast<int>(a.entries()),
      .nzval = real ? static_cast<void*>(real_values.data())
                    : static_cast<void*>(const_cast<Complex*>(a.values.data())),
      .rowind = const_cast<int*>(s.row_idx.data()),
      .colbeg = const_cast<int*>(s.col_begin.data()),
      .colend = const_cast<int*>(s.col_end.data()),
  };
  SuperMatrix permuted{.Stype = SLU_NCP,
                       .Dtype = real ? SLU_D : SLU_Z,
                       .Mtype = SLU_GE,
                       .nrow = s.n,
                       .ncol = s.n,
                       .Store = &store};
  superlu_options_t options;
  set_default_options(&options);
  options.Fact = DOFACT;
  options.DiagPivotThresh = 1.0;
  GlobalLU_t glu{};
  Stat stat;
  int info = 0;
  // The library's own supernode relaxation (10 columns) and panel width (20). Measured on the
  // strip-waveguide operators of 200² and 400² cells (relaxation 1 to 100, panels 4 to 100), no
  // pair factorised or solved faster beyond the noise of a few per cent, and wider relaxed
  // supernodes only add fill (relaxation 80: 12.6 M entries at 200² instead of 8.2 M). Values
  // above the larger of the two defaults would also overrun the library's statistics, which size
  // their panel histogram by them.
  (real ? dgstrf : zgstrf)(&options, &permuted, sp_ienv(2), sp_ienv(1),
                           const_cast<int*>(s.etree.data()), nullptr, 0,
                           const_cast<int*>(s.perm_c.data()), impl->perm_r.data(), &impl->l,
                           &impl->u, &glu, &stat.stat, &info);
  if (info < 0) return lu_error("argument " + numbers::integer(-info) + " was refused");
  if (info > s.n) return lu_error("out of memory");
  impl->has_factors = true;
  if (info > 0) {
    return lu_error("the matrix is singular: pivot " + numbers::integer(info - 1) +
                    " is exactly zero");
  }
  if (real) {
    try {
      impl->plan =
          std::make_unique<RealSolvePlan>(*static_cast<const SCformat*>(impl->l.Store),
                                          *static_cast<const NCformat*>(impl->u.Store), s.n);
    } catch (const std::bad_alloc&) {
      return lu_error("out of memory");
    }
  }
  return LuFactors(std::move(impl));
}

}  // namespace

core::Result<LuFactors> lu_factorize(std::shared_ptr<const LuSymbolic> symbolic, const CscView& a) {
  return factorize(std::move(symbolic), a, Arithmetic::kComplex);
}

core::Result<LuFactors> lu_factorize_real(std::shared_ptr<const LuSymbolic> symbolic,
                                          const CscView& a) {
  return factorize(std::move(symbolic), a, Arithmetic::kReal);
}

core::Result<void> LuFactors::solve_in_place(std::span<Complex> block,
                                             LuTranspose transpose) const {
  const std::size_t n = this->n();
  if (n == 0 ? !block.empty() : block.size() % n != 0) {
    return lu_error("a right-hand side block of " + count(block.size()) +
                    " values for a matrix of " + count(n) + " unknowns");
  }
  if (block.empty()) return {};
  hold_blas_to_one_thread();
  const LuSymbolic::Impl& s = impl_->symbolic->impl();
  const trans_t trans = transpose == LuTranspose::kYes ? TRANS : NOTRANS;
  const std::size_t columns = block.size() / n;
  Stat stat;
  int info = 0;
  SuperMatrix b;
  if (impl_->real && transpose == LuTranspose::kNo) {
    // Real factors and a complex right-hand side: each factor entry scales both parts, in the
    // library's row and column orders.
    const RealSolvePlan& plan = *impl_->plan;
    std::vector<Complex> scratch;
    {
      const std::unique_lock lock(impl_->scratch_mutex, std::try_to_lock);
      if (lock.owns_lock()) scratch.swap(impl_->scratch);
    }
    // The work column, then the products below the supernodes as real and imaginary parts.
    scratch.resize(n + plan.below_rows());
    Complex* work = scratch.data();
    double* below_re = reinterpret_cast<double*>(scratch.data() + n);
    double* below_im = below_re + plan.below_rows();
    constexpr std::size_t kRows = 16384;
    for (std::size_t c = 0; c < columns; ++c) {
      Complex* column = block.data() + c * n;
      parallel::for_chunks(n, kRows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) work[std::size_t(impl_->perm_r[r])] = column[r];
      });
      plan.solve(work, below_re, below_im);
      parallel::for_chunks(n, kRows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) column[r] = work[std::size_t(s.perm_c[r])];
      });
    }
    {
      const std::unique_lock lock(impl_->scratch_mutex, std::try_to_lock);
      if (lock.owns_lock() && impl_->scratch.empty()) scratch.swap(impl_->scratch);
    }
  } else if (impl_->real) {
    // Transposed solves go through the library: each complex column as two real columns, its
    // real and imaginary parts, in one call.
    std::vector<double> parts(2 * block.size() + detail::kBlasSlack);
    for (std::size_t c = 0; c < columns; ++c) {
      const Complex* column = block.data() + c * n;
      double* re = parts.data() + 2 * c * n;
      double* im = re + n;
      for (std::size_t r = 0; r < n; ++r) {
        re[r] = column[r].real();
        im[r] = column[r].imag();
      }
    }
    dCreate_Dense_Matrix(&b, s.n, static_cast<int>(2 * columns), parts.data(), s.n, SLU_DN, SLU_D,
                         SLU_GE);
    dgstrs(trans, const_cast<SuperMatrix*>(&impl_->l), const_cast<SuperMatrix*>(&impl_->u),
           const_cast<int*>(s.perm_c.data()), const_cast<int*>(impl_->perm_r.data()), &b,
           &stat.stat, &info);
    Destroy_SuperMatrix_Store(&b);
    for (std::size_t c = 0; c < columns; ++c) {
      Complex* column = block.data() + c * n;
      const double* re = parts.data() + 2 * c * n;
      const double* im = re + n;
      for (std::size_t r = 0; r < n; ++r) column[r] = Complex(re[r], im[r]);
    }
  } else if (transpose == LuTranspose::kNo && columns == 1) {
    // One column with complex factors: the library's solve without its allocations.
    std::vector<Complex> scratch;
    {
      const std::unique_lock lock(impl_->scratch_mutex, std::try_to_lock);
      if (lock.owns_lock()) scratch.swap(impl_->scratch);
    }
    // The pivoted column, then the library's work column (zero between solves).
    scratch.resize(2 * n + detail::kBlasSlack);
    Complex* x = scratch.data();
    Complex* work = scratch.data() + n;
    for (std::size_t r = 0; r < n; ++r) x[std::size_t(impl_->perm_r[r])] = block[r];
    complex_solve_column(*static_cast<const SCformat*>(impl_->l.Store),
                         *static_cast<const NCformat*>(impl_->u.Store), s.n, x, work);
    for (std::size_t r = 0; r < n; ++r) block[r] = x[std::size_t(s.perm_c[r])];
    {
      const std::unique_lock lock(impl_->scratch_mutex, std::try_to_lock);
      if (lock.owns_lock() && impl_->scratch.empty()) scratch.swap(impl_->scratch);
    }
  } else {
    zCreate_Dense_Matrix(&b, s.n, static_cast<int>(columns),
                         reinterpret_cast<doublecomplex*>(block.data()), s.n, SLU_DN, SLU_Z,
                         SLU_GE);
    zgstrs(trans, const_cast<SuperMatrix*>(&impl_->l), const_cast<SuperMatrix*>(&impl_->u),
           const_cast<int*>(s.perm_c.data()), const_cast<int*>(impl_->perm_r.data()), &b,
           &stat.stat, &info);
    Destroy_SuperMatrix_Store(&b);
  }
  if (info != 0) return lu_error("the solve refused argument " + numbers::integer(-info));
  return {};
}

core::Result<std::vector<Complex>> LuFactors::solve(std::span<const Complex> b,
                                                    LuTranspose transpose) const {
  if (b.size() != n()) {
    return lu_error("a right-hand side of " + count(b.size()) + " for a matrix of " + count(n()) +
                    " unknowns");
  }
  std::vector<Complex> x(b.begin(), b.end());
  QL_TRY(solve_in_place(x, transpose));
  return x;
}

}  // namespace sparse

namespace sparse {

std::string_view library_lu_version() {
  static const std::string version = numbers::integer(SUPERLU_MAJOR_VERSION) + "." +
                                     numbers::integer(SUPERLU_MINOR_VERSION) + "." +
                                     numbers::integer(SUPERLU_PATCH_VERSION);
  return version;
}

}  // namespace sparse

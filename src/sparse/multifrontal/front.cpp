// Front assembly (matrix entries and extend-add) and partial factorisation with static pivoting.
#include "sparse/multifrontal/front.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "sparse/internal/blas.h"
#include "sparse/multifrontal/internal/small_front.h"

namespace sparse::multifrontal {

namespace {

using detail::gemm_minus;

// Dense work on large blocks is cut into fixed column (or row) chunks. The chunks depend only on
// the block's shape, so the factors are the same whether they run on one thread or many.
constexpr std::size_t kChunk = 192;

template <class Body>
void over_chunks(std::size_t n, bool parallel, Body&& body) {
  if (parallel && n > kChunk) {
    parallel::for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) { body(begin, end); });
    return;
  }
  for (std::size_t begin = 0; begin < n; begin += kChunk) body(begin, std::min(n, begin + kChunk));
}

std::size_t chunks_of(std::size_t n) { return (n + kChunk - 1) / kChunk; }

// Calls body(i) for each of `count` independent pieces of work, on the pool when `parallel`.
template <class Body>
void over_tasks(std::size_t count, bool parallel, Body&& body) {
  if (parallel && count > 1) {
    parallel::for_chunks(count, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) body(i);
    });
    return;
  }
  for (std::size_t i = 0; i < count; ++i) body(i);
}

// Calls body(first row, end row, first column, end column) for each kChunk × kChunk tile of a
// rows × cols block: products on the fronts near the root are cut both ways, so that there are
// enough tasks for the pool.
template <class Body>
void over_tiles(std::size_t rows, std::size_t cols, bool parallel, Body&& body) {
  const std::size_t down = chunks_of(rows);
  over_tasks(down * chunks_of(cols), parallel, [&](std::size_t t) {
    const std::size_t r = t % down * kChunk, c = t / down * kChunk;
    body(r, std::min(rows, r + kChunk), c, std::min(cols, c + kChunk));
  });
}

// A column-major F × F front in three blocks of storage: the first `pivots` columns (`data`,
// F × k with column stride F, the stored pivot columns), the transpose of the block right of the
// pivot rows (`upper`, m × k with column stride m, the stored pivot rows; unused by the
// complex-symmetric kind) and the block right of the pivot columns below them (`schur`, m × m with
// column stride m, the update block). Every dense operation works within one of the blocks.
struct Dense {
  std::size_t size;
  std::size_t pivots;
  Complex* data;
  Complex* upper;
  Complex* schur;
  std::size_t below() const { return size - pivots; }
  Complex* column(std::size_t j) { return data + j * size; }  // pivot column j
  Complex& at(std::size_t i, std::size_t j) {
    if (j < pivots) return data[j * size + i];
    if (i < pivots) return upper[i * below() + (j - pivots)];
    return schur[(j - pivots) * below() + (i - pivots)];
  }
};

// Storage of update blocks, recycled: a block added into its parent's front gives its storage
// to the thread that added it, and the next blocks made on that thread take it, so that their
// memory is neither zeroed nor faulted in again.
class BlockPool {
 public:
  using Values = decltype(Update::values);

  // A vector of `size` values, to be overwritten (neither recycled nor fresh storage is zeroed).
  // With `map`, fresh storage has its pages mapped at once: for a block the calling thread
  // writes alone (one written on the pool faults its pages on the threads that write them).
  Values take(std::size_t size, bool map) {
    std::size_t best = free_.size();
    for (std::size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].capacity() >= size &&
          (best == free_.size() || free_[i].capacity() < free_[best].capacity()))
        best = i;
    }
    Values v;
    if (best < free_.size()) {
      v = std::move(free_[best]);
      held_ -= v.capacity();
      free_[best] = std::move(free_.back());
      free_.pop_back();
    } else {
      v.reserve(size);
      if (map) pages::map_for_writing(v.data(), size * sizeof(Complex));
    }
    v.resize(size);
    return v;
  }
  void give(Values&& v) {
    if (v.capacity() == 0 || v.capacity() > kHeld) return;
    held_ += v.capacity();
    free_.push_back(std::move(v));
    // Beyond the bound, the smallest buffers go first.
    while (held_ > kHeld || free_.size() > kBuffers) {
      auto smallest = std::min_element(
          free_.begin(), free_.end(),
          [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
      held_ -= smallest->capacity();
      *smallest = std::move(free_.back());
      free_.pop_back();
    }
  }

 private:
  static constexpr std::size_t kHeld = std::size_t{1} << 21;  // values (32 MB) per thread
  static constexpr std::size_t kBuffers = 16;
  std::vector<Values> free_;
  std::size_t held_ = 0;
};

BlockPool& block_pool() {
  thread_local BlockPool pool;
  return pool;
}

// A child's update block as its parent's front receives it: u's row and column i go to the
// front's map[i], an ascending map whose first `split` targets are pivots. Consecutive rows with
// consecutive targets in the same block are added as one run; with `lower_only` only the entries
// on and below u's diagonal are added.
struct ChildBlock {
  const Update* u;
  const std::size_t* map;
  std::size_t split;
  const std::size_t* runs;  // (first row, length) pairs; none crosses from the pivot rows below
  std::size_t run_values;   // twice the number of runs
  bool lower_only;

  // Adds the rows from `from` on of u's column j into a column whose row t is target[t - shift].
  void add_column(std::size_t j, std::size_t from, Complex* target, std::size_t shift) const {
    const Complex* source = u->values.data() + j * u->m;
    for (std::size_t r = 0; r < run_values; r += 2) {
      std::size_t first = runs[r];
      const std::size_t last = first + runs[r + 1];
      if (last <= from) continue;
      first = std::max(first, from);
      if (lower_only) {
        if (last <= j) continue;
        first = std::max(first, j);
      }
      Complex* t = target + (map[first] - shift);
      const Complex* src = source + first;
      for (std::size_t i = 0; i < last - first; ++i) t[i] += src[i];
    }
  }
};

// The maps of a front's children into it.
struct ChildMaps {
  std::vector<std::size_t> targets;   // each child's map, one after the other
  std::vector<std::size_t> runs;      // each child's runs, one after the other
  std::vector<std::size_t> splits;    // per child, its rows among the front's pivots
  std::vector<std::size_t> run_ends;  // per child, the end of its runs in `runs`
  std::vector<ChildBlock> children;
};

// Appends the runs of a child's map to `runs`: (first row, length) pairs of rows with consecutive
// targets, none crossing `split`.
void append_runs(const std::size_t* map, std::size_t rows, std::size_t split,
                 std::vector<std::size_t>& runs) {
  for (std::size_t i = 0; i < rows;) {
    std::size_t end = i + 1;
    while (end < rows && end != split && map[end] == map[end - 1] + 1) ++end;
    runs.push_back(i);
    runs.push_back(end - i);
    i = end;
  }
}

// Adds the child's update block into the front's pivot columns and (general kind) its transposed
// pivot rows; the block right of the pivot columns below them is left to `assemble_update`.
void extend_add_pivots(Dense& f, const ChildBlock& c, bool parallel) {
  const Update& u = *c.u;
  const std::size_t k = f.pivots, m = f.below(), split = c.split;
  // Adds u's rows [first_row, last_row) (pivot rows of the front) across the columns below the
  // pivots, a few rows at a time, so that each of u's columns is read a cache line at a time.
  constexpr std::size_t kRowGroup = 8;
  auto add_rows = [&](std::size_t first_row, std::size_t last_row) {
    for (std::size_t i0 = first_row; i0 < last_row; i0 += kRowGroup) {
      const std::size_t rows = std::min(kRowGroup, last_row - i0);
      Complex* target[kRowGroup];
      for (std::size_t i = 0; i < rows; ++i) target[i] = f.upper + c.map[i0 + i] * m;
      for (std::size_t r = 0; r < c.run_values; r += 2) {
        const std::size_t first = c.runs[r], length = c.runs[r + 1];
        if (first < split) continue;
        const std::size_t to = c.map[first] - k;
        for (std::size_t j = 0; j < length; ++j) {
          const Complex* src = u.values.data() + (first + j) * u.m + i0;
          for (std::size_t i = 0; i < rows; ++i) target[i][to + j] += src[i];
        }
      }
    }
  };
  // Each of u's columns (and rows) has targets of its own, so with `parallel` they are added in
  // chunks on the pool, every target taking the same additions in the same order.
  // Columns that are pivots: whole columns of the stored pivot columns.
  over_chunks(split, parallel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) c.add_column(j, 0, f.column(c.map[j]), 0);
  });
  if (c.lower_only) return;
  // Their pivot rows go to the transposed block: u's row i, read across its columns, is a run of
  // the block's column map[i] wherever the targets are consecutive.
  over_chunks(split, parallel, [&](std::size_t begin, std::size_t end) { add_rows(begin, end); });
}

// Writes the front's update block (the block right of the pivot columns below them, which the
// matrix's entries never reach) from the children's blocks: column by column, each column zeroed
// and then given the children's columns that map to it, in the children's order, while it is in
// cache. Its storage need not be zeroed first.
void assemble_update(Dense& f, std::span<const ChildBlock> children, bool parallel) {
  const std::size_t k = f.pivots, m = f.below();
  over_chunks(m, parallel, [&](std::size_t begin, std::size_t end) {
    // Per child, the next of its columns below the pivots: their targets ascend.
    constexpr std::size_t kFew = 8;
    std::size_t few[kFew];
    std::vector<std::size_t> many;
    std::size_t* next = few;
    if (children.size() > kFew) {
      many.resize(children.size());
      next = many.data();
    }
    for (std::size_t c = 0; c < children.size(); ++c) {
      const ChildBlock& child = children[c];
      next[c] = std::size_t(
          std::lower_bound(child.map + child.split, child.map + child.u->m, k + begin) - child.map);
    }
    for (std::size_t column = begin; column < end; ++column) {
      Complex* target = f.schur + column * m;
      std::fill_n(target, m, Complex(0));
      for (std::size_t c = 0; c < children.size(); ++c) {
        const ChildBlock& child = children[c];
        if (next[c] == child.u->m || child.map[next[c]] != k + column) continue;
        child.add_column(next[c]++, child.split, target, k);
      }
    }
  });
}

// Whether the factors just computed in the front's first k columns (and, with `rows`, its first k
// rows) can be solved with.
bool usable_factors(Dense& f, std::size_t k, bool rows) {
  // A double is finite when its exponent bits are not all ones, that is when adding one to its
  // exponent field does not carry into the sign bit. Additions and ors only, so the scan runs in
  // vector registers.
  constexpr std::uint64_t kExponent = 0x7ff0000000000000, kExponentOne = 0x0010000000000000;
  std::uint64_t carries = 0;
  auto scan = [&](const Complex* values, std::size_t count) {
    const auto* words = reinterpret_cast<const unsigned char*>(values);
    for (std::size_t i = 0; i < 2 * count; ++i) {
      std::uint64_t bits;
      std::memcpy(&bits, words + 8 * i, 8);
      carries |= (bits & kExponent) + kExponentOne;
    }
  };
  scan(f.data, f.size * k);
  if (rows) scan(f.upper, k * f.below());
  if (carries >> 63 != 0) return false;
  for (std::size_t i = 0; i < k; ++i) {
    if (f.at(i, i) == Complex(0)) return false;
  }
  return true;
}

Complex replacement_pivot(Complex pivot, double modulus, double threshold) {
  return modulus > 0 ? pivot / modulus * threshold : Complex(threshold, 0);
}

// The element-wise LU with partial pivoting of the k × k pivot block, replacing pivots below the
// threshold; returns the number replaced.
std::size_t own_pivot_lu(Dense& f, std::size_t k, double threshold,
                         std::vector<std::size_t>& perm) {
  std::size_t replaced = 0;
  for (std::size_t j = 0; j < k; ++j) {
    double mu = -1;
    std::size_t p = j;
    for (std::size_t r = j; r < k; ++r) {
      const double modulus = std::abs(f.at(r, j));
      if (modulus > mu) {
        mu = modulus;
        p = r;
      }
    }
    if (p != j) {
      for (std::size_t c = 0; c < k; ++c) std::swap(f.at(j, c), f.at(p, c));
      std::swap(perm[j], perm[p]);
    }
    if (mu < threshold) {
      f.at(j, j) = replacement_pivot(f.at(j, j), mu, threshold);
      ++replaced;
    }
    const Complex pivot = f.at(j, j);
    for (std::size_t i = j + 1; i < k; ++i) {
      const Complex l = f.at(i, j) / pivot;
      f.at(i, j) = l;
      if (l == Complex(0)) continue;
      for (std::size_t c = j + 1; c < k; ++c) f.at(i, c) -= l * f.at(j, c);
    }
  }
  return replaced;
}

// Pivot blocks at least this large are factorised panel by panel, so that their triangular solves
// and products can use the pool; smaller ones go to the library's LU in one call.
constexpr std::size_t kBlockedLu = 256;
constexpr std::size_t kLuPanel = 96;

// LU with partial pivoting of the k × k pivot block: the library's LU of each panel of columns,
// the row exchanges applied across the block, then the panel's rows of U and the update of the
// trailing block, both cut into fixed chunks. The next panel's columns are updated and factorised
// while the rest of the trailing block is updated (with `parallel`, as two tasks: the panels are
// the sequential part). Fills swaps[i] with the row exchanged with row i.
void blocked_pivot_lu(Dense& f, std::size_t k, bool parallel, std::vector<int>& swaps) {
  const std::size_t size = f.size;
  auto width = [&](std::size_t j0) { return std::min(kLuPanel, k - j0); };
  auto factor_panel = [&](std::size_t j0) {
    detail::lu_in_place(k - j0, width(j0), f.column(j0) + j0, size, swaps.data() + j0);
    for (std::size_t i = j0; i < j0 + width(j0); ++i) swaps[i] += int(j0);
  };
  // Panel j0's row exchanges in columns [first, last).
  auto exchange = [&](std::size_t j0, std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      Complex* column = f.column(c);
      for (std::size_t i = j0; i < j0 + width(j0); ++i)
        std::swap(column[i], column[std::size_t(swaps[i])]);
    }
  };
  // Columns [first, last) right of panel j0 take its row exchanges, its rows of U and the update
  // of their rows below it.
  auto update = [&](std::size_t j0, std::size_t first, std::size_t last) {
    const std::size_t w = width(j0), next = j0 + w, rest = k - next, columns = last - first;
    over_chunks(columns, parallel, [&](std::size_t begin, std::size_t end) {
      exchange(j0, first + begin, first + end);
      detail::solve_unit_lower(w, end - begin, f.column(j0) + j0, size,
                               f.column(first + begin) + j0, size);
    });
    over_tiles(rest, columns, parallel,
               [&](std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
                 gemm_minus(r1 - r0, c1 - c0, w, f.column(j0) + next + r0, size,
                            f.column(first + c0) + j0, size, false,
                            f.column(first + c0) + next + r0, size);
               });
  };
  factor_panel(0);
  for (std::size_t j0 = 0; j0 < k; j0 += kLuPanel) {
    const std::size_t next = j0 + width(j0);
    exchange(j0, 0, j0);
    if (next == k) break;
    const std::size_t ahead = next + width(next);  // the next panel's columns end here
    auto panel = [&] {
      update(j0, next, ahead);
      factor_panel(next);
    };
    auto remainder = [&] { update(j0, ahead, k); };
    if (parallel && ahead < k) {
      parallel::join(panel, remainder);
    } else {
      panel();
      remainder();
    }
  }
}

// The rows × cols block of the front whose first element is (row, col), inside one of its blocks.
MatrixView block_of(Dense& f, std::size_t row, std::size_t col, std::size_t rows,
                    std::size_t cols) {
  const std::size_t k = f.pivots, m = f.below();
  if (col < k) {
    QL_ASSERT(col + cols <= k, "a view of the front lies within its pivot columns");
    return {f.column(col) + row, rows, cols, 1, f.size};
  }
  if (row < k) {
    QL_ASSERT(row + rows <= k, "a view of the front lies within its pivot rows");
    return {f.upper + row * m + (col - k), rows, cols, m, 1};
  }
  return {f.schur + (col - k) * m + (row - k), rows, cols, 1, m};
}

// Whether π is a permutation of 0 … k − 1.
bool is_permutation(const std::vector<std::size_t>& pi, std::size_t k) {
  if (pi.size() != k) return false;
  std::vector<char> seen(k, 0);
  for (const std::size_t i : pi) {
    if (i >= k || seen[i]) return false;
    seen[i] = 1;
  }
  return true;
}

// Makes `v` hold at least `size` values whose contents do not matter: it grows without copying
// the old ones, and fresh storage has its pages mapped at once.
void scratch_of_size(std::vector<Complex>& v, std::size_t size) {
  if (v.size() >= size) return;
  if (v.capacity() < size) {
    v = std::vector<Complex>();
    v.reserve(size);
    pages::map_for_writing(v.data(), size * sizeof(Complex));
  }
  v.resize(size);
}

// LU with partial pivoting of the k × k pivot block, by the provider or the dense library. Fills
// perm with π.
void factor_pivot_block(Dense& f, std::size_t k, bool parallel, const DenseKernels* kernels,
                        bool small_kernels, std::vector<std::size_t>& perm) {
  if (kernels != nullptr) {
    perm = kernels->lu_partial_pivot(block_of(f, 0, 0, k, k), parallel);
    QL_ASSERT(is_permutation(perm, k),
              "the kernels' pivot order is a permutation of the pivot block's rows");
    return;
  }
  std::vector<int> swaps(k);
  if (small_kernels) {
    detail::small_lu(k, f.data, f.size, swaps.data());
  } else if (k >= kBlockedLu) {
    blocked_pivot_lu(f, k, parallel, swaps);
  } else {
    detail::lu_in_place(k, k, f.data, f.size, swaps.data());
  }
  for (std::size_t i = 0; i < k; ++i) perm[i] = i;
  for (std::size_t i = 0; i < k; ++i) std::swap(perm[i], perm[std::size_t(swaps[i])]);
}

// General kind: LU of the pivot block, then U12, L21 and the Schur complement.
std::size_t eliminate_general(Dense& f, std::size_t k, double threshold, bool parallel,
                              const DenseKernels* kernels, std::vector<std::size_t>& perm) {
  const std::size_t size = f.size, m = size - k;
  perm.resize(k);
  std::size_t replaced = 0;
  // Small fronts are eliminated by the register kernels: the library's calls cost more than their
  // arithmetic. The choice depends on the front's size only.
  const bool small_kernels =
      kernels == nullptr && size <= detail::kSmallFront && detail::small_kernels_available();
  if (k > 0) {
    // Sequential fronts keep the copy in the thread's scratch: they never call the pool, so no
    // other front runs on the thread while one uses it.
    // Forking fronts copy in column chunks on the pool, into storage of their own.
    thread_local std::vector<Complex> scratch;
    std::unique_ptr<Complex[]> owned;
    if (parallel) {
      owned = std::make_unique_for_overwrite<Complex[]>(k * k);
    } else {
      scratch_of_size(scratch, k * k);
    }
    Complex* copy = parallel ? owned.get() : scratch.data();
    over_chunks(k, parallel, [&](std::size_t begin, std::size_t end) {
      for (std::size_t j = begin; j < end; ++j) std::copy_n(f.column(j), k, copy + j * k);
    });
    factor_pivot_block(f, k, parallel, kernels, small_kernels, perm);
    bool small = false;
    for (std::size_t j = 0; j < k && !small; ++j) {
      const double modulus = std::abs(f.at(j, j));
      small = modulus < threshold || std::isnan(modulus);
    }
    if (small) {
      for (std::size_t j = 0; j < k; ++j) std::copy_n(copy + j * k, k, f.column(j));
      for (std::size_t i = 0; i < k; ++i) perm[i] = i;
      replaced = own_pivot_lu(f, k, threshold, perm);
    }
  }
  if (k == 0 || m == 0) return replaced;
  // Rows of the block right of the pivots (columns of its stored transpose) follow the row
  // exchanges, if any.
  bool exchanged = false;
  for (std::size_t i = 0; i < k && !exchanged; ++i) exchanged = perm[i] != i;
  if (exchanged) {
    thread_local std::vector<Complex> scratch;
    std::vector<Complex> owned;
    std::vector<Complex>& moved = parallel ? owned : scratch;
    scratch_of_size(moved, k * m);
    std::copy_n(f.upper, k * m, moved.data());
    over_chunks(k, parallel, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        std::copy_n(moved.data() + perm[i] * m, m, f.upper + i * m);
    });
  }
  const Complex* block = f.data;
  if (kernels != nullptr) {
    const ConstMatrixView pivots = block_of(f, 0, 0, k, k);
    kernels->solve_unit_lower(pivots, block_of(f, 0, k, k, m), parallel);
    kernels->solve_upper_right(pivots, block_of(f, k, 0, m, k), parallel);
    kernels->matmul(block_of(f, k, k, m, m), block_of(f, k, 0, m, k), block_of(f, 0, k, k, m),
                    false, false, Complex(-1), parallel);
    return replaced;
  }
  if (small_kernels) {
    detail::small_solve_unit_lower_transpose_right(m, k, block, size, f.upper, m);
    detail::small_solve_upper_right(m, k, block, size, f.data + k, size);
    detail::small_gemm_minus_transposed(m, m, k, f.data + k, size, f.upper, m, f.schur, m);
    return replaced;
  }
  // U12 = L11⁻¹ A12 is solved as its transpose, A12ᵀ L11⁻ᵀ: the library is much faster at
  // triangular solves from the right.
  // Both solves, cut into the same row chunks, are independent tasks.
  const std::size_t pieces = chunks_of(m);
  over_tasks(2 * pieces, parallel, [&](std::size_t t) {
    const std::size_t begin = t % pieces * kChunk, rows = std::min(m, begin + kChunk) - begin;
    if (t < pieces) {
      detail::solve_unit_lower_transpose_right(rows, k, block, size, f.upper + begin, m);
    } else {
      detail::solve_upper_right(rows, k, block, size, f.data + k + begin, size);
    }
  });
  over_chunks(m, parallel, [&](std::size_t begin, std::size_t end) {
    gemm_minus(m, end - begin, k, f.data + k, size, f.upper + begin, m, true, f.schur + begin * m,
               m);
  });
  return replaced;
}

// dst (rows × cols, lower triangle when `lower_only` and square) −= lhs · rhsᵀ, rhs being cols ×
// inner; the lower-triangular product is cut into column blocks, each a rectangle from its
// diagonal down.
void product_transposed(std::size_t rows, std::size_t cols, std::size_t inner, const Complex* lhs,
                        std::size_t ldl, const Complex* rhs, std::size_t ldr, Complex* dst,
                        std::size_t ldd, bool lower_only, bool parallel) {
  over_chunks(cols, parallel, [&](std::size_t begin, std::size_t end) {
    const std::size_t first_row = lower_only ? begin : 0;
    gemm_minus(rows - first_row, end - begin, inner, lhs + first_row, ldl, rhs + begin, ldr, true,
               dst + begin * ldd + first_row, ldd);
  });
}

// Complex-symmetric kind: LDLᵀ without row exchanges, in panels; returns the pivots replaced.
std::size_t eliminate_symmetric(Dense& f, std::size_t k, double threshold, bool parallel,
                                const DenseKernels* kernels) {
  const std::size_t size = f.size, m = size - k;
  std::size_t replaced = 0;
  std::vector<Complex> g;
  for (std::size_t o = 0; o < k; o += kSymmetricPanel) {
    const std::size_t w = std::min(kSymmetricPanel, k - o), stop = o + w;
    for (std::size_t j = o; j < stop; ++j) {
      Complex d = f.at(j, j);
      const double modulus = std::abs(d);
      if (modulus < threshold) {
        d = replacement_pivot(d, modulus, threshold);
        f.at(j, j) = d;
        ++replaced;
      }
      for (std::size_t i = j + 1; i < stop; ++i) f.at(i, j) /= d;
      for (std::size_t c = j + 1; c < stop; ++c) {
        const Complex t = d * f.at(c, j);
        for (std::size_t r = c; r < stop; ++r) f.at(r, c) -= f.at(r, j) * t;
      }
    }
    const std::size_t below = size - stop;
    if (below == 0) continue;
    Complex* a = f.column(o) + stop;  // rows stop … F − 1 of the panel's columns
    if (kernels != nullptr) {
      kernels->solve_unit_lower_transpose_right(block_of(f, o, o, w, w),
                                                block_of(f, stop, o, below, w), parallel);
    } else {
      over_chunks(below, parallel, [&](std::size_t begin, std::size_t end) {
        detail::solve_unit_lower_transpose_right(end - begin, w, f.column(o) + o, size, a + begin,
                                                 size);
      });
    }
    g.resize(below * w);
    for (std::size_t c = 0; c < w; ++c) {
      std::copy_n(a + c * size, below, g.data() + c * below);
      const Complex d = f.at(o + c, o + c);
      for (std::size_t r = 0; r < below; ++r) a[c * size + r] /= d;
    }
    if (stop < k) {
      const std::size_t remaining = k - stop;
      if (kernels != nullptr) {
        // G and the multipliers of the remaining pivot rows, and G of the rows below the block.
        const ConstMatrixView g_pivots{g.data(), remaining, w, 1, below};
        const ConstMatrixView l_pivots = block_of(f, stop, o, remaining, w);
        kernels->matmul(block_of(f, stop, stop, remaining, remaining), g_pivots, l_pivots, true,
                        true, Complex(-1), parallel);
        if (m > 0) {
          const ConstMatrixView g_rows{g.data() + remaining, m, w, 1, below};
          kernels->matmul(block_of(f, k, stop, m, remaining), g_rows, l_pivots, true, false,
                          Complex(-1), parallel);
        }
        continue;
      }
      product_transposed(remaining, remaining, w, g.data(), below, a, size, f.column(stop) + stop,
                         size, true, parallel);
      if (m > 0) {
        product_transposed(m, remaining, w, g.data() + remaining, below, a, size,
                           f.column(stop) + k, size, false, parallel);
      }
    }
  }
  if (k > 0 && m > 0) {
    std::vector<Complex> x(m * k);
    for (std::size_t j = 0; j < k; ++j) {
      const Complex d = f.at(j, j);
      for (std::size_t i = 0; i < m; ++i) x[j * m + i] = f.at(k + i, j) * d;
    }
    if (kernels != nullptr) {
      kernels->matmul(block_of(f, k, k, m, m), ConstMatrixView{x.data(), m, k, 1, m},
                      block_of(f, k, 0, m, k), true, true, Complex(-1), parallel);
    } else {
      product_transposed(m, m, k, x.data(), m, f.data + k, size, f.schur, m, true, parallel);
    }
  }
  return replaced;
}

// Pages of factor storage are mapped in chunks of this many bytes per task.
constexpr std::size_t kChunkBytes = std::size_t{1} << 22;
// Storage mapped as the fronts reach it is mapped at least this many values (512 KiB) at a time.
constexpr std::size_t kMapWindow = (std::size_t{1} << 19) / sizeof(Complex);

// Maps the pages of a block of fresh zeroed memory, in chunks on the pool.
void map_pages(Complex* values, std::size_t count) {
  const auto first = reinterpret_cast<std::uintptr_t>(values);
  const auto last = reinterpret_cast<std::uintptr_t>(values + count);
  const std::size_t chunks = (last - first + kChunkBytes - 1) / kChunkBytes;
  parallel::for_chunks(chunks, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const std::uintptr_t from = first + c * kChunkBytes;
      pages::map_for_writing(reinterpret_cast<void*>(from),
                             std::min(last, from + kChunkBytes) - from);
    }
  });
}

// Blocks of at least this many values are kept for reuse when released.
constexpr std::size_t kKeptValues = kChunkBytes / sizeof(Complex);
// ... but none above this many (512 MiB): a program done with a large factorisation gets that
// memory back at once, rather than holding it for a factorisation that may never come.
constexpr std::size_t kKeptValuesLimit = (std::size_t{1} << 29) / sizeof(Complex);

// The last large block of factor storage released, kept for the next factorisation it fits, so
// that factorising again and again reuses mapped pages instead of mapping fresh ones each time.
// One block at most is kept (a newer one replaces it), and none above kKeptValuesLimit. Never
// destroyed, so that storage released during the program's exit finds it.
struct KeptBlock {
  std::mutex mutex;
  Complex* values = nullptr;
  std::size_t count = 0;
};

KeptBlock& kept_block() {
  static auto* kept = new KeptBlock;
  return *kept;
}

// The kept block and its size when it holds between `count` and twice as many values, else null.
std::pair<Complex*, std::size_t> take_kept(std::size_t count) {
  KeptBlock& kept = kept_block();
  std::lock_guard lock(kept.mutex);
  if (kept.values == nullptr || kept.count < count || kept.count / 2 > count) return {nullptr, 0};
  return {std::exchange(kept.values, nullptr), kept.count};
}

}  // namespace

void FactorStorage::Release::operator()(Complex* values) const {
  if (capacity < kKeptValues || capacity > kKeptValuesLimit) {
    std::free(values);
    return;
  }
  KeptBlock& kept = kept_block();
  Complex* replaced;
  {
    std::lock_guard lock(kept.mutex);
    replaced = std::exchange(kept.values, values);
    kept.count = capacity;
  }
  std::free(replaced);
}

FactorStorage::FactorStorage(const Analysis& analysis) {
  const std::size_t count = analysis.supernodes.size();
  columns_.resize(count);
  columns_size_.resize(count);
  rows_.resize(count);
  rows_size_.resize(count);
  std::size_t next = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const Supernode& node = analysis.supernodes[s];
    const std::size_t k = node.end - node.begin, m = node.rows.size();
    columns_[s] = next;
    columns_size_[s] = (k + m) * k;
    next += columns_size_[s] + detail::kBlasSlack;
    rows_[s] = next;
    rows_size_[s] = analysis.symmetric ? 0 : k * m;
    next += rows_size_[s] == 0 ? 0 : rows_size_[s] + detail::kBlasSlack;
  }
  size_ = next;
  const std::size_t wanted = std::max<std::size_t>(next, 1);
  if (next >= kKeptValues) {
    if (const auto [reused, capacity] = take_kept(next); reused != nullptr) {
      values_ = {reused, Release{capacity}};
      zeroed_ = false;
      return;
    }
  }
  // calloc hands out large blocks as fresh pages, zero without being written.
  values_ = {static_cast<Complex*>(std::calloc(wanted, sizeof(Complex))), Release{wanted}};
  QL_ASSERT(values_ != nullptr, "the factors' storage is allocated");
  zeroed_ = true;
  // One thread walks the fronts in the order of their blocks: it maps them as it goes.
  map_as_reached_ = parallel::concurrency() == 1;
  if (!map_as_reached_) map_pages(values_.get(), next);
}

void FactorStorage::map_through(std::size_t s) const {
  if (!map_as_reached_) return;
  const std::size_t end = s + 1 < columns_.size() ? columns_[s + 1] : size_;
  std::lock_guard lock(mapping_);
  if (end <= mapped_) return;
  // The window ends on a page boundary, so that the next one starts on one: no page is left
  // half inside two windows (they map whole pages only).
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(values_.get());
  const std::uintptr_t window_end =
      (first + std::max(end, mapped_ + kMapWindow) * sizeof(Complex) + page - 1) / page * page;
  const std::size_t to = std::min(size_, std::size_t(window_end - first) / sizeof(Complex));
  // On the calling thread: a front on one thread never calls the pool.
  pages::map_for_writing(values_.get() + mapped_, (to - mapped_) * sizeof(Complex));
  mapped_ = to;
}

core::Result<Update> assemble_front(const FactorContext& context, std::size_t s,
                                    std::vector<Update> updates, bool parallel) {
  const Analysis& analysis = *context.analysis;
  QL_ASSERT(s < analysis.supernodes.size(), "a front belongs to a supernode of the analysis");
  const Supernode& node = analysis.supernodes[s];
  const std::size_t begin = node.begin, end = node.end, k = end - begin, m = node.rows.size();
  const std::size_t size = k + m;
  QL_ASSERT(updates.size() == node.children.size(), "a front receives one update per child");
  QL_ASSERT(context.storage != nullptr, "a factorisation has storage for its factors");
  // The cell is claimed before s's blocks are written: they hold the factors of the first call.
  FrontCell& cell = context.front_cells[s];
  if (cell.set.exchange(true)) {
    return error::Error{error::InvalidValue{
        kLuWhat, "a front: " + numbers::integer(std::uint64_t{s}) + " factorized twice"}};
  }
  // The pivot columns and the (transposed) pivot rows are eliminated in the storage they are kept
  // in (zeroed here when the storage was used before, so that the lines are in cache for the
  // assembly); the rest of the front is the update block, in recycled storage.
  Front front;
  context.storage->map_through(s);
  front.pivot_columns = context.storage->pivot_columns(s);
  front.pivot_rows = context.storage->pivot_rows(s);
  if (!context.storage->zeroed()) {
    std::fill(front.pivot_columns.begin(), front.pivot_columns.end(), Complex(0));
    std::fill(front.pivot_rows.begin(), front.pivot_rows.end(), Complex(0));
  }
  // Every value of the update block is written by `assemble_update` before it is read.
  Update update{m, block_pool().take(m * m, !parallel)};
  Dense f{size, k, front.pivot_columns.data(),
          analysis.symmetric ? nullptr : front.pivot_rows.data(), update.values.data()};
  auto local = [&](std::size_t index) {
    if (index < end) return index - begin;
    auto it = std::lower_bound(node.rows.begin(), node.rows.end(), index);
    QL_ASSERT(it != node.rows.end() && *it == index, "B's structure is inside the analysed one");
    return k + std::size_t(it - node.rows.begin());
  };
  for (std::size_t y = begin; y < end; ++y) {
    for (const auto& [v, w] : context.lower_entries[y]) f.at(local(v), y - begin) += w;
    for (const auto& [e, w] : context.upper_entries[y]) f.at(y - begin, local(e)) += w;
  }
  // The children's maps into the front, one after the other, and their runs: in the thread's
  // scratch for sequential fronts (they never call the pool), in storage of their own otherwise.
  thread_local ChildMaps scratch;
  ChildMaps owned;
  ChildMaps& maps = parallel ? owned : scratch;
  std::size_t mapped = 0;
  for (const Update& u : updates) mapped += u.m;
  maps.targets.resize(mapped);
  maps.runs.clear();
  maps.splits.resize(updates.size());
  maps.run_ends.resize(updates.size());
  maps.children.resize(updates.size());
  std::size_t offset = 0;
  for (std::size_t c = 0; c < updates.size(); ++c) {
    const std::size_t child = node.children[c];
    QL_ASSERT(child < s, "a child supernode comes before its parent");
    const auto& child_rows = analysis.supernodes[child].rows;
    const Update& u = updates[c];
    QL_ASSERT(u.m == child_rows.size() && u.values.size() == u.m * u.m,
              "an update block has its child's rows in both directions");
    std::size_t* map = maps.targets.data() + offset;
    std::size_t position = 0, split = 0;
    for (std::size_t i = 0; i < u.m; ++i) {
      const std::size_t r = child_rows[i];
      if (r >= begin && r < end) {
        QL_ASSERT(split == i, "a child's rows among its parent's pivots come first");
        map[i] = r - begin;
        ++split;
        continue;
      }
      while (position < m && node.rows[position] < r) ++position;
      QL_ASSERT(position < m && node.rows[position] == r,
                "a child's rows are in its parent's front");
      map[i] = k + position;
    }
    append_runs(map, u.m, split, maps.runs);
    maps.splits[c] = split;
    maps.run_ends[c] = maps.runs.size();
    offset += u.m;
  }
  offset = 0;
  for (std::size_t c = 0; c < updates.size(); ++c) {
    const std::size_t first_run = c == 0 ? 0 : maps.run_ends[c - 1];
    maps.children[c] = {&updates[c],
                        maps.targets.data() + offset,
                        maps.splits[c],
                        maps.runs.data() + first_run,
                        maps.run_ends[c] - first_run,
                        analysis.symmetric};
    offset += updates[c].m;
    extend_add_pivots(f, maps.children[c], parallel);
  }
  assemble_update(f, maps.children, parallel);
  for (Update& u : updates) block_pool().give(std::move(u.values));

  const DenseKernels* kernels = context.kernels.get();
  const std::size_t replaced =
      analysis.symmetric
          ? eliminate_symmetric(f, k, context.pivot_threshold, parallel, kernels)
          : eliminate_general(f, k, context.pivot_threshold, parallel, kernels, front.pivot_perm);
  const bool usable = usable_factors(f, k, !analysis.symmetric);
  cell.front = std::move(front);
  cell.perturbed = replaced;
  cell.usable = usable;
  return update;
}

}  // namespace sparse::multifrontal

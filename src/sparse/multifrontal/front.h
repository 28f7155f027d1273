// Dense fronts of the multifrontal LU: assembly of a supernode's front from the matrix and its
// children's update blocks, partial factorisation of its pivots, and the factors it keeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "sparse/multifrontal/analysis.h"
#include "sparse/multifrontal/kernels.h"

namespace sparse::multifrontal {

// The stored factors of one supernode with k pivots and m rows below (F = k + m). Its blocks lie
// in the factorisation's `FactorStorage`.
struct Front {
  std::vector<std::size_t> pivot_perm;  // general kind: local row moved into pivot row i
  // F × k, column-major: L11 strictly below the diagonal (unit diagonal implied), U11 (general) or
  // D (complex-symmetric) on and above it, and L21 below.
  std::span<Complex> pivot_columns;
  // m × k, column-major: U12ᵀ, the transpose of U12 with its rows in pivot order (general kind
  // only; empty without rows below).
  std::span<Complex> pivot_rows;
};

// The factors of every front of one factorisation, in one block of zeroed memory sized by the
// analysis: supernode s's pivot columns, then its pivot rows, each followed by `kBlasSlack` spare
// values (the library's wide loads read past an operand). The block's pages are mapped ahead of
// the fronts' writes, so that the fronts write into memory that neither faults nor needs zeroing:
// with several threads all at once when it is made, in chunks on the pool; with one, a window at
// a time as the fronts reach it (`map_through`), so that the pages the system has just zeroed are
// still in cache when the fronts write them. The last large block released (up to 512 MiB) is
// kept for the next factorisation it fits; each front then zeroes its own pivot columns (the
// pivot rows are written in full).
class FactorStorage {
 public:
  explicit FactorStorage(const Analysis& analysis);

  // Maps the pages of s's blocks (and of all before them) where they are left to be mapped as the
  // fronts reach them. Safe to call from any thread.
  void map_through(std::size_t s) const;

  std::span<Complex> pivot_columns(std::size_t s) const {
    return {values_.get() + columns_[s], columns_size_[s]};
  }
  std::span<Complex> pivot_rows(std::size_t s) const {
    return {values_.get() + rows_[s], rows_size_[s]};
  }
  std::size_t size() const { return size_; }
  // Whether every value is zero (fresh storage), not left from an earlier factorisation.
  bool zeroed() const { return zeroed_; }

 private:
  // Gives a block of `capacity` values back (large ones are kept for the next factorisation).
  struct Release {
    std::size_t capacity;
    void operator()(Complex* values) const;
  };
  std::vector<std::size_t> columns_, columns_size_, rows_, rows_size_;
  std::size_t size_ = 0;
  bool zeroed_ = true;
  std::unique_ptr<Complex[], Release> values_;
  // Pages mapped as the fronts reach them: values_[0, mapped_) are mapped.
  bool map_as_reached_ = false;
  mutable std::mutex mapping_;
  mutable std::size_t mapped_ = 0;
};

// An allocator that leaves new elements as the memory holds them when no value is given: for
// storage written in full before it is read, which need not be zeroed first.
template <class T>
struct OverwriteAllocator : std::allocator<T> {
  OverwriteAllocator() = default;
  template <class U>
  OverwriteAllocator(const OverwriteAllocator<U>&) noexcept {}
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The m × m Schur complement a supernode passes to its parent, column-major, indexed by its rows;
// only the lower triangle is meaningful for the complex-symmetric kind.
struct Update {
  std::size_t m = 0;
  std::vector<Complex, OverwriteAllocator<Complex>> values;
};

// A cell set exactly once with a supernode's front and its count of replaced pivots.
struct FrontCell {
  std::atomic<bool> set{false};
  Front front;
  std::size_t perturbed = 0;
  // Whether the factors can be solved with: finite, and without a zero pivot (possible only when
  // the pivot threshold is 0, that is for a matrix without a nonzero entry).
  bool usable = false;
};

// n lists of (index, value) pairs stored one after the other: list i is entries[offsets[i] ..
// offsets[i+1]).
struct EntryLists {
  std::vector<std::size_t> offsets;
  // Not zeroed when sized: every entry is written before it is read.
  std::vector<std::pair<std::size_t, Complex>, OverwriteAllocator<std::pair<std::size_t, Complex>>>
      entries;

  std::span<const std::pair<std::size_t, Complex>> operator[](std::size_t i) const {
    return std::span(entries).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

// The read-only state shared by the tasks of one numeric factorisation. B′ is the matrix scaled
// and permuted as the analysis prescribes.
// Asked whether to give up the factorisation (a stop was requested or a deadline passed);
// borrowed for one call and called from several pool threads at once.
using StopCheck = parallel::FunctionRef<bool()>;

// The stop test of one factorisation, made before each front: once it has answered true, every
// later test answers true without asking the check again.
class FrontStop {
 public:
  explicit FrontStop(StopCheck check) : check_(check) {}
  FrontStop(const FrontStop&) = delete;
  FrontStop& operator=(const FrontStop&) = delete;

  bool test() const {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (!check_()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }
  // Whether a test has answered true.
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  StopCheck check_;
  mutable std::atomic<bool> stopped_{false};
};

struct FactorContext {
  std::shared_ptr<const Analysis> analysis;
  // Per column e: (row v ≥ e, value) of B′. Per row v: (column e > v, value) of B′, general kind.
  EntryLists lower_entries;
  EntryLists upper_entries;
  std::unique_ptr<FrontCell[]> front_cells;
  std::shared_ptr<FactorStorage> storage;  // where the fronts' factors go
  double pivot_threshold = 0;
  // The dense kernels of the fronts; without them the dense library is called.
  std::shared_ptr<const DenseKernels> kernels;
  // Tested before each front when given; a walk that meets a stop gives up with an error that the
  // factorisation replaces by its stopped outcome.
  const FrontStop* stop = nullptr;
};

// Pivot columns of the complex-symmetric kind are eliminated in panels this wide.
inline constexpr std::size_t kSymmetricPanel = 64;

// Builds the front of supernode s from B′ and its children's update blocks (one per child, in the
// order of `children`, consumed), eliminates its pivots, stores the factors in s's cell and
// returns its update block; s's blocks in the context's storage must not have been written. With
// `parallel` the dense kernels split their work over the pool. The context's kernels, when given,
// do the dense work of the elimination: the LU of a non-empty pivot block, and its triangular
// solves and Schur complement only when rows lie below it. Fails with an `InvalidValue` of "the
// multifrontal LU" when s's cell was already set.
core::Result<Update> assemble_front(const FactorContext& context, std::size_t s,
                                    std::vector<Update> updates, bool parallel);

}  // namespace sparse::multifrontal

// Numeric factorisation: distribution of B′'s entries, the pivot threshold and the tree walk.
#include "sparse/multifrontal/factorize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/assert.h"
#include "core/numbers.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "sparse/internal/blas.h"
#include "sparse/internal/modulus.h"

namespace sparse::multifrontal {

namespace {

std::string count(std::size_t value) { return numbers::integer(std::uint64_t{value}); }

constexpr std::size_t kColumnChunk = 4096;  // columns of B per task

// What a walk that met a stop gives up with; never seen outside this file.
error::Error stopped_walk() { return error::Error{error::InvalidValue{kLuWhat, "stopped"}}; }

bool stop_before_front(const FactorContext& context) {
  return context.stop != nullptr && context.stop->test();
}

// Post-order walk of s's subtree on the calling thread, with an explicit stack.
core::Result<Update> walk_sequential(const FactorContext& context, std::size_t s) {
  const auto& supernodes = context.analysis->supernodes;
  struct Frame {
    std::size_t node;
    std::vector<Update> updates;
  };
  std::vector<Frame> stack;
  stack.push_back({s, {}});
  for (;;) {
    Frame& top = stack.back();
    const auto& children = supernodes[top.node].children;
    if (top.updates.size() < children.size()) {
      const std::size_t child = children[top.updates.size()];
      stack.push_back({child, {}});
      continue;
    }
    if (stop_before_front(context)) return stopped_walk();
    Frame done = std::move(stack.back());
    stack.pop_back();
    QL_ASSIGN_OR_RETURN(Update update,
                        assemble_front(context, done.node, std::move(done.updates), false));
    if (stack.empty()) {
      QL_ASSERT(done.node == s, "the stack holds the root until it returns");
      return update;
    }
    stack.back().updates.push_back(std::move(update));
  }
}

}  // namespace

core::Result<Update> walk_tree(const FactorContext& context, std::size_t s) {
  const Supernode& node = context.analysis->supernodes[s];
  if (!(node.work > kForkWork && parallel::concurrency() > 1)) return walk_sequential(context, s);
  std::vector<std::optional<core::Result<Update>>> results(node.children.size());
  parallel::for_each(node.children.size(), [&](std::size_t c) {
    results[c].emplace(walk_tree(context, node.children[c]));
  });
  std::vector<Update> updates;
  updates.reserve(results.size());
  for (auto& r : results) {
    if (!r->ok()) return std::move(*r).error();
    updates.push_back(std::move(*r).value());
  }
  if (stop_before_front(context)) return stopped_walk();
  return assemble_front(context, s, std::move(updates), true);
}

core::Result<NumericFactors> factorize_numeric(std::shared_ptr<const Analysis> analysis,
                                               const CscView& b,
                                               std::shared_ptr<const DenseKernels> kernels) {
  QL_ASSIGN_OR_RETURN(
      StoppableFactors factors,
      factorize_numeric(std::move(analysis), b, [] { return false; }, std::move(kernels)));
  QL_ASSERT(factors.has_value(), "a factorisation that is never asked to stop ends with factors");
  return std::move(*factors);
}

core::Result<StoppableFactors> factorize_numeric(std::shared_ptr<const Analysis> analysis,
                                                 const CscView& b, StopCheck stop,
                                                 std::shared_ptr<const DenseKernels> kernels) {
  QL_ASSERT(analysis != nullptr, "a factorisation is given an analysis");
  const Analysis& a = *analysis;
  const std::size_t n = a.n;
  if (b.nrows != n || b.ncols != n) {
    return error::Error{error::InvalidValue{kLuWhat, "the matrix: " + count(b.nrows) + " × " +
                                                         count(b.ncols) + ", analysed " + count(n) +
                                                         " × " + count(n)}};
  }
  QL_TRY(check_indices(b));
  const DenseLibraryHold one_thread_each;

  FactorContext context;
  context.analysis = analysis;
  std::vector<std::size_t> matched_column = pages::mapped_vector<std::size_t>(n);
  for (std::size_t j = 0; j < n; ++j) matched_column[a.row_perm[j]] = j;
  // B's column g holds every entry of B′'s column e = order_inv[g], so the lists by column and
  // the column sums are built column by column on the pool; the lists by row gather entries of
  // many columns and are built in B's order on this thread. Each list is in the order met.
  auto row_of = [&](std::size_t k) { return a.order_inv[matched_column[b.row_idx[k]]]; };
  auto value_of = [&](std::size_t g, std::size_t k) {
    return a.row_scale[b.row_idx[k]] * a.col_scale[g] * b.values[k];
  };
  std::vector<std::size_t> lower_next = pages::mapped_vector<std::size_t>(n + 1),
                           upper_next = pages::mapped_vector<std::size_t>(n + 1);
  std::vector<double> column_sums = pages::mapped_vector<double>(n);
  parallel::for_chunks(n, kColumnChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      const std::size_t e = a.order_inv[g];
      double sum = 0;
      std::size_t lower = 0;
      for (std::size_t k = b.col_ptr[g]; k < b.col_ptr[g + 1]; ++k) {
        const Complex w = value_of(g, k);
        sum += detail::modulus(w);
        lower += row_of(k) >= e;
      }
      column_sums[e] = sum;
      lower_next[e + 1] = lower;
    }
  });
  if (!a.symmetric) {
    for (std::size_t g = 0; g < n; ++g) {
      const std::size_t e = a.order_inv[g];
      for (std::size_t k = b.col_ptr[g]; k < b.col_ptr[g + 1]; ++k) {
        const std::size_t v = row_of(k);
        if (v < e) ++upper_next[v + 1];
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    lower_next[i + 1] += lower_next[i];
    upper_next[i + 1] += upper_next[i];
  }
  context.lower_entries.offsets = lower_next;
  context.upper_entries.offsets = upper_next;
  // The lists are filled on the pool: with one thread their pages are mapped in one go first,
  // with more they fault on the threads that fill them.
  const bool one_thread = parallel::concurrency() == 1;
  for (EntryLists* lists : {&context.lower_entries, &context.upper_entries}) {
    lists->entries.resize(lists->offsets[n]);
    if (one_thread) {
      pages::map_for_writing(lists->entries.data(),
                             lists->entries.size() * sizeof(lists->entries[0]));
    }
  }
  parallel::for_chunks(n, kColumnChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      const std::size_t e = a.order_inv[g];
      std::size_t next = lower_next[e];
      for (std::size_t k = b.col_ptr[g]; k < b.col_ptr[g + 1]; ++k) {
        const std::size_t v = row_of(k);
        if (v >= e) context.lower_entries.entries[next++] = {v, value_of(g, k)};
      }
    }
  });
  if (!a.symmetric) {
    for (std::size_t g = 0; g < n; ++g) {
      const std::size_t e = a.order_inv[g];
      for (std::size_t k = b.col_ptr[g]; k < b.col_ptr[g + 1]; ++k) {
        const std::size_t v = row_of(k);
        if (v < e) context.upper_entries.entries[upper_next[v]++] = {e, value_of(g, k)};
      }
    }
  }
  double largest = 0;
  for (double sum : column_sums) {
    if (sum > largest) largest = sum;
  }
  context.pivot_threshold = std::ldexp(largest, -26);
  context.front_cells = std::make_unique<FrontCell[]>(a.supernodes.size());
  context.storage = std::make_shared<FactorStorage>(a);
  context.kernels = std::move(kernels);
  const FrontStop front_stop(stop);
  context.stop = &front_stop;

  std::vector<std::optional<core::Result<Update>>> results(a.roots.size());
  parallel::for_each(a.roots.size(),
                     [&](std::size_t r) { results[r].emplace(walk_tree(context, a.roots[r])); });
  if (front_stop.stopped()) return StoppableFactors();
  for (auto& r : results) {
    if (!r->ok()) return std::move(*r).error();
  }
  NumericFactors factors;
  factors.analysis = std::move(analysis);
  factors.storage = std::move(context.storage);
  factors.fronts.reserve(a.supernodes.size());
  bool finite = true;
  for (std::size_t s = 0; s < a.supernodes.size(); ++s) {
    FrontCell& cell = context.front_cells[s];
    QL_ASSERT(cell.set.load(), "every front factorized");
    factors.perturbed_pivots += cell.perturbed;
    finite = finite && cell.usable;
    factors.fronts.push_back(std::move(cell.front));
  }
  if (!finite) {
    return error::Error{
        error::InvalidValue{kLuWhat,
                            "the factors: not finite, the matrix being singular or holding "
                            "values that are not finite"}};
  }
  return StoppableFactors(std::move(factors));
}

}  // namespace sparse::multifrontal

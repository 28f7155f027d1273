// Adjacency lists from an edge list, in two counting passes.
#include "sparse/adjacency.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/assert.h"
#include "core/pages.h"
#include "core/parallel.h"

namespace sparse {

namespace {

constexpr std::size_t kChunk = 8192;         // vertices per task
constexpr std::size_t kEdgeChunk = 1 << 15;  // edges per task

// The adjacency whose list of vertex v is the kept[v] numbers from lists + start[v], copied
// into place chunk by chunk on the pool.
Adjacency packed(const std::size_t* lists, std::span<const std::size_t> start,
                 std::span<const std::size_t> kept) {
  const std::size_t n = kept.size();
  Adjacency g;
  g.offsets = pages::mapped_vector<std::size_t>(n + 1);
  for (std::size_t v = 0; v < n; ++v) g.offsets[v + 1] = g.offsets[v] + kept[v];
  g.neighbours = pages::mapped_vector<std::size_t>(g.offsets[n]);
  parallel::for_chunks(n, kChunk, [&](std::size_t first_vertex, std::size_t last_vertex) {
    for (std::size_t v = first_vertex; v < last_vertex; ++v) {
      std::copy_n(lists + start[v], kept[v],
                  g.neighbours.begin() + static_cast<std::ptrdiff_t>(g.offsets[v]));
    }
  });
  return g;
}

}  // namespace

Adjacency adjacency(std::size_t n, std::span<const Edge> edges) {
  // Count both directions of every edge, fill the lists, then sort and drop repeats per vertex.
  // With several threads the edges are counted and placed chunk by chunk on the pool, each list's
  // slots taken atomically: only the order within a list depends on the threads, and the sort
  // removes it.
  const bool threaded = parallel::concurrency() > 1 && edges.size() > kEdgeChunk;
  auto over_edges = [&](auto&& body) {
    if (!threaded) {
      for (const auto& [a, b] : edges) body(a, b);
      return;
    }
    parallel::for_chunks(edges.size(), kEdgeChunk, [&](std::size_t first, std::size_t last) {
      for (std::size_t e = first; e < last; ++e) body(edges[e].first, edges[e].second);
    });
  };
  auto take = [&](std::size_t& counter) {
    return threaded ? std::atomic_ref(counter).fetch_add(1, std::memory_order_relaxed) : counter++;
  };
  std::vector<std::size_t> start(n + 1, 0);
  over_edges([&](std::size_t a, std::size_t b) {
    QL_ASSERT(a < n && b < n, "every edge endpoint is a vertex of the graph");
    if (a == b) return;
    take(start[a + 1]);
    take(start[b + 1]);
  });
  for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
  // Every slot is written below.
  const auto raw = std::make_unique_for_overwrite<std::size_t[]>(start[n]);
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  over_edges([&](std::size_t a, std::size_t b) {
    if (a == b) return;
    raw[take(next[a])] = b;
    raw[take(next[b])] = a;
  });
  // Each vertex's list is sorted and freed of repeats in place, chunk by chunk on the pool; then
  // the lists are packed.
  std::vector<std::size_t> kept(n);
  parallel::for_chunks(n, kChunk, [&](std::size_t first_vertex, std::size_t last_vertex) {
    for (std::size_t v = first_vertex; v < last_vertex; ++v) {
      std::size_t* first = raw.get() + start[v];
      std::size_t* last = raw.get() + start[v + 1];
      std::sort(first, last);
      kept[v] = std::size_t(std::unique(first, last) - first);
    }
  });
  return packed(raw.get(), start, kept);
}

std::optional<Adjacency> mirrored_adjacency(const CscView& a,
                                            std::span<const std::size_t> row_vertex) {
  const std::size_t n = a.ncols;
  QL_ASSERT(a.nrows == n && row_vertex.size() == n, "a renumbered pattern is square");
  // vertex_row[v]: the row renumbered to v. Edge (v, j) is met from v's end when column v holds
  // the row renumbered to j.
  std::vector<std::size_t> vertex_row = pages::mapped_vector(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    QL_ASSERT(row_vertex[i] < n && vertex_row[row_vertex[i]] == n,
              "the rows are renumbered by a permutation");
    vertex_row[row_vertex[i]] = i;
  }
  // Each column's renumbered rows, less its own vertex, sorted in place at the column's
  // positions; the rows of a column are distinct, and so are their vertices.
  const auto lists = std::make_unique_for_overwrite<std::size_t[]>(a.entries());
  // Filled on the pool: with more than one thread the pages fault on the threads that fill them.
  if (parallel::concurrency() == 1) {
    pages::map_for_writing(lists.get(), a.entries() * sizeof(std::size_t));
  }
  std::vector<std::size_t> kept = pages::mapped_vector<std::size_t>(n);
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<char> mirrored(chunks, 1);
  parallel::for_chunks(n, kChunk, [&](std::size_t first_vertex, std::size_t last_vertex) {
    bool all = true;
    for (std::size_t j = first_vertex; j < last_vertex && all; ++j) {
      std::size_t* list = lists.get() + a.col_ptr[j];
      std::size_t count = 0;
      for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k) {
        const std::size_t v = row_vertex[a.row_idx[k]];
        if (v == j) continue;
        const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[v]);
        const auto last = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[v + 1]);
        const auto mirror = std::lower_bound(first, last, vertex_row[j]);
        all = all && mirror != last && *mirror == vertex_row[j];
        list[count++] = v;
      }
      std::sort(list, list + count);
      kept[j] = count;
    }
    mirrored[first_vertex / kChunk] = all;
  });
  if (std::find(mirrored.begin(), mirrored.end(), 0) != mirrored.end()) return std::nullopt;
  return packed(lists.get(), a.col_ptr, kept);
}

}  // namespace sparse

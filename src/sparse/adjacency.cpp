// Adjacency lists from an edge list, in two counting passes.
#include "sparse/adjacency.h"

#include <algorithm>

#include "core/assert.h"
#include "core/parallel.h"

namespace sparse {

namespace {

constexpr std::size_t kChunk = 8192;  // vertices per task

}  // namespace

Adjacency adjacency(std::size_t n, std::span<const Edge> edges) {
  // Count both directions of every edge, fill the lists, then sort and drop repeats per vertex.
  std::vector<std::size_t> start(n + 1, 0);
  for (const auto& [a, b] : edges) {
    QL_ASSERT(a < n && b < n, "every edge endpoint is a vertex of the graph");
    if (a == b) continue;
    ++start[a + 1];
    ++start[b + 1];
  }
  for (std::size_t v = 0; v < n; ++v) start[v + 1] += start[v];
  std::vector<std::size_t> raw(start[n]);
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (const auto& [a, b] : edges) {
    if (a == b) continue;
    raw[next[a]++] = b;
    raw[next[b]++] = a;
  }
  // Each vertex's list is sorted and freed of repeats in place, chunk by chunk on the pool; then
  // the lists are packed.
  std::vector<std::size_t> kept(n);
  parallel::for_chunks(n, kChunk, [&](std::size_t first_vertex, std::size_t last_vertex) {
    for (std::size_t v = first_vertex; v < last_vertex; ++v) {
      auto first = raw.begin() + static_cast<std::ptrdiff_t>(start[v]);
      auto last = raw.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
      std::sort(first, last);
      kept[v] = std::size_t(std::unique(first, last) - first);
    }
  });
  Adjacency g;
  g.offsets.resize(n + 1);
  g.offsets[0] = 0;
  for (std::size_t v = 0; v < n; ++v) g.offsets[v + 1] = g.offsets[v] + kept[v];
  g.neighbours.resize(g.offsets[n]);
  parallel::for_chunks(n, kChunk, [&](std::size_t first_vertex, std::size_t last_vertex) {
    for (std::size_t v = first_vertex; v < last_vertex; ++v) {
      std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(start[v]), kept[v],
                  g.neighbours.begin() + static_cast<std::ptrdiff_t>(g.offsets[v]));
    }
  });
  return g;
}

}  // namespace sparse

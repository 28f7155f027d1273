// Adjacency lists from an edge list, in two counting passes.
#include "sparse/adjacency.h"

#include <algorithm>

#include "core/assert.h"

namespace sparse {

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
  Adjacency g;
  g.offsets.reserve(n + 1);
  g.neighbours.reserve(raw.size());
  for (std::size_t v = 0; v < n; ++v) {
    auto first = raw.begin() + static_cast<std::ptrdiff_t>(start[v]);
    auto last = raw.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
    std::sort(first, last);
    last = std::unique(first, last);
    g.neighbours.insert(g.neighbours.end(), first, last);
    g.offsets.push_back(g.neighbours.size());
  }
  return g;
}

}  // namespace sparse

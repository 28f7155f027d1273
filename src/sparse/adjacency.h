// Symmetric adjacency lists of a graph built from an edge list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sparse/csc.h"

namespace sparse {

// The neighbours of vertex v are neighbours[offsets[v] .. offsets[v+1]); each list is strictly
// ascending and never holds its own vertex.
struct Adjacency {
  std::vector<std::size_t> offsets{0};
  std::vector<std::size_t> neighbours;

  std::size_t vertices() const { return offsets.size() - 1; }
  std::span<const std::size_t> of(std::size_t v) const {
    return std::span<const std::size_t>(neighbours)
        .subspan(offsets[v], offsets[v + 1] - offsets[v]);
  }
};

using Edge = std::pair<std::size_t, std::size_t>;

// The symmetric graph on n vertices with the given edges (any order, repeats allowed, self loops
// dropped). Every endpoint must be below n: a larger one is an invariant failure.
Adjacency adjacency(std::size_t n, std::span<const Edge> edges);

// The graph of the square matrix A's pattern with the rows renumbered (entry (i, j) joins vertices
// row_vertex[i] and j; row_vertex a permutation), when every such edge is met from both ends, that
// is when the renumbered pattern is structurally symmetric; nothing otherwise. Then each list is
// a column's renumbered rows, so the lists are built column by column on the pool, without the
// edge list `adjacency` takes. The lists are the ones `adjacency` gives for the same edges.
std::optional<Adjacency> mirrored_adjacency(const CscView& a,
                                            std::span<const std::size_t> row_vertex);

}  // namespace sparse

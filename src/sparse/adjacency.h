// Symmetric adjacency lists of a graph built from an edge list.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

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

}  // namespace sparse

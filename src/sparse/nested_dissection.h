// Geometric nested dissection: a fill-reducing elimination order from the unknowns' positions.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "sparse/adjacency.h"

namespace sparse {

using Point3 = std::array<double, 3>;

// Lists at most this long are not cut further.
inline constexpr std::size_t kDissectionLeafSize = 64;

// The elimination order of the graph's vertices: each list is cut at the median along its axis of
// largest extent, the crossing edges are turned into a smallest vertex separator (König's theorem
// on a maximum matching of the boundary), both halves are ordered the same way and the separator
// comes after them. `points` holds one position per vertex; every vertex number of the graph must
// be below points.size() (an invariant failure otherwise). order[k] is the vertex eliminated k-th.
std::vector<std::size_t> nested_dissection(const Adjacency& graph, std::span<const Point3> points);

}  // namespace sparse

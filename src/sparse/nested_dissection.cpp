// Geometric nested dissection with an explicit task stack and Hopcroft–Karp separators.
#include "sparse/nested_dissection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>

#include "core/assert.h"

namespace sparse {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The IEEE 754 total order of doubles as a signed integer key.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// Maximum matching of the bipartite boundary graph (left positions 0 … adj.size()−1 with right
// positions below `right`), Hopcroft–Karp: layering from the free left positions, then one
// depth-first augmenting search from each free left position in increasing order.
void hopcroft_karp(const std::vector<std::vector<std::size_t>>& adj, std::size_t right,
                   std::vector<std::size_t>& left_partner,
                   std::vector<std::size_t>& right_partner) {
  const std::size_t left = adj.size();
  constexpr std::size_t kInfinite = kNone;
  left_partner.assign(left, kNone);
  right_partner.assign(right, kNone);
  std::vector<std::size_t> distance(left), cursor(left), stack;
  std::deque<std::size_t> queue;
  for (;;) {
    bool free_right_reached = false;
    for (std::size_t u = 0; u < left; ++u) {
      distance[u] = left_partner[u] == kNone ? 0 : kInfinite;
      if (left_partner[u] == kNone) queue.push_back(u);
    }
    while (!queue.empty()) {
      const std::size_t u = queue.front();
      queue.pop_front();
      for (std::size_t r : adj[u]) {
        const std::size_t p = right_partner[r];
        if (p == kNone) {
          free_right_reached = true;
        } else if (distance[p] == kInfinite) {
          distance[p] = distance[u] + 1;
          queue.push_back(p);
        }
      }
    }
    if (!free_right_reached) return;
    std::fill(cursor.begin(), cursor.end(), 0);
    for (std::size_t i = 0; i < left; ++i) {
      if (left_partner[i] != kNone) continue;
      stack.assign(1, i);
      while (!stack.empty()) {
        const std::size_t u = stack.back();
        if (cursor[u] >= adj[u].size()) {
          distance[u] = kInfinite;
          stack.pop_back();
          continue;
        }
        std::size_t r = adj[u][cursor[u]++];
        const std::size_t p = right_partner[r];
        if (p == kNone) {
          // Flip the path: each position on the stack takes the right position below it.
          for (std::size_t level = stack.size(); level-- > 0;) {
            const std::size_t w = stack[level];
            const std::size_t previous = left_partner[w];
            left_partner[w] = r;
            right_partner[r] = w;
            r = previous;
          }
          break;
        }
        if (distance[p] == distance[u] + 1) stack.push_back(p);
      }
    }
  }
}

struct Dissector {
  const Adjacency& graph;
  std::span<const Point3> points;
  std::vector<std::uint8_t> mark;  // 0 unmarked, 1 lower, 2 upper, 3 separator
  std::vector<std::size_t> order;

  struct Task {
    bool emit;
    std::vector<std::size_t> vertices;
  };

  void run() {
    std::vector<Task> tasks;
    std::vector<std::size_t> all(points.size());
    for (std::size_t v = 0; v < all.size(); ++v) all[v] = v;
    tasks.push_back({false, std::move(all)});
    while (!tasks.empty()) {
      Task task = std::move(tasks.back());
      tasks.pop_back();
      if (task.emit) {
        order.insert(order.end(), task.vertices.begin(), task.vertices.end());
      } else {
        dissect(std::move(task.vertices), tasks);
      }
    }
  }

  void append_sorted(std::vector<std::size_t>& list) {
    std::sort(list.begin(), list.end());
    order.insert(order.end(), list.begin(), list.end());
  }

  void dissect(std::vector<std::size_t> list, std::vector<Task>& tasks) {
    if (list.size() <= kDissectionLeafSize) return append_sorted(list);
    Point3 low, high;
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (std::size_t v : list) {
      for (int a = 0; a < 3; ++a) {
        const double x = points[v][a];
        if (std::isnan(x)) continue;
        low[a] = std::min(low[a], x);
        high[a] = std::max(high[a], x);
      }
    }
    auto extent_key = [&](int a) { return total_order_key(high[a] - low[a]); };
    int axis = extent_key(1) >= extent_key(0) ? 1 : 0;
    if (extent_key(2) >= extent_key(axis)) axis = 2;
    if (!(low[axis] < high[axis])) return append_sorted(list);

    const std::size_t middle = list.size() / 2;
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(middle), list.end(),
                     [&](std::size_t a, std::size_t b) {
                       const auto ka = total_order_key(points[a][axis]);
                       const auto kb = total_order_key(points[b][axis]);
                       return ka != kb ? ka < kb : a < b;
                     });
    const double m = points[list[middle]][axis];
    std::vector<std::size_t> lower, upper;
    for (std::size_t v : list) (points[v][axis] < m ? lower : upper).push_back(v);
    if (lower.empty()) {
      upper.clear();
      for (std::size_t v : list) (points[v][axis] <= m ? lower : upper).push_back(v);
      if (upper.empty()) return append_sorted(list);
    }
    for (std::size_t v : lower) mark[v] = 1;
    for (std::size_t v : upper) mark[v] = 2;

    auto boundary = [&](const std::vector<std::size_t>& side, std::uint8_t other) {
      std::vector<std::size_t> b;
      for (std::size_t v : side) {
        for (std::size_t w : graph.of(v)) {
          if (mark[w] == other) {
            b.push_back(v);
            break;
          }
        }
      }
      return b;
    };
    const std::vector<std::size_t> lower_boundary = boundary(lower, 2);
    const std::vector<std::size_t> upper_boundary = boundary(upper, 1);
    // Positions in the upper boundary, kept in a sorted index for the bipartite graph.
    std::vector<std::pair<std::size_t, std::size_t>> upper_position(upper_boundary.size());
    for (std::size_t r = 0; r < upper_boundary.size(); ++r)
      upper_position[r] = {upper_boundary[r], r};
    std::sort(upper_position.begin(), upper_position.end());
    std::vector<std::vector<std::size_t>> bipartite(lower_boundary.size());
    for (std::size_t u = 0; u < lower_boundary.size(); ++u) {
      for (std::size_t w : graph.of(lower_boundary[u])) {
        if (mark[w] != 2) continue;
        auto it = std::lower_bound(upper_position.begin(), upper_position.end(),
                                   std::pair<std::size_t, std::size_t>{w, 0});
        if (it != upper_position.end() && it->first == w) bipartite[u].push_back(it->second);
      }
    }
    std::vector<std::size_t> left_partner, right_partner;
    hopcroft_karp(bipartite, upper_boundary.size(), left_partner, right_partner);

    // König: alternate from the free lower positions; the cover is the unvisited lower positions
    // and the visited upper ones.
    std::vector<char> left_visited(lower_boundary.size(), 0),
        right_visited(upper_boundary.size(), 0);
    std::vector<std::size_t> stack;
    for (std::size_t u = 0; u < lower_boundary.size(); ++u) {
      if (left_partner[u] == kNone) {
        left_visited[u] = 1;
        stack.push_back(u);
      }
    }
    while (!stack.empty()) {
      const std::size_t u = stack.back();
      stack.pop_back();
      for (std::size_t r : bipartite[u]) {
        if (right_visited[r] || r == left_partner[u]) continue;
        right_visited[r] = 1;
        const std::size_t p = right_partner[r];
        if (p != kNone && !left_visited[p]) {
          left_visited[p] = 1;
          stack.push_back(p);
        }
      }
    }
    for (std::size_t u = 0; u < lower_boundary.size(); ++u) {
      if (!left_visited[u]) mark[lower_boundary[u]] = 3;
    }
    for (std::size_t r = 0; r < upper_boundary.size(); ++r) {
      if (right_visited[r]) mark[upper_boundary[r]] = 3;
    }
    std::vector<std::size_t> separator, lower_rest, upper_rest;
    for (std::size_t v : lower) (mark[v] == 3 ? separator : lower_rest).push_back(v);
    for (std::size_t v : upper) (mark[v] == 3 ? separator : upper_rest).push_back(v);
    for (std::size_t v : list) mark[v] = 0;
    std::sort(separator.begin(), separator.end());
    std::sort(lower_rest.begin(), lower_rest.end());
    std::sort(upper_rest.begin(), upper_rest.end());
    tasks.push_back({true, std::move(separator)});
    tasks.push_back({false, std::move(upper_rest)});
    tasks.push_back({false, std::move(lower_rest)});
  }
};

}  // namespace

std::vector<std::size_t> nested_dissection(const Adjacency& graph, std::span<const Point3> points) {
  QL_ASSERT(
      graph.vertices() == points.size() &&
          (graph.neighbours.empty() ||
           *std::max_element(graph.neighbours.begin(), graph.neighbours.end()) < points.size()),
      "every vertex of the dissected graph has a position");
  Dissector d{graph, points, std::vector<std::uint8_t>(points.size(), 0), {}};
  d.order.reserve(points.size());
  d.run();
  return std::move(d.order);
}

}  // namespace sparse

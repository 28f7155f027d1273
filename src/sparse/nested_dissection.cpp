// Geometric nested dissection with an explicit task stack and Hopcroft–Karp separators.
#include "sparse/nested_dissection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/assert.h"
#include "core/pages.h"
#include "core/parallel.h"

namespace sparse {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Halves at least this large are ordered as separate tasks on the pool. Each half's order is a
// contiguous block of the result, so the order is the same as that of the task stack alone.
constexpr std::size_t kForkVertices = 8192;

// The IEEE 754 total order of doubles as a signed integer key.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The bipartite boundary graph: left position u's right positions are
// targets[offsets[u] .. offsets[u + 1]).
struct Bipartite {
  std::vector<std::size_t> offsets, targets;
  std::size_t left() const { return offsets.size() - 1; }
};

// Buffers of one split, reused by every split of the same task.
struct Scratch {
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  std::vector<std::size_t> work, lower_boundary, upper_boundary;
  Bipartite bipartite;
  std::vector<std::size_t> left_partner, right_partner, distance, cursor, queue, stack;
  std::vector<char> left_visited, right_visited;
};

// Maximum matching of the bipartite boundary graph with right positions below `right`,
// Hopcroft–Karp: layering from the free left positions, then one depth-first augmenting search
// from each free left position in increasing order.
void hopcroft_karp(const Bipartite& adj, std::size_t right, Scratch& s) {
  const std::size_t left = adj.left();
  constexpr std::size_t kInfinite = kNone;
  auto& left_partner = s.left_partner;
  auto& right_partner = s.right_partner;
  auto& distance = s.distance;
  auto& cursor = s.cursor;
  auto& queue = s.queue;
  auto& stack = s.stack;
  left_partner.assign(left, kNone);
  right_partner.assign(right, kNone);
  distance.resize(left);
  cursor.resize(left);
  for (;;) {
    bool free_right_reached = false;
    queue.clear();
    for (std::size_t u = 0; u < left; ++u) {
      distance[u] = left_partner[u] == kNone ? 0 : kInfinite;
      if (left_partner[u] == kNone) queue.push_back(u);
    }
    // First in, first out: queue[head] is the front.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::size_t u = queue[head];
      for (std::size_t e = adj.offsets[u]; e < adj.offsets[u + 1]; ++e) {
        const std::size_t p = right_partner[adj.targets[e]];
        if (p == kNone) {
          free_right_reached = true;
        } else if (distance[p] == kInfinite) {
          distance[p] = distance[u] + 1;
          queue.push_back(p);
        }
      }
    }
    if (!free_right_reached) return;
    for (std::size_t u = 0; u < left; ++u) cursor[u] = adj.offsets[u];
    for (std::size_t i = 0; i < left; ++i) {
      if (left_partner[i] != kNone) continue;
      stack.assign(1, i);
      while (!stack.empty()) {
        const std::size_t u = stack.back();
        if (cursor[u] >= adj.offsets[u + 1]) {
          distance[u] = kInfinite;
          stack.pop_back();
          continue;
        }
        std::size_t r = adj.targets[cursor[u]++];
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

// The three lists a split leaves, each ascending.
struct Split {
  std::vector<std::size_t> lower, upper, separator;
};

struct Dissector {
  const Adjacency& graph;
  std::span<const Point3> points;
  // Per vertex: 0 unmarked, 1 lower, 2 upper, 3 separator. Concurrent tasks hold disjoint lists
  // with no edge between them (a separator lies between any two), so they never read each
  // other's marks.
  std::vector<std::uint8_t> mark;
  // Per vertex: its position in the upper boundary of the split that is using it.
  std::vector<std::size_t> position;
  bool fork;  // whether large halves become tasks (only worth it with more than one thread)

  struct Task {
    bool emit;
    std::vector<std::size_t> vertices;
  };

  // Orders the ascending list `all` into `out` (of the same length): the task stack, with the
  // halves of large splits ordered as tasks of their own into their blocks of `out`.
  void run(std::vector<std::size_t> all, std::span<std::size_t> out) {
    Scratch scratch;
    std::vector<Task> tasks;
    std::size_t filled = 0;
    auto append = [&](const std::vector<std::size_t>& list) {
      std::copy(list.begin(), list.end(), out.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += list.size();
    };
    tasks.push_back({false, std::move(all)});
    while (!tasks.empty()) {
      Task task = std::move(tasks.back());
      tasks.pop_back();
      if (task.emit) {
        append(task.vertices);
        continue;
      }
      std::optional<Split> split = dissect(task.vertices, scratch);
      if (!split) {
        append(task.vertices);  // ascending already: a leaf or a list that can't be cut
        continue;
      }
      if (fork && split->lower.size() >= kForkVertices && split->upper.size() >= kForkVertices) {
        const std::size_t lower_size = split->lower.size(), upper_size = split->upper.size();
        std::span<std::size_t> lower_out = out.subspan(filled, lower_size);
        std::span<std::size_t> upper_out = out.subspan(filled + lower_size, upper_size);
        parallel::join([&] { run(std::move(split->lower), lower_out); },
                       [&] { run(std::move(split->upper), upper_out); });
        filled += lower_size + upper_size;
        append(split->separator);
        continue;
      }
      tasks.push_back({true, std::move(split->separator)});
      tasks.push_back({false, std::move(split->upper)});
      tasks.push_back({false, std::move(split->lower)});
    }
    QL_ASSERT(filled == out.size(), "a dissected list fills its block of the order");
  }

  // Splits the ascending list, or gives nothing when it is a leaf or can't be cut.
  std::optional<Split> dissect(const std::vector<std::size_t>& list, Scratch& s) {
    if (list.size() <= kDissectionLeafSize) return std::nullopt;
    Point3 low, high;
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (std::size_t v : list) {
      for (int a = 0; a < 3; ++a) {
        // A NaN compares false, so it never replaces a bound.
        const double x = points[v][a];
        low[a] = std::min(low[a], x);
        high[a] = std::max(high[a], x);
      }
    }
    auto extent_key = [&](int a) { return total_order_key(high[a] - low[a]); };
    int axis = extent_key(1) >= extent_key(0) ? 1 : 0;
    if (extent_key(2) >= extent_key(axis)) axis = 2;
    if (!(low[axis] < high[axis])) return std::nullopt;

    // The selection rearranges a copy; the sides keep its order, the results the list's. It runs
    // on (key, vertex) pairs, ordered as the vertices are, so that comparisons read no positions.
    auto& keyed = s.keyed;
    keyed.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      keyed[i] = {total_order_key(points[list[i]][axis]), list[i]};
    }
    const std::size_t middle = keyed.size() / 2;
    std::nth_element(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(middle),
                     keyed.end());
    std::vector<std::size_t>& work = s.work;
    work.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) work[i] = keyed[i].second;
    const double m = points[work[middle]][axis];
    std::size_t below = 0, at_most = 0;
    for (std::size_t v : work) {
      const double x = points[v][axis];
      below += x < m;
      at_most += x <= m;
    }
    const bool strict = below > 0;
    if (!strict && at_most == work.size()) return std::nullopt;
    for (std::size_t v : work) {
      const double x = points[v][axis];
      mark[v] = (strict ? x < m : x <= m) ? 1 : 2;
    }

    // The upper boundary is the set of upper neighbours of lower vertices: they are flagged while
    // the lower side is scanned, then listed in the order of the upper side.
    constexpr std::size_t kUnflagged = kNone, kFlagged = 0;
    for (std::size_t v : work) {
      if (mark[v] == 2) position[v] = kUnflagged;
    }
    s.lower_boundary.clear();
    s.upper_boundary.clear();
    for (std::size_t v : work) {
      if (mark[v] != 1) continue;
      bool boundary = false;
      for (std::size_t w : graph.of(v)) {
        if (mark[w] == 2) {
          boundary = true;
          position[w] = kFlagged;
        }
      }
      if (boundary) s.lower_boundary.push_back(v);
    }
    for (std::size_t v : work) {
      if (mark[v] == 2 && position[v] != kUnflagged) {
        position[v] = s.upper_boundary.size();
        s.upper_boundary.push_back(v);
      }
    }
    // Every upper neighbour of a lower vertex is on the upper boundary.
    Bipartite& bipartite = s.bipartite;
    bipartite.offsets.assign(1, 0);
    bipartite.targets.clear();
    for (std::size_t v : s.lower_boundary) {
      for (std::size_t w : graph.of(v)) {
        if (mark[w] == 2) bipartite.targets.push_back(position[w]);
      }
      bipartite.offsets.push_back(bipartite.targets.size());
    }
    const std::size_t left = s.lower_boundary.size(), right = s.upper_boundary.size();
    hopcroft_karp(bipartite, right, s);

    // König: alternate from the free lower positions; the cover is the unvisited lower positions
    // and the visited upper ones.
    s.left_visited.assign(left, 0);
    s.right_visited.assign(right, 0);
    auto& stack = s.stack;
    stack.clear();
    for (std::size_t u = 0; u < left; ++u) {
      if (s.left_partner[u] == kNone) {
        s.left_visited[u] = 1;
        stack.push_back(u);
      }
    }
    while (!stack.empty()) {
      const std::size_t u = stack.back();
      stack.pop_back();
      for (std::size_t e = bipartite.offsets[u]; e < bipartite.offsets[u + 1]; ++e) {
        const std::size_t r = bipartite.targets[e];
        if (s.right_visited[r] || r == s.left_partner[u]) continue;
        s.right_visited[r] = 1;
        const std::size_t p = s.right_partner[r];
        if (p != kNone && !s.left_visited[p]) {
          s.left_visited[p] = 1;
          stack.push_back(p);
        }
      }
    }
    for (std::size_t u = 0; u < left; ++u) {
      if (!s.left_visited[u]) mark[s.lower_boundary[u]] = 3;
    }
    for (std::size_t r = 0; r < right; ++r) {
      if (s.right_visited[r]) mark[s.upper_boundary[r]] = 3;
    }
    // Filtering the ascending list gives each part in ascending order.
    Split split;
    for (std::size_t v : list) {
      (mark[v] == 3 ? split.separator : mark[v] == 1 ? split.lower : split.upper).push_back(v);
      mark[v] = 0;
    }
    return split;
  }
};

}  // namespace

std::vector<std::size_t> nested_dissection(const Adjacency& graph, std::span<const Point3> points) {
  QL_ASSERT(
      graph.vertices() == points.size() &&
          (graph.neighbours.empty() ||
           *std::max_element(graph.neighbours.begin(), graph.neighbours.end()) < points.size()),
      "every vertex of the dissected graph has a position");
  const std::size_t n = points.size();
  Dissector d{graph, points, pages::mapped_vector<std::uint8_t>(n),
              pages::mapped_vector<std::size_t>(n), parallel::concurrency() > 1};
  std::vector<std::size_t> all = pages::mapped_vector<std::size_t>(n),
                           order = pages::mapped_vector<std::size_t>(n);
  for (std::size_t v = 0; v < n; ++v) all[v] = v;
  d.run(std::move(all), order);
  return order;
}

}  // namespace sparse

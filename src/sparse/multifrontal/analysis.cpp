// Multifrontal analysis: matching, ordering, elimination tree, column counts, relaxed supernodes.
#include "sparse/multifrontal/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/numbers.h"
#include "core/pages.h"
#include "core/parallel.h"
#include "sparse/adjacency.h"

extern "C" {
#include <suitesparse/amd.h>
}

namespace sparse::multifrontal {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kRenumberChunk = 16384;  // indices per task when renumbering

error::Error lu_error(std::string_view subject, std::string detail) {
  return error::InvalidValue{kLuWhat, std::string(subject) + ": " + detail};
}

std::string count(std::size_t value) { return numbers::integer(std::uint64_t{value}); }

core::Result<void> check_input(const CscView& a, const Coordinates& coordinates) {
  if (a.nrows != a.ncols) {
    return lu_error("the matrix", count(a.nrows) + " × " + count(a.ncols) + ", not square");
  }
  QL_TRY(check_structure(a));
  if (coordinates && coordinates->size() != a.ncols) {
    return lu_error("the coordinates",
                    count(coordinates->size()) + " points for " + count(a.ncols) + " unknowns");
  }
  return {};
}

// Rounds log2 of √(r · c) for powers of two r and c to a power of two (halves away from zero).
double symmetric_scale(double r, double c) {
  const double e = std::round(0.5 * (std::log2(r) + std::log2(c)));
  if (std::isnan(e)) return 1.0;
  const double limit = double(std::numeric_limits<std::int32_t>::max());
  return std::ldexp(1.0, static_cast<int>(std::clamp(e, -limit - 1, limit)));
}

// Relaxed amalgamation: a child may join its parent when the merged supernode has at most `size`
// columns and the fraction of explicit zeros stays below `zeros`.
struct Relaxation {
  std::size_t size;
  double zeros;
};
constexpr Relaxation kRelaxation[] = {{4, 1.0}, {16, 0.8}, {48, 0.1}, {kNone, 0.05}};

bool may_merge(std::size_t columns, double zero_fraction) {
  for (const Relaxation& r : kRelaxation) {
    if (columns <= r.size) return zero_fraction < r.zeros || r.zeros >= 1.0;
  }
  return false;
}

// The graph `g` renumbered: vertex k is g's vertex order[k], and each neighbour w becomes
// order_inv[w]. Its lists are read through the numbering, in g's (unsorted) order.
struct Renumbered {
  const Adjacency& g;
  const std::vector<std::size_t>& order;
  const std::vector<std::size_t>& order_inv;
  std::size_t vertices() const { return g.vertices(); }
  template <class F>
  void for_each_neighbour(std::size_t k, F&& f) const {
    for (std::size_t w : g.of(order[k])) f(order_inv[w]);
  }
};

// Elimination tree of the symmetric pattern (Liu's algorithm with path compression). The tree
// does not depend on the order in which a vertex's neighbours are met.
std::vector<std::size_t> elimination_tree(const Renumbered& g) {
  const std::size_t n = g.vertices();
  std::vector<std::size_t> parent = pages::mapped_vector(n, kNone);
  std::vector<std::size_t> ancestor = pages::mapped_vector(n, kNone);
  for (std::size_t k = 0; k < n; ++k) {
    g.for_each_neighbour(k, [&](std::size_t i) {
      if (i >= k) return;
      std::size_t r = i;
      while (ancestor[r] != kNone && ancestor[r] != k) {
        const std::size_t next = ancestor[r];
        ancestor[r] = k;
        r = next;
      }
      if (ancestor[r] == kNone) {
        ancestor[r] = k;
        parent[r] = k;
      }
    });
  }
  return parent;
}

// post[k]: the node at position k of a depth-first post-order (children in ascending order).
std::vector<std::size_t> postorder(const std::vector<std::size_t>& parent) {
  const std::size_t n = parent.size();
  std::vector<std::size_t> head = pages::mapped_vector(n, kNone);
  std::vector<std::size_t> next = pages::mapped_vector(n, kNone);
  std::vector<std::size_t> post;
  post.reserve(n);
  for (std::size_t j = n; j-- > 0;) {
    if (parent[j] != kNone) {
      next[j] = head[parent[j]];
      head[parent[j]] = j;
    }
  }
  std::vector<std::size_t> stack;
  for (std::size_t root = 0; root < n; ++root) {
    if (parent[root] != kNone) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      const std::size_t child = head[p];
      if (child == kNone) {
        stack.pop_back();
        post.push_back(p);
      } else {
        head[p] = next[child];
        stack.push_back(child);
      }
    }
  }
  return post;
}

core::Result<std::vector<std::size_t>> amd_ordering(const Adjacency& g) {
  const std::size_t n = g.vertices();
  if (g.neighbours.empty()) {
    std::vector<std::size_t> identity(n);
    for (std::size_t k = 0; k < n; ++k) identity[k] = k;
    return identity;
  }
  std::vector<SuiteSparse_long> p(g.offsets.begin(), g.offsets.end());
  std::vector<SuiteSparse_long> i(g.neighbours.begin(), g.neighbours.end());
  std::vector<SuiteSparse_long> perm(n);
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_l_defaults(control);
  control[AMD_DENSE] = 10;
  control[AMD_AGGRESSIVE] = 1;
  const auto status =
      amd_l_order(static_cast<SuiteSparse_long>(n), p.data(), i.data(), perm.data(), control, info);
  if (status != AMD_OK) {
    return lu_error("the analysis", status == AMD_OUT_OF_MEMORY
                                        ? std::string("AMD ran out of memory")
                                        : "AMD refused the pattern with status " +
                                              numbers::integer(std::int64_t{status}));
  }
  return std::vector<std::size_t>(perm.begin(), perm.end());
}

// Column counts of L (diagonal included) of the pattern `g`, numbered in a post-order of its
// elimination tree `parent`, in time proportional to g's entries: column j's count is the number of
// row subtrees holding j, gathered from the leaves of each row's subtree, less the least common
// ancestors of consecutive leaves (found by path compression), summed from children to parents.
// Each subtree's columns run from its first descendant to its root.
std::vector<std::size_t> column_counts(const Renumbered& g,
                                       const std::vector<std::size_t>& parent) {
  const std::size_t n = g.vertices();
  std::vector<std::size_t> first = pages::mapped_vector(n, kNone);
  std::vector<std::size_t> max_first = pages::mapped_vector(n, kNone);
  std::vector<std::size_t> previous_leaf = pages::mapped_vector(n, kNone);
  std::vector<std::size_t> ancestor = pages::mapped_vector<std::size_t>(n);
  std::vector<std::ptrdiff_t> delta = pages::mapped_vector<std::ptrdiff_t>(n);
  for (std::size_t k = 0; k < n; ++k) {
    delta[k] = first[k] == kNone ? 1 : 0;  // 1 for a leaf of the tree
    for (std::size_t j = k; j != kNone && first[j] == kNone; j = parent[j]) first[j] = k;
    ancestor[k] = k;
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (parent[j] != kNone) --delta[parent[j]];
    g.for_each_neighbour(j, [&](std::size_t i) {
      // j is a leaf of row i's subtree when no column of j's subtree was met in row i before.
      if (i <= j || (max_first[i] != kNone && first[j] <= max_first[i])) return;
      max_first[i] = first[j];
      const std::size_t previous = std::exchange(previous_leaf[i], j);
      ++delta[j];
      if (previous == kNone) return;
      std::size_t q = previous;
      while (q != ancestor[q]) q = ancestor[q];
      for (std::size_t s = previous; s != q;) s = std::exchange(ancestor[s], q);
      --delta[q];
    });
    if (parent[j] != kNone) ancestor[j] = parent[j];
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (parent[j] != kNone) delta[parent[j]] += delta[j];
  }
  return std::vector<std::size_t>(delta.begin(), delta.end());
}

// Rows met while a supernode's structure is gathered, per thread: a row is met for the current
// supernode when its stamp is the supernode's. Stamps only grow, so marks left by earlier
// supernodes (or analyses) never match.
struct RowMarks {
  std::vector<std::uint64_t> stamp;
  std::uint64_t last = 0;
};

RowMarks& row_marks(std::size_t n) {
  thread_local RowMarks marks;
  if (marks.stamp.size() < n) marks.stamp.resize(n, 0);
  return marks;
}

// Subtrees of at least this many columns order their children's subtrees as pool tasks.
constexpr std::size_t kRowTaskColumns = 8192;

// The row structures of supernodes, children before parents: the pattern of the supernode's
// columns below it and the rows its children pass up, ascending. Disjoint subtrees are
// independent, so large ones run as pool tasks; each supernode's rows are the same set either way.
struct RowStructures {
  const Renumbered& g;
  std::vector<Supernode>& nodes;
  const std::vector<std::size_t>& first;  // the first supernode of each subtree

  void supernode(std::size_t s, RowMarks& marks) {
    Supernode& node = nodes[s];
    const std::uint64_t stamp = ++marks.last;
    auto add = [&](std::size_t r) {
      if (r >= node.end && marks.stamp[r] != stamp) {
        marks.stamp[r] = stamp;
        node.rows.push_back(r);
      }
    };
    for (std::size_t c = node.begin; c < node.end; ++c) g.for_each_neighbour(c, add);
    for (std::size_t child : node.children) {
      for (std::size_t r : nodes[child].rows) add(r);
    }
    std::sort(node.rows.begin(), node.rows.end());
  }

  void subtree(std::size_t s) {
    const Supernode& root = nodes[s];
    if (root.end - nodes[first[s]].begin >= kRowTaskColumns && root.children.size() > 1 &&
        parallel::concurrency() > 1) {
      parallel::for_each(root.children.size(), [&](std::size_t c) { subtree(root.children[c]); });
      supernode(s, row_marks(g.vertices()));
      return;
    }
    RowMarks& marks = row_marks(g.vertices());
    for (std::size_t t = first[s]; t <= s; ++t) supernode(t, marks);
  }
};

// Supernodes of the pattern `g` (renumbered in elimination order, post-ordered along its tree).
std::vector<Supernode> supernodes_of(const Renumbered& g, const std::vector<std::size_t>& parent) {
  const std::size_t n = g.vertices();
  const std::vector<std::size_t> counts = column_counts(g, parent);
  std::vector<std::size_t> child_count = pages::mapped_vector<std::size_t>(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (parent[j] != kNone) ++child_count[parent[j]];
  }
  // Fundamental supernodes: j + 1 continues j's supernode when it is j's parent, has no other
  // child and its column holds j's pattern less j.
  std::vector<std::size_t> starts;
  for (std::size_t j = 0; j < n; ++j) {
    const bool continues =
        j > 0 && parent[j - 1] == j && child_count[j] == 1 && counts[j - 1] == counts[j] + 1;
    if (!continues) starts.push_back(j);
  }
  starts.push_back(n);
  const std::size_t fundamental = starts.size() - 1;
  // Relaxed amalgamation, from the last supernode down: j joins the group that starts at j + 1
  // when that group holds j's parent column and the merged front stays dense enough.
  std::vector<std::size_t> columns(fundamental), below(fundamental);
  std::vector<double> true_entries(fundamental);
  std::vector<char> joins_next(fundamental, 0);
  for (std::size_t f = 0; f < fundamental; ++f) {
    const std::size_t k = starts[f + 1] - starts[f];
    columns[f] = k;
    below[f] = counts[starts[f]] - k;
    true_entries[f] = double(k) * double(k + 1) / 2 + double(k) * double(below[f]);
  }
  for (std::size_t f = fundamental; f-- > 1;) {
    const std::size_t j = f - 1;
    if (parent[starts[f] - 1] != starts[f]) continue;
    const std::size_t k = columns[j] + columns[f];
    const double merged = double(k) * double(k + 1) / 2 + double(k) * double(below[f]);
    const double zeros = merged - true_entries[j] - true_entries[f];
    if (!may_merge(k, zeros / merged)) continue;
    joins_next[j] = 1;
    columns[j] = k;
    below[j] = below[f];
    true_entries[j] += true_entries[f];
  }
  std::vector<Supernode> result;
  std::vector<std::size_t> super_of = pages::mapped_vector<std::size_t>(n);
  for (std::size_t f = 0; f < fundamental;) {
    Supernode s;
    s.begin = starts[f];
    while (joins_next[f]) ++f;
    s.end = starts[++f];
    for (std::size_t c = s.begin; c < s.end; ++c) super_of[c] = result.size();
    result.push_back(std::move(s));
  }
  // The supernodal tree: a supernode's columns form a chain of the elimination tree, so its
  // parent holds the parent column of its last column. Each subtree is a run of supernodes ending
  // at its root.
  std::vector<std::size_t> first(result.size());
  std::vector<std::size_t> roots;
  for (std::size_t s = 0; s < result.size(); ++s) {
    first[s] = result[s].children.empty() ? s : first[result[s].children.front()];
    const std::size_t column = parent[result[s].end - 1];
    if (column == kNone) {
      roots.push_back(s);
    } else {
      result[super_of[column]].children.push_back(s);
    }
  }
  RowStructures rows{g, result, first};
  parallel::for_each(roots.size(), [&](std::size_t r) { rows.subtree(roots[r]); });
  for (std::size_t s = 0; s < result.size(); ++s) {
    QL_ASSERT(result[s].rows.empty() == (parent[result[s].end - 1] == kNone) &&
                  (result[s].rows.empty() || result[s].rows.front() == parent[result[s].end - 1]),
              "a supernode's first row below is the parent of its last column");
  }
  return result;
}

// symbolic_structure on input already checked.
core::Result<Analysis> structure_of(const CscView& a, Coordinates coordinates,
                                    matching::Matching matching, bool symmetric);

}  // namespace

core::Result<Analysis> analyse(const CscView& a, Coordinates coordinates) {
  QL_TRY(check_input(a, coordinates));
  QL_ASSIGN_OR_RETURN(auto m, matching::max_product_matching(a));
  return structure_of(a, coordinates, std::move(m), false);
}

core::Result<std::optional<Analysis>> analyse_symmetric(const CscView& a, Coordinates coordinates) {
  QL_TRY(check_input(a, coordinates));
  // Every entry (i, j) must have its mirror (j, i) with the same value; rows are ascending.
  for (std::size_t j = 0; j < a.ncols; ++j) {
    for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k) {
      const std::size_t i = a.row_idx[k];
      const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[i]);
      const auto last = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[i + 1]);
      const auto it = std::lower_bound(first, last, j);
      if (it == last || *it != j) return std::optional<Analysis>();
      const Complex mirror = a.values[std::size_t(it - a.row_idx.begin())], value = a.values[k];
      if (mirror.real() != value.real() || mirror.imag() != value.imag()) {
        return std::optional<Analysis>();
      }
    }
  }
  QL_ASSIGN_OR_RETURN(auto m, matching::max_product_matching(a));
  for (std::size_t j = 0; j < a.ncols; ++j) {
    if (m.row_perm[j] != j) return std::optional<Analysis>();
  }
  for (std::size_t i = 0; i < a.ncols; ++i) {
    m.row_scale[i] = symmetric_scale(m.row_scale[i], m.col_scale[i]);
  }
  m.col_scale = m.row_scale;
  QL_ASSIGN_OR_RETURN(auto analysis, structure_of(a, coordinates, std::move(m), true));
  return std::optional<Analysis>(std::move(analysis));
}

core::Result<Analysis> symbolic_structure(const CscView& a, Coordinates coordinates,
                                          matching::Matching matching, bool symmetric) {
  QL_TRY(check_input(a, coordinates));
  return structure_of(a, coordinates, std::move(matching), symmetric);
}

namespace {

core::Result<Analysis> structure_of(const CscView& a, Coordinates coordinates,
                                    matching::Matching matching, bool symmetric) {
  const std::size_t n = a.ncols;
  QL_ASSERT(matching.row_perm.size() == n, "the matching covers every column");
  std::vector<std::size_t> matched_column = pages::mapped_vector(n, kNone);
  for (std::size_t j = 0; j < n; ++j) matched_column[matching.row_perm[j]] = j;
  // Structurally symmetric patterns (the common case) give their lists column by column;
  // others are symmetrised from their edge list.
  std::optional<Adjacency> mirrored = mirrored_adjacency(a, matched_column);
  std::vector<Edge> edges;
  if (!mirrored) {
    edges.reserve(a.entries());
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k) {
        edges.emplace_back(matched_column[a.row_idx[k]], j);
      }
    }
  }
  const Adjacency pattern = mirrored ? std::move(*mirrored) : adjacency(n, edges);
  mirrored.reset();
  edges = {};

  std::vector<std::size_t> order;
  if (coordinates) {
    order = nested_dissection(pattern, *coordinates);
  } else {
    QL_ASSIGN_OR_RETURN(order, amd_ordering(pattern));
  }
  std::vector<std::size_t> order_inv = pages::mapped_vector<std::size_t>(n);
  parallel::for_chunks(n, kRenumberChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) order_inv[order[k]] = k;
  });

  // Post-order the elimination tree so that every subtree's columns are contiguous.
  const std::vector<std::size_t> tree = elimination_tree({pattern, order, order_inv});
  const std::vector<std::size_t> post = postorder(tree);
  // Renumbering by the post-order: each pass writes every index once, in fixed chunks on the pool.
  std::vector<std::size_t> post_inv = pages::mapped_vector<std::size_t>(n);
  parallel::for_chunks(n, kRenumberChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) post_inv[post[k]] = k;
  });
  std::vector<std::size_t> final_order = pages::mapped_vector<std::size_t>(n);
  std::vector<std::size_t> parent = pages::mapped_vector(n, kNone);
  parallel::for_chunks(n, kRenumberChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      final_order[k] = order[post[k]];
      if (tree[post[k]] != kNone) parent[k] = post_inv[tree[post[k]]];
    }
  });
  parallel::for_chunks(n, kRenumberChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) order_inv[final_order[k]] = k;
  });
  std::vector<Supernode> supernodes = supernodes_of({pattern, final_order, order_inv}, parent);

  Analysis result{.row_perm = std::move(matching.row_perm),
                  .row_scale = std::move(matching.row_scale),
                  .col_scale = std::move(matching.col_scale),
                  .order = std::move(final_order),
                  .order_inv = std::move(order_inv),
                  .supernodes = std::move(supernodes),
                  .roots = {},
                  .n = n,
                  .factor_entries = 0,
                  .symmetric = symmetric};
  for (std::size_t s = 0; s < result.supernodes.size(); ++s) {
    Supernode& node = result.supernodes[s];
    const double k = double(node.end - node.begin), m = double(node.rows.size());
    node.work = 8 * k * (k + m) * (k + m);
    for (std::size_t c : node.children) node.work += result.supernodes[c].work;
    if (node.rows.empty()) result.roots.push_back(s);
    const std::size_t kk = node.end - node.begin, mm = node.rows.size();
    result.factor_entries += symmetric ? kk * (kk + 1) / 2 + kk * mm : kk * (kk + 2 * mm);
  }
  return result;
}

}  // namespace

}  // namespace sparse::multifrontal

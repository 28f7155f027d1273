// Compressed-column matrices, column entry lists and adjacency lists.
#include "sparse/csc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>

#include "core/parallel.h"
#include "sparse/adjacency.h"
#include "support/errors.h"

namespace sparse {
namespace {

using Entries = std::vector<std::pair<std::size_t, Complex>>;
using test_support::expect_invalid;
using test_support::invalid_reason;

// The entry (2, 0) comes twice, apart and out of order: (1, 1) + (0.5, -1) = (1.5, 0). The zero at
// (1, 2) stays, as it is part of the pattern.
TEST(CscTest, TripletsAreSortedAndRepeatsAddedWithStoredZerosKept) {
  const std::vector<Triplet> triplets = {
      {2, 0, {1, 1}}, {0, 0, {2, 0}}, {2, 0, {0.5, -1}}, {1, 2, {0, 0}}, {0, 2, {3, 0}}};
  const CscMatrix m = from_triplets(3, 3, triplets).value();
  // Column j occupies the positions from col_ptr[j] up to col_ptr[j + 1]. The repeated 2 marks
  // column 1 as empty.
  EXPECT_EQ(m.col_ptr, (std::vector<std::size_t>{0, 2, 2, 4}));
  EXPECT_EQ(m.row_idx, (std::vector<std::size_t>{0, 2, 0, 1}));
  EXPECT_EQ(m.values, (std::vector<Complex>{{2, 0}, {1.5, 0}, {3, 0}, {0, 0}}));
  EXPECT_TRUE(check_structure(m.view()).ok());

  // The same matrix as one list per column; the empty column keeps its place, so the index of a
  // list is its column.
  const ColumnEntries lists = column_entries(m.view());
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0], (Entries{{0, {2, 0}}, {2, {1.5, 0}}}));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(lists[2], (Entries{{0, {3, 0}}, {1, {0, 0}}}));
}

// Indices count from 0, so column 3 is the first one outside a matrix of 3 columns. The row, 1, is
// still inside.
TEST(CscTest, TripletOutsideTheMatrixIsRefused) {
  const std::vector<Triplet> triplets = {{0, 0, 1.0}, {1, 3, 1.0}};
  const auto m = from_triplets(2, 3, triplets);
  expect_invalid(m, "sparse matrix", "the entry (1, 3) lies outside the 2 × 3 matrix");
}

TEST(CscTest, MalformedStructuresAreNamed) {
  const std::vector<Complex> values(3, 1.0);
  struct Case {
    std::vector<std::size_t> col_ptr, row_idx;
    const char* reason;
  };
  // Each case is built to reach one rule, and the texts fix which rule is reported. In the third,
  // the pointers end at 2 while there are 3 rows and 3 values.
  const std::vector<Case> cases = {
      {{0, 2}, {0, 1, 1}, "the column pointers hold 2 values for 2 columns"},
      {{1, 2, 3}, {0, 1, 1}, "the first column pointer is not 0"},
      {{0, 2, 2}, {0, 1, 1}, "the last column pointer, the row count and the value count differ"},
      {{0, 2, 1, 3}, {0, 1, 1}, "the column pointers decrease at column 1"},
      {{0, 2, 3}, {1, 0, 1}, "the rows of column 0 are not strictly increasing"},
      {{0, 2, 3}, {0, 1, 2}, "column 1 holds row 2 of a matrix of 2 rows"},
  };
  for (const Case& c : cases) {
    // The column count cannot always be taken from the pointers, as the first case has one too few
    // on purpose. Only the case with four pointers has 3 columns.
    const std::size_t ncols = c.col_ptr.size() == 4 ? 3 : 2;
    const CscView view{2, ncols, c.col_ptr, c.row_idx, values};
    const auto status = check_structure(view);
    ASSERT_FALSE(status.ok()) << c.reason;
    EXPECT_EQ(invalid_reason(status), c.reason);
  }
}

TEST(CscTest, FirstFaultOfALargeMatrixIsNamedOnAnyThreadCount) {
  // A diagonal matrix over several chunks of columns, with faults in a late chunk and an earlier
  // one: the earlier is named.
  const std::size_t n = 30000;
  std::vector<std::size_t> col_ptr(n + 1), row_idx(n);
  // Runs up to and including n, since the last pointer must equal the number of entries.
  for (std::size_t j = 0; j <= n; ++j) col_ptr[j] = j;
  for (std::size_t j = 0; j < n; ++j) row_idx[j] = j;
  const std::vector<Complex> values(n, 1.0);
  // The view refers to these vectors and does not copy them, so the bad rows written below are
  // seen through it.
  const CscView view{n, n, col_ptr, row_idx, values};
  for (const std::size_t threads : {1u, 8u}) {
    parallel::with_threads(threads, [&] { EXPECT_TRUE(check_structure(view).ok()); });
  }
  row_idx[25000] = n;
  // The two bad rows differ, 30000 and 30001, so the message shows by both its column and its row
  // which one was found.
  row_idx[9000] = n + 1;
  for (const std::size_t threads : {1u, 8u}) {
    core::Result<void> status;
    // The callback passes its result out through the captured variable, which is made anew for
    // each thread count.
    parallel::with_threads(threads, [&] { status = check_indices(view); });
    ASSERT_FALSE(status.ok()) << threads << " threads";
    EXPECT_EQ(invalid_reason(status), "column 9000 holds row 30001 of a matrix of 30000 rows")
        << threads << " threads";
  }
}

TEST(AdjacencyTest, ListsAreSymmetricAscendingWithoutRepeatsOrLoops) {
  struct Case {
    std::size_t n;
    std::vector<Edge> edges;
    std::vector<std::size_t> offsets, neighbours;
  };
  // Worked through for the last case: vertex 0 has 1, 2, 3; vertex 1 has 0, 3; vertex 2 has 0;
  // vertex 3 has 0, 1. The lengths 3, 2, 1, 2 add up to the offsets 0, 3, 5, 6, 8. A graph without
  // vertices still has the one offset 0.
  const std::vector<Case> cases = {
      {0, {}, {0}, {}},
      {3, {{0, 0}, {2, 2}}, {0, 0, 0, 0}, {}},
      {3, {{0, 2}, {2, 0}, {0, 2}, {1, 1}}, {0, 1, 1, 2}, {2, 0}},
      {4, {{3, 0}, {1, 0}, {2, 0}, {3, 1}}, {0, 3, 5, 6, 8}, {1, 2, 3, 0, 3, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const Adjacency g = adjacency(c.n, c.edges);
    EXPECT_EQ(g.offsets, c.offsets);
    EXPECT_EQ(g.neighbours, c.neighbours);
  }
}

TEST(AdjacencyTest, ManyEdgesGiveTheSameListsOnAnyThreadCount) {
  // Enough edges to be counted and placed in several chunks on the pool, with repeats, both
  // directions of some edges, and self loops.
  const std::size_t n = 5000;
  std::uint64_t state = 12345;
  auto vertex = [&] {
    // A fixed generator, so the edges are the same on every platform. The multiplication wraps
    // modulo 2^64, and the upper bits are used because the low ones repeat with short periods.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return std::size_t(state >> 33) % n;
  };
  std::vector<Edge> edges;
  for (int e = 0; e < 50000; ++e) {
    // Two separate initialisers draw a before b; as two arguments of one call the order would be
    // left to the compiler.
    const std::size_t a = vertex(), b = vertex();
    edges.emplace_back(a, b);
    if (e % 3 == 0) edges.emplace_back(b, a);
  }
  for (std::size_t v = 0; v < n; v += 7) edges.emplace_back(v, v);
  // The sets give the reference lists: ascending, without repeats, and with self loops skipped
  // below.
  std::vector<std::set<std::size_t>> expected(n);
  for (const auto& [a, b] : edges) {
    if (a == b) continue;
    expected[a].insert(b);
    expected[b].insert(a);
  }
  for (const std::size_t threads : {1u, 8u}) {
    Adjacency g;
    parallel::with_threads(threads, [&] { g = adjacency(n, edges); });
    ASSERT_EQ(g.vertices(), n);
    for (std::size_t v = 0; v < n; ++v) {
      const auto list = g.of(v);
      // The form of std::equal with four iterators also fails on lists of different length.
      ASSERT_TRUE(std::equal(list.begin(), list.end(), expected[v].begin(), expected[v].end()))
          << "vertex " << v << ", " << threads << " threads";
    }
  }
}

TEST(AdjacencyTest, MirroredPatternGivesTheListsOfItsEdgesOrNothing) {
  // A random structurally symmetric pattern of B over more vertices than one chunk holds, stored
  // as A with its rows moved by a random permutation (row i of A is row row_vertex[i] of B).
  const std::size_t n = 20000;
  std::uint64_t state = 777;
  auto next = [&](std::size_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return std::size_t(state >> 33) % bound;
  };
  std::vector<std::size_t> row_vertex(n), vertex_row(n);
  for (std::size_t i = 0; i < n; ++i) row_vertex[i] = i;
  // A Fisher-Yates shuffle: i runs from n - 1 down to 1 and swaps with a position from 0 to i, so
  // row_vertex remains a permutation.
  for (std::size_t i = n; i-- > 1;) std::swap(row_vertex[i], row_vertex[next(i + 1)]);
  // The inverse permutation, which matrix_of needs to find the row of A that holds a given vertex.
  for (std::size_t i = 0; i < n; ++i) vertex_row[row_vertex[i]] = i;
  std::set<Edge> pattern;  // (vertex, column) of B
  for (std::size_t e = 0; e < 3 * n; ++e) {
    // The second vertex lies 1 to 40 places after the first, wrapping at n, so the two always
    // differ.
    const std::size_t u = next(n), v = (u + 1 + next(40)) % n;
    pattern.insert({u, v});
    pattern.insert({v, u});
  }
  // Diagonal entries are their own mirrors. They must neither upset the symmetry check nor appear
  // in the lists.
  for (std::size_t v = 0; v < n; v += 3) pattern.insert({v, v});
  auto matrix_of = [&](const std::set<Edge>& entries) {
    std::vector<Triplet> triplets;
    for (const auto& [v, j] : entries) triplets.push_back({vertex_row[v], j, Complex(1)});
    auto a = from_triplets(n, n, triplets);
    EXPECT_TRUE(a.ok());
    return std::move(a).value();
  };
  const std::vector<Edge> edges(pattern.begin(), pattern.end());
  // The edges contain each pair in both directions as well as loops; adjacency merges the former
  // and drops the latter, which makes it the reference here.
  const Adjacency expected = adjacency(n, edges);
  const CscMatrix a = matrix_of(pattern);
  for (const std::size_t threads : {1u, 8u}) {
    std::optional<Adjacency> g;
    parallel::with_threads(threads, [&] { g = mirrored_adjacency(a.view(), row_vertex); });
    ASSERT_TRUE(g.has_value()) << threads << " threads";
    EXPECT_EQ(g->offsets, expected.offsets) << threads << " threads";
    EXPECT_EQ(g->neighbours, expected.neighbours) << threads << " threads";
  }
  // One entry without its mirror, in the first or the last chunk of columns: no lists.
  for (const Edge& dropped : {*pattern.upper_bound({5, 5}), *pattern.lower_bound({n - 2, 0})}) {
    // Dropping a diagonal entry would leave the pattern symmetric, and the expected refusal would
    // not come.
    ASSERT_NE(dropped.first, dropped.second);
    // A copy for each dropped entry, so that exactly one mirror is missing each time.
    std::set<Edge> lopsided = pattern;
    lopsided.erase(dropped);
    const CscMatrix b = matrix_of(lopsided);
    for (const std::size_t threads : {1u, 8u}) {
      std::optional<Adjacency> g;
      parallel::with_threads(threads, [&] { g = mirrored_adjacency(b.view(), row_vertex); });
      EXPECT_FALSE(g.has_value()) << dropped.first << ", " << dropped.second << ", " << threads;
    }
  }
}

TEST(AdjacencyTest, EndpointOutsideTheGraphIsAnInvariantFailure) {
  const std::vector<Edge> edges = {{0, 3}};
  // The vertices are 0 to 2, so 3 is just outside. Here the result is an exception, where
  // from_triplets returns an error for an index out of range.
  EXPECT_THROW(adjacency(3, edges), core::InvariantFailure);
}

}  // namespace
}  // namespace sparse

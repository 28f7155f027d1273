// Nested dissection and the maximum-product matching with its scalings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sparse/matching/max_product.h"
#include "sparse/nested_dissection.h"
#include "sparse/support.h"
#include "support/errors.h"

namespace sparse {
namespace {

using test_support::expect_invalid;

std::vector<std::size_t> range(std::size_t begin, std::size_t end) {
  std::vector<std::size_t> r(end - begin);
  std::iota(r.begin(), r.end(), begin);
  return r;
}

std::vector<std::size_t> concat(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(NestedDissectionTest, LineIsCutAtItsMedianWithOneSeparatorVertex) {
  std::vector<Edge> edges;
  std::vector<Point3> points;
  for (std::size_t i = 0; i < 100; ++i) {
    points.push_back({double(i), 0, 0});
    if (i + 1 < 100) edges.emplace_back(i, i + 1);
  }
  const auto order = nested_dissection(adjacency(100, edges), points);
  EXPECT_EQ(order, concat(concat(range(0, 49), range(50, 100)), {49}));
}

TEST(NestedDissectionTest, SplitsWithoutEdges) {
  struct Case {
    const char* name;
    std::vector<Point3> points;
    std::vector<std::size_t> order;
  };
  std::vector<Case> cases;
  {
    Case c{"small lists are not cut", {}, range(0, 64)};
    for (std::size_t i = 0; i < 64; ++i) c.points.push_back({double(63 - i), 0, 0});
    cases.push_back(c);
  }
  {
    Case c{"one point for all", std::vector<Point3>(300, Point3{1, 2, 3}), range(0, 300)};
    cases.push_back(c);
  }
  {
    // 60 at x = 1 (vertices 0 … 59) and 40 at x = 0: the median is 1, the lower side the 40.
    Case c{"median above the smaller group", {}, concat(range(60, 100), range(0, 60))};
    for (std::size_t i = 0; i < 100; ++i) c.points.push_back({i < 60 ? 1.0 : 0.0, 0, 0});
    cases.push_back(c);
  }
  {
    // 60 at x = 0 (vertices 40 … 99) and 40 at x = 1: the median is 0 and nothing lies below it,
    // so the cut falls after the 60.
    Case c{"no vertex below the median", {}, concat(range(40, 100), range(0, 40))};
    for (std::size_t i = 0; i < 100; ++i) c.points.push_back({i < 40 ? 1.0 : 0.0, 0, 0});
    cases.push_back(c);
  }
  {
    // Equal x and y extents: cut along y, so the rows y < 5 come first.
    Case c{"ties go to y", {}, {}};
    for (std::size_t i = 0; i < 100; ++i) c.points.push_back({double(i / 10), double(i % 10), 0});
    for (std::size_t i = 0; i < 100; ++i)
      if (i % 10 < 5) c.order.push_back(i);
    for (std::size_t i = 0; i < 100; ++i)
      if (i % 10 >= 5) c.order.push_back(i);
    cases.push_back(c);
  }
  {
    Case c{"ties go to z", {}, {}};
    for (std::size_t i = 0; i < 100; ++i) {
      c.points.push_back({double(i / 10), double(i % 10), double((i * 3) % 10)});
    }
    for (std::size_t i = 0; i < 100; ++i)
      if ((i * 3) % 10 < 5) c.order.push_back(i);
    for (std::size_t i = 0; i < 100; ++i)
      if ((i * 3) % 10 >= 5) c.order.push_back(i);
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(nested_dissection(adjacency(c.points.size(), {}), c.points), c.order) << c.name;
  }
}

TEST(NestedDissectionTest, GridOrderIsAPermutationWithSeparatorsLast) {
  const auto system = testing::grid_operator(40, 30, 0.5);
  const CscView a = system.matrix.view();
  std::vector<Edge> edges;
  for (std::size_t j = 0; j < a.ncols; ++j) {
    for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k)
      edges.emplace_back(a.row_idx[k], j);
  }
  auto order = nested_dissection(adjacency(a.ncols, edges), system.points);
  // The first cut is along x at 20: its separator is the column x = 19, ordered last.
  const std::vector<std::size_t> last(order.end() - 30, order.end());
  for (std::size_t v : last) EXPECT_EQ(v % 40, 19u);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, range(0, 1200));
}

using matching::max_product_matching;

ColumnEntries entries_of(std::size_t n, const std::vector<Triplet>& triplets) {
  return column_entries(from_triplets(n, n, triplets).value().view());
}

TEST(MatchingTest, PinnedMatchingsAndScalings) {
  {
    const auto m = max_product_matching(3, entries_of(3, {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}}));
    EXPECT_EQ(m->row_perm, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(m->row_scale, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(m->col_scale, (std::vector<double>{1, 1, 1}));
  }
  {
    const auto m = max_product_matching(2, entries_of(2, {{0, 0, 8.0}, {1, 1, 0.25}}));
    EXPECT_EQ(m->row_perm, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(m->row_scale, (std::vector<double>{1, 1}));
    EXPECT_EQ(m->col_scale, (std::vector<double>{0.125, 4}));
  }
  {
    const auto m = max_product_matching(
        2, entries_of(2, {{0, 0, 1.0}, {0, 1, 3.0}, {1, 0, 2.0}, {1, 1, 1.0}}));
    EXPECT_EQ(m->row_perm, (std::vector<std::size_t>{1, 0}));
  }
  const auto empty = max_product_matching(0, {});
  EXPECT_TRUE(empty->row_perm.empty() && empty->row_scale.empty());
}

TEST(MatchingTest, Failures) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::size_t n;
    std::vector<Triplet> triplets;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {2, {{0, 0, 1.0}, {0, 1, 0.0}, {1, 1, 0.0}}, "column 1 has no finite nonzero"},
      {2, {{0, 0, 1.0}, {1, 1, inf}}, "column 1 has no finite nonzero"},
      {3, {{0, 0, 1.0}, {1, 1, 1.0}, {0, 2, 1.0}, {1, 2, 1.0}}, "row 2 has no nonzero"},
      {2, {{0, 0, 1.0}, {0, 1, 1.0}}, "row 1 has no nonzero"},
      {3,
       {{0, 0, 1.0}, {0, 1, 1.0}, {0, 2, 1.0}, {1, 2, 1.0}, {2, 2, 1.0}},
       "column 1 can't be matched: the matrix is structurally singular"},
  };
  for (const Case& c : cases) {
    const auto m = max_product_matching(c.n, entries_of(c.n, c.triplets));
    ASSERT_FALSE(m.ok()) << c.reason;
    expect_invalid(m, "the matching", c.reason);
  }
}

TEST(MatchingTest, ProductIsLargestAndScaledEntriesAreAtMostAboutOne) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const CscMatrix a = testing::random_matrix(6, 3, 0.0, seed);
    const ColumnEntries columns = column_entries(a.view());
    const auto m = max_product_matching(6, columns);
    if (!m.ok()) continue;  // a random pattern may be structurally singular
    const std::vector<Complex> d = testing::dense(a.view());
    auto product = [&](const std::vector<std::size_t>& rows) {
      double p = 1;
      for (std::size_t j = 0; j < 6; ++j) p *= std::abs(d[j * 6 + rows[j]]);
      return p;
    };
    std::vector<std::size_t> perm = range(0, 6);
    double best = 0;
    do best = std::max(best, product(perm));
    while (std::next_permutation(perm.begin(), perm.end()));
    EXPECT_NEAR(product(m->row_perm), best, 1e-12 * best) << seed;
    // Each scale is rounded to a power of two, so a scaled entry may exceed 1 by a factor below 2.
    for (std::size_t j = 0; j < 6; ++j) {
      for (const auto& [i, v] : columns[j]) {
        const double scaled = m->row_scale[i] * std::abs(v) * m->col_scale[j];
        EXPECT_LT(scaled, 2.0);
        if (i == m->row_perm[j]) {
          EXPECT_GT(scaled, 0.5);
        }
      }
    }
  }
}

}  // namespace
}  // namespace sparse

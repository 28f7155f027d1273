// Compressed storage by rows and columns, entry lookup and the diagonal symmetrizer.
#include "sparse/storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace fdfd::krylov {
namespace {

using Rows = std::vector<std::vector<std::pair<std::uint64_t, Complex>>>;

// The entries of a row form as (row, column, value), for comparisons.
std::vector<Triplet> all_entries(const Compressed& c) { return c.entries(0, c.lines()); }

// Transposes a list of entries and puts it in (row, column) order.
std::vector<Triplet> transposed_sorted(std::vector<Triplet> t) {
  for (Triplet& e : t) std::swap(e.row, e.column);
  std::stable_sort(t.begin(), t.end(), [](const Triplet& a, const Triplet& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  return t;
}

TEST(Assemble, SumsRepeatsInInputOrderAndKeepsStoredZeros) {
  const std::vector<Triplet> triplets = {{1, 0, {1, 0}}, {0, 2, {0, 0}},  {1, 0, {2, 1}},
                                         {0, 1, {1, 0}}, {0, 1, {-1, 0}}, {2, 2, {5, 0}}};
  const SparseMatrix m = assemble(triplets, 3);
  EXPECT_EQ(m.n, 3u);
  EXPECT_EQ(m.by_rows.starts, (std::vector<std::uint64_t>{0, 2, 3, 4}));
  EXPECT_EQ(all_entries(m.by_rows), (std::vector<Triplet>{{0, 1, {0, 0}},  // a sum that cancels
                                                          {0, 2, {0, 0}},  // a stored zero
                                                          {1, 0, {3, 1}},
                                                          {2, 2, {5, 0}}}));
  EXPECT_EQ(all_entries(m.by_columns), transposed_sorted(all_entries(m.by_rows)));
}

TEST(Assemble, MatchesAPlainReferenceOnRandomTriplets) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint64_t> index(0, 39);
  std::uniform_real_distribution<double> value(-1, 1);
  std::vector<Triplet> triplets;
  for (int k = 0; k < 400; ++k)
    triplets.push_back({index(rng), index(rng), {value(rng), value(rng)}});
  const SparseMatrix m = assemble(triplets, 40);
  // The plain reference: a sorted map whose values are summed in input order.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Complex> reference;
  for (const Triplet& t : triplets) reference[{t.row, t.column}] += t.value;
  std::vector<Triplet> expected;
  for (const auto& [key, value] : reference) expected.push_back({key.first, key.second, value});
  EXPECT_EQ(all_entries(m.by_rows), expected);
  EXPECT_EQ(all_entries(m.by_columns), transposed_sorted(all_entries(m.by_rows)));
  for (std::uint64_t i = 0; i < 40; ++i) {
    for (std::uint64_t k = m.by_rows.starts[i] + 1; k < m.by_rows.starts[i + 1]; ++k) {
      EXPECT_LT(m.by_rows.indices[k - 1], m.by_rows.indices[k]);
    }
  }
}

TEST(Assemble, EmptyMatrix) {
  const SparseMatrix m = assemble({}, 0);
  EXPECT_EQ(m.by_rows.starts, std::vector<std::uint64_t>{0});
  EXPECT_EQ(m.by_columns.starts, std::vector<std::uint64_t>{0});
  const auto s = symmetrize(m);
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->scale.empty());
  EXPECT_EQ(s->matrix.n, 0u);
  EXPECT_EQ(s->matrix.by_rows.starts, std::vector<std::uint64_t>{0});
}

TEST(CompressRows, KeepsTheGivenOrderAndBuildsTheColumnForm) {
  Rows rows = {{{2, {1, 0}}, {0, {2, 0}}}, {}, {{0, {3, 0}}, {0, {4, 0}}}};
  const SparseMatrix m = compress_rows(rows);
  EXPECT_EQ(m.n, 3u);
  EXPECT_EQ(m.by_rows.indices, (std::vector<std::uint64_t>{2, 0, 0, 0}));
  EXPECT_EQ(m.by_rows.starts, (std::vector<std::uint64_t>{0, 2, 2, 4}));
  EXPECT_EQ(all_entries(m.by_columns),
            (std::vector<Triplet>{{0, 0, {2, 0}}, {0, 2, {3, 0}}, {0, 2, {4, 0}}, {2, 0, {1, 0}}}));
}

TEST(Entry, FindsStoredValuesAndNothingElse) {
  const SparseMatrix m = assemble(
      std::vector<Triplet>{{0, 1, {1, 0}}, {0, 3, {2, 0}}, {0, 4, {3, 0}}, {1, 2, {4, 0}}}, 5);
  for (std::uint64_t j = 0; j < 5; ++j) {
    const auto found = entry(m.by_rows, 0, j);
    const bool stored = j == 1 || j == 3 || j == 4;
    ASSERT_EQ(found.has_value(), stored) << j;
  }
  EXPECT_EQ(entry(m.by_rows, 0, 3), Complex(2, 0));
  EXPECT_EQ(entry(m.by_rows, 1, 2), Complex(4, 0));  // a row of one entry
  EXPECT_FALSE(entry(m.by_rows, 1, 1).has_value());
  EXPECT_FALSE(entry(m.by_rows, 2, 0).has_value());  // an empty row
}

TEST(Symmetrize, TwoByTwoExample) {
  const SparseMatrix a = assemble(
      std::vector<Triplet>{{0, 0, {2, 0}}, {0, 1, {3, 0}}, {1, 0, {6, 0}}, {1, 1, {5, 0}}}, 2);
  const auto s = symmetrize(a);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->scale[0], Complex(1, 0));
  EXPECT_NEAR(s->scale[1].real(), std::sqrt(0.5), 1e-16);
  EXPECT_EQ(s->scale[1].imag(), 0.0);
  const auto& b = s->matrix.by_rows;
  EXPECT_EQ(*entry(b, 0, 0), Complex(2, 0));
  EXPECT_EQ(*entry(b, 1, 1), Complex(5, 0));
  // b01 = b10 = √18, identical bits: the two scaled values are averaged in either order.
  EXPECT_EQ(*entry(b, 0, 1), *entry(b, 1, 0));
  EXPECT_NEAR(entry(b, 0, 1)->real(), std::sqrt(18.0), 4 * 2.2e-16 * std::sqrt(18.0));
}

TEST(Symmetrize, ComplexSymmetricMatrixIsKept) {
  const std::vector<Triplet> t = {
      {0, 0, {1, 1}}, {0, 2, {2, -1}}, {2, 0, {2, -1}}, {1, 1, {3, 0}}, {2, 2, {4, 2}}};
  const auto s = symmetrize(assemble(t, 3));
  ASSERT_TRUE(s.has_value());
  for (const Complex& si : s->scale) EXPECT_EQ(si, Complex(1, 0));
  EXPECT_EQ(all_entries(s->matrix.by_rows), all_entries(assemble(t, 3).by_rows));
}

// B = S A S⁻¹ up to the averaging of mirrored pairs, B exactly symmetric, |s| ≤ 1 with 1 reached.
void expect_similarity(const SparseMatrix& a, const Symmetrizer& s) {
  double largest = 0;
  for (const Complex& si : s.scale) largest = std::max(largest, std::abs(si));
  EXPECT_DOUBLE_EQ(largest, 1.0);
  for (const Triplet& e : all_entries(a.by_rows)) {
    const Complex b = *entry(s.matrix.by_rows, e.row, e.column);
    EXPECT_EQ(b, *entry(s.matrix.by_rows, e.column, e.row));
    const Complex expected = s.scale[e.row] * e.value / s.scale[e.column];
    EXPECT_LE(std::abs(b - expected), 1e-11 * std::abs(expected)) << e.row << "," << e.column;
  }
}

TEST(Symmetrize, RandomDiagonallySimilarMatrixIsRecovered) {
  // A = D⁻¹ C D with C complex-symmetric: the symmetrizer must find a scaling that undoes D.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1, 1);
  const std::uint64_t n = 30;
  std::vector<Complex> d(n);
  for (Complex& di : d) di = std::polar(std::exp(2 * value(rng)), 3 * value(rng));
  std::vector<Triplet> t;
  for (std::uint64_t i = 0; i < n; ++i) {
    t.push_back({i, i, {4 + value(rng), value(rng)}});
    for (std::uint64_t j : {(i + 1) % n, (i + 7) % n}) {
      const Complex c(value(rng), value(rng));
      t.push_back({i, j, d[j] * c / d[i]});
      t.push_back({j, i, d[i] * c / d[j]});
    }
  }
  const SparseMatrix a = assemble(t, n);
  const auto s = symmetrize(a);
  ASSERT_TRUE(s.has_value());
  expect_similarity(a, *s);
}

TEST(Symmetrize, DeclinesOrAccepts) {
  struct Case {
    const char* name;
    std::vector<Triplet> triplets;
    std::uint64_t n;
    bool symmetrizable;
  };
  const double small = 0.5e-12;  // half the tolerance
  const std::vector<Case> cases = {
      {"an entry without its mirror, off the propagation",
       {{0, 1, {1, 0}}, {1, 0, {1, 0}}, {1, 2, {1, 0}}, {2, 1, {1, 0}}, {0, 2, {1, 0}}},
       3,
       false},
      {"an entry without its mirror, on the propagation", {{0, 1, {1, 0}}}, 2, false},
      {"a stored zero on a propagation edge", {{0, 1, {0, 0}}, {1, 0, {1, 0}}}, 2, false},
      {"stored zeros between reached indices",
       {{0, 1, {1, 0}},
        {1, 0, {2, 0}},
        {0, 2, {1, 0}},
        {2, 0, {3, 0}},
        {1, 2, {0, 0}},
        {2, 1, {0, 0}}},
       3,
       true},
      // d = (1, 0.5, 0.5·0.5): closing the cycle needs d0 a02 = d2 a20, i.e. a20 = 4 a02.
      {"a cycle that closes",
       {{0, 1, {1, 0}},
        {1, 0, {2, 0}},
        {1, 2, {1, 0}},
        {2, 1, {2, 0}},
        {0, 2, {1, 0}},
        {2, 0, {4, 0}}},
       3,
       true},
      {"a cycle that closes within the tolerance",
       {{0, 1, {1, 0}},
        {1, 0, {2, 0}},
        {1, 2, {1, 0}},
        {2, 1, {2, 0}},
        {0, 2, {1, 0}},
        {2, 0, {4 * (1 + small), 0}}},
       3,
       true},
      {"a cycle that misses",
       {{0, 1, {1, 0}},
        {1, 0, {2, 0}},
        {1, 2, {1, 0}},
        {2, 1, {2, 0}},
        {0, 2, {1, 0}},
        {2, 0, {4 * (1 + 4 * small), 0}}},
       3,
       false},
      {"a Bloch phase around a ring",
       {{0, 1, {1, 0}},
        {1, 0, {1, 0}},
        {1, 2, {1, 0}},
        {2, 1, {1, 0}},
        {2, 0, std::polar(1.0, 0.3)},
        {0, 2, std::polar(1.0, -0.3)}},
       3,
       false},
      // Couplings of ratio 1e-200 along a chain: the scales run below the smallest double.
      {"scales that underflow",
       {{0, 1, {1e-200, 0}}, {1, 0, {1, 0}}, {1, 2, {1e-200, 0}}, {2, 1, {1, 0}}},
       3,
       false},
      {"a row without entries", {{0, 0, {1, 0}}, {2, 2, {1, 0}}}, 3, true},
  };
  for (const Case& c : cases) {
    const SparseMatrix a = assemble(c.triplets, c.n);
    const auto s = symmetrize(a);
    ASSERT_EQ(s.has_value(), c.symmetrizable) << c.name;
    if (!s) continue;
    for (const Triplet& e : all_entries(s->matrix.by_rows)) {
      EXPECT_TRUE(std::isfinite(e.value.real()) && std::isfinite(e.value.imag())) << c.name;
    }
    expect_similarity(a, *s);
  }
}

TEST(Symmetrize, StoredZerosStayStoredAndRowsWithoutEntriesScaleOne) {
  // Index 0 reaches 1 and 2 first; the zeros between 1 and 2 are then only checked.
  const std::vector<Triplet> t = {{0, 1, {1, 0}}, {1, 0, {2, 0}}, {0, 2, {1, 0}},
                                  {2, 0, {3, 0}}, {1, 2, {0, 0}}, {2, 1, {0, 0}}};
  const auto s = symmetrize(assemble(t, 4));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(entry(s->matrix.by_rows, 1, 2), Complex(0, 0));
  // Index 3 is a component of its own whose scale 1 is also the largest.
  EXPECT_EQ(s->scale[3], Complex(1, 0));
}

}  // namespace
}  // namespace fdfd::krylov

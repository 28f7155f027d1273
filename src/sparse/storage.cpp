// Compressed storage by rows and columns, and the diagonal symmetrizer.
#include "sparse/storage.h"

#include <algorithm>
#include <cmath>

#include "core/assert.h"
#include "core/counting_sort.h"

namespace fdfd::krylov {

std::vector<Triplet> Compressed::entries(std::uint64_t first, std::uint64_t end) const {
  QL_ASSERT(first <= end && end <= lines(), "an entry range lies inside the compressed lines");
  std::vector<Triplet> out;
  out.reserve(starts[end] - starts[first]);
  for (std::uint64_t i = first; i < end; ++i) {
    for (std::uint64_t k = starts[i]; k < starts[i + 1]; ++k) {
      out.push_back({i, indices[k], values[k]});
    }
  }
  return out;
}

Compressed triplets_to_compressed(std::span<const Triplet> triplets, std::uint64_t n,
                                  bool transpose) {
  // A stable sort by (row, column) in linear time: a counting sort by column, then a stable
  // counting sort of that order by row (equal keys keep their input order through both).
  std::vector<Triplet> by_column(triplets.size());
  core::counting_sort<std::uint64_t>(
      n, triplets.size(),
      [&](std::size_t k) {
        const Triplet& t = triplets[k];
        QL_ASSERT(t.row < n && t.column < n, "every triplet's row and column are below n");
        return transpose ? t.row : t.column;
      },
      [&](std::uint64_t at, std::size_t k) {
        Triplet copy = triplets[k];
        if (transpose) std::swap(copy.row, copy.column);
        by_column[at] = copy;
      });
  std::vector<Triplet> copies(triplets.size());
  core::counting_sort<std::uint64_t>(
      n, by_column.size(), [&](std::size_t k) { return by_column[k].row; },
      [&](std::uint64_t at, std::size_t k) { copies[at] = by_column[k]; });

  Compressed c;
  c.starts.assign(n + 1, 0);
  c.indices.reserve(copies.size());
  c.values.reserve(copies.size());
  for (std::size_t k = 0; k < copies.size(); ++k) {
    const Triplet& t = copies[k];
    if (k > 0 && copies[k - 1].row == t.row && copies[k - 1].column == t.column) {
      c.values.back() += t.value;
      continue;
    }
    c.indices.push_back(t.column);
    c.values.push_back(t.value);
    ++c.starts[t.row + 1];
  }
  for (std::uint64_t i = 0; i < n; ++i) c.starts[i + 1] += c.starts[i];
  return c;
}

SparseMatrix assemble(std::span<const Triplet> triplets, std::uint64_t n) {
  return SparseMatrix{.by_rows = triplets_to_compressed(triplets, n, false),
                      .by_columns = triplets_to_compressed(triplets, n, true),
                      .n = n};
}

SparseMatrix compress_rows(std::vector<std::vector<std::pair<std::uint64_t, Complex>>> rows) {
  const std::uint64_t n = rows.size();
  SparseMatrix m;
  m.n = n;
  m.by_rows.starts.assign(1, 0);
  for (const auto& row : rows) {
    for (const auto& [column, value] : row) {
      QL_ASSERT(column < n, "every column of a row list is below the number of rows");
      m.by_rows.indices.push_back(column);
      m.by_rows.values.push_back(value);
    }
    m.by_rows.starts.push_back(m.by_rows.indices.size());
  }
  m.by_columns.indices.resize(m.by_rows.indices.size());
  m.by_columns.values.resize(m.by_rows.values.size());
  // Entries are placed in row order, so the row of entry k only ever moves forward.
  std::uint64_t row = 0;
  m.by_columns.starts = core::counting_sort<std::uint64_t>(
      n, m.by_rows.indices.size(), [&](std::size_t k) { return m.by_rows.indices[k]; },
      [&](std::uint64_t at, std::size_t k) {
        while (k >= m.by_rows.starts[row + 1]) ++row;
        m.by_columns.indices[at] = row;
        m.by_columns.values[at] = m.by_rows.values[k];
      });
  return m;
}

std::optional<Complex> entry(const Compressed& rows, std::uint64_t i, std::uint64_t j) {
  QL_ASSERT(i < rows.lines(), "an entry is looked up in a row of the matrix");
  const std::uint64_t begin = rows.starts[i];
  std::uint64_t size = rows.starts[i + 1] - begin;
  if (size == 0) return std::nullopt;
  std::uint64_t base = 0;
  while (size > 1) {
    const std::uint64_t half = size / 2;
    if (!(j < rows.indices[begin + base + half])) base += half;
    size -= half;
  }
  if (rows.indices[begin + base] == j) return rows.values[begin + base];
  return std::nullopt;
}

std::optional<Symmetrizer> symmetrize(const SparseMatrix& a) {
  const Compressed& rows = a.by_rows;
  const std::uint64_t n = a.n;

  // Scale propagation: every component of the pattern gets d = 1 at its lowest index, and
  // d_o a_oj = d_j a_jo along every edge by which an index is reached.
  std::vector<Complex> d(n);
  std::vector<bool> reached(n, false);
  std::vector<std::uint64_t> stack;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (reached[i]) continue;
    d[i] = 1.0;
    reached[i] = true;
    stack.push_back(i);
    while (!stack.empty()) {
      const std::uint64_t o = stack.back();
      stack.pop_back();
      for (std::uint64_t k = rows.starts[o]; k < rows.starts[o + 1]; ++k) {
        const std::uint64_t j = rows.indices[k];
        if (j == o || reached[j]) continue;
        const std::optional<Complex> a_jo = entry(rows, j, o);
        const Complex a_oj = rows.values[k];
        if (!a_jo || std::abs(*a_jo) == 0 || std::abs(a_oj) == 0) return std::nullopt;
        d[j] = d[o] * a_oj / *a_jo;
        reached[j] = true;
        stack.push_back(j);
      }
    }
  }

  double largest = 0;
  for (const Complex& di : d) {
    const double m = std::abs(di);
    if (m > largest) largest = m;  // a NaN modulus never wins
  }
  // Scales that overflowed or underflowed on the way can't make a usable similarity: decline, so
  // that the caller factorises A itself rather than a matrix with infinite or NaN entries.
  if (n > 0 && !(std::isfinite(largest) && largest > 0)) return std::nullopt;
  for (Complex& di : d) {
    di = Complex(di.real() / largest, di.imag() / largest);
    const double m = std::abs(di);
    if (!(std::isfinite(m) && m > 0)) return std::nullopt;
  }
  std::vector<Complex> s(n);
  for (std::uint64_t i = 0; i < n; ++i) s[i] = std::sqrt(d[i]);

  std::vector<std::vector<std::pair<std::uint64_t, Complex>>> b(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    b[i].reserve(rows.starts[i + 1] - rows.starts[i]);
    for (std::uint64_t k = rows.starts[i]; k < rows.starts[i + 1]; ++k) {
      const std::uint64_t j = rows.indices[k];
      const std::optional<Complex> a_ji = entry(rows, j, i);
      if (!a_ji) return std::nullopt;
      const Complex a_ij = rows.values[k];
      const Complex left = d[i] * a_ij;
      const Complex right = d[j] * *a_ji;
      const double diff = std::abs(left - right);
      const double bound = kSymmetryTolerance * std::max(std::abs(left), std::abs(right));
      if (diff > bound) return std::nullopt;
      const Complex b_ij = 0.5 * (s[i] * a_ij / s[j] + s[j] * *a_ji / s[i]);
      if (!(std::isfinite(b_ij.real()) && std::isfinite(b_ij.imag()))) return std::nullopt;
      b[i].emplace_back(j, b_ij);
    }
  }
  return Symmetrizer{.scale = std::move(s), .matrix = compress_rows(std::move(b))};
}

}  // namespace fdfd::krylov

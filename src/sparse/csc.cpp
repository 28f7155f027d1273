// Assembly of compressed-column matrices from triplets, structure checks and column entry lists.
#include "sparse/csc.h"

#include <algorithm>

#include "core/counting_sort.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace sparse {

namespace {

error::Error matrix_error(std::string reason) {
  return error::InvalidValue{kMatrixWhat, std::move(reason)};
}

}  // namespace

core::Result<CscMatrix> from_triplets(std::size_t nrows, std::size_t ncols,
                                      std::span<const Triplet> triplets) {
  for (const Triplet& t : triplets) {
    if (t.row >= nrows || t.col >= ncols) {
      return matrix_error("the entry (" + numbers::integer(std::uint64_t{t.row}) + ", " +
                          numbers::integer(std::uint64_t{t.col}) + ") lies outside the " +
                          numbers::integer(std::uint64_t{nrows}) + " × " +
                          numbers::integer(std::uint64_t{ncols}) + " matrix");
    }
  }
  // Counting sort by column, then by row within each column: stable, so repeated positions are
  // added in the order they were given.
  std::vector<std::size_t> by_col(triplets.size());
  const std::vector<std::size_t> count = core::counting_sort(
      ncols, triplets.size(), [&](std::size_t k) { return triplets[k].col; },
      [&](std::size_t at, std::size_t k) { by_col[at] = k; });
  CscMatrix m;
  m.nrows = nrows;
  m.ncols = ncols;
  m.col_ptr.assign(ncols + 1, 0);
  m.row_idx.reserve(triplets.size());
  m.values.reserve(triplets.size());
  for (std::size_t j = 0; j < ncols; ++j) {
    auto first = by_col.begin() + static_cast<std::ptrdiff_t>(count[j]);
    auto last = by_col.begin() + static_cast<std::ptrdiff_t>(count[j + 1]);
    std::stable_sort(first, last, [&](std::size_t a, std::size_t b) {
      return triplets[a].row < triplets[b].row;
    });
    const std::size_t column_start = m.row_idx.size();
    for (auto it = first; it != last; ++it) {
      const Triplet& t = triplets[*it];
      if (m.row_idx.size() > column_start && m.row_idx.back() == t.row) {
        m.values.back() += t.value;
      } else {
        m.row_idx.push_back(t.row);
        m.values.push_back(t.value);
      }
    }
    m.col_ptr[j + 1] = m.row_idx.size();
  }
  return m;
}

namespace {

constexpr std::size_t kCheckChunk = 8192;  // columns per task

core::Result<void> check(const CscView& a, bool sorted, bool with_values) {
  using numbers::integer;
  if (a.col_ptr.size() != a.ncols + 1) {
    return matrix_error("the column pointers hold " + integer(std::uint64_t{a.col_ptr.size()}) +
                        " values for " + integer(std::uint64_t{a.ncols}) + " columns");
  }
  if (a.col_ptr[0] != 0) return matrix_error("the first column pointer is not 0");
  if (a.col_ptr[a.ncols] != a.row_idx.size() ||
      (with_values && a.values.size() != a.row_idx.size())) {
    return matrix_error("the last column pointer, the row count and the value count differ");
  }
  // Columns are checked in fixed chunks on the pool; only when one fails are they checked again
  // in order, to name the first fault.
  auto fine = [&](std::size_t j) {
    const std::size_t begin = a.col_ptr[j], end = a.col_ptr[j + 1];
    if (end < begin || end > a.row_idx.size()) return false;
    for (std::size_t k = begin; k < end; ++k) {
      if (a.row_idx[k] >= a.nrows || (sorted && k > begin && a.row_idx[k] <= a.row_idx[k - 1]))
        return false;
    }
    return true;
  };
  const std::size_t chunks = (a.ncols + kCheckChunk - 1) / kCheckChunk;
  std::vector<char> chunk_fine(chunks, 1);
  parallel::for_chunks(a.ncols, kCheckChunk, [&](std::size_t first, std::size_t last) {
    for (std::size_t j = first; j < last; ++j) {
      if (!fine(j)) {
        chunk_fine[first / kCheckChunk] = 0;
        return;
      }
    }
  });
  if (std::find(chunk_fine.begin(), chunk_fine.end(), 0) == chunk_fine.end()) return {};
  for (std::size_t j = 0; j < a.ncols; ++j) {
    const std::size_t begin = a.col_ptr[j], end = a.col_ptr[j + 1];
    if (end < begin || end > a.row_idx.size()) {
      return matrix_error("the column pointers decrease at column " + integer(std::uint64_t{j}));
    }
    for (std::size_t k = begin; k < end; ++k) {
      if (a.row_idx[k] >= a.nrows) {
        return matrix_error("column " + integer(std::uint64_t{j}) + " holds row " +
                            integer(std::uint64_t{a.row_idx[k]}) + " of a matrix of " +
                            integer(std::uint64_t{a.nrows}) + " rows");
      }
      if (sorted && k > begin && a.row_idx[k] <= a.row_idx[k - 1]) {
        return matrix_error("the rows of column " + integer(std::uint64_t{j}) +
                            " are not strictly increasing");
      }
    }
  }
  return {};
}

}  // namespace

core::Result<void> check_structure(const CscView& a) { return check(a, true, true); }
core::Result<void> check_indices(const CscView& a) { return check(a, false, true); }
core::Result<void> check_pattern(const CscView& a) { return check(a, true, false); }

ColumnEntries column_entries(const CscView& a) {
  ColumnEntries lists(a.ncols);
  for (std::size_t j = 0; j < a.ncols; ++j) {
    auto& list = lists[j];
    list.reserve(a.col_ptr[j + 1] - a.col_ptr[j]);
    for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k) {
      list.emplace_back(a.row_idx[k], a.values[k]);
    }
  }
  return lists;
}

}  // namespace sparse

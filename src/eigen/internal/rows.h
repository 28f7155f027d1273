// A matrix given by triplets, laid out by rows for products and residuals.
#pragma once

#include <cstddef>
#include <span>

#include "core/assert.h"
#include "core/counting_sort.h"
#include "eigen/krylov_schur.h"

namespace eigen::internal {

// The triplets of an n × n matrix by rows: row r's entries (column, value) are
// entries[row_start[r] … row_start[r + 1] − 1], in input order, duplicates kept apart. `Rows` has
// `row_start` and `entries`, whose elements take {column, value}.
template <class Rows>
Rows rows_of(std::size_t n, std::span<const Triplet> triplets) {
  Rows rows;
  rows.entries.resize(triplets.size());
  rows.row_start = core::counting_sort(
      n, triplets.size(),
      [&](std::size_t k) {
        QL_ASSERT(triplets[k].row < n,
                  "every row of a matrix handed to the eigensolver lies below its order");
        return triplets[k].row;
      },
      [&](std::size_t at, std::size_t k) {
        rows.entries[at] = {triplets[k].column, triplets[k].value};
      });
  return rows;
}

}  // namespace eigen::internal

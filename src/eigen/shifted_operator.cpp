// The shift-and-invert operator: assembly of A − σI and its sparse LU.
#include "eigen/shifted_operator.h"

#include <new>

#include "core/numbers.h"
#include "eigen/internal/library_reason.h"
#include "eigen/internal/rows.h"
#include "sparse/csc.h"
#include "sparse/library_lu.h"

namespace eigen {

struct ShiftedOperator::Factors {
  sparse::LuFactors lu;
};

namespace {

using detail::library_reason;

error::Error eigenproblem_error(std::string reason) {
  return error::InvalidValue{"eigenproblem", std::move(reason)};
}

// Rows per task of the row-wise product; fixed, so results never depend on the thread count.
constexpr std::size_t kRowsPerTask = 4096;

// A − σI by columns, as an assembly of A's triplets followed by the −σ of each diagonal entry
// builds it: rows increasing within each column, repeated positions added in the order given, −σ
// added last. The rows of A are transposed by one counting pass, so no sort is needed.
sparse::CscMatrix shifted_by_columns(std::size_t n, const ShiftedOperator::Rows& rows,
                                     Complex sigma) {
  sparse::CscMatrix m;
  m.nrows = n;
  m.ncols = n;
  std::vector<std::size_t> start(n + 1, 0);
  for (const ShiftedOperator::RowEntry& e : rows.entries) ++start[e.column + 1];
  for (std::size_t c = 0; c < n; ++c) start[c + 1] += start[c] + 1;  // and the diagonal's −σ
  std::vector<std::size_t> row_idx(start[n]);
  std::vector<Complex> values(start[n]);
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t k = rows.row_start[r]; k < rows.row_start[r + 1]; ++k) {
        const ShiftedOperator::RowEntry& e = rows.entries[k];
        row_idx[next[e.column]] = r;
        values[next[e.column]++] = e.value;
      }
      row_idx[next[r]] = r;
      values[next[r]++] = -sigma;
    }
  }
  // Repeated positions are neighbours now: each is added into the first.
  m.col_ptr.assign(n + 1, 0);
  std::size_t out = 0;
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t k = start[c]; k < start[c + 1]; ++k) {
      if (out > m.col_ptr[c] && row_idx[out - 1] == row_idx[k]) {
        values[out - 1] += values[k];
      } else {
        row_idx[out] = row_idx[k];
        values[out++] = values[k];
      }
    }
    m.col_ptr[c + 1] = out;
  }
  row_idx.resize(out);
  values.resize(out);
  m.row_idx = std::move(row_idx);
  m.values = std::move(values);
  return m;
}

}  // namespace

ShiftedOperator::ShiftedOperator(Rows rows, std::unique_ptr<Factors> factors, std::size_t n,
                                 Complex sigma)
    : rows_(std::move(rows)), factors_(std::move(factors)), n_(n), sigma_(sigma) {}
ShiftedOperator::ShiftedOperator(ShiftedOperator&&) noexcept = default;
ShiftedOperator& ShiftedOperator::operator=(ShiftedOperator&&) noexcept = default;
ShiftedOperator::~ShiftedOperator() = default;

bool ShiftedOperator::real_factors() const { return factors_->lu.is_real(); }

void ShiftedOperator::solve_in_place(std::span<Complex> v) const {
  QL_ASSERT(v.size() >= n_, "a vector given to the shifted operator holds at least n values");
  const core::Result<void> solved =
      factors_->lu.solve_in_place(v.first(n_), sparse::LuTranspose::kNo);
  if (!solved.ok()) {
    QL_ASSERT(solved.error().get_if<error::OutOfMemory>() != nullptr,
              "a solve with the factors of A − σI fails only for want of memory");
    // The iteration that solves reports it, as it does its own allocations that fail.
    throw std::bad_alloc();
  }
}

void ShiftedOperator::multiply(std::span<const Complex> x, std::span<Complex> y) const {
  QL_ASSERT(y.size() >= n_, "the product of the shifted operator has room for n values");
  parallel::for_chunks(n_, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      Complex sum(0.0);
      for (const RowEntry& entry : row(r)) {
        QL_ASSERT(entry.column < x.size(), "a column of A lies inside the vector it multiplies");
        sum += entry.value * x[entry.column];
      }
      y[r] = sum;
    }
  });
}

core::Result<ShiftedOperator> shifted_operator(std::size_t n, std::span<const Triplet> triplets,
                                               Complex sigma) {
  QL_ASSIGN_OR_RETURN(std::optional<ShiftedOperator> op,
                      shifted_operator(n, triplets, sigma, [] { return false; }));
  QL_ASSERT(op.has_value(), "an operator that is never asked to stop is built");
  return std::move(*op);
}

core::Result<std::optional<ShiftedOperator>> shifted_operator(std::size_t n,
                                                              std::span<const Triplet> triplets,
                                                              Complex sigma, StopCheck stop) {
  // Rows by a counting pass, which keeps the input order within each row.
  ShiftedOperator::Rows rows = internal::rows_of<ShiftedOperator::Rows>(n, triplets);
  for (const Triplet& t : triplets) {
    if (t.column >= n) {
      // The sparse layer names the entry outside the matrix.
      const sparse::Triplet outside{t.row, t.column, t.value};
      auto refused = sparse::from_triplets(n, n, std::span(&outside, 1));
      QL_ASSERT(!refused.ok(), "an entry beyond the last column is refused");
      return eigenproblem_error(library_reason(refused.error()));
    }
  }
  const sparse::CscMatrix shifted = shifted_by_columns(n, rows, sigma);
  // The ordering and the LU are the library's and run to their ends once begun.
  if (stop()) return std::optional<ShiftedOperator>();
  auto symbolic = sparse::colamd_order(shifted.view());
  if (!symbolic.ok()) {
    if (symbolic.error().get_if<error::OutOfMemory>() != nullptr) return symbolic.error();
    return eigenproblem_error("the shifted matrix is singular: " +
                              library_reason(symbolic.error()));
  }
  if (stop()) return std::optional<ShiftedOperator>();
  // A real A − σI (a lossless section without PML, a real shift) is factorised in real
  // arithmetic, which moves half the bytes of the complex LU and does a quarter of its flops.
  auto lu = sparse::has_real_values(shifted.view())
                ? sparse::lu_factorize_real(std::move(symbolic).value(), shifted.view())
                : sparse::lu_factorize(std::move(symbolic).value(), shifted.view());
  if (!lu.ok()) {
    if (lu.error().get_if<error::OutOfMemory>() != nullptr) return lu.error();
    return eigenproblem_error("the shifted matrix is singular: " + library_reason(lu.error()));
  }
  return std::optional<ShiftedOperator>(ShiftedOperator(
      std::move(rows),
      std::make_unique<ShiftedOperator::Factors>(ShiftedOperator::Factors{std::move(lu).value()}),
      n, sigma));
}

std::vector<Complex> apply_inverse(const ShiftedOperator& op, std::span<const Complex> v) {
  QL_ASSERT(v.size() >= op.size(),
            "a vector given to the shifted operator holds at least n values");
  std::vector<Complex> w(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(op.size()));
  op.solve_in_place(w);
  return w;
}

std::vector<Complex> apply_matrix(const ShiftedOperator& op, std::span<const Complex> x) {
  std::vector<Complex> y(op.size());
  op.multiply(x, y);
  return y;
}

}  // namespace eigen

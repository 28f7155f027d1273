// The shift-and-invert operator: assembly of A − σI and its sparse LU.
#include "eigen/shifted_operator.h"

#include "core/numbers.h"
#include "eigen/internal/library_reason.h"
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
  QL_ASSERT(solved.ok(), "a solve with the factors of A − σI succeeds on n values");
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
  // Rows by a counting pass, which keeps the input order within each row.
  ShiftedOperator::Rows rows;
  rows.row_start.assign(n + 1, 0);
  for (const Triplet& t : triplets) {
    QL_ASSERT(t.row < n, "every row of a matrix handed to the eigensolver lies below its order");
    ++rows.row_start[t.row + 1];
  }
  for (std::size_t r = 0; r < n; ++r) rows.row_start[r + 1] += rows.row_start[r];
  rows.entries.resize(triplets.size());
  {
    std::vector<std::size_t> next(rows.row_start.begin(), rows.row_start.end() - 1);
    for (const Triplet& t : triplets) rows.entries[next[t.row]++] = {t.column, t.value};
  }
  std::vector<sparse::Triplet> assembly;
  assembly.reserve(n + triplets.size());
  for (const Triplet& t : triplets) assembly.push_back({t.row, t.column, t.value});
  // The diagonal is always present in A − σI, even where A has no entry and σ is 0.
  for (std::size_t k = 0; k < n; ++k) assembly.push_back({k, k, -sigma});
  auto shifted = sparse::from_triplets(n, n, assembly);
  assembly = {};
  if (!shifted.ok()) return eigenproblem_error(library_reason(shifted.error()));
  auto symbolic = sparse::colamd_order(shifted->view());
  if (!symbolic.ok()) {
    return eigenproblem_error("the shifted matrix is singular: " +
                              library_reason(symbolic.error()));
  }
  // A real A − σI (a lossless section without PML, a real shift) is factorised in real
  // arithmetic, which moves half the bytes of the complex LU and does a quarter of its flops.
  auto lu = sparse::has_real_values(shifted->view())
                ? sparse::lu_factorize_real(std::move(symbolic).value(), shifted->view())
                : sparse::lu_factorize(std::move(symbolic).value(), shifted->view());
  if (!lu.ok()) {
    return eigenproblem_error("the shifted matrix is singular: " + library_reason(lu.error()));
  }
  return ShiftedOperator(
      std::move(rows),
      std::make_unique<ShiftedOperator::Factors>(ShiftedOperator::Factors{std::move(lu).value()}),
      n, sigma);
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

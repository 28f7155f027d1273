// The shift-and-invert operator: assembly of A − σI and its sparse LU.
#include "eigen/shifted_operator.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include "core/numbers.h"

namespace eigen {

struct ShiftedOperator::Factors {
  Eigen::SparseLU<Eigen::SparseMatrix<Complex, Eigen::ColMajor, int>, Eigen::COLAMDOrdering<int>>
      lu;
};

namespace {

error::Error eigenproblem_error(std::string reason) {
  return error::InvalidValue{"eigenproblem", std::move(reason)};
}

// Rows per task of the row-wise product; fixed, so results never depend on the thread count.
constexpr std::size_t kRowsPerTask = 4096;

}  // namespace

ShiftedOperator::ShiftedOperator(std::vector<std::vector<RowEntry>> rows,
                                 std::unique_ptr<Factors> factors, std::size_t n, Complex sigma)
    : rows_(std::move(rows)), factors_(std::move(factors)), n_(n), sigma_(sigma) {}
ShiftedOperator::ShiftedOperator(ShiftedOperator&&) noexcept = default;
ShiftedOperator& ShiftedOperator::operator=(ShiftedOperator&&) noexcept = default;
ShiftedOperator::~ShiftedOperator() = default;

void ShiftedOperator::solve_in_place(std::span<Complex> v) const {
  QL_ASSERT(v.size() >= n_, "a vector given to the shifted operator holds at least n values");
  Eigen::Map<Eigen::VectorXcd> column(v.data(), static_cast<Eigen::Index>(n_));
  column = factors_->lu.solve(column).eval();
}

void ShiftedOperator::multiply(std::span<const Complex> x, std::span<Complex> y) const {
  QL_ASSERT(y.size() >= n_, "the product of the shifted operator has room for n values");
  parallel::for_chunks(n_, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      Complex sum(0.0);
      for (const RowEntry& entry : rows_[r]) {
        QL_ASSERT(entry.column < x.size(), "a column of A lies inside the vector it multiplies");
        sum += entry.value * x[entry.column];
      }
      y[r] = sum;
    }
  });
}

core::Result<ShiftedOperator> shifted_operator(std::size_t n, std::span<const Triplet> triplets,
                                               Complex sigma) {
  std::vector<std::vector<ShiftedOperator::RowEntry>> rows(n);
  std::vector<Eigen::Triplet<Complex, int>> assembly;
  assembly.reserve(n + triplets.size());
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return eigenproblem_error("the order " + numbers::integer(static_cast<std::uint64_t>(n)) +
                              " is too large for the sparse LU");
  }
  for (const Triplet& t : triplets) {
    QL_ASSERT(t.row < n, "every row of a matrix handed to the eigensolver lies below its order");
    if (t.column >= n) {
      return eigenproblem_error(
          "the entry in row " + numbers::integer(static_cast<std::uint64_t>(t.row)) +
          " and column " + numbers::integer(static_cast<std::uint64_t>(t.column)) +
          " lies outside the " + numbers::integer(static_cast<std::uint64_t>(n)) + " x " +
          numbers::integer(static_cast<std::uint64_t>(n)) + " matrix");
    }
    rows[t.row].push_back({t.column, t.value});
    assembly.emplace_back(static_cast<int>(t.row), static_cast<int>(t.column), t.value);
  }
  for (std::size_t k = 0; k < n; ++k) {
    assembly.emplace_back(static_cast<int>(k), static_cast<int>(k), -sigma);
  }
  const int order = static_cast<int>(n);
  Eigen::SparseMatrix<Complex, Eigen::ColMajor, int> shifted(order, order);
  shifted.setFromTriplets(assembly.begin(), assembly.end());
  assembly = {};
  shifted.makeCompressed();
  auto factors = std::make_unique<ShiftedOperator::Factors>();
  factors->lu.analyzePattern(shifted);
  factors->lu.factorize(shifted);
  if (factors->lu.info() != Eigen::Success) {
    return eigenproblem_error("the shifted matrix is singular: " + factors->lu.lastErrorMessage());
  }
  return ShiftedOperator(std::move(rows), std::move(factors), n, sigma);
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

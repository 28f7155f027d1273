// The library-backed direct solver.
#include "backend/internal/library.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "backend/internal/library_text.h"
#include "core/numbers.h"

namespace backend {
namespace {

using Clock = std::chrono::steady_clock;

error::Error invalid(std::string reason) {
  return error::Error{error::InvalidValue{kWhat, std::move(reason)}};
}

std::string count(std::size_t value) { return numbers::integer(static_cast<std::uint64_t>(value)); }

std::string library_name() { return std::string(sparse::kLibraryLuName); }

}  // namespace

Descriptor LibrarySolver::describe() const {
  Descriptor d = Descriptor::make(sparse::kLibraryLuName, sparse::library_lu_version(),
                                  sparse::kLibraryLuLicence);
  d.threads = ThreadUseWorkerPool{};
  d.capabilities = {.general = true, .complex_symmetric = false, .parallel = true};
  return d;
}

core::Result<std::shared_ptr<const Analysis>> LibrarySolver::analyse(const SystemMatrix& m) const {
  if (m.kind == MatrixKind::kComplexSymmetric) {
    return invalid(library_name() +
                   "'s sparse LU takes general matrices only, not complex-symmetric ones");
  }
  return std::shared_ptr<const Analysis>(std::make_shared<const LibraryAnalysis>(m.n()));
}

core::Result<std::unique_ptr<const Factors>> LibraryAnalysis::factorize(
    const SystemMatrix& m) const {
  if (m.n() != n_) {
    return invalid("a matrix of " + count(m.n()) + " unknowns, analysed for " + count(n_));
  }
  const Clock::time_point start = Clock::now();
  std::vector<sparse::Triplet> triplets;
  triplets.reserve(m.matrix.entries());
  for (std::size_t j = 0; j < m.n(); ++j) {
    for (std::size_t k = m.matrix.col_ptr[j]; k < m.matrix.col_ptr[j + 1]; ++k) {
      triplets.push_back({m.matrix.row_idx[k], j, m.matrix.values[k]});
    }
  }
  auto assembled = sparse::from_triplets(n_, n_, triplets);
  if (!assembled) {
    return invalid(library_name() +
                   " can't assemble the matrix: " + detail::library_text(assembled.error()));
  }
  std::vector<sparse::Triplet>().swap(triplets);
  auto symbolic = sparse::colamd_order(assembled->view());
  if (!symbolic) {
    if (symbolic.error().get_if<error::OutOfMemory>() != nullptr) return symbolic.error();
    return invalid(library_name() +
                   "'s sparse LU failed: " + detail::library_text(symbolic.error()));
  }
  auto lu = sparse::lu_factorize(std::move(symbolic).value(), assembled->view());
  if (!lu && lu.error().get_if<error::OutOfMemory>() != nullptr) return lu.error();
  if (!lu)
    return invalid(library_name() + "'s sparse LU failed: " + detail::library_text(lu.error()));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return std::unique_ptr<const Factors>(
      std::make_unique<const LibraryFactors>(std::move(lu).value(), seconds));
}

core::Result<std::vector<Complex>> LibraryFactors::solve(std::span<const Complex> b) const {
  if (b.size() != lu_.n()) return right_hand_side_error(b.size(), lu_.n());
  return lu_.solve(b, sparse::LuTranspose::kNo);
}

core::Result<std::vector<Complex>> LibraryFactors::solve_transposed(
    std::span<const Complex> b) const {
  if (b.size() != lu_.n()) return right_hand_side_error(b.size(), lu_.n());
  return lu_.solve(b, sparse::LuTranspose::kYes);
}

}  // namespace backend

// Factorising and solving frequency-domain systems through a direct solver.
#include "backend/system.h"

#include <algorithm>

#include "backend/internal/library_text.h"

namespace backend {
namespace {

using fdfd::krylov::Triplet;

// Assembles the n × n compressed-column matrix of the entries, repeated positions summed.
core::Result<sparse::CscMatrix> assemble_csc(std::span<const Triplet> entries, std::size_t n) {
  std::vector<sparse::Triplet> converted;
  converted.reserve(entries.size());
  for (const Triplet& t : entries) converted.push_back({t.row, t.column, t.value});
  // Every assembly failure leaves here as InvalidValue with one prefix, so both factorisation
  // paths report an out-of-range triplet in the same way.
  auto matrix = sparse::from_triplets(n, n, converted);
  if (!matrix) {
    return error::Error{error::InvalidValue{
        kWhat, "can't assemble the matrix: " + detail::library_text(matrix.error())}};
  }
  return matrix;
}

// The symmetrised path on M of the symmetrizer: the system, or none when the solver declines M or
// its factors needed perturbed pivots (the caller then factorises A itself).
core::Result<std::unique_ptr<const Factors>> factorize_with(const Analysis& analysis,
                                                            const SystemMatrix& m,
                                                            const std::optional<StopCheck>& stop) {
  // The default factorize_until simply calls factorize, so a solver that can't ask a stop check
  // does the same work on either branch.
  return stop ? analysis.factorize_until(m, *stop) : analysis.factorize(m);
}

// Three outcomes: a system, an empty optional that sends factorize_system on to the general path,
// or an error that ends the whole call. Errors of assembly, analysis and factorisation, a stop
// included, are not retried on the general matrix.
core::Result<std::optional<FactorizedSystem>> factorize_symmetrized(
    fdfd::krylov::Symmetrizer symmetrizer, std::span<const sparse::Point3> positions,
    const SolverHandle& handle, const std::optional<StopCheck>& stop) {
  const std::size_t n = positions.size();
  // `checked` only borrows m's arrays, so m has to outlive the analysis and the factorisation
  // below.
  QL_ASSIGN_OR_RETURN(const sparse::CscMatrix m,
                      assemble_csc(symmetrizer.matrix.by_rows.entries(0, n), n));
  QL_ASSIGN_OR_RETURN(SystemMatrix checked,
                      check_csc(n, m.col_ptr, m.row_idx, m.values, MatrixKind::kComplexSymmetric));
  // check_csc leaves the positions absent. They are set before analyse, the step that may order
  // the unknowns by them; factorize doesn't read them.
  checked.positions = positions;
  std::shared_ptr<const Analysis> analysis = handle.analysis;
  // factorize_system comes here only with no analysis or a symmetric one, so an analysis found
  // here fits M's kind.
  if (!analysis) {
    QL_ASSIGN_OR_RETURN(analysis, handle.solver->analyse(checked));
    if (!analysis) return std::optional<FactorizedSystem>();
  }
  QL_ASSIGN_OR_RETURN(auto factors, factorize_with(*analysis, checked, stop));
  // A replaced pivot makes these the factors of a slightly different matrix. They are dropped,
  // with any analysis made here, and A itself is factorised instead.
  if (factors->stats().perturbed_pivots != 0) return std::optional<FactorizedSystem>();
  return std::optional<FactorizedSystem>(FactorizedSystem{.note = handle.note,
                                                          .scaling = std::move(symmetrizer.scale),
                                                          .solver = handle.solver,
                                                          .analysis = std::move(analysis),
                                                          .factors = std::move(factors),
                                                          .unknowns = n});
}

// No other form is left to try after this one, so a solver that declines here gives an error, not
// an empty result.
core::Result<FactorizedSystem> factorize_general(std::span<const Triplet> triplets,
                                                 std::span<const sparse::Point3> positions,
                                                 SolverHandle handle,
                                                 const std::optional<StopCheck>& stop) {
  const std::size_t n = positions.size();
  // A symmetric analysis can't factorise the general matrix: it is dropped and A analysed afresh.
  std::shared_ptr<const Analysis> analysis =
      handle.analysis && !handle.analysis->symmetric() ? handle.analysis : nullptr;
  QL_ASSIGN_OR_RETURN(const sparse::CscMatrix a, assemble_csc(triplets, n));
  QL_ASSIGN_OR_RETURN(SystemMatrix checked,
                      check_csc(n, a.col_ptr, a.row_idx, a.values, MatrixKind::kGeneral));
  checked.positions = positions;
  if (!analysis) {
    QL_ASSIGN_OR_RETURN(analysis, handle.solver->analyse(checked));
    if (!analysis) {
      return error::Error{error::InvalidValue{"fdfd", "the direct solver " +
                                                          handle.solver->describe().name +
                                                          " can't factorize the system's matrix"}};
    }
  }
  // Perturbed pivots don't reject the factors on this path; their count stays readable through the
  // factors' stats.
  QL_ASSIGN_OR_RETURN(auto factors, factorize_with(*analysis, checked, stop));
  return FactorizedSystem{.note = std::move(handle.note),
                          .scaling = std::nullopt,
                          .solver = std::move(handle.solver),
                          .analysis = std::move(analysis),
                          .factors = std::move(factors),
                          .unknowns = n};
}

}  // namespace

core::Result<FactorizedSystem> factorize_system(std::span<const Triplet> triplets,
                                                std::span<const sparse::Point3> positions,
                                                SolverHandle handle,
                                                std::optional<StopCheck> stop) {
  const std::size_t n = positions.size();
  // Triplets are checked before the symmetrizer's assembly, which takes in-range indices only; an
  // entry outside the matrix is then refused by the general path's assembly.
  const bool in_range = std::all_of(triplets.begin(), triplets.end(),
                                    [n](const Triplet& t) { return t.row < n && t.column < n; });
  const Descriptor described = handle.solver->describe();
  // A handle with a general analysis skips the symmetric attempt. After a fallback, share() passes
  // on just such an analysis, so later systems of the pattern reuse it directly.
  const bool symmetric_path = in_range && described.capabilities.complex_symmetric &&
                              (!handle.analysis || handle.analysis->symmetric());
  if (symmetric_path) {
    std::optional<fdfd::krylov::Symmetrizer> symmetrizer =
        fdfd::krylov::symmetrize(fdfd::krylov::assemble(triplets, n));
    if (symmetrizer) {
      // The handle goes in by reference and is moved only in the last call, because an empty
      // result here still needs it there.
      QL_ASSIGN_OR_RETURN(auto system,
                          factorize_symmetrized(std::move(*symmetrizer), positions, handle, stop));
      if (system) return std::move(*system);
    }
  }
  return factorize_general(triplets, positions, std::move(handle), stop);
}

core::Result<std::vector<Complex>> solve_system(const FactorizedSystem& system,
                                                std::span<const Complex> b) {
  // Refused here rather than by the factors, so that a scaled solve never cuts b short.
  if (b.size() != system.unknowns) return right_hand_side_error(b.size(), system.unknowns);
  if (!system.scaling) return system.factors->solve(b);
  const std::vector<Complex>& s = *system.scaling;
  std::vector<Complex> y(b.size());
  // With M = S A S⁻¹, A x = b becomes M (S x) = S b: scale b, solve, then divide by s. For A =
  // [[0, 2], [8, 0]], s = (2, 1) and b = (2, 8), M is [[0, 4], [4, 0]], y = (4, 8), the solve
  // gives (2, 1), and dividing gives x = (1, 1).
  for (std::size_t i = 0; i < b.size(); ++i) y[i] = s[i] * b[i];
  QL_ASSIGN_OR_RETURN(std::vector<Complex> x, system.factors->solve(y));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] /= s[i];
  return x;
}

// Factors and scaling depend on the matrix values and stay behind. The analysis depends on the
// pattern, and its symmetric() steers the path of the next system.
SolverHandle share(const FactorizedSystem& system) {
  return SolverHandle{system.note, system.solver, system.analysis};
}

}  // namespace backend

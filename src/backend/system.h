// Factorising a frequency-domain system given as triplets: through its complex-symmetric form when
// the solver takes one and the operator has it, else as a general matrix; its solves; and the
// handle that lets later systems of the same pattern reuse the analysis.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/auto.h"
#include "backend/solver.h"
#include "sparse/storage.h"

namespace backend {

// A factorised operator, owned by its caller. On the symmetrised path the factors are those of
// M = S A S⁻¹ with S = diag(scaling); on the general path those of A, and `scaling` is absent.
struct FactorizedSystem {
  std::optional<std::string> note;  // the handle's note, kept for the caller's reports
  std::optional<std::vector<Complex>> scaling;
  std::shared_ptr<const DirectSolver> solver;
  std::shared_ptr<const Analysis> analysis;
  std::unique_ptr<const Factors> factors;
  std::size_t unknowns = 0;
};

// Factorises the n × n operator of the triplets (repeated positions summed), n being the number of
// positions (one point per unknown, for the solver's ordering), with the handle's solver, reusing
// its analysis when it has one of the fitting kind. When the solver accepts complex-symmetric
// matrices, the symmetrised operator is tried first and kept only when its factors needed no
// perturbed pivot. Fails with InvalidValue "backend" "can't assemble the matrix: {}" for a triplet
// outside the matrix, with "fdfd" "the direct solver {} can't factorize the system's matrix" when
// the solver declines the general matrix, and passes the solver's errors on. With `stop`, the
// factorisations ask it as they go (Analysis::factorize_until) and fail with `stopped_error()`
// once it answers true.
core::Result<FactorizedSystem> factorize_system(std::span<const fdfd::krylov::Triplet> triplets,
                                                std::span<const sparse::Point3> positions,
                                                SolverHandle handle,
                                                std::optional<StopCheck> stop = std::nullopt);

// x with A x = b. Fails with "a right-hand side of {} for a matrix of {} unknowns" when b's length
// is not n. Only reads the system: several solves may run at once.
core::Result<std::vector<Complex>> solve_system(const FactorizedSystem& system,
                                                std::span<const Complex> b);

// A handle for a later system of the same pattern: the note, the solver and the analysis shared.
SolverHandle share(const FactorizedSystem& system);

}  // namespace backend

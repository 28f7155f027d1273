// The direct solver that hands the whole work to the sparse linear-algebra library: its COLAMD
// symbolic LU, numeric LU and triangular solves.
#pragma once

#include <memory>

#include "backend/solver.h"
#include "sparse/library_lu.h"

namespace backend {

// Registered under the library's own name. It takes general matrices only and never looks at the
// pattern before the numeric phase: its analysis records the dimension alone, so every
// factorisation orders and analyses its matrix afresh.
class LibrarySolver final : public DirectSolver {
 public:
  // The library's name, version and licence word, the worker pool, and the capabilities
  // general and parallel.
  Descriptor describe() const override;
  // Refuses the complex-symmetric kind; never declines a general matrix.
  core::Result<std::shared_ptr<const Analysis>> analyse(const SystemMatrix& m) const override;
};

class LibraryAnalysis final : public Analysis {
 public:
  explicit LibraryAnalysis(std::size_t n) : n_(n) {}

  bool symmetric() const override { return false; }
  // Fails with "a matrix of {} unknowns, analysed for {}" for another dimension, and with the
  // library's reasons when it can't assemble or factorise the matrix.
  core::Result<std::unique_ptr<const Factors>> factorize(const SystemMatrix& m) const override;

 private:
  std::size_t n_ = 0;
};

class LibraryFactors final : public Factors {
 public:
  LibraryFactors(sparse::LuFactors lu, double factorize_seconds)
      : lu_(std::move(lu)), factorize_seconds_(factorize_seconds) {}

  core::Result<std::vector<Complex>> solve(std::span<const Complex> b) const override;
  core::Result<std::vector<Complex>> solve_transposed(std::span<const Complex> b) const override;
  // No predicted entry count, no perturbed pivots, no analysis time.
  FactorStats stats() const override {
    return FactorStats{.factor_entries = std::nullopt,
                       .perturbed_pivots = 0,
                       .analyse_seconds = 0,
                       .factorize_seconds = factorize_seconds_};
  }

 private:
  sparse::LuFactors lu_;  // holds the symbolic structure it was made on
  double factorize_seconds_ = 0;
};

}  // namespace backend

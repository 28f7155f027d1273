// The numeric phase of the multifrontal LU: scaled, permuted entries distributed to the fronts,
// and the assembly tree walked on the worker pool, children before parents.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"
#include "sparse/multifrontal/front.h"

namespace sparse::multifrontal {

// Subtrees whose estimated work exceeds this fork their children onto the pool.
inline constexpr double kForkWork = 2e7;

// The factors of one matrix: one front per supernode. Immutable; any number of solves may use
// them at once, from any threads.
struct NumericFactors {
  std::vector<Front> fronts;
  std::shared_ptr<const FactorStorage> storage;  // holds the fronts' blocks
  std::shared_ptr<const Analysis> analysis;
  std::size_t perturbed_pivots = 0;  // pivots replaced because they were below the threshold
};

// Factorises B, whose pattern must lie inside the analysed one (repeated entries are added).
// Pivots of modulus below 2^-26 times the largest column sum of the scaled matrix are replaced by
// values of that modulus and counted. Fails with an `InvalidValue` of "the multifrontal LU" when B
// is not n × n, and when the factors are not finite (a singular matrix). The fronts run on
// `kernels` when given, else on the dense library.
core::Result<NumericFactors> factorize_numeric(
    std::shared_ptr<const Analysis> analysis, const CscView& b,
    std::shared_ptr<const DenseKernels> kernels = nullptr);

// The factors, or nothing when the stop check answered true.
using StoppableFactors = std::optional<NumericFactors>;

// factorize_numeric asking `stop` before each front (a front, once begun, runs to its end): nothing
// once it answers true, else the same factors, bit for bit, or the same failures.
core::Result<StoppableFactors> factorize_numeric(
    std::shared_ptr<const Analysis> analysis, const CscView& b, StopCheck stop,
    std::shared_ptr<const DenseKernels> kernels = nullptr);

// Factorises the subtree of supernode s and returns s's update block.
core::Result<Update> walk_tree(const FactorContext& context, std::size_t s);

}  // namespace sparse::multifrontal

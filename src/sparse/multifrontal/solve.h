// Solves with the multifrontal factors: B x = b and Bᵀ x = b (plain transpose), one forward and
// one backward pass over the fronts, scalings and permutations applied on the way in and out.
#pragma once

#include <span>
#include <vector>

#include "sparse/multifrontal/factorize.h"

namespace sparse::multifrontal {

// Each takes b of length n (the caller checks it: a different length is an invariant failure) and
// returns a new x. For the complex-symmetric kind both run `solve_symmetric`.
std::vector<Complex> solve(const NumericFactors& factors, std::span<const Complex> b);
std::vector<Complex> solve_transposed(const NumericFactors& factors, std::span<const Complex> b);
std::vector<Complex> solve_symmetric(const NumericFactors& factors, std::span<const Complex> b);

// B x = b for `columns` right-hand sides at once: b holds them one after the other (column-major,
// n × columns) and so does the result. One pass over the fronts with blocked kernels; each column's
// answer equals `solve` of that column up to rounding. For the complex-symmetric kind it runs the
// symmetric passes.
std::vector<Complex> solve_block(const NumericFactors& factors, std::span<const Complex> b,
                                 std::size_t columns);

// y[i] = row_scale[p] · b[p] with p = row_perm[order[i]]: b in the new numbering.
std::vector<Complex> gather_scaled(const Analysis& analysis, std::span<const Complex> b);

}  // namespace sparse::multifrontal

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

// y[i] = row_scale[p] · b[p] with p = row_perm[order[i]]: b in the new numbering.
std::vector<Complex> gather_scaled(const Analysis& analysis, std::span<const Complex> b);

}  // namespace sparse::multifrontal

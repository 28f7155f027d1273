// Dense kernels for the small fronts of the multifrontal LU. Most fronts of a sparse factorisation
// are a few dozen rows across, where the dense library spends more on each call (checks, packing,
// dispatch) than on the arithmetic; these kernels do the same operations in place, in registers,
// without a call into the library. Column-major blocks given by their first element and leading
// dimension, as in sparse/internal/blas.h; none allocates, none conjugates.
#pragma once

#include <complex>
#include <cstddef>

namespace sparse::detail {

using Complex = std::complex<double>;

// Fronts of at most this many rows are eliminated by the kernels below (when the processor has
// them) rather than by the dense library.
inline constexpr std::size_t kSmallFront = 128;

// Whether this processor runs the kernels below (they use AVX2 and FMA instructions).
bool small_kernels_available();

// In-place LU with partial pivoting of the k × k block, the pivot of each column being its first
// entry of largest |re| + |im|, as the dense library chooses; swaps[i] receives the row (0-based)
// exchanged with row i at step i. A column whose pivot is exactly zero is left unscaled.
void small_lu(std::size_t k, Complex* a, std::size_t lda, int* swaps);

// B (m × k) := B L⁻ᵀ, L the unit lower triangle of the k × k block.
void small_solve_unit_lower_transpose_right(std::size_t m, std::size_t k, const Complex* l,
                                            std::size_t ldl, Complex* b, std::size_t ldb);

// B (m × k) := B U⁻¹, U the upper triangle (diagonal included) of the k × k block.
void small_solve_upper_right(std::size_t m, std::size_t k, const Complex* u, std::size_t ldu,
                             Complex* b, std::size_t ldb);

// C (m × n) −= A (m × k) · Bᵀ, B being n × k.
void small_gemm_minus_transposed(std::size_t m, std::size_t n, std::size_t k, const Complex* a,
                                 std::size_t lda, const Complex* b, std::size_t ldb, Complex* c,
                                 std::size_t ldc);

}  // namespace sparse::detail

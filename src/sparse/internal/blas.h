// The dense linear-algebra library as the sparse solvers use it: OpenBLAS held to one thread (the
// worker pool parallelises), and the dense kernels of the fronts over column-major blocks.
#pragma once

#include <complex>
#include <cstddef>

#include "sparse/dense_library.h"

namespace sparse::detail {

using sparse::BlasBuffers;
using sparse::reserve_blas_buffers;

// Spare elements kept past the end of every operand handed to the library's level-2 kernels: their
// wide loads read a little beyond short vectors and thin blocks (a fault under AddressSanitizer
// when the block ends a mapping). The spare elements are never used.
inline constexpr std::size_t kBlasSlack = 8;

using Complex = std::complex<double>;

// The kernels below work on column-major blocks given by their first element and leading
// dimension; none allocates, none conjugates.

// C (m × n) −= A (m × k) · B (k × n), or A · Bᵀ with B (n × k) when `b_transposed`.
void gemm_minus(std::size_t m, std::size_t n, std::size_t k, const Complex* a, std::size_t lda,
                const Complex* b, std::size_t ldb, bool b_transposed, Complex* c, std::size_t ldc);

// B (k × n) := L⁻¹ B, L the unit lower triangle of the k × k block.
void solve_unit_lower(std::size_t k, std::size_t n, const Complex* l, std::size_t ldl, Complex* b,
                      std::size_t ldb);

// B (m × k) := B U⁻¹, U the upper triangle (diagonal included) of the k × k block.
void solve_upper_right(std::size_t m, std::size_t k, const Complex* u, std::size_t ldu, Complex* b,
                       std::size_t ldb);

// B (m × k) := B L⁻ᵀ, L the unit lower triangle of the k × k block.
void solve_unit_lower_transpose_right(std::size_t m, std::size_t k, const Complex* l,
                                      std::size_t ldl, Complex* b, std::size_t ldb);

// In-place LU with partial pivoting of the m × n block (m ≥ n); pivots[i] is the row (0-based)
// exchanged with row i at step i. Returns LAPACK's info (a positive value names an exactly zero
// pivot).
int lu_in_place(std::size_t m, std::size_t n, Complex* a, std::size_t lda, int* pivots);

// x := op(T)⁻¹ x for the k × k triangle of `t`: lower or upper, unit diagonal or not, transposed
// or not.
void triangular_solve(bool lower, bool transposed, bool unit, std::size_t k, const Complex* t,
                      std::size_t ldt, Complex* x);

// X (k × n) := op(T)⁻¹ X: `triangular_solve` for the n columns of a block at once.
void triangular_solve_block(bool lower, bool transposed, bool unit, std::size_t k, std::size_t n,
                            const Complex* t, std::size_t ldt, Complex* x, std::size_t ldx);

// C (m × n) −= op(A) B with op(A) m × k: A itself, or Aᵀ of the k × m block A when `a_transposed`.
void gemm_minus_left(bool a_transposed, std::size_t m, std::size_t n, std::size_t k,
                     const Complex* a, std::size_t lda, const Complex* b, std::size_t ldb,
                     Complex* c, std::size_t ldc);

// y −= A x, or Aᵀ x when `transposed`, A being m × n.
void gemv_minus(bool transposed, std::size_t m, std::size_t n, const Complex* a, std::size_t lda,
                const Complex* x, Complex* y);

}  // namespace sparse::detail

// The complex Schur form of small dense matrices (Krylov projections): Householder reduction,
// shifted QR, reordering by modulus, and eigenvectors of the triangular factor.
#pragma once

#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <vector>

#include "core/result.h"

namespace eigen::schur {

using Matrix = Eigen::MatrixXcd;

// H = Q T Qᴴ with T upper triangular (every entry below the diagonal exactly zero) and Q unitary.
struct SchurPair {
  Matrix t;
  Matrix q;
};

// The Schur pair of a square matrix, which the call takes over (its storage becomes T).
// Errors: InvalidValue with what "eigenproblem" when an entry is not finite, or when the QR
// iteration needs more than 100·n sweeps.
core::Result<SchurPair> qr_iterate(Matrix h);

// Moves the diagonal entries of largest modulus among positions first … n−1 to positions
// first … min(n, count)−1, in decreasing modulus (ties keep their order), keeping (T, Q) a Schur
// pair of the same matrix.
void reorder_by_modulus(Matrix& t, Matrix& q, std::size_t first, std::size_t count);

// The unit eigenvector of the upper-triangular T for its diagonal entry a (a < n): a + 1 entries,
// the rest of the full vector being zero.
std::vector<std::complex<double>> schur_eigen(const Matrix& t, std::size_t a);

}  // namespace eigen::schur

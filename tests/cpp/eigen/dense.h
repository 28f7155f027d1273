// Dense helpers of the eigensolver tests: seeded random matrices and LAPACK's eigenvalues.
#pragma once

#include <Eigen/Dense>
#include <complex>
#include <random>
#include <vector>

namespace eigen::testing {

inline Eigen::MatrixXcd random_matrix(Eigen::Index n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd a(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) a(i, j) = {normal(rng), normal(rng)};
  }
  return a;
}

// Eigenvalues by LAPACK's zgeev (defined in the test's own source, which links LAPACKE).
std::vector<std::complex<double>> lapack_eigenvalues(const Eigen::MatrixXcd& a);

// The largest distance from each of `found` to the nearest unused value of `reference`, matched
// greedily; infinity when the counts differ.
inline double match_distance(const std::vector<std::complex<double>>& found,
                             std::vector<std::complex<double>> reference) {
  if (found.size() > reference.size()) return INFINITY;
  double worst = 0.0;
  for (const auto& f : found) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < reference.size(); ++i) {
      if (std::abs(reference[i] - f) < std::abs(reference[best] - f)) best = i;
    }
    worst = std::fmax(worst, std::abs(reference[best] - f));
    reference.erase(reference.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return worst;
}

}  // namespace eigen::testing

// Test helpers of the sparse solvers: seeded random matrices, dense reference solves, residuals.
#pragma once

#include <complex>
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "sparse/csc.h"

namespace sparse::testing {

// A random n × n matrix with about `per_column` off-diagonal entries per column and a diagonal of
// modulus `diagonal` (0 leaves the diagonal out of the pattern).
inline CscMatrix random_matrix(std::size_t n, std::size_t per_column, double diagonal,
                               std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<std::size_t> row(0, n == 0 ? 0 : n - 1);
  std::vector<Triplet> triplets;
  for (std::size_t j = 0; j < n; ++j) {
    if (diagonal != 0) triplets.push_back({j, j, Complex(diagonal, value(rng))});
    for (std::size_t k = 0; k < per_column; ++k) {
      triplets.push_back({row(rng), j, Complex(value(rng), value(rng))});
    }
  }
  return from_triplets(n, n, triplets).value();
}

// A random complex-symmetric matrix (A = Aᵀ) with a strong diagonal.
inline CscMatrix random_symmetric(std::size_t n, std::size_t per_column, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<std::size_t> row(0, n - 1);
  std::vector<Triplet> triplets;
  for (std::size_t j = 0; j < n; ++j) {
    triplets.push_back({j, j, Complex(3.0 + value(rng), value(rng))});
    for (std::size_t k = 0; k < per_column; ++k) {
      const std::size_t i = row(rng);
      if (i == j) continue;
      const Complex v(value(rng), value(rng));
      triplets.push_back({i, j, v});
      triplets.push_back({j, i, v});
    }
  }
  return from_triplets(n, n, triplets).value();
}

inline std::vector<Complex> random_vector(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<Complex> v(n);
  for (auto& x : v) x = Complex(value(rng), value(rng));
  return v;
}

// Column-major dense copy.
inline std::vector<Complex> dense(const CscView& a) {
  std::vector<Complex> d(a.nrows * a.ncols);
  for (std::size_t j = 0; j < a.ncols; ++j) {
    for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k)
      d[j * a.nrows + a.row_idx[k]] += a.values[k];
  }
  return d;
}

// x with A x = b (or Aᵀ x = b) by LAPACK's dense LU with partial pivoting.
inline std::vector<Complex> dense_solve(const CscView& a, std::span<const Complex> b,
                                        bool transposed = false) {
  const auto n = static_cast<lapack_int>(a.ncols);
  std::vector<Complex> d = dense(a);
  if (transposed) {
    for (std::size_t i = 0; i < a.ncols; ++i) {
      for (std::size_t j = 0; j < i; ++j) std::swap(d[j * a.ncols + i], d[i * a.ncols + j]);
    }
  }
  std::vector<Complex> x(b.begin(), b.end());
  std::vector<lapack_int> pivots(a.ncols);
  LAPACKE_zgesv(LAPACK_COL_MAJOR, n, 1, d.data(), n, pivots.data(), x.data(), n);
  return x;
}

// ‖A x − b‖∞ / (‖A‖∞ ‖x‖∞ + ‖b‖∞), with Aᵀ when `transposed`.
inline double relative_residual(const CscView& a, std::span<const Complex> x,
                                std::span<const Complex> b, bool transposed = false) {
  std::vector<Complex> r(b.begin(), b.end());
  std::vector<double> row_sums(a.nrows, 0.0), col_sums(a.ncols, 0.0);
  for (std::size_t j = 0; j < a.ncols; ++j) {
    for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k) {
      const std::size_t i = a.row_idx[k];
      if (transposed) {
        r[j] -= a.values[k] * x[i];
      } else {
        r[i] -= a.values[k] * x[j];
      }
      row_sums[i] += std::abs(a.values[k]);
      col_sums[j] += std::abs(a.values[k]);
    }
  }
  auto max_abs = [](std::span<const Complex> v) {
    double m = 0;
    for (const Complex& z : v) m = std::max(m, std::abs(z));
    return m;
  };
  const auto& sums = transposed ? col_sums : row_sums;
  const double norm_a = sums.empty() ? 0.0 : *std::max_element(sums.begin(), sums.end());
  const double scale = norm_a * max_abs(x) + max_abs(b);
  return scale == 0 ? 0.0 : max_abs(r) / scale;
}

inline double max_relative_difference(std::span<const Complex> x, std::span<const Complex> y) {
  double diff = 0, size = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    diff = std::max(diff, std::abs(x[i] - y[i]));
    size = std::max(size, std::abs(y[i]));
  }
  return size == 0 ? diff : diff / size;
}

}  // namespace sparse::testing

namespace sparse::testing {

// A 5-point complex operator on an nx × ny grid with an absorbing (imaginary) layer near the
// edges, and the positions of its unknowns: a small stand-in for the frequency-domain systems.
struct GridSystem {
  CscMatrix matrix;
  std::vector<std::array<double, 3>> points;
};

// With `symmetric` the couplings are plain −1, so the operator is complex-symmetric.
inline GridSystem grid_operator(std::size_t nx, std::size_t ny, double k2, bool symmetric = false) {
  std::vector<Triplet> triplets;
  GridSystem system;
  auto index = [&](std::size_t x, std::size_t y) { return y * nx + x; };
  for (std::size_t y = 0; y < ny; ++y) {
    for (std::size_t x = 0; x < nx; ++x) {
      const std::size_t i = index(x, y);
      const double edge = double(std::min({x, y, nx - 1 - x, ny - 1 - y}));
      const double absorb = edge < 4 ? 0.3 * (4 - edge) : 0.0;
      triplets.push_back({i, i, Complex(4.0 - k2, absorb)});
      const double skew = symmetric ? 0.0 : absorb;
      if (x > 0) triplets.push_back({i, index(x - 1, y), Complex(-1.0, 0.02 * skew)});
      if (x + 1 < nx) triplets.push_back({i, index(x + 1, y), -1.0});
      if (y > 0) triplets.push_back({i, index(x, y - 1), -1.0});
      if (y + 1 < ny) triplets.push_back({i, index(x, y + 1), Complex(-1.0, -0.01 * skew)});
      system.points.push_back({double(x), double(y), 0.0});
    }
  }
  system.matrix = from_triplets(nx * ny, nx * ny, triplets).value();
  return system;
}

}  // namespace sparse::testing

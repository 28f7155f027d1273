// The dense Schur step of the Krylov-Schur eigensolver: the Schur form of a small projection
// (qr_iterate) followed by its reordering by modulus, per call, on a random dense matrix and on an
// upper Hessenberg one whose diagonal spreads into the lower half-plane (as absorbing layers make
// the projections of mode planes). Prints one JSON line per input (name, size, seconds = mean
// seconds per call, throughput = calls per second, best_seconds = the fastest call).
//
// Usage: schur_bench [order] [calls]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "eigen/internal/schur.h"
#include "json_line.h"
#include "timing.h"

namespace {

using eigen::schur::Matrix;

Matrix random_dense(Eigen::Index n) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  Matrix a(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) a(i, j) = {normal(rng), normal(rng)};
  }
  return a;
}

Matrix lossy_hessenberg(Eigen::Index n) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal;
  Matrix a = Matrix::Zero(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i <= std::min(j + 1, n - 1); ++i) {
      a(i, j) = {0.05 * normal(rng), 0.05 * normal(rng)};
    }
    const double x = static_cast<double>(j) / static_cast<double>(n);
    a(j, j) += std::complex<double>(3.0 - 2.0 * x, -0.5 * x * x);
  }
  return a;
}

// Times `calls` Schur forms with full reordering of `h`; a failure ends the program.
bool run(const char* input, const Matrix& h, int calls) {
  bench::Timing timing;
  bool failed = false;
  bench::time_calls(
      calls,
      [&] {
        auto pair = eigen::schur::qr_iterate(h);
        if (!pair.ok()) {
          failed = true;
          return;
        }
        eigen::schur::reorder_by_modulus(pair->t, pair->q, 0, static_cast<std::size_t>(h.rows()));
      },
      timing);
  if (failed) {
    std::fprintf(stderr, "the Schur form of the %s matrix failed\n", input);
    return false;
  }
  const double mean = timing.total / calls;
  bench::Line("schur_qr_reorder", static_cast<std::uint64_t>(h.rows()), mean, 1.0 / mean)
      .label("input", input)
      .count("calls", static_cast<std::uint64_t>(calls))
      .field("best_seconds", timing.best)
      .print();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Eigen::Index n = argc > 1 ? std::atoi(argv[1]) : 40;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 200;
  if (n < 1 || calls < 1) {
    std::fprintf(stderr, "usage: schur_bench [order >= 1] [calls >= 1]\n");
    return 2;
  }
  if (!run("random_dense", random_dense(n), calls)) return 1;
  if (!run("lossy_hessenberg", lossy_hessenberg(n), calls)) return 1;
  return 0;
}

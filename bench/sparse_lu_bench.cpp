// The multifrontal LU on frequency-domain operators: 2-D Helmholtz with a stretched-coordinate PML
// (5-point) and a 3-D 7-point operator. For each matrix: analysis, factorisation and solve times,
// factor entries, perturbed pivots and the relative residual after one refinement step, with one
// thread and with all threads; the library LU (SuperLU) on the same matrix for reference.
// Prints one JSON line per measurement. Usage:
//   sparse_lu_bench [--mtx DIR] [--threads 1,8] [--repeat R] [--no-library] CASE...
// with CASE one of 2d:N (N × N unknowns) and 3d:N (N³ unknowns); DIR receives each matrix and a
// right-hand side as Matrix Market files for the peers' script. With --repeat, the analysis and the
// factorisation run R times each and the best time of each is reported.
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "sparse/library_lu.h"
#include "sparse/multifrontal/analysis.h"
#include "sparse/multifrontal/factorize.h"
#include "sparse/multifrontal/solve.h"

namespace {

using sparse::Complex;
using sparse::Point3;

struct System {
  std::string name;
  sparse::CscMatrix matrix;
  std::vector<Point3> points;
};

constexpr double kCellUm = 0.02;
constexpr double kWavelengthUm = 1.55;
constexpr std::size_t kPmlCells = 20;

// Stretching factor s = 1 + iσ/k0 with a cubic σ profile inside the PML, at half-integer position
// `at` (in cells) of an axis of n cells.
Complex stretch(double at, std::size_t n, std::size_t pml, double k0) {
  const double depth = std::max({double(pml) - at, at - double(n - pml), 0.0}) / double(pml);
  const double sigma_max = 4.0 * 3.0 / (double(pml) * kCellUm);  // reflection about e^-8
  return Complex(1.0, sigma_max * depth * depth * depth / k0);
}

// −(∇·(1/s)∇ + k0² ε) on a grid of `dims` cells (a third dimension of 1 makes it 2-D), a silicon
// slab 0.22 µm thick in oxide across the middle of y.
System helmholtz(const std::string& name, std::array<std::size_t, 3> dims, std::size_t pml) {
  const double k0 = 2 * std::numbers::pi / kWavelengthUm;
  const std::size_t n = dims[0] * dims[1] * dims[2];
  const std::size_t axes = dims[2] > 1 ? 3 : 2;
  std::vector<sparse::Triplet> triplets;
  triplets.reserve(n * (1 + 2 * axes));
  System s{name, {}, {}};
  s.points.reserve(n);
  const double h2 = kCellUm * kCellUm;
  for (std::size_t z = 0; z < dims[2]; ++z) {
    for (std::size_t y = 0; y < dims[1]; ++y) {
      for (std::size_t x = 0; x < dims[0]; ++x) {
        const std::array<std::size_t, 3> at = {x, y, z};
        const std::size_t i = x + dims[0] * (y + dims[1] * z);
        const double y_um = (double(y) - double(dims[1]) / 2) * kCellUm;
        const double eps = std::abs(y_um) < 0.11 ? 12.11 : 2.085;
        Complex diagonal = -k0 * k0 * eps;
        std::size_t stride = 1;
        for (std::size_t a = 0; a < axes; ++a) {
          const double c = double(at[a]) + 0.5;
          const Complex s_here = stretch(c, dims[a], pml, k0);
          const Complex s_low = stretch(c - 0.5, dims[a], pml, k0);
          const Complex s_high = stretch(c + 0.5, dims[a], pml, k0);
          const Complex low = 1.0 / (s_here * s_low * h2), high = 1.0 / (s_here * s_high * h2);
          diagonal += low + high;
          if (at[a] > 0) triplets.push_back({i, i - stride, -low});
          if (at[a] + 1 < dims[a]) triplets.push_back({i, i + stride, -high});
          stride *= dims[a];
        }
        triplets.push_back({i, i, diagonal});
        s.points.push_back({double(x) * kCellUm, double(y) * kCellUm, double(z) * kCellUm});
      }
    }
  }
  s.matrix = sparse::from_triplets(n, n, triplets).value();
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<Complex> right_hand_side(std::size_t n) {
  std::vector<Complex> b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = Complex(std::sin(0.37 * double(i)), std::cos(0.11 * double(i)));
  return b;
}

std::vector<Complex> residual(const sparse::CscView& a, const std::vector<Complex>& x,
                              const std::vector<Complex>& b) {
  std::vector<Complex> r = b;
  for (std::size_t j = 0; j < a.ncols; ++j) {
    for (std::size_t k = a.col_ptr[j]; k < a.col_ptr[j + 1]; ++k)
      r[a.row_idx[k]] -= a.values[k] * x[j];
  }
  return r;
}

// ‖b − A x‖∞ / (‖A‖∞ ‖x‖∞ + ‖b‖∞).
double relative_residual(const sparse::CscView& a, const std::vector<Complex>& x,
                         const std::vector<Complex>& b) {
  const auto r = residual(a, x, b);
  std::vector<double> row_sums(a.nrows, 0.0);
  for (std::size_t k = 0; k < a.entries(); ++k) row_sums[a.row_idx[k]] += std::abs(a.values[k]);
  double norm_a = 0, norm_x = 0, norm_b = 0, norm_r = 0;
  for (double v : row_sums) norm_a = std::max(norm_a, v);
  for (const auto& v : x) norm_x = std::max(norm_x, std::abs(v));
  for (const auto& v : b) norm_b = std::max(norm_b, std::abs(v));
  for (const auto& v : r) norm_r = std::max(norm_r, std::abs(v));
  return norm_r / (norm_a * norm_x + norm_b);
}

void write_mtx(const std::string& path, const sparse::CscMatrix& m) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate complex general\n%zu %zu %zu\n", m.nrows,
               m.ncols, m.row_idx.size());
  for (std::size_t j = 0; j < m.ncols; ++j) {
    for (std::size_t k = m.col_ptr[j]; k < m.col_ptr[j + 1]; ++k) {
      std::fprintf(f, "%zu %zu %.17g %.17g\n", m.row_idx[k] + 1, j + 1, m.values[k].real(),
                   m.values[k].imag());
    }
  }
  std::fclose(f);
}

void write_vector(const std::string& path, const std::vector<Complex>& v) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "%%%%MatrixMarket matrix array complex general\n%zu 1\n", v.size());
  for (const auto& z : v) std::fprintf(f, "%.17g %.17g\n", z.real(), z.imag());
  std::fclose(f);
}

void run_own(const System& s, std::size_t threads, std::size_t repeat) {
  const auto a = s.matrix.view();
  const auto b = right_hand_side(a.ncols);
  parallel::with_threads(threads, [&] {
    auto start = std::chrono::steady_clock::now();
    auto analysis = sparse::multifrontal::analyse(a, s.points);
    double analyse_s = seconds_since(start);
    for (std::size_t r = 1; r < repeat && analysis.ok(); ++r) {
      start = std::chrono::steady_clock::now();
      analysis = sparse::multifrontal::analyse(a, s.points);
      analyse_s = std::min(analyse_s, seconds_since(start));
    }
    if (!analysis.ok()) {
      std::printf("{\"name\": \"%s\", \"error\": \"%s\"}\n", s.name.c_str(),
                  analysis.error().display().c_str());
      return;
    }
    auto shared = std::make_shared<const sparse::multifrontal::Analysis>(std::move(*analysis));
    start = std::chrono::steady_clock::now();
    auto factors = sparse::multifrontal::factorize_numeric(shared, a);
    double factor_s = seconds_since(start);
    for (std::size_t r = 1; r < repeat && factors.ok(); ++r) {
      factors = sparse::multifrontal::NumericFactors{};  // released first, as in use
      start = std::chrono::steady_clock::now();
      factors = sparse::multifrontal::factorize_numeric(shared, a);
      factor_s = std::min(factor_s, seconds_since(start));
    }
    if (!factors.ok()) {
      std::printf("{\"name\": \"%s\", \"error\": \"%s\"}\n", s.name.c_str(),
                  factors.error().display().c_str());
      return;
    }
    start = std::chrono::steady_clock::now();
    auto x = sparse::multifrontal::solve(*factors, b);
    const double solve_s = seconds_since(start);
    const double before = relative_residual(a, x, b);
    const auto correction = sparse::multifrontal::solve(*factors, residual(a, x, b));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += correction[i];
    const double after = relative_residual(a, x, b);
    std::printf(
        "{\"name\": \"multifrontal/%s\", \"solver\": \"quenlight\", \"threads\": %zu, \"size\": "
        "%zu, "
        "\"entries\": %zu, \"analyse_seconds\": %.4f, \"factorize_seconds\": %.4f, "
        "\"solve_seconds\": %.4f, \"seconds\": %.4f, \"throughput\": %.1f, \"factor_entries\": "
        "%zu, "
        "\"perturbed_pivots\": %zu, \"residual\": %.3e, \"residual_refined\": %.3e}\n",
        s.name.c_str(), threads, a.ncols, a.entries(), analyse_s, factor_s, solve_s,
        analyse_s + factor_s, double(a.ncols) / (analyse_s + factor_s), shared->factor_entries,
        factors->perturbed_pivots, before, after);
    std::fflush(stdout);
  });
}

void run_library(const System& s) {
  const auto a = s.matrix.view();
  const auto b = right_hand_side(a.ncols);
  auto start = std::chrono::steady_clock::now();
  auto symbolic = sparse::colamd_order(a);
  const double analyse_s = seconds_since(start);
  start = std::chrono::steady_clock::now();
  auto lu = sparse::lu_factorize(*symbolic, a);
  const double factor_s = seconds_since(start);
  if (!lu.ok()) {
    std::printf("{\"name\": \"library/%s\", \"error\": \"%s\"}\n", s.name.c_str(),
                lu.error().display().c_str());
    return;
  }
  start = std::chrono::steady_clock::now();
  auto x = lu->solve(b).value();
  const double solve_s = seconds_since(start);
  std::printf(
      "{\"name\": \"library/%s\", \"solver\": \"superlu\", \"threads\": 1, \"size\": %zu, "
      "\"analyse_seconds\": %.4f, \"factorize_seconds\": %.4f, \"solve_seconds\": %.4f, "
      "\"seconds\": %.4f, \"throughput\": %.1f, \"factor_entries\": %zu, \"residual\": %.3e}\n",
      s.name.c_str(), a.ncols, analyse_s, factor_s, solve_s, analyse_s + factor_s,
      double(a.ncols) / (analyse_s + factor_s), lu->factor_entries(), relative_residual(a, x, b));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mtx_dir;
  bool library = true;
  std::size_t repeat = 1;
  std::vector<std::size_t> thread_counts;
  std::vector<System> systems;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mtx" && i + 1 < argc) {
      mtx_dir = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      for (std::size_t at = 0; at < std::strlen(argv[i + 1]);) {
        std::size_t used = 0;
        thread_counts.push_back(std::stoul(argv[i + 1] + at, &used));
        at += used + 1;
      }
      ++i;
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max<std::size_t>(1, std::stoul(argv[++i]));
    } else if (arg == "--no-library") {
      library = false;
    } else if (arg.starts_with("2d:")) {
      const std::size_t n = std::stoul(arg.substr(3));
      systems.push_back(helmholtz("helmholtz2d_" + std::to_string(n), {n, n, 1}, kPmlCells));
    } else if (arg.starts_with("3d:")) {
      const std::size_t n = std::stoul(arg.substr(3));
      systems.push_back(helmholtz("helmholtz3d_" + std::to_string(n), {n, n, n}, 6));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  const std::size_t all = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  if (thread_counts.empty()) thread_counts = {1, all};
  for (const System& s : systems) {
    if (!mtx_dir.empty()) {
      write_mtx(mtx_dir + "/" + s.name + ".mtx", s.matrix);
      write_vector(mtx_dir + "/" + s.name + "_rhs.mtx", right_hand_side(s.matrix.ncols));
    }
    for (std::size_t threads : thread_counts) run_own(s, threads, repeat);
    if (library) run_library(s);
  }
}

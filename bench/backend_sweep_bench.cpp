// Factorising frequency-domain systems through the direct-solver backend: one 2-D PML operator by
// the own solver's symmetrised path, its general path and the library-backed solver, then sweeps
// of eight wavelengths with a fresh analysis per wavelength, with one shared analysis one after
// the other, and with one shared analysis factorised in parallel. Prints one JSON line per
// measurement (name, size, seconds, throughput in unknowns per second, threads). Usage:
//   backend_sweep_bench [N...]   (N × N unknowns; default 200 400)
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "backend/system.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace {

using backend::Complex;
using fdfd::krylov::Triplet;

constexpr double kCellUm = 0.02;
constexpr std::size_t kPmlCells = 20;
constexpr std::size_t kWavelengths = 8;

struct Operator {
  std::vector<Triplet> triplets;
  std::vector<sparse::Point3> positions;
};

Complex stretch(double at, std::size_t n, double k0) {
  const double depth =
      std::max({double(kPmlCells) - at, at - double(n - kPmlCells), 0.0}) / double(kPmlCells);
  const double sigma_max = 4.0 * 3.0 / (double(kPmlCells) * kCellUm);
  return Complex(1.0, sigma_max * depth * depth * depth / k0);
}

// −(∇·(1/s)∇ + k0² ε) on n × n cells, a silicon slab 0.22 µm thick in oxide across y.
Operator helmholtz(std::size_t n, double wavelength_um) {
  const double k0 = 2 * std::numbers::pi / wavelength_um;
  const double h2 = kCellUm * kCellUm;
  Operator op;
  op.triplets.reserve(5 * n * n);
  op.positions.reserve(n * n);
  for (std::size_t y = 0; y < n; ++y) {
    for (std::size_t x = 0; x < n; ++x) {
      const std::uint64_t i = x + n * y;
      const double y_um = (double(y) - double(n) / 2) * kCellUm;
      Complex diagonal = -k0 * k0 * (std::abs(y_um) < 0.11 ? 12.11 : 2.085);
      const std::size_t at[2] = {x, y};
      const std::uint64_t stride[2] = {1, n};
      for (int a = 0; a < 2; ++a) {
        const double c = double(at[a]) + 0.5;
        const Complex here = stretch(c, n, k0);
        const Complex low = 1.0 / (here * stretch(c - 0.5, n, k0) * h2);
        const Complex high = 1.0 / (here * stretch(c + 0.5, n, k0) * h2);
        diagonal += low + high;
        if (at[a] > 0) op.triplets.push_back({i, i - stride[a], -low});
        if (at[a] + 1 < n) op.triplets.push_back({i, i + stride[a], -high});
      }
      op.triplets.push_back({i, i, diagonal});
      op.positions.push_back({double(x), double(y), 0.0});
    }
  }
  return op;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const std::string& name, std::size_t unknowns, double seconds,
            const std::string& extra = "") {
  std::printf(
      "{\"name\": \"%s\", \"size\": %s, \"seconds\": %s, \"throughput\": %s, "
      "\"threads\": %s%s}\n",
      name.c_str(), numbers::integer(std::uint64_t{unknowns}).c_str(),
      numbers::fixed(seconds, 4).c_str(), numbers::fixed(double(unknowns) / seconds, 0).c_str(),
      numbers::integer(std::uint64_t{parallel::concurrency()}).c_str(), extra.c_str());
  std::fflush(stdout);
}

backend::SolverHandle handle(std::string_view name) {
  return backend::resolve(backend::Backend::from_name(name).value(),
                          {.kind = "fdfd2d", .unknowns = 0, .symmetric = true})
      .value();
}

void single(const std::string& solver, const Operator& op) {
  const std::size_t n = op.positions.size();
  auto start = std::chrono::steady_clock::now();
  const auto system = backend::factorize_system(op.triplets, op.positions, handle(solver));
  const double seconds = seconds_since(start);
  if (!system) {
    std::printf("{\"name\": \"%s\", \"error\": \"%s\"}\n", solver.c_str(),
                system.error().display().c_str());
    return;
  }
  const backend::FactorStats stats = system->factors->stats();
  const std::string path = system->scaling ? "symmetrised" : "general";
  report(solver + "/" + path + "/analyse+factorize", n, seconds,
         ", \"factor_entries\": " + (stats.factor_entries
                                         ? numbers::integer(std::uint64_t{*stats.factor_entries})
                                         : std::string("null")));
}

// The own solver on A itself, as the general path would factorise it.
void own_general(const Operator& op) {
  const std::size_t n = op.positions.size();
  std::vector<sparse::Triplet> t;
  for (const Triplet& e : op.triplets) t.push_back({e.row, e.column, e.value});
  auto start = std::chrono::steady_clock::now();
  const sparse::CscMatrix a = sparse::from_triplets(n, n, t).value();
  backend::SystemMatrix m =
      backend::check_csc(n, a.col_ptr, a.row_idx, a.values, backend::MatrixKind::kGeneral).value();
  m.positions = op.positions;
  const auto analysis = handle("quenlight").solver->analyse(m).value();
  const auto factors = analysis->factorize(m).value();
  report(
      "quenlight/general/analyse+factorize", n, seconds_since(start),
      ", \"factor_entries\": " + numbers::integer(std::uint64_t{*factors->stats().factor_entries}));
}

// Compressing the triplets by rows and columns and symmetrising: the symmetrised path's own cost.
void symmetrizer(const Operator& op) {
  const std::size_t n = op.positions.size();
  auto start = std::chrono::steady_clock::now();
  const auto s = fdfd::krylov::symmetrize(fdfd::krylov::assemble(op.triplets, n));
  report(std::string("symmetrizer/") + (s ? "found" : "none"), n, seconds_since(start));
}

void sweeps(const std::string& solver, const std::vector<Operator>& ops) {
  const std::size_t n = ops[0].positions.size() * kWavelengths;
  auto start = std::chrono::steady_clock::now();
  for (const Operator& op : ops) {
    (void)backend::factorize_system(op.triplets, op.positions, handle(solver)).value();
  }
  report(solver + "/sweep8/fresh-analyses", n, seconds_since(start));

  start = std::chrono::steady_clock::now();
  auto first = backend::factorize_system(ops[0].triplets, ops[0].positions, handle(solver)).value();
  for (std::size_t w = 1; w < kWavelengths; ++w) {
    (void)backend::factorize_system(ops[w].triplets, ops[w].positions, backend::share(first))
        .value();
  }
  report(solver + "/sweep8/shared-analysis", n, seconds_since(start));

  start = std::chrono::steady_clock::now();
  first = backend::factorize_system(ops[0].triplets, ops[0].positions, handle(solver)).value();
  const backend::SolverHandle shared = backend::share(first);
  parallel::for_each(kWavelengths - 1, [&](std::size_t w) {
    (void)backend::factorize_system(ops[w + 1].triplets, ops[w + 1].positions, shared).value();
  });
  report(solver + "/sweep8/shared-analysis-parallel", n, seconds_since(start));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {200, 400};
  for (const std::size_t n : sizes) {
    std::vector<Operator> ops;
    for (std::size_t w = 0; w < kWavelengths; ++w) ops.push_back(helmholtz(n, 1.50 + 0.01 * w));
    single("quenlight", ops[0]);
    own_general(ops[0]);
    symmetrizer(ops[0]);
    single("superlu", ops[0]);
    sweeps("quenlight", ops);
    sweeps("superlu", ops);
  }
}

// The 2-D frequency-domain problem end to end on N × N cells with PMLs: building (sampling,
// assembly, analysis and factorisation) and one refined solve of a port's launch, with the own
// multifrontal solver and with the library solver. Prints one JSON line per solver and size
// (name, size, seconds, throughput in unknowns per second, threads, factor entries, residual).
// With --dump DIR, also writes the operator and right-hand side of the last size as raw
// little-endian files (rows.u64, columns.u64, values.c128, rhs.c128) for bench/fdfd_peers.py.
// With --threads T, the pool is held to T threads (default: all).
// Usage: fdfd_bench [--dump DIR] [--threads T] [N...]   (default 300)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "fdfd/ports.h"
#include "fdfd/problem.h"

namespace {

using fdfd::Complex;

constexpr double kCellUm = 0.02;
constexpr std::uint64_t kPmlCells = 20;
constexpr double kWavelengthUm = 1.55;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class T>
void write_raw(const std::string& path, const std::vector<T>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(T)));
}

void dump(const std::string& folder, const fdfd::Problem& problem, const std::vector<Complex>& b) {
  std::vector<std::uint64_t> rows;
  std::vector<std::uint64_t> columns;
  std::vector<Complex> values;
  for (const fdfd::Triplet& t : problem.triplets()) {
    rows.push_back(t.row);
    columns.push_back(t.column);
    values.push_back(t.value);
  }
  write_raw(folder + "/rows.u64", rows);
  write_raw(folder + "/columns.u64", columns);
  write_raw(folder + "/values.c128", values);
  write_raw(folder + "/rhs.c128", b);
}

// Builds, launches and solves one problem; prints its line. Returns false on a failure.
bool run(std::uint64_t n, std::string_view solver_name, const std::string* dump_folder) {
  const fdfd::Grid2d grid{.nx = n, .ny = n, .dx = kCellUm, .dy = kCellUm};
  const double centre = 0.5 * static_cast<double>(n) * kCellUm;
  // A silicon slab 0.22 µm thick in oxide, along x.
  const fdfd::PermittivityFunction slab = [centre](double, double y) {
    return std::abs(y - centre) < 0.11 ? 12.1 : 2.085;
  };
  const fdfd::Boundaries boundaries{.x = fdfd::Pml{kPmlCells, kPmlCells},
                                    .y = fdfd::Pml{kPmlCells, kPmlCells}};
  const auto start = std::chrono::steady_clock::now();
  auto problem = fdfd::Problem::with_backend_choice(
      grid, fdfd::Polarization::kEAlongZ, kWavelengthUm, slab, boundaries,
      backend::Backend::from_name(solver_name).value());
  const double build_seconds = seconds_since(start);
  if (!problem.ok()) {
    std::printf("{\"name\": \"fdfd/%s\", \"size\": %s, \"error\": \"%s\"}\n",
                std::string(solver_name).c_str(), numbers::integer(n * n).c_str(),
                problem.error().display().c_str());
    return false;
  }
  const auto modes =
      fdfd::ports::port_mode(problem.value(), kPmlCells + 2, kPmlCells, n - kPmlCells, 1);
  if (!modes.ok() || modes.value().empty()) return false;
  const fdfd::ports::Port port{modes.value().front(), fdfd::ports::PortSide::kLeft};
  const std::vector<Complex> b =
      fdfd::ports::port_source(problem.value(), port, fdfd::ports::Direction::kForward);
  const auto solve_start = std::chrono::steady_clock::now();
  const auto field = problem.value().solve(b);
  const double solve_seconds = seconds_since(solve_start);
  if (!field.ok()) return false;
  const double residual = problem.value().residual(field.value(), b).value();
  const backend::FactorStats stats = problem.value().system().factors->stats();
  const bool symmetrised = problem.value().system().scaling.has_value();
  const double unknowns = static_cast<double>(n * n);
  std::printf(
      "{\"name\": \"fdfd/%s\", \"size\": %s, \"seconds\": %s, \"throughput\": %s, "
      "\"threads\": %s, \"build_seconds\": %s, \"analyse_seconds\": %s, "
      "\"factorize_seconds\": %s, \"solve_seconds\": %s, \"factor_entries\": %s, "
      "\"symmetrised\": %s, \"residual\": %s}\n",
      std::string(solver_name).c_str(), numbers::integer(n * n).c_str(),
      numbers::json_generic(build_seconds + solve_seconds).c_str(),
      numbers::json_generic(unknowns / (build_seconds + solve_seconds)).c_str(),
      numbers::integer(static_cast<std::uint64_t>(parallel::concurrency())).c_str(),
      numbers::json_generic(build_seconds).c_str(),
      numbers::json_generic(stats.analyse_seconds).c_str(),
      numbers::json_generic(stats.factorize_seconds).c_str(),
      numbers::json_generic(solve_seconds).c_str(),
      stats.factor_entries
          ? numbers::integer(static_cast<std::uint64_t>(*stats.factor_entries)).c_str()
          : "null",
      symmetrised ? "true" : "false", numbers::json_generic(residual).c_str());
  std::fflush(stdout);
  if (dump_folder != nullptr) dump(*dump_folder, problem.value(), b);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes;
  std::string dump_folder;
  std::size_t threads = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dump" && i + 1 < argc) {
      dump_folder = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::stoull(argv[++i]);
    } else {
      sizes.push_back(std::stoull(std::string(arg)));
    }
  }
  if (sizes.empty()) sizes = {300};
  bool ok = true;
  const auto all = [&] {
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      const bool last = k + 1 == sizes.size();
      ok = run(sizes[k], "quenlight", last && !dump_folder.empty() ? &dump_folder : nullptr) && ok;
      ok = run(sizes[k], "superlu", nullptr) && ok;
    }
  };
  if (threads > 0) {
    parallel::with_threads(threads, all);
  } else {
    all();
  }
  return ok ? 0 : 1;
}

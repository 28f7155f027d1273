// Full-vector modes of a 0.5 × 0.22 µm silicon strip in silica at 1.55 µm in a 2 × 2 µm window:
// the time of each stage of the search (assembly, factorisation of A − σI, Krylov-Schur
// iterations, fields) for 4 modes on grids of N × N cells. Prints one JSON line per measurement.
//
// vector_modes_bench [--export DIR] N...
//   --export DIR  also writes the operator of each grid as DIR/strip_N.{rows,cols,values,meta}
//                 (raw little-endian int64, int64, complex128; meta holds n, nnz and the shift) for
//                 the SciPy comparison of vector_modes_bench.py.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "eigen/krylov_schur.h"
#include "eigen/shifted_operator.h"
#include "mode/fields.h"
#include "mode/vector_operator.h"
#include "mode/vector_search.h"

namespace {

using Clock = std::chrono::steady_clock;
using mode::vector::Complex;

constexpr double kWavelength = 1.55;
constexpr std::size_t kModes = 4;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the applications of the inverse that the Krylov-Schur iterations make.
class CountingOperator final : public eigen::ShiftInvert {
 public:
  explicit CountingOperator(const eigen::ShiftInvert& op) : op_(op) {}
  std::size_t size() const override { return op_.size(); }
  Complex shift() const override { return op_.shift(); }
  void solve_in_place(std::span<Complex> v) const override {
    ++solves;
    op_.solve_in_place(v);
  }
  void multiply(std::span<const Complex> x, std::span<Complex> y) const override {
    op_.multiply(x, y);
  }
  mutable std::size_t solves = 0;

 private:
  const eigen::ShiftInvert& op_;
};

void report(const std::string& name, std::size_t cells, double seconds, double unknowns) {
  std::printf("{\"name\": \"%s\", \"size\": %zu, \"seconds\": %s, \"throughput\": %s}\n",
              name.c_str(), cells, numbers::json_event(seconds).c_str(),
              numbers::json_event(unknowns / seconds).c_str());
  std::fflush(stdout);
}

mode::vector::CrossSection strip(std::size_t cells) {
  // Nodes from −1.01 to 0.99 µm so that the strip's edges (±0.25, ±0.11) fall on nodes whenever
  // the step divides 0.02 µm.
  std::vector<double> nodes;
  for (std::size_t i = 0; i <= cells; ++i) {
    nodes.push_back(-1.01 + 2.0 * static_cast<double>(i) / static_cast<double>(cells));
  }
  std::vector<mode::vector::Cell> cell_list;
  for (std::size_t i = 0; i < cells; ++i) {
    for (std::size_t j = 0; j < cells; ++j) {
      const double x = (nodes[i] + nodes[i + 1]) / 2;
      const double y = (nodes[j] + nodes[j + 1]) / 2;
      const double n = std::fabs(x) < 0.25 && std::fabs(y) < 0.11 ? 3.4757 : 1.4440;
      const Complex eps = n * n;
      cell_list.push_back({eps, 0.0, 0.0, eps, eps});
    }
  }
  return mode::vector::check_cross_section(nodes, nodes, std::move(cell_list)).value();
}

void export_operator(const std::string& folder, std::size_t cells, std::size_t n,
                     const std::vector<eigen::Triplet>& triplets, double shift) {
  const std::string base = folder + "/strip_" + std::to_string(cells);
  std::ofstream rows(base + ".rows", std::ios::binary);
  std::ofstream cols(base + ".cols", std::ios::binary);
  std::ofstream values(base + ".values", std::ios::binary);
  for (const eigen::Triplet& t : triplets) {
    const auto r = static_cast<std::int64_t>(t.row);
    const auto c = static_cast<std::int64_t>(t.column);
    rows.write(reinterpret_cast<const char*>(&r), sizeof r);
    cols.write(reinterpret_cast<const char*>(&c), sizeof c);
    values.write(reinterpret_cast<const char*>(&t.value), sizeof t.value);
  }
  std::ofstream meta(base + ".meta");
  meta << numbers::integer(std::uint64_t{n}) << ' '
       << numbers::integer(std::uint64_t{triplets.size()}) << ' ' << numbers::debug(shift) << '\n';
}

void measure(std::size_t cells, const std::string& export_folder) {
  const mode::vector::CrossSection cs = strip(cells);
  const double k0 = 2 * std::numbers::pi / kWavelength;
  const double shift = std::pow(k0 * mode::vector::highest_index(cs), 2);
  const auto dofs = mode::vector::transverse_dofs(cs);
  const double unknowns = static_cast<double>(dofs.size());

  auto start = Clock::now();
  const std::vector<eigen::Triplet> a = mode::vector::assemble(cs, k0 * k0);
  report("assemble", cells, seconds_since(start), unknowns);
  if (!export_folder.empty()) export_operator(export_folder, cells, dofs.size(), a, shift);

  start = Clock::now();
  auto op = eigen::shifted_operator(dofs.size(), a, Complex(shift));
  if (!op.ok()) {
    std::fprintf(stderr, "%s\n", op.error().display().c_str());
    return;
  }
  report("shifted_operator", cells, seconds_since(start), unknowns);

  start = Clock::now();
  std::vector<Complex> v(dofs.size(), Complex(1.0));
  for (int i = 0; i < 10; ++i) op->solve_in_place(v);
  report("apply_inverse", cells, seconds_since(start) / 10, unknowns);

  start = Clock::now();
  const CountingOperator counting(*op);
  const auto pairs =
      eigen::krylov_schur_on(counting, kModes, 1e-9, std::nullopt, [] { return false; });
  report("krylov_schur_iterations", cells, seconds_since(start), unknowns);
  std::printf("{\"name\": \"krylov_schur_solves\", \"size\": %zu, \"solves\": %zu}\n", cells,
              counting.solves);

  start = Clock::now();
  const auto modes =
      mode::vector::search_near(cs, kWavelength, kModes, std::nullopt, run::RunControl::make());
  const double search = seconds_since(start);
  report("search_near", cells, search, unknowns);
  start = Clock::now();
  parallel::with_threads(1, [&] {
    (void)mode::vector::search_near(cs, kWavelength, kModes, std::nullopt, run::RunControl::make());
  });
  report("search_near_1_thread", cells, seconds_since(start), unknowns);
  start = Clock::now();
  for (const auto& m : **modes) (void)mode::vector::fields_map_step(m, cs);
  report("fields", cells, seconds_since(start), unknowns);
  for (const auto& m : **modes) {
    const Complex n = mode::vector::effective_index(m);
    std::printf(
        "{\"name\": \"mode\", \"size\": %zu, \"effective_index\": %s, \"te_fraction\": %s}\n",
        cells, numbers::json_event(n.real()).c_str(),
        numbers::json_event(mode::vector::te_fraction(m)).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string export_folder;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--export" && i + 1 < argc) {
      export_folder = argv[++i];
    } else {
      sizes.push_back(static_cast<std::size_t>(std::stoul(arg)));
    }
  }
  if (sizes.empty()) sizes = {100, 200, 400};
  for (const std::size_t cells : sizes) measure(cells, export_folder);
  return 0;
}

// A chain of 64 Mach-Zehnder interferometers (256 instances: 0.5 coupler, two lossless arms of
// n_eff 2.34 and n_g 3.4 at 1.55 µm, the lower 10 µm and the upper 10 + ΔL_i µm with
// ΔL_i = 10 + 10·i/64 µm, 0.5 coupler; both outputs of one feed both inputs of the next), compiled
// once, then: its S-matrix at 10^4 wavelengths from 1.50 to 1.60 µm, and the gradient of the mean
// |S(in0 → out0)|² over those wavelengths with respect to all 128 arm lengths, on one thread and on
// all threads. The first call is timed apart from the best of three, to show any warm-up. Prints
// one JSON line per measurement: name, size (wavelengths), threads, seconds, throughput
// (wavelengths per second).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "circuit/adjoint.h"
#include "circuit/components/coupler.h"
#include "circuit/components/waveguide.h"
#include "circuit/model/components.h"
#include "circuit/solve.h"
#include "core/parallel.h"
#include "json_line.h"

namespace {

constexpr std::size_t kStages = 64;
constexpr std::size_t kDefaultWavelengths = 10000;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

void report(const std::string& name, std::size_t size, std::size_t threads, double seconds) {
  bench::Line(name.c_str(), size, seconds, static_cast<double>(size) / seconds)
      .count("threads", threads)
      .print();
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "circuit_bench: %s failed\n", what);
    std::exit(1);
  }
}

std::shared_ptr<const circuit::solve::Circuit> chain() {
  using namespace circuit::components;
  const waveguide::Dispersion arm{.wavelength = {1.55},
                                  .effective_index = 2.34,
                                  .group_index = 3.4,
                                  .dispersion = 0.0,
                                  .loss_db_per_cm = 0.0,
                                  .polarization = std::nullopt};
  auto coupler = std::make_shared<const coupler::Coupler>(coupler::ports_and_parameters());
  auto guide = std::make_shared<const waveguide::Waveguide>(waveguide::uniform(arm));
  circuit::netlist::Netlist n;
  for (std::size_t i = 0; i < kStages; ++i) {
    const std::string k = std::to_string(i);
    check(n.add_instance("a" + k, coupler).ok(), "add");
    check(n.add_instance("up" + k, guide).ok(), "add");
    check(n.add_instance("down" + k, guide).ok(), "add");
    check(n.add_instance("b" + k, coupler).ok(), "add");
    const double delta = 10.0 + 10.0 * static_cast<double>(i) / kStages;
    check(n.set_value("up" + k, "length", 10.0 + delta).ok(), "set");
    check(n.connect("a" + k + ".o4", "up" + k + ".o1").ok(), "connect");
    check(n.connect("up" + k + ".o2", "b" + k + ".o1").ok(), "connect");
    check(n.connect("a" + k + ".o3", "down" + k + ".o1").ok(), "connect");
    check(n.connect("down" + k + ".o2", "b" + k + ".o2").ok(), "connect");
    if (i > 0) {
      const std::string p = std::to_string(i - 1);
      check(n.connect("b" + p + ".o4", "a" + k + ".o1").ok(), "connect");
      check(n.connect("b" + p + ".o3", "a" + k + ".o2").ok(), "connect");
    }
  }
  const std::string last = std::to_string(kStages - 1);
  check(n.expose("in0", "a0.o1").ok(), "expose");
  check(n.expose("in1", "a0.o2").ok(), "expose");
  check(n.expose("out0", "b" + last + ".o4").ok(), "expose");
  check(n.expose("out1", "b" + last + ".o3").ok(), "expose");
  auto compiled = circuit::solve::Circuit::compile(n);
  check(compiled.ok(), "compile");
  return compiled.value();
}

// ∂/∂L of mean |S(in0 → out0)|² for every arm length, summed over wavelengths in index order. The
// sweep goes in fixed chunks of consecutive wavelengths, each sharing one solve's pivot order.
std::vector<double> gradient(const circuit::solve::Circuit& c, const std::vector<double>& wl,
                             const std::vector<std::size_t>& lengths) {
  constexpr std::size_t kChunk = 16;
  std::vector<std::vector<double>> per(wl.size());
  parallel::for_chunks(wl.size(), kChunk, [&](std::size_t begin, std::size_t end) {
    auto all = circuit::adjoint::gradients(
        c, std::span<const double>(wl).subspan(begin, end - begin), c.values());
    for (std::size_t k = begin; k < end; ++k) {
      auto& g = all[k - begin];
      check(g.ok(), "gradient");
      const std::complex<double> s = g->s.at(2, 0);
      per[k].resize(lengths.size());
      for (std::size_t j = 0; j < lengths.size(); ++j) {
        per[k][j] = 2.0 * std::real(std::conj(s) * g->derivatives[lengths[j]].at(2, 0));
      }
    }
  });
  std::vector<double> total(lengths.size());
  for (const std::vector<double>& p : per) {
    for (std::size_t j = 0; j < p.size(); ++j) total[j] += p[j] / static_cast<double>(wl.size());
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // An optional first argument sets the number of wavelengths (for quick runs).
  const std::size_t kWavelengths =
      argc > 1 ? static_cast<std::size_t>(std::stoul(argv[1])) : kDefaultWavelengths;
  std::shared_ptr<const circuit::solve::Circuit> c;
  const double compile_s = seconds_of([&] { c = chain(); });
  report("circuit_compile_mzi_chain_64", 1, 1, compile_s);
  std::vector<double> wl(kWavelengths);
  for (std::size_t k = 0; k < kWavelengths; ++k) {
    wl[k] = 1.50 + 0.10 * static_cast<double>(k) / static_cast<double>(kWavelengths - 1);
  }
  std::vector<std::size_t> lengths;
  for (std::size_t p = 0; p < c->parameters().size(); ++p) {
    if (c->parameters()[p].name.ends_with(".length")) lengths.push_back(p);
  }
  check(lengths.size() == 2 * kStages, "arm lengths");
  const std::size_t all = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  std::vector<double> reference;
  for (std::size_t threads : {std::size_t{1}, all}) {
    parallel::with_threads(threads, [&] {
      for (int run = 0; run < 3; ++run) {
        const double s = seconds_of(
            [&] { check(compact::model::of_component(*c, wl, c->values()).ok(), "spectrum"); });
        report(run == 0 ? "circuit_spectrum_mzi_chain_64_first" : "circuit_spectrum_mzi_chain_64",
               kWavelengths, threads, s);
      }
      for (int run = 0; run < 3; ++run) {
        std::vector<double> g;
        const double s = seconds_of([&] { g = gradient(*c, wl, lengths); });
        report(run == 0 ? "circuit_gradient_mzi_chain_64_first" : "circuit_gradient_mzi_chain_64",
               kWavelengths, threads, s);
        if (reference.empty()) reference = g;
        check(g == reference, "the gradient is the same on every thread count");
      }
    });
  }
  return 0;
}

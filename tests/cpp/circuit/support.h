// Helpers of the circuit tests: error texts, a configurable test component and guide records.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "circuit/component.h"
#include "circuit/components/waveguide.h"
#include "core/result.h"

namespace circuit_test {

using circuit::Complex;
using circuit::SMatrix;

// The failure's variant, what and reason (or the netlist message), or "success".
template <class T, class E>
std::string describe(const core::Result<T, E>& result) {
  if (result.ok()) return "success";
  if constexpr (std::is_same_v<E, error::Error>) {
    const error::Error& e = result.error();
    if (const auto* v = e.get_if<error::InvalidValue>()) {
      return "InvalidValue|" + std::string(v->what) + "|" + v->reason;
    }
    if (const auto* v = e.get_if<error::Netlist>()) return "Netlist|" + v->error.display();
    return e.debug();
  } else {
    return "Netlist|" + result.error().display();
  }
}

inline std::string invalid(const std::string& what, const std::string& reason) {
  return "InvalidValue|" + what + "|" + reason;
}

// Largest elementwise modulus of a − b.
inline double max_difference(const SMatrix& a, const SMatrix& b) {
  EXPECT_EQ(a.n, b.n);
  double largest = 0.0;
  for (std::size_t k = 0; k < a.values.size() && k < b.values.size(); ++k) {
    largest = std::max(largest, std::abs(a.values[k] - b.values[k]));
  }
  return largest;
}

inline double max_modulus(const SMatrix& a) {
  double largest = 0.0;
  for (const Complex& z : a.values) largest = std::max(largest, std::abs(z));
  return largest;
}

// A component made of given ports, parameters and behaviour, for netlist and circuit checks.
class TestComponent final : public circuit::Component {
 public:
  using SFunction = std::function<core::Result<SMatrix>(double, const std::vector<double>&)>;
  using DFunction = std::function<core::Result<std::optional<std::vector<SMatrix>>>(
      double, const std::vector<double>&)>;

  TestComponent(std::vector<circuit::Port> ports, std::vector<circuit::Parameter> parameters,
                SFunction s = {}, DFunction d = {}, bool reciprocal = true,
                circuit::Fidelity fidelity = circuit::Fidelity::kAnalytic)
      : ports_(std::move(ports)),
        parameters_(std::move(parameters)),
        s_(std::move(s)),
        d_(std::move(d)),
        reciprocal_(reciprocal),
        fidelity_(fidelity) {}

  std::string_view name() const override { return "test"; }
  std::string debug() const override { return "TestComponent"; }
  const std::vector<circuit::Port>& ports() const override { return ports_; }
  const std::vector<circuit::Parameter>& parameters() const override { return parameters_; }
  core::Result<SMatrix> s_matrix(double wl, const std::vector<double>& v) const override {
    if (s_) return s_(wl, v);
    return SMatrix::zeros(ports_.size());
  }
  circuit::Provenance provenance() const override {
    circuit::Provenance p;
    p.fidelity = fidelity_;
    return p;
  }
  bool is_reciprocal() const override { return reciprocal_; }
  core::Result<std::optional<std::vector<SMatrix>>> derivatives(
      double wl, const std::vector<double>& v) const override {
    if (d_) return d_(wl, v);
    return std::optional<std::vector<SMatrix>>{};
  }

 private:
  std::vector<circuit::Port> ports_;
  std::vector<circuit::Parameter> parameters_;
  SFunction s_;
  DFunction d_;
  bool reciprocal_;
  circuit::Fidelity fidelity_;
};

inline std::vector<circuit::Port> ports(std::initializer_list<const char*> names) {
  std::vector<circuit::Port> result;
  for (const char* n : names) result.push_back(circuit::Port{n, std::nullopt});
  return result;
}

// A silicon-like guide at 1.55 µm.
inline circuit::components::waveguide::Dispersion guide(double loss_db_per_cm = 0.0,
                                                        double dispersion = 0.0) {
  return {.wavelength = {1.55},
          .effective_index = 2.34,
          .group_index = 3.4,
          .dispersion = dispersion,
          .loss_db_per_cm = loss_db_per_cm,
          .polarization = std::nullopt};
}

}  // namespace circuit_test

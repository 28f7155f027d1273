// The machinery the analytic kinds share: complex dual numbers, listed S-matrix entries, the check
// of parameter values, and the S-matrix and its exact derivatives built from one entries function.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "circuit/component.h"
#include "core/assert.h"
#include "core/result.h"

namespace circuit::components {

// A complex dual number: a value and its derivative with respect to one seeded parameter.
struct Dual {
  Complex value;
  Complex derivative;

  Dual() = default;
  Dual(Complex v, Complex d = {}) : value(v), derivative(d) {}  // NOLINT: constants are duals
};

inline Dual operator+(const Dual& a, const Dual& b) {
  return {a.value + b.value, a.derivative + b.derivative};
}
inline Dual operator-(const Dual& a, const Dual& b) {
  return {a.value - b.value, a.derivative - b.derivative};
}
inline Dual operator-(const Dual& a) { return {-a.value, -a.derivative}; }
inline Dual operator*(const Dual& a, const Dual& b) {
  return {a.value * b.value, a.derivative * b.value + a.value * b.derivative};
}
inline Dual operator/(const Dual& a, const Dual& b) {
  return {a.value / b.value,
          (a.derivative * b.value - a.value * b.derivative) / (b.value * b.value)};
}
inline Dual exp(const Dual& a) {
  const Complex e = std::exp(a.value);
  return {e, e * a.derivative};
}
// Principal square root; at 0 the derivative is not finite, which is why the couplers give no
// derivatives at the ends of their coupling range.
inline Dual sqrt(const Dual& a) {
  const Complex r = std::sqrt(a.value);
  return {r, a.derivative / (2.0 * r)};
}
inline Dual cos(const Dual& a) { return {std::cos(a.value), -std::sin(a.value) * a.derivative}; }
inline Dual sin(const Dual& a) { return {std::sin(a.value), std::cos(a.value) * a.derivative}; }

// One listed S-matrix element: S[row][col] and its derivative for the seeded parameter. Elements
// that are not listed are zero.
struct Entry {
  std::size_t row = 0;
  std::size_t col = 0;
  Complex value;
  Complex derivative;
};

inline Entry entry(std::size_t row, std::size_t col, const Dual& d) {
  return {row, col, d.value, d.derivative};
}

// A short list held inline, so that evaluating a kind allocates nothing but its result. Holds at
// most `Capacity` items (asserted), which covers every analytic kind.
template <class T, std::size_t Capacity>
class InlineList {
 public:
  InlineList() = default;
  InlineList(std::initializer_list<T> items) {  // NOLINT: built from braced lists
    for (const T& item : items) push_back(item);
  }
  void push_back(const T& item) {
    QL_ASSERT(size_ < Capacity, "an analytic kind lists no more items than its inline capacity");
    items_[size_++] = item;
  }
  std::size_t size() const { return size_; }
  const T* data() const { return items_.data(); }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  const T& operator[](std::size_t k) const { return items_[k]; }

 private:
  std::array<T, Capacity> items_{};
  std::size_t size_ = 0;
};

// The listed elements of one S-matrix (a four-port lists at most 16).
using Entries = InlineList<Entry, 16>;
// One dual per parameter value.
using Duals = InlineList<Dual, 8>;

// Nothing when every value is acceptable for its parameter; else InvalidValue, what "component":
// a count that differs from the parameter count first, then the first value out of its range.
core::Result<void> check_values(std::string_view kind, const std::vector<Parameter>& parameters,
                                std::span<const double> values);

// One dual per value; the one at `seed` (if any) has derivative 1.
Duals seed_duals(std::span<const double> values, std::optional<std::size_t> seed);

// The n × n matrix of the entries' values (no seed). Asserts every entry lies inside.
SMatrix dense_s_matrix(std::size_t n, std::span<const Entry> entries);
// The n × n matrix of the entries' derivative parts.
SMatrix dense_derivative(std::size_t n, std::span<const Entry> entries);

// The base of the analytic kinds: values are checked, then the S-matrix comes from the entries
// without a seed and the derivatives from one seeded evaluation per parameter.
class Analytic : public Component {
 public:
  core::Result<SMatrix> s_matrix(double wavelength_um,
                                 const std::vector<double>& values) const override;
  core::Result<std::optional<std::vector<SMatrix>>> derivatives(
      double wavelength_um, const std::vector<double>& values) const override;
  bool is_reciprocal() const override { return true; }
  const std::vector<Port>& ports() const override { return ports_; }
  const std::vector<Parameter>& parameters() const override { return parameters_; }

  // The kind's listed elements at the wavelength.
  virtual Entries entries(double wavelength_um, std::span<const Dual> duals) const = 0;

 protected:
  // Whether exact derivatives exist at these (already checked) values.
  virtual bool has_derivatives(std::span<const double> /*values*/) const { return true; }

  std::vector<Port> ports_;
  std::vector<Parameter> parameters_;
};

// ∂S/∂p_k for every parameter k, one entries evaluation per parameter.
std::vector<SMatrix> derivative_matrices(const Analytic& component, double wavelength_um,
                                         std::span<const double> values);

// The provenance every analytic kind gives: fidelity Analytic, error 0, no validity.
Provenance analytic_provenance(std::string source);

// Whether a power coupling sits at an end of its range, where a square root has no derivative.
inline bool at_coupling_end(double k) { return k == 0.0 || k == 1.0; }

}  // namespace circuit::components

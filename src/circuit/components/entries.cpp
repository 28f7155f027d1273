// Value checks and the dense S-matrix and derivatives built from listed entries.
#include "circuit/components/entries.h"

#include <cmath>

#include "core/assert.h"
#include "core/numbers.h"

namespace circuit::components {

core::Result<void> check_values(std::string_view kind, const std::vector<Parameter>& parameters,
                                std::span<const double> values) {
  // The count is settled first, because the loop below reads a parameter for every value.
  if (values.size() != parameters.size()) {
    return error::Error{error::InvalidValue{
        "component",
        "a " + std::string(kind) + " takes " + numbers::integer(std::uint64_t{parameters.size()}) +
            " parameter values, got " + numbers::integer(std::uint64_t{values.size()})}};
  }
  for (std::size_t k = 0; k < values.size(); ++k) {
    const Parameter& p = parameters[k];
    const double v = values[k];
    // The finite test is needed because NaN fails both comparisons and would otherwise pass; the
    // limits themselves are accepted.
    if (!std::isfinite(v) || v < p.min || v > p.max) {
      return error::Error{error::InvalidValue{
          "component", "a " + std::string(kind) + "'s " + p.name + " must be from " +
                           numbers::plain(p.min) + " to " + numbers::plain(p.max) + " " + p.unit +
                           ", got " + numbers::plain(v)}};
    }
  }
  return {};
}

// Seeding one value makes every later dual operation carry the derivative for that parameter by
// the chain rule. Values {10, 2} with seed 1 give (10, 0) and (2, 1); without a seed all
// derivatives start at zero. More than 8 values trip the list's assertion.
Duals seed_duals(std::span<const double> values, std::optional<std::size_t> seed) {
  Duals duals;
  for (std::size_t j = 0; j < values.size(); ++j) {
    duals.push_back(
        Dual(Complex(values[j], 0.0), seed && *seed == j ? Complex(1.0, 0.0) : Complex(0.0, 0.0)));
  }
  return duals;
}

SMatrix dense_s_matrix(std::size_t n, std::span<const Entry> entries) {
  SMatrix s = SMatrix::zeros(n);
  // Entries are assigned, not summed, so if a position were listed twice the later entry would
  // win.
  for (const Entry& e : entries) s.at(e.row, e.col) = e.value;
  return s;
}

SMatrix dense_derivative(std::size_t n, std::span<const Entry> entries) {
  SMatrix s = SMatrix::zeros(n);
  for (const Entry& e : entries) s.at(e.row, e.col) = e.derivative;
  return s;
}

// Values are not checked here; `Analytic::derivatives` does that before calling.
std::vector<SMatrix> derivative_matrices(const Analytic& component, double wavelength_um,
                                         std::span<const double> values) {
  const std::size_t n = component.ports().size();
  std::vector<SMatrix> result;
  result.reserve(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    // A dual carries one derivative only, so each parameter needs a fresh evaluation of the
    // entries.
    const Duals duals = seed_duals(values, k);
    result.push_back(dense_derivative(n, component.entries(wavelength_um, duals)));
  }
  return result;
}

core::Result<SMatrix> Analytic::s_matrix(double wavelength_um,
                                         const std::vector<double>& values) const {
  // This must come before `entries`, which indexes the duals by position without checking their
  // number.
  QL_TRY(check_values(name(), parameters_, values));
  // Only the value parts are read afterwards, so derivative parts that are not finite, as at a
  // coupling of 0, do no harm.
  const Duals duals = seed_duals(values, std::nullopt);
  return dense_s_matrix(ports_.size(), entries(wavelength_um, duals));
}

core::Result<std::optional<std::vector<SMatrix>>> Analytic::derivatives(
    double wavelength_um, const std::vector<double>& values) const {
  QL_TRY(check_values(name(), parameters_, values));
  // An empty optional is a success, not an error. The check above has to come first, since
  // overrides of `has_derivatives` index into the values.
  if (!has_derivatives(values)) return std::optional<std::vector<SMatrix>>{};
  return std::optional<std::vector<SMatrix>>{derivative_matrices(*this, wavelength_um, values)};
}

Provenance analytic_provenance(std::string source) {
  return Provenance{.fidelity = Fidelity::kAnalytic,
                    .source = std::move(source),
                    .error = 0.0,
                    .validity = std::nullopt};
}

}  // namespace circuit::components

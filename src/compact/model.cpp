// Spectra and the S-matrix check.
#include "compact/model.h"

#include <cmath>

#include "core/numbers.h"

namespace compact::model {
namespace {

error::Error invalid(std::string_view what, std::string reason) {
  return error::InvalidValue{what, std::move(reason)};
}

bool is_finite(std::complex<double> v) {
  return std::isfinite(v.real()) && std::isfinite(v.imag());
}

// The first value with a non-finite part, as the check reports it, or success.
core::Result<void> check_finite(const std::vector<std::complex<double>>& values) {
  for (const std::complex<double>& v : values) {
    if (!is_finite(v)) {
      return invalid("S-matrix",
                     "every value must be finite, got " + numbers::complex(v.real(), v.imag()));
    }
  }
  return {};
}

}  // namespace

core::Result<SMatrix> check_smatrix(Rows rows) {
  const std::size_t n = rows.size();
  for (const auto& row : rows) {
    if (row.size() != n) {
      return invalid("S-matrix", "must be square: " + numbers::integer(std::uint64_t{n}) +
                                     " rows, but a row of " +
                                     numbers::integer(std::uint64_t{row.size()}) + " values");
    }
  }
  SMatrix m{.n = n, .values = {}};
  m.values.reserve(n * n);
  for (const auto& row : rows) m.values.insert(m.values.end(), row.begin(), row.end());
  QL_TRY(check_finite(m.values));
  return m;
}

core::Result<SMatrix> check_smatrix(std::size_t n, std::vector<std::complex<double>> values) {
  QL_ASSERT(values.size() == n * n, "a matrix given end to end holds n·n values");
  QL_TRY(check_finite(values));
  return SMatrix{.n = n, .values = std::move(values)};
}

core::Result<Spectrum> Spectrum::make(std::vector<std::string> ports,
                                      std::vector<double> wavelength_um,
                                      std::vector<SMatrix> matrices) {
  if (matrices.size() != wavelength_um.size()) {
    return invalid("spectrum", "needs one S-matrix per wavelength: " +
                                   numbers::integer(std::uint64_t{wavelength_um.size()}) +
                                   " wavelengths, " +
                                   numbers::integer(std::uint64_t{matrices.size()}) + " matrices");
  }
  for (const SMatrix& m : matrices) {
    if (m.n != ports.size()) {
      return invalid("spectrum", "has " + numbers::integer(std::uint64_t{ports.size()}) +
                                     " ports, but an S-matrix of " +
                                     numbers::integer(std::uint64_t{m.n}));
    }
  }
  return Spectrum{.ports = std::move(ports),
                  .wavelength_um = std::move(wavelength_um),
                  .matrices = std::move(matrices)};
}

}  // namespace compact::model

// Conversions between Touchstone records (frequencies in Hz, any time convention) and spectra
// (wavelengths in µm, e^(−iωt)).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "compact/internal/concat.h"
#include "compact/touchstone.h"
#include "core/numbers.h"

namespace compact::touchstone {
namespace {

constexpr double kSpeedOfLightMPerS = 299792458.0;

// Conjugation as a sign flip of the imaginary part, so 0 becomes −0.
void conjugate_all(std::vector<Complex>& values) {
  for (Complex& v : values) v = Complex(v.real(), -v.imag());
}

// The IEEE 754 total order of two doubles, as a "less than".
bool total_less(double a, double b) {
  auto key = [](double x) {
    std::int64_t bits = 0;
    static_assert(sizeof bits == sizeof x);
    std::memcpy(&bits, &x, sizeof x);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) < key(b);
}

// The checks of to_spectrum ahead of the conversion of the values: the parameter kind.
core::Result<void> check_parameter(const TouchstoneData& data) {
  if (data.parameter != ParameterKind::kS) {
    return error::Error(
        error::InvalidValue{"touchstone data", "holds " + std::string(text(data.parameter)) +
                                                   "-parameters, and only S-parameters "
                                                   "convert to S-matrices"});
  }
  return {};
}

core::Result<std::vector<double>> wavelengths_of(const std::vector<double>& frequencies_hz) {
  std::vector<double> wavelength_um;
  wavelength_um.reserve(frequencies_hz.size());
  for (double hz : frequencies_hz) {
    const double um = (kSpeedOfLightMPerS / hz) * 1e6;
    if (!(um > 0.0 && std::isfinite(um))) {
      return error::Error(error::InvalidValue{
          "wavelength", "must be positive and finite, got " + numbers::plain(um) + " um"});
    }
    wavelength_um.push_back(um);
  }
  return wavelength_um;
}

std::vector<std::string> port_names(std::size_t n) {
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t k = 1; k <= n; ++k)
    names.push_back(internal::concat("o", numbers::integer(std::uint64_t{k})));
  return names;
}

// One matrix turned into an S-matrix: the same check as rows given by a user.
core::Result<SMatrix> to_smatrix(Matrix m, TimeConvention convention) {
  if (convention == TimeConvention::kEngineering) conjugate_all(m.values);
  if (m.rows == m.cols && m.values.size() == m.rows * m.cols) {
    return model::check_smatrix(m.rows, std::move(m.values));
  }
  model::Rows rows(m.rows);
  for (std::size_t r = 0; r < m.rows; ++r) {
    const auto begin =
        m.values.begin() + static_cast<std::ptrdiff_t>(std::min(r * m.cols, m.values.size()));
    const auto end =
        m.values.begin() + static_cast<std::ptrdiff_t>(std::min((r + 1) * m.cols, m.values.size()));
    rows[r].assign(begin, end);
  }
  return model::check_smatrix(std::move(rows));
}

core::Result<model::Spectrum> convert(std::vector<Matrix> matrices,
                                      const std::vector<double>& frequencies_hz,
                                      TimeConvention convention) {
  const std::size_t n = matrices.empty() ? 0 : matrices.front().rows;
  std::vector<SMatrix> smatrices;
  smatrices.reserve(matrices.size());
  for (Matrix& m : matrices) {
    QL_ASSIGN_OR_RETURN(SMatrix s, to_smatrix(std::move(m), convention));
    smatrices.push_back(std::move(s));
  }
  matrices = {};
  QL_ASSIGN_OR_RETURN(std::vector<double> wavelength_um, wavelengths_of(frequencies_hz));
  return model::Spectrum::make(port_names(n), std::move(wavelength_um), std::move(smatrices));
}

}  // namespace

namespace {

// The record of a spectrum's points by increasing frequency; `take(k)` gives the values of point
// k's matrix (copied or moved out of the spectrum).
template <class Take>
core::Result<TouchstoneData> record_of(const std::vector<double>& wavelength_um,
                                       const std::vector<SMatrix>& smatrices,
                                       TimeConvention convention, Take&& take) {
  const std::size_t count = wavelength_um.size();
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_less(wavelength_um[b], wavelength_um[a]);
  });
  std::vector<double> frequencies_hz;
  std::vector<Matrix> matrices;
  frequencies_hz.reserve(count);
  matrices.reserve(std::min(count, smatrices.size()));
  for (std::size_t k : order) {
    frequencies_hz.push_back(kSpeedOfLightMPerS / (wavelength_um[k] * 1e-6));
    if (k < smatrices.size()) {
      const std::size_t n = smatrices[k].n;
      Matrix m{.rows = n, .cols = n, .values = take(k)};
      if (convention == TimeConvention::kEngineering) conjugate_all(m.values);
      matrices.push_back(std::move(m));
    }
  }
  return TouchstoneData::make(std::move(frequencies_hz), std::move(matrices));
}

}  // namespace

core::Result<TouchstoneData> TouchstoneData::from_spectrum(const model::Spectrum& spectrum,
                                                           TimeConvention convention) {
  return record_of(spectrum.wavelength_um, spectrum.matrices, convention,
                   [&](std::size_t k) { return spectrum.matrices[k].values; });
}

core::Result<TouchstoneData> TouchstoneData::from_spectrum(model::Spectrum&& spectrum,
                                                           TimeConvention convention) {
  return record_of(spectrum.wavelength_um, spectrum.matrices, convention,
                   [&](std::size_t k) { return std::move(spectrum.matrices[k].values); });
}

core::Result<model::Spectrum> TouchstoneData::to_spectrum(TimeConvention convention) const& {
  QL_TRY(check_parameter(*this));
  return convert(matrices, frequencies_hz, convention);
}

core::Result<model::Spectrum> TouchstoneData::to_spectrum(TimeConvention convention) && {
  QL_TRY(check_parameter(*this));
  return convert(std::move(matrices), frequencies_hz, convention);
}

}  // namespace compact::touchstone

// Conversions between Touchstone records (frequencies in Hz, any time convention) and spectra
// (wavelengths in µm, e^(−iωt)).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "compact/internal/concat.h"
#include "compact/touchstone.h"
#include "core/assert.h"
#include "core/constants.h"
#include "core/numbers.h"

namespace compact::touchstone {
namespace {

using core::kSpeedOfLightMPerS;

// Conjugation as a sign flip of the imaginary part, so 0 becomes −0.
void conjugate_all(std::span<Complex> values) {
  for (Complex& v : values) v = Complex(v.real(), -v.imag());
}

bool is_finite(Complex v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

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

// The S-matrix check of every matrix in order, as check_smatrix makes it for rows given by a
// user: the shape of a matrix (the rows its part of the buffer holds), then its values.
core::Result<void> check_as_smatrices(const Matrices& m) {
  const std::size_t per = m.stride();
  for (std::size_t k = 0; k < m.count; ++k) {
    const std::size_t begin = std::min(k * per, m.values.size());
    const std::size_t end = std::min(begin + per, m.values.size());
    if (m.rows != m.cols || end - begin != per) {
      model::Rows rows(m.rows);
      for (std::size_t r = 0; r < m.rows; ++r) {
        const auto from = std::min(begin + r * m.cols, end);
        const auto to = std::min(begin + (r + 1) * m.cols, end);
        rows[r].assign(m.values.begin() + static_cast<std::ptrdiff_t>(from),
                       m.values.begin() + static_cast<std::ptrdiff_t>(to));
      }
      QL_TRY(model::check_smatrix(std::move(rows)));
      continue;
    }
    const std::span<const Complex> values = m[k];
    if (!std::all_of(values.begin(), values.end(), is_finite)) {
      // The check itself words the refusal of the first value that isn't finite.
      QL_TRY(model::check_smatrix(m.rows, std::vector<Complex>(values.begin(), values.end())));
    }
  }
  return {};
}

// The spectrum's checks of a record's matrices, in its convention, with the buffer kept whole.
core::Result<FlatSpectrum> flat_of(Matrices matrices, const std::vector<double>& frequencies_hz,
                                   TimeConvention convention) {
  if (convention == TimeConvention::kEngineering) conjugate_all(matrices.values);
  QL_TRY(check_as_smatrices(matrices));
  QL_ASSIGN_OR_RETURN(std::vector<double> wavelength_um, wavelengths_of(frequencies_hz));
  const std::size_t n = matrices.empty() ? 0 : matrices.rows;
  if (matrices.count != wavelength_um.size()) {
    // The spectrum's own refusal of the count.
    QL_TRY(model::Spectrum::make(port_names(n), std::move(wavelength_um),
                                 std::vector<SMatrix>(matrices.count)));
  }
  return FlatSpectrum{.ports = port_names(n),
                      .wavelength_um = std::move(wavelength_um),
                      .values = std::move(matrices.values)};
}

core::Result<model::Spectrum> spectrum_of(Matrices matrices,
                                          const std::vector<double>& frequencies_hz,
                                          TimeConvention convention) {
  const std::size_t n = matrices.empty() ? 0 : matrices.rows;
  QL_ASSIGN_OR_RETURN(FlatSpectrum flat, flat_of(std::move(matrices), frequencies_hz, convention));
  std::vector<SMatrix> smatrices;
  smatrices.reserve(flat.wavelength_um.size());
  for (std::size_t k = 0; k < flat.wavelength_um.size(); ++k) {
    const auto begin = flat.values.begin() + static_cast<std::ptrdiff_t>(k * n * n);
    smatrices.push_back(SMatrix{
        .n = n, .values = std::vector<Complex>(begin, begin + static_cast<std::ptrdiff_t>(n * n))});
  }
  flat.values = {};
  return model::Spectrum::make(std::move(flat.ports), std::move(flat.wavelength_um),
                               std::move(smatrices));
}

// The point order of a record: by decreasing wavelength (increasing frequency) in the IEEE 754
// total order, equal wavelengths in their given order.
std::vector<std::size_t> frequency_order(const std::vector<double>& wavelength_um) {
  std::vector<std::size_t> order(wavelength_um.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_less(wavelength_um[b], wavelength_um[a]);
  });
  return order;
}

std::vector<double> frequencies_of(const std::vector<double>& wavelength_um,
                                   const std::vector<std::size_t>& order) {
  std::vector<double> frequencies_hz;
  frequencies_hz.reserve(order.size());
  for (std::size_t k : order) {
    frequencies_hz.push_back(kSpeedOfLightMPerS / (wavelength_um[k] * 1e-6));
  }
  return frequencies_hz;
}

// Moves matrix order[j] to place j for every j, following the permutation's cycles with one
// matrix of spare room.
void permute(Matrices& m, const std::vector<std::size_t>& order) {
  const std::size_t per = m.stride();
  std::vector<Complex> spare(per);
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    std::copy_n(m[start].begin(), per, spare.begin());
    std::size_t to = start;
    while (order[to] != start) {
      std::copy_n(m[order[to]].begin(), per, m[to].begin());
      placed[to] = true;
      to = order[to];
    }
    std::copy_n(spare.begin(), per, m[to].begin());
    placed[to] = true;
  }
}

// The record of a spectrum's points by increasing frequency, its matrices copied into one buffer
// (a matrix that isn't n × n ends the buffer there, so validation refuses it in its place).
core::Result<TouchstoneData> record_of(const std::vector<double>& wavelength_um,
                                       const std::vector<SMatrix>& smatrices,
                                       TimeConvention convention) {
  const std::vector<std::size_t> order = frequency_order(wavelength_um);
  Matrices matrices;
  bool whole = true;
  for (std::size_t k : order) {
    if (k >= smatrices.size()) continue;  // fewer matrices than points: validation counts them
    const std::size_t n = smatrices[k].n;
    if (matrices.count == 0) {
      matrices.rows = matrices.cols = n;
      matrices.values.reserve(std::min(order.size(), smatrices.size()) * n * n);
    }
    ++matrices.count;
    const std::vector<Complex>& values = smatrices[k].values;
    whole = whole && n == matrices.rows && values.size() == n * n;
    if (whole) matrices.values.insert(matrices.values.end(), values.begin(), values.end());
  }
  if (convention == TimeConvention::kEngineering) conjugate_all(matrices.values);
  return TouchstoneData::make(frequencies_of(wavelength_um, order), std::move(matrices));
}

}  // namespace

core::Result<TouchstoneData> TouchstoneData::from_spectrum(const model::Spectrum& spectrum,
                                                           TimeConvention convention) {
  return record_of(spectrum.wavelength_um, spectrum.matrices, convention);
}

core::Result<TouchstoneData> TouchstoneData::from_spectrum(model::Spectrum&& spectrum,
                                                           TimeConvention convention) {
  const model::Spectrum taken = std::move(spectrum);
  return record_of(taken.wavelength_um, taken.matrices, convention);
}

core::Result<TouchstoneData> TouchstoneData::from_flat_spectrum(
    std::size_t n, const std::vector<double>& wavelength_um, std::vector<Complex> values,
    TimeConvention convention) {
  QL_ASSERT(values.size() == wavelength_um.size() * n * n,
            "a flat spectrum holds an n × n matrix per wavelength");
  Matrices matrices{
      .count = wavelength_um.size(), .rows = n, .cols = n, .values = std::move(values)};
  QL_TRY(check_as_smatrices(matrices));
  const std::vector<std::size_t> order = frequency_order(wavelength_um);
  std::vector<double> frequencies_hz = frequencies_of(wavelength_um, order);
  permute(matrices, order);
  if (convention == TimeConvention::kEngineering) conjugate_all(matrices.values);
  return make(std::move(frequencies_hz), std::move(matrices));
}

core::Result<model::Spectrum> TouchstoneData::to_spectrum(TimeConvention convention) const& {
  QL_TRY(check_parameter(*this));
  return spectrum_of(matrices, frequencies_hz, convention);
}

core::Result<model::Spectrum> TouchstoneData::to_spectrum(TimeConvention convention) && {
  QL_TRY(check_parameter(*this));
  return spectrum_of(std::move(matrices), frequencies_hz, convention);
}

core::Result<FlatSpectrum> TouchstoneData::to_flat_spectrum(TimeConvention convention) && {
  QL_TRY(check_parameter(*this));
  return flat_of(std::move(matrices), frequencies_hz, convention);
}

}  // namespace compact::touchstone

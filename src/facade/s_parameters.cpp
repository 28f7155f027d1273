// The flat S-parameter record, the time-convention word and the wavelength check.
#include "facade/s_parameters.h"

#include <cmath>

#include "core/numbers.h"
#include "core/text.h"

namespace facade {

core::Result<SParameters> SParameters::make(std::vector<std::string> ports,
                                            std::vector<double> wavelength_um,
                                            std::vector<std::complex<double>> s) {
  const std::uint64_t n = ports.size();
  const std::uint64_t count = wavelength_um.size();
  // n·n·nλ computed without overflow: a product that doesn't fit can't equal any vector's size.
  const bool fits = n == 0 || count == 0 || (n <= UINT64_MAX / n && n * n <= UINT64_MAX / count);
  if (!fits || n * n * count != s.size()) {
    std::string reason = "needs (nλ, n, n) = (";
    reason += numbers::integer(count);
    reason += ", ";
    reason += numbers::integer(n);
    reason += ", ";
    reason += numbers::integer(n);
    reason += ") values, got ";
    reason += numbers::integer(std::uint64_t{s.size()});
    return error::Error(error::InvalidValue{"spectrum", std::move(reason)});
  }
  return SParameters{
      .ports = std::move(ports), .wavelength_um = std::move(wavelength_um), .s = std::move(s)};
}

SParameters SParameters::from_spectrum(const compact::model::Spectrum& spectrum) {
  SParameters out{.ports = spectrum.ports, .wavelength_um = spectrum.wavelength_um, .s = {}};
  const std::size_t n = spectrum.ports.size();
  out.s.reserve(n * n * spectrum.matrices.size());
  for (const compact::SMatrix& m : spectrum.matrices) {
    out.s.insert(out.s.end(), m.values.begin(), m.values.end());
  }
  return out;
}

core::Result<compact::touchstone::TimeConvention> parse_time_convention(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  if (lower == "physics") return compact::touchstone::TimeConvention::kPhysics;
  if (lower == "engineering") return compact::touchstone::TimeConvention::kEngineering;
  std::string reason =
      "is \"physics\" (e^(-iwt), quenlight's) or \"engineering\" (e^(+jwt), most RF tools'), not ";
  reason += text::quoted_excerpt(word);
  return error::Error(error::InvalidValue{"time convention", std::move(reason)});
}

core::Result<std::vector<double>> check_wavelengths(std::span<const double> wavelengths_um) {
  for (double um : wavelengths_um) {
    if (!(um > 0.0 && std::isfinite(um))) {
      std::string reason = "must be positive and finite, got ";
      reason += numbers::plain(um);
      reason += " um";
      return error::Error(error::InvalidValue{"wavelength", std::move(reason)});
    }
  }
  return std::vector<double>(wavelengths_um.begin(), wavelengths_um.end());
}

}  // namespace facade

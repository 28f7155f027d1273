// Touchstone files through the flat S-parameter record.
#include "facade/touchstone.h"

#include "compact/touchstone.h"

namespace facade {

core::Result<SParameters> read_touchstone(const std::filesystem::path& path,
                                          std::string_view convention) {
  QL_ASSIGN_OR_RETURN(const auto time_convention, parse_time_convention(convention));
  QL_ASSIGN_OR_RETURN(compact::touchstone::TouchstoneData data, compact::touchstone::read(path));
  QL_ASSIGN_OR_RETURN(const compact::model::Spectrum spectrum,
                      std::move(data).to_spectrum(time_convention));
  return SParameters::from_spectrum(spectrum);
}

core::Result<void> write_touchstone(const std::filesystem::path& path, const SParameters& parameters,
                              std::string_view convention,
                              std::optional<std::uint64_t> significant_digits) {
  QL_ASSIGN_OR_RETURN(const auto time_convention, parse_time_convention(convention));
  QL_ASSIGN_OR_RETURN(std::vector<double> wavelength_um,
                      check_wavelengths(parameters.wavelength_um));
  const std::size_t n = parameters.ports.size();
  const std::size_t per_matrix = n * n;
  const std::size_t count = wavelength_um.size();
  // A record made without make() may hold the wrong number of values; the count check comes
  // first so that no matrix is read past the end.
  if (per_matrix * count != parameters.s.size()) {
    QL_TRY(SParameters::make(parameters.ports, parameters.wavelength_um, parameters.s));
  }
  std::vector<compact::SMatrix> matrices;
  matrices.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto begin = parameters.s.begin() + static_cast<std::ptrdiff_t>(k * per_matrix);
    QL_ASSIGN_OR_RETURN(compact::SMatrix m,
                        compact::model::check_smatrix(
                            n, std::vector<std::complex<double>>(
                                   begin, begin + static_cast<std::ptrdiff_t>(per_matrix))));
    matrices.push_back(std::move(m));
  }
  QL_ASSIGN_OR_RETURN(compact::model::Spectrum spectrum,
                      compact::model::Spectrum::make(parameters.ports, std::move(wavelength_um),
                                                     std::move(matrices)));
  QL_ASSIGN_OR_RETURN(
      const compact::touchstone::TouchstoneData data,
      compact::touchstone::TouchstoneData::from_spectrum(std::move(spectrum), time_convention));
  return compact::touchstone::write_file(data, path, significant_digits);
}

}  // namespace facade

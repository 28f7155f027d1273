// Touchstone files through the flat S-parameter record.
#include "facade/touchstone.h"

#include "compact/touchstone.h"

namespace facade {

core::Result<SParameters> read_touchstone(const std::filesystem::path& path,
                                          std::string_view convention) {
  QL_ASSIGN_OR_RETURN(const auto time_convention, parse_time_convention(convention));
  QL_ASSIGN_OR_RETURN(compact::touchstone::TouchstoneData data, compact::touchstone::read(path));
  QL_ASSIGN_OR_RETURN(compact::touchstone::FlatSpectrum flat,
                      std::move(data).to_flat_spectrum(time_convention));
  return SParameters{.ports = std::move(flat.ports),
                     .wavelength_um = std::move(flat.wavelength_um),
                     .s = std::move(flat.values)};
}

core::Result<void> write_touchstone(const std::filesystem::path& path, SParameters parameters,
                                    std::string_view convention,
                                    std::optional<std::uint64_t> significant_digits) {
  QL_ASSIGN_OR_RETURN(const auto time_convention, parse_time_convention(convention));
  QL_TRY(check_wavelengths(parameters.wavelength_um));
  const std::size_t n = parameters.ports.size();
  // A record made without make() may hold the wrong number of values; the count check comes
  // first so that no matrix is read past the end.
  if (n * n * parameters.wavelength_um.size() != parameters.s.size()) {
    QL_TRY(SParameters::make(parameters.ports, parameters.wavelength_um, parameters.s));
  }
  QL_ASSIGN_OR_RETURN(const compact::touchstone::TouchstoneData data,
                      compact::touchstone::TouchstoneData::from_flat_spectrum(
                          n, parameters.wavelength_um, std::move(parameters.s), time_convention));
  return compact::touchstone::write_file(data, path, significant_digits);
}

}  // namespace facade

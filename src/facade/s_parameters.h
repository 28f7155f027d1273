// facade::SParameters: S-parameters in the one flat form that crosses the module boundary, the
// time-convention word and the wavelength check shared by the functions that take wavelengths.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact/model.h"
#include "compact/touchstone.h"
#include "core/result.h"

namespace facade {

// Port names, wavelengths in µm and all S-matrices as one list in (nλ, n, n) order: the value at
// (k·n + i)·n + j is row i, column j of the matrix at wavelength k.
struct SParameters {
  std::vector<std::string> ports;
  std::vector<double> wavelength_um;
  std::vector<std::complex<double>> s;

  // The record of the three lists. Error: InvalidValue (what "spectrum") when `s` does not hold
  // nλ·n·n values. Nothing else is checked.
  static core::Result<SParameters> make(std::vector<std::string> ports,
                                        std::vector<double> wavelength_um,
                                        std::vector<std::complex<double>> s);
  // The record of a spectrum, its matrices laid end to end in wavelength order. Cannot fail.
  static SParameters from_spectrum(const compact::model::Spectrum& spectrum);
};

// "physics" (e^(−iωt)) or "engineering" (e^(+jωt)), in any ASCII case. Error: InvalidValue with
// what "time convention".
core::Result<compact::touchstone::TimeConvention> parse_time_convention(std::string_view word);

// A copy of the wavelengths (µm) when each is positive and finite. Error: InvalidValue with what
// "wavelength" for the first that is not.
core::Result<std::vector<double>> check_wavelengths(std::span<const double> wavelengths_um);

}  // namespace facade

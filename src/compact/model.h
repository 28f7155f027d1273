// compact::model: spectra (S-matrices over wavelengths) and the check that turns rows into an
// S-matrix.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "compact/smatrix.h"
#include "core/result.h"

namespace compact::model {

using Rows = std::vector<std::vector<std::complex<double>>>;

// Builds the S-matrix of the given rows laid end to end; no rows give the empty matrix (n = 0).
// Errors (InvalidValue, what "S-matrix"): a row whose length differs from the number of rows
// ("must be square: …"), then the first value with a non-finite part ("every value must be
// finite, got …").
core::Result<SMatrix> check_smatrix(Rows rows);

// The same check for one matrix given as `n` rows of `n` values laid end to end (always square):
// only the finiteness of the values is examined. Used where the rows already sit in one buffer.
core::Result<SMatrix> check_smatrix(std::size_t n, std::vector<std::complex<double>> values);

// S-matrices over wavelengths with the names of the ports. Invariants (established by make()): one
// matrix per wavelength, every matrix with n equal to the number of ports. Names may repeat or be
// empty; the wavelengths are neither sorted nor checked.
struct Spectrum {
  std::vector<std::string> ports;
  std::vector<double> wavelength_um;
  std::vector<SMatrix> matrices;

  // The spectrum of the three lists, unchanged. Errors (InvalidValue, what "spectrum"): a matrix
  // count that differs from the wavelength count, then the first matrix of the wrong size.
  static core::Result<Spectrum> make(std::vector<std::string> ports,
                                     std::vector<double> wavelength_um,
                                     std::vector<SMatrix> matrices);
};

}  // namespace compact::model

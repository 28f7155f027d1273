// compact::SMatrix: the n × n complex scattering matrix exchanged by components and spectra.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace compact {

// A square matrix of n ports, stored row by row: element (row, col), counted from 0, sits at
// row·n + col and is the parameter S(row+1)(col+1), the wave leaving port row+1 for a wave
// entering port col+1.
struct SMatrix {
  std::size_t n = 0;
  std::vector<std::complex<double>> values;

  // The n × n matrix of zeros.
  static SMatrix zeros(std::size_t n);

  std::complex<double>& at(std::size_t row, std::size_t col);
  const std::complex<double>& at(std::size_t row, std::size_t col) const;

  // The largest |S[i][j] − S[j][i]| over i > j (0 for n ≤ 1); a NaN difference never replaces the
  // running largest value.
  double asymmetry() const;
};

}  // namespace compact

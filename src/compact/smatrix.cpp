// The scattering matrix record.
#include "compact/smatrix.h"

#include <cmath>

#include "core/assert.h"

namespace compact {

SMatrix SMatrix::zeros(std::size_t n) {
  return SMatrix{.n = n, .values = std::vector<std::complex<double>>(n * n)};
}

std::complex<double>& SMatrix::at(std::size_t row, std::size_t col) {
  QL_ASSERT(row < n && col < n, "port out of range");
  return values[row * n + col];
}

const std::complex<double>& SMatrix::at(std::size_t row, std::size_t col) const {
  QL_ASSERT(row < n && col < n, "port out of range");
  return values[row * n + col];
}

double SMatrix::asymmetry() const {
  double largest = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::complex<double> d = values[i * n + j] - values[j * n + i];
      const double modulus = std::hypot(d.real(), d.imag());
      if (modulus > largest) largest = modulus;
    }
  }
  return largest;
}

}  // namespace compact

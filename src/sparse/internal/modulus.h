// The modulus of a complex value as the sparse solvers compute it.
#pragma once

#include <cmath>
#include <complex>

namespace sparse::detail {

// |z| without intermediate overflow, as std::hypot gives it; a value with a zero part (the
// common case of real entries) skips the call, the other part's magnitude being then exact.
inline double modulus(std::complex<double> z) {
  if (z.imag() == 0) return std::fabs(z.real());
  if (z.real() == 0) return std::fabs(z.imag());
  return std::hypot(z.real(), z.imag());
}

}  // namespace sparse::detail

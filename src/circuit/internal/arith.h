// Complex products of the solve's hot loops, written out in real arithmetic.
#pragma once

#include <complex>

namespace circuit::solve::internal {

// a·b as (ar·br − ai·bi) + (ar·bi + ai·br)i: the same operations and rounding as the finite path
// of std::complex's product, without its test for NaN results (a branch per product that keeps
// the loops over entries from being compiled tightly). Only non-finite operands differ, and a
// non-finite solution is refused as singular anyway.
inline std::complex<double> times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace circuit::solve::internal

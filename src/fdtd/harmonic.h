// Harmonic inversion: the damped complex exponentials hidden in a sampled signal, found by filter
// diagonalisation in a frequency window.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace fdtd::harmonic {

// One term d·u^n of the fit c_n ≈ Σ d_l·u_l^n, with u = e^(−(γ + i·2π·f)·dt).
struct Resonance {
  std::complex<double> amplitude;  // d
  double frequency;                // f, c/µm
  double decay;                    // γ, 1/(µm/c): |u| = e^(−γ·dt)
  double error;                    // relative residual of the resonance's eigenvector
};

// The most basis functions a window gets, however wide it is or however many samples there are:
// three dense K × K complex matrices of this size take 200 MB.
inline constexpr std::uint64_t kMaxBasis = 2048;

// The resonances of `samples` (taken dt apart) whose frequencies lie in [f_lo, f_hi], sorted by
// frequency. Refuses (InvalidValue "fdtd") a time step that isn't positive and finite, a window
// that isn't finite, low to high and below the Nyquist frequency 0.5/dt, fewer than 8 samples or
// a non-finite sample, and a decomposition that doesn't converge. The basis has
// K = max(8, ⌈N·Δω/(4π)⌉) functions (Δω the window's width in radians per step), at most
// max(8, ⌈N/2⌉) — more than a full band of basis frequencies only repeats them — and at most
// kMaxBasis.
core::Result<std::vector<Resonance>> invert(std::span<const std::complex<double>> samples,
                                            double dt, double f_lo, double f_hi);

// E_p(z, w) = Σ_{n=0}^{M} Σ_{m=0}^{M} c_{n+m+p}·z^(−n)·w^(−m) for p in {0, 1, 2}, in O(M)
// operations. The samples must reach index 2M + p.
std::complex<double> matrix_element(std::span<const std::complex<double>> samples, std::uint64_t m,
                                    int p, std::complex<double> z, std::complex<double> w);

// The number of basis functions for N samples and a window of Δω radians per step, with the
// caps of invert; a negative or NaN count is 0 before the floor of 8 applies.
std::uint64_t basis_size(std::uint64_t n, double delta_omega);

}  // namespace fdtd::harmonic

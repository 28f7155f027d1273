// Derivatives of a compiled circuit's S-matrix with respect to every instance parameter, by the
// adjoint method: one factorisation, one transposed block solve, a small contraction per parameter.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "circuit/component.h"
#include "core/result.h"

namespace circuit::solve {
class Circuit;
struct Solution;
}  // namespace circuit::solve

namespace circuit::adjoint {

struct Gradient {
  SMatrix s;                         // the external S-matrix, m × m
  std::vector<SMatrix> derivatives;  // one m × m ∂S/∂p per circuit parameter, in parameter order
};

// Fails as the circuit's solve does, or with the first failing instance's derivative error.
core::Result<Gradient> gradient(const solve::Circuit& circuit, double wavelength_um,
                                const std::vector<double>& values);

// The gradient at each wavelength of a sweep, one result per wavelength in order, each failing or
// not on its own. One Solution serves them all (solve::Circuit::solve_again), so the wavelengths
// keep the pivot order of the last fresh factorisation; runs on the calling thread, callers split
// long sweeps into fixed chunks.
std::vector<core::Result<Gradient>> gradients(const solve::Circuit& circuit,
                                              std::span<const double> wavelength_um,
                                              const std::vector<double>& values);

// W (N × m, column-major): the wave entering every port for each external excitation.
std::vector<Complex> incoming_waves(const solve::Circuit& circuit, const solve::Solution& solution);

// Λ (N × m, column-major) with Aᵀ·Λ = E (plain transpose), refined once.
core::Result<std::vector<Complex>> adjoint_solve(const solve::Circuit& circuit,
                                                 const solve::Solution& solution);

// ∂S_i/∂p for every parameter of one instance: its own derivatives when it gives them (checked
// for count and size), else numerical differences of its S-matrix.
core::Result<std::vector<SMatrix>> instance_derivatives(const Component& component,
                                                        double wavelength_um,
                                                        const std::vector<double>& values,
                                                        std::string_view instance);

// The derivative of the S-matrix for local parameter `index` by a fourth-order stencil: central
// where ±2h stays inside the range, else one-sided away from the nearer bound. A step that rounds
// to zero is an error ("circuit gradient").
core::Result<SMatrix> finite_difference(const Component& component, double wavelength_um,
                                        const std::vector<double>& values, std::size_t index);

// G[r][c] = Σ_k Σ_t Λ[offset+k][r] · D[k][t] · W[offset+t][c] over the instance's ports.
SMatrix contract(std::span<const Complex> lambda, const SMatrix& d, std::span<const Complex> w,
                 std::size_t n_rows, std::size_t offset, std::size_t m);

}  // namespace circuit::adjoint

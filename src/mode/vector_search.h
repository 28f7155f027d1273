// Modes of a cross-section near a target index: the operator handed to the shift-invert
// eigensolver, eigenvectors turned into modes, and what is measured of a mode.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/run_control.h"
#include "mode/cross_section.h"
#include "mode/vector_operator.h"

namespace mode::vector {

// One mode: the transverse H at every node (node ny·ix + iy; 0 where a wall removed the unknown),
// scaled so that its unknown of largest modulus is exactly 1 + 0i. Owns copies of the node lists.
struct VectorMode {
  std::vector<double> x_nodes;
  std::vector<double> y_nodes;
  std::vector<Complex> hx;
  std::vector<Complex> hy;
  Complex eigenvalue;  // β², 1/µm²
  double k0 = 0.0;     // 2π/λ, 1/µm
};

// The modes found, nearest the shift first; nothing when the run control stopped the search.
using ModeSearch = std::optional<std::vector<VectorMode>>;

// `count` modes whose β² lie nearest (k0·n)², n = `near_index` or, without one, the highest index
// of the cross-section. The wavelength (µm) must be positive and finite (the callers check it).
// A count above the unknowns gives as many modes as there are unknowns. Errors: InvalidValue with
// what "mode count" (count 0), "wavelength" (one whose k0² is not a normal number, or so long that
// k0²·ε·h² of the highest permittivity and the finest cell is lost beside 1 in double precision)
// or "mode search" (a near index that is not finite, or so large that (k0·n)² is not); the
// eigensolver's errors unchanged.
core::Result<ModeSearch> search_near(const CrossSection& cross_section, double wavelength_um,
                                     std::size_t count, std::optional<double> near_index,
                                     const run::RunControl& control);

// The checks search_near makes of its arguments before it builds anything, with its errors other
// than the eigensolver's, for a caller that holds the search's memory against what the process
// can get only once the arguments have passed.
core::Result<void> check_search_near(const CrossSection& cross_section, double wavelength_um,
                                     std::size_t count, std::optional<double> near_index);

// Bytes a search_near over `unknowns` unknowns for `count` modes holds at its peak: the operator,
// the sparse LU of the shifted matrix, the Krylov basis, and each mode's eigenvector and fields.
// An estimate from measured runs (see vector_search.cpp), for refusing a problem before it is
// built; `count` is taken as at most `unknowns`.
double search_near_bytes(double unknowns, std::size_t count);

// The bytes of such a search that grow with the count: the Krylov basis of m + 1 vectors
// (m = max(2·count + 20, 40), at most the unknowns), its m × m projections, and each
// mode's eigenvector and fields; `count` is taken as at most `unknowns`.
double krylov_space_bytes(double unknowns, std::size_t count);

// max(1, the largest √max(Re εxx, Re εyy) over the cells), NaN ignored.
double highest_index(const CrossSection& cross_section);

VectorMode mode_from_eigenvector(const CrossSection& cross_section, double k0, Complex eigenvalue,
                                 std::span<const Dof> dofs, std::span<const Complex> vector);

// √β² / k0 with the principal square root.
Complex effective_index(const VectorMode& mode);

// Σ|Hy|² / (Σ|Hx|² + Σ|Hy|²) over the nodes: near 1 for a mode whose E lies mostly along x.
double te_fraction(const VectorMode& mode);

// The mode's value of each unknown, in list order.
std::vector<Complex> gather_unknowns(const VectorMode& mode, std::span<const Dof> dofs);

// ‖A·v − λ·v‖ / (|λ|·‖v‖) against the operator of this cross-section. Errors: InvalidValue with
// what "cross-section" when its nodes are not the mode's.
core::Result<double> residual(const VectorMode& mode, const CrossSection& cross_section);

// Keeps, in order, the modes whose Re n_eff lies strictly above `bound`.
void keep_guided(std::vector<VectorMode>& modes, double bound);

// Sorts stably by Re n_eff, largest first.
void sort_by_effective_index(std::vector<VectorMode>& modes);

// True when a stop was requested or the deadline has passed.
bool should_stop(const run::RunControl& control);

// The position (x, y, 0) of each unknown's node, µm.
struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};
std::vector<Point3> unknown_coordinates(const CrossSection& cross_section,
                                        std::span<const Dof> dofs);

}  // namespace mode::vector

// Waveguide ports of a 2-D frequency-domain problem: the modes of a column's cross-section, their
// launch by a total-field/scattered-field source, and the S-matrix between ports.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "eigen/krylov_schur.h"
#include "fdfd/problem.h"

namespace fdfd::ports {

// One mode of one port. `profile`, `weights` and `column_permittivity` hold one value per grid
// row (zero outside the port's window for the first two), so overlaps run over whole columns.
struct PortMode {
  std::vector<Complex> profile{};              // normalised so that Σ w·profile² = 1
  std::vector<Complex> weights{};              // s_y / ε_col on the window, 0 elsewhere
  std::vector<Complex> column_permittivity{};  // x-face between columns a and a + 1 (H along z)
  std::uint64_t column = 0;                    // the port column a
  double k0 = 0;                               // rad/µm
  double dx = 0;                               // µm
  Complex beta;                                // the propagation constant along x, rad/µm
  Polarization polarization = Polarization::kEAlongZ;
};

// Rows [first_row, end_row) of a port column.
struct RowWindow {
  std::uint64_t first_row = 0;
  std::uint64_t end_row = 0;
};

// The `count` modes of column `column` over the window nearest the largest propagation constant
// the cross-section can carry, sorted by the real part of beta, largest first. Refuses windows of
// fewer than 3 rows or off the grid, Bloch-periodic y sides and columns less than two cells clear
// of the x PMLs and the grid's ends ("fdfd port"); passes the eigensolver's errors on.
core::Result<std::vector<PortMode>> port_mode(const Problem& problem, std::uint64_t column,
                                              std::uint64_t first_row, std::uint64_t end_row,
                                              std::size_t count);

// The overlap weights s_y(y_i) / ε_col(i) on the window's rows, 0 on the others.
std::vector<Complex> port_coefficients(const Problem& problem,
                                       std::span<const Complex> column_permittivity,
                                       const RowWindow& window);

// One eigenpair of the transverse operator as a mode: beta exact for the five-point scheme along
// x, profile spread over the grid's rows, normalised and with its largest entry's real part >= 0.
PortMode mode_from_eigenpair(const eigen::Eigenpair& pair, const RowWindow& window,
                             std::vector<Complex> weights, std::vector<Complex> column_permittivity,
                             std::uint64_t column, double k0, double dx, Polarization polarization);

// Which side of the structure a port lies on: kLeft ports face +x, kRight ports face −x.
enum class PortSide : unsigned char { kLeft, kRight };

// A placed port, owning its mode.
struct Port {
  PortMode mode;
  PortSide side = PortSide::kLeft;
};

// The direction of a launch: kForward along +x (left ports), kBackward along −x (right ports).
enum class Direction : unsigned char { kForward, kBackward };

// The right-hand side that launches the port's mode in `direction` across the port column. The
// port's mode must come from this problem.
std::vector<Complex> port_source(const Problem& problem, const Port& port, Direction direction);

// b = Q(A f) − A(Q f): `a_f` where `mask` is set, 0 elsewhere, minus `a_masked_f`.
std::vector<Complex> tfsf_combine(std::span<const bool> mask, std::span<const Complex> a_f,
                                  std::span<const Complex> a_masked_f);

// √(dy·sin(beta·dx) / (2·k0·dx)), which makes |amplitude|² the power the mode carries.
Complex port_power_factor(const Problem& problem, const Port& port);

// The n × n S-matrix (row = receiving port, column = excited port, in the order given) by one
// solve per port. Refuses modes of another problem, and incoming waves whose amplitudes are not
// linearly independent ("fdfd port"); passes the solver's errors on.
core::Result<std::vector<std::vector<Complex>>> s_matrix(const Problem& problem,
                                                         std::span<const Port> ports);

}  // namespace fdfd::ports

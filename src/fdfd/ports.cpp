// Port modes, TF/SF port sources and the S-matrix of a 2-D frequency-domain problem.
#include "fdfd/ports.h"

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "core/assert.h"
#include "core/numbers.h"

namespace fdfd::ports {
namespace {

constexpr std::string_view kWhat = "fdfd port";

error::Error invalid(std::string reason) {
  return error::Error{error::InvalidValue{kWhat, std::move(reason)}};
}

// A key whose integer order is IEEE 754 totalOrder on doubles.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// The principal logarithm with the modulus by hypot and the argument by atan2.
Complex principal_log(Complex z) {
  return {std::log(std::hypot(z.real(), z.imag())), std::atan2(z.imag(), z.real())};
}

// asin z = −i·ln(i·z + √(1 − z²)).
Complex complex_asin(Complex z) {
  const Complex i{0.0, 1.0};
  return -i * principal_log(i * z + std::sqrt(Complex{1.0, 0.0} - z * z));
}

// e^z as e^(Re z)·(cos(Im z) + i·sin(Im z)).
Complex complex_exp(Complex z) {
  const double scale = std::exp(z.real());
  return {scale * std::cos(z.imag()), scale * std::sin(z.imag())};
}

// sin(a + ib) = sin a·cosh b + i·cos a·sinh b.
Complex complex_sin(Complex z) {
  return {std::sin(z.real()) * std::cosh(z.imag()), std::cos(z.real()) * std::sinh(z.imag())};
}

// −1 for a backward wave with H along z, whose in-plane E turns over with its direction.
double mode_sign(Polarization polarization, Direction direction) {
  return polarization == Polarization::kHAlongZ && direction == Direction::kBackward ? -1.0 : 1.0;
}

core::Result<void> check_port(const Problem& problem, std::uint64_t column,
                              const RowWindow& window) {
  const Grid2d& grid = problem.grid();
  const std::uint64_t r0 = window.first_row;
  const std::uint64_t r1 = window.end_row;
  if (r1 > grid.ny || r1 <= r0 || r1 - r0 < 3) {
    return invalid("the window, rows " + numbers::integer(r0) + " to " + numbers::integer(r1) +
                   ", must have 3 rows or more on the grid's " + numbers::integer(grid.ny));
  }
  if (!std::holds_alternative<Pml>(problem.boundaries().y)) {
    return invalid("a port needs PMLs or walls along y, not Bloch-periodic sides");
  }
  Pml x_cells;
  if (const Pml* pml = std::get_if<Pml>(&problem.boundaries().x)) x_cells = *pml;
  // The problem's checks keep both layers below nx, so these sums cannot wrap.
  const bool clear = column >= x_cells.cells_lo + 2 && column < grid.nx &&
                     grid.nx - column >= x_cells.cells_hi + 3;
  if (!clear) {
    return invalid("column " + numbers::integer(column) + " must be two cells clear of the PMLs (" +
                   numbers::integer(x_cells.cells_lo) + " and " +
                   numbers::integer(x_cells.cells_hi) + " cells) and the ends of " +
                   numbers::integer(grid.nx) + " columns");
  }
  return {};
}

// The transverse operator of the window, d²/dỹ² + k0²·ε (E along z) or
// ε_col·(d/dỹ (1/ε) d/dỹ + k0²) (H along z), with walls at the window's edges.
std::vector<eigen::Triplet> transverse_operator(const Problem& problem, std::uint64_t column,
                                                const RowWindow& window,
                                                std::span<const Complex> column_permittivity) {
  const Grid2d& grid = problem.grid();
  const bool h_along_z = problem.polarization() == Polarization::kHAlongZ;
  const double k0 = problem.k0();
  const auto s_y = [&](double y) {
    return Complex{1.0, sigma_y(grid, problem.boundaries(), k0, y)};
  };
  std::vector<eigen::Triplet> triplets;
  triplets.reserve(3 * (window.end_row - window.first_row));
  for (std::uint64_t i = window.first_row; i < window.end_row; ++i) {
    const std::size_t k = i - window.first_row;
    const double yc = grid.y0 + (static_cast<double>(i) + 0.5) * grid.dy;
    const Complex f = column_permittivity[i];
    Complex diagonal = h_along_z ? Complex{k0 * k0, 0.0}
                                 : k0 * k0 * problem.permittivity().cells[column + grid.nx * i];
    for (const int step : {-1, +1}) {
      const std::uint64_t face = step < 0 ? i : i + 1;
      const Complex w =
          h_along_z ? Complex{1.0, 0.0} / problem.permittivity().y_faces[column + grid.nx * face]
                    : Complex{1.0, 0.0};
      const Complex c = w / ((s_y(yc) * s_y(yc + step * grid.dy / 2)) * grid.dy * grid.dy);
      diagonal -= c;
      const bool inside = step < 0 ? i > window.first_row : i + 1 < window.end_row;
      if (inside) triplets.push_back({k, step < 0 ? k - 1 : k + 1, f * c});
    }
    triplets.push_back({k, k, f * diagonal});
  }
  return triplets;
}

}  // namespace

std::vector<Complex> port_coefficients(const Problem& problem,
                                       std::span<const Complex> column_permittivity,
                                       const RowWindow& window) {
  const Grid2d& grid = problem.grid();
  std::vector<Complex> weights(grid.ny);
  for (std::uint64_t i = window.first_row; i < window.end_row; ++i) {
    const double y = grid.y0 + (static_cast<double>(i) + 0.5) * grid.dy;
    weights[i] =
        Complex{1.0, sigma_y(grid, problem.boundaries(), problem.k0(), y)} / column_permittivity[i];
  }
  return weights;
}

PortMode mode_from_eigenpair(const eigen::Eigenpair& pair, const RowWindow& window,
                             std::vector<Complex> weights, std::vector<Complex> column_permittivity,
                             std::uint64_t column, double k0, double dx,
                             Polarization polarization) {
  QL_ASSERT(
      pair.vector.size() == window.end_row - window.first_row && window.end_row <= weights.size(),
      "an eigenvector has one value per window row, and the window lies on the grid");
  Complex beta0 = std::sqrt(pair.value);
  if (beta0.real() < 0) beta0 = -beta0;
  const Complex beta = (2.0 / dx) * complex_asin(dx * beta0 / 2.0);

  std::vector<Complex> profile(weights.size());
  std::copy(pair.vector.begin(), pair.vector.end(),
            profile.begin() + static_cast<std::ptrdiff_t>(window.first_row));
  Complex norm{0.0, 0.0};
  for (std::size_t i = 0; i < profile.size(); ++i) norm += weights[i] * profile[i] * profile[i];
  const Complex root = std::sqrt(norm);
  for (Complex& v : profile) v /= root;

  std::size_t largest = 0;
  for (std::size_t i = 0; i < profile.size(); ++i) {
    if (total_order_key(std::abs(profile[i])) >= total_order_key(std::abs(profile[largest]))) {
      largest = i;
    }
  }
  if (profile[largest].real() < 0) {
    for (Complex& v : profile) v = -v;
  }
  return PortMode{.profile = std::move(profile),
                  .weights = std::move(weights),
                  .column_permittivity = std::move(column_permittivity),
                  .column = column,
                  .k0 = k0,
                  .dx = dx,
                  .beta = beta,
                  .polarization = polarization};
}

core::Result<std::vector<PortMode>> port_mode(const Problem& problem, std::uint64_t column,
                                              std::uint64_t first_row, std::uint64_t end_row,
                                              std::size_t count) {
  const RowWindow window{first_row, end_row};
  QL_TRY(check_port(problem, column, window));
  const Grid2d& grid = problem.grid();
  const bool h_along_z = problem.polarization() == Polarization::kHAlongZ;

  std::vector<Complex> column_permittivity(grid.ny, Complex{1.0, 0.0});
  if (h_along_z) {
    for (std::uint64_t i = 0; i < grid.ny; ++i) {
      column_permittivity[i] = problem.permittivity().x_faces[(column + 1) + (grid.nx + 1) * i];
    }
  }
  std::vector<Complex> weights = port_coefficients(problem, column_permittivity, window);
  const std::vector<eigen::Triplet> triplets =
      transverse_operator(problem, column, window, column_permittivity);

  double eps_max = 1.0;
  for (std::uint64_t i = first_row; i < end_row; ++i) {
    const double re = h_along_z ? column_permittivity[i].real()
                                : problem.permittivity().cells[column + grid.nx * i].real();
    if (!std::isnan(re)) eps_max = std::max(eps_max, re);
  }
  const double k0 = problem.k0();
  QL_ASSIGN_OR_RETURN(
      eigen::KrylovOutcome outcome,
      eigen::krylov_schur(end_row - first_row, triplets, Complex{k0 * k0 * eps_max, 0.0}, count,
                          1e-10, std::nullopt, [] { return false; }));
  QL_ASSERT(outcome.has_value(), "an eigensolve whose stop check never fires returns its pairs");

  std::vector<PortMode> modes;
  modes.reserve(outcome->size());
  for (const eigen::Eigenpair& pair : *outcome) {
    modes.push_back(mode_from_eigenpair(pair, window, weights, column_permittivity, column, k0,
                                        grid.dx, problem.polarization()));
  }
  std::stable_sort(modes.begin(), modes.end(), [](const PortMode& a, const PortMode& b) {
    return total_order_key(a.beta.real()) > total_order_key(b.beta.real());
  });
  return modes;
}

std::vector<Complex> tfsf_combine(std::span<const bool> mask, std::span<const Complex> a_f,
                                  std::span<const Complex> a_masked_f) {
  QL_ASSERT(mask.size() == a_f.size() && a_f.size() == a_masked_f.size(),
            "the mask and both products cover the same cells");
  std::vector<Complex> b(a_f.size());
  for (std::size_t p = 0; p < b.size(); ++p) {
    b[p] = (mask[p] ? a_f[p] : Complex{0.0, 0.0}) - a_masked_f[p];
  }
  return b;
}

// The incident field is the exact discrete mode over the whole grid; the mask keeps the side the
// wave comes from, and the source is what the operator makes of the cut:
//   b = Q (A f) − A (Q f),
// so that A u = b holds the total field beyond the cut and the scattered field before it.
std::vector<Complex> port_source(const Problem& problem, const Port& port, Direction direction) {
  const Grid2d& grid = problem.grid();
  const PortMode& mode = port.mode;
  QL_ASSERT(mode.profile.size() == grid.ny && mode.column + 1 < grid.nx,
            "a port's mode covers the problem's rows and its column lies on the grid");
  const double d = direction == Direction::kForward ? 1.0 : -1.0;
  const double s = mode_sign(mode.polarization, direction);
  const std::uint64_t a = mode.column;
  const Complex i_beta = Complex{0.0, 1.0} * mode.beta;

  std::vector<Complex> phase(grid.nx);
  for (std::uint64_t ix = 0; ix < grid.nx; ++ix) {
    const double offset = (static_cast<double>(ix) - static_cast<double>(a)) * grid.dx;
    phase[ix] = complex_exp(d * i_beta * offset);
  }
  const std::size_t n = grid.nx * grid.ny;
  std::vector<Complex> incident(n);
  std::vector<Complex> masked(n);
  const auto mask = std::make_unique<bool[]>(n);
  for (std::uint64_t iy = 0; iy < grid.ny; ++iy) {
    for (std::uint64_t ix = 0; ix < grid.nx; ++ix) {
      const std::uint64_t p = ix + grid.nx * iy;
      incident[p] = s * mode.profile[iy] * phase[ix];
      const bool kept = direction == Direction::kForward ? ix < a : ix > a + 1;
      mask[p] = kept;
      if (kept) masked[p] = incident[p];
    }
  }
  const std::vector<Complex> a_f = Problem::apply(problem.triplets(), incident);
  const std::vector<Complex> a_masked_f = Problem::apply(problem.triplets(), masked);
  return tfsf_combine(std::span<const bool>(mask.get(), n), a_f, a_masked_f);
}

Complex port_power_factor(const Problem& problem, const Port& port) {
  const PortMode& mode = port.mode;
  const Complex power =
      problem.grid().dy * complex_sin(mode.beta * mode.dx) / (2.0 * mode.k0 * mode.dx);
  return std::sqrt(power);
}

core::Result<std::vector<std::vector<Complex>>> s_matrix(const Problem& problem,
                                                         std::span<const Port> ports) {
  const Grid2d& grid = problem.grid();
  for (const Port& port : ports) {
    if (port.mode.profile.size() != grid.ny || port.mode.polarization != problem.polarization()) {
      return invalid("a port's mode must come from this problem's port_modes");
    }
  }
  const std::size_t n = ports.size();
  if (n == 0) return std::vector<std::vector<Complex>>{};

  std::vector<Complex> factors(n);
  for (std::size_t i = 0; i < n; ++i) factors[i] = port_power_factor(problem, ports[i]);
  Eigen::MatrixXcd incoming =
      Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  Eigen::MatrixXcd outgoing = incoming;

  for (std::size_t j = 0; j < n; ++j) {
    const Direction launch =
        ports[j].side == PortSide::kLeft ? Direction::kForward : Direction::kBackward;
    const std::vector<Complex> b = port_source(problem, ports[j], launch);
    QL_ASSIGN_OR_RETURN(const Field u, problem.solve(b));
    for (std::size_t i = 0; i < n; ++i) {
      const PortMode& mode = ports[i].mode;
      const std::uint64_t a = mode.column;
      const std::size_t m =
          std::min({mode.profile.size(), mode.weights.size(), static_cast<std::size_t>(grid.ny)});
      Complex p{0.0, 0.0};
      Complex r{0.0, 0.0};
      for (std::size_t row = 0; row < m; ++row) {
        const Complex wphi = mode.weights[row] * mode.profile[row];
        p += wphi * u.values[a + grid.nx * row];
        r += wphi * u.values[a + 1 + grid.nx * row];
      }
      // P = a_f + a_r and R = a_f·ph + a_r/ph, both waves referred to column a.
      const Complex ph = complex_exp(Complex{0.0, 1.0} * mode.beta * mode.dx);
      const Complex a_f = (r - p / ph) / (ph - 1.0 / ph);
      const Complex a_b = mode_sign(mode.polarization, Direction::kBackward) * (p - a_f);
      const bool left = ports[i].side == PortSide::kLeft;
      const auto ii = static_cast<Eigen::Index>(i);
      const auto jj = static_cast<Eigen::Index>(j);
      incoming(ii, jj) = factors[i] * (left ? a_f : a_b);
      outgoing(ii, jj) = factors[i] * (left ? a_b : a_f);
    }
  }

  // S = O·I⁻¹ needs independent incoming waves: a port that carries no power, a mode that is cut
  // off or two ports launching the same wave leave I singular, and S undetermined.
  if (!incoming.allFinite() || !outgoing.allFinite()) {
    return invalid("the ports' incoming and outgoing amplitudes must be finite");
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXcd> qr(incoming.transpose());
  if (qr.rank() < static_cast<Eigen::Index>(n)) {
    return invalid("the ports' incoming waves must be independent, but their " +
                   numbers::integer(static_cast<std::uint64_t>(n)) + " x " +
                   numbers::integer(static_cast<std::uint64_t>(n)) + " matrix has rank " +
                   numbers::integer(static_cast<std::uint64_t>(qr.rank())));
  }
  const Eigen::MatrixXcd x = qr.solve(outgoing.transpose());
  std::vector<std::vector<Complex>> s(n, std::vector<Complex>(n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      s[i][j] = x(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i));
    }
  }
  return s;
}

}  // namespace fdfd::ports

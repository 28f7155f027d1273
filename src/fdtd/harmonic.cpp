// Filter diagonalisation: the three matrices of the basis, the truncated SVD, the small
// eigenproblem and the resonances. Dense algebra through Eigen: the matrices are small (K is
// capped) and Eigen's decompositions report non-convergence through info().
#include "fdtd/harmonic.h"

#include <fmt/format.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include "core/numbers.h"

namespace fdtd::harmonic {
namespace {

using Complex = std::complex<double>;
using Matrix = Eigen::MatrixXcd;
using Vector = Eigen::VectorXcd;

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

Complex inverse(Complex x) {
  const double norm = x.real() * x.real() + x.imag() * x.imag();
  return Complex(x.real() / norm, -x.imag() / norm);
}

// What the off-diagonal element needs of one argument x: A(x) = Σ_{n=0}^{M} c_{n+p}·x^(−n),
// T(x) = Σ_{n=M+1}^{2M} c_{n+p}·x^(−(n−M−1)) and x^(−M).
struct Sums {
  Complex a;
  Complex t;
  Complex power;  // x^(−M)
};

Sums sums(std::span<const Complex> c, std::uint64_t m, int p, Complex x) {
  const Complex step = inverse(x);
  Sums s{0.0, 0.0, 1.0};
  Complex power = 1.0;
  for (std::uint64_t n = 0; n <= m; ++n) {
    s.a += c[n + p] * power;
    if (n < m) power *= step;
  }
  s.power = power;
  power = 1.0;
  for (std::uint64_t n = m + 1; n <= 2 * m; ++n) {
    s.t += c[n + p] * power;
    power *= step;
  }
  return s;
}

bool coincide(Complex z, Complex w) {
  double largest = std::max(std::hypot(z.real(), z.imag()), std::hypot(w.real(), w.imag()));
  if (std::isnan(largest)) largest = std::hypot(z.real(), z.imag());
  const Complex d = z - w;
  return std::hypot(d.real(), d.imag()) <= 1e-13 * largest;
}

Complex diagonal(std::span<const Complex> c, std::uint64_t m, int p, Complex z) {
  const Complex step = inverse(z);
  Complex power = 1.0;
  Complex sum = 0.0;
  for (std::uint64_t n = 0; n <= 2 * m; ++n) {
    const std::uint64_t distance = n > m ? n - m : m - n;
    sum += static_cast<double>(m + 1 - distance) * c[n + p] * power;
    power *= step;
  }
  return sum;
}

Complex element(std::span<const Complex> c, std::uint64_t m, int p, Complex z, const Sums& sz,
                Complex w, const Sums& sw) {
  if (coincide(z, w)) return diagonal(c, m, p, z);
  return (z * sw.a - w * sz.a + sw.power * sz.t - sz.power * sw.t) / (z - w);
}

// The IEEE 754 total order as an integer order.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

// The basis, the matrices, the reductions and the resonances of checked arguments, unsorted.
core::Result<std::vector<Resonance>> solve(std::span<const Complex> samples, double dt, double f_lo,
                                           double f_hi) {
  const std::uint64_t n = samples.size();
  const std::uint64_t m = (n - 3) / 2;
  const double omega_lo = dt * f_lo * 2 * std::numbers::pi;
  const double delta_omega = dt * f_hi * 2 * std::numbers::pi - omega_lo;
  const std::uint64_t k_basis = basis_size(n, delta_omega);
  const auto k_count = static_cast<Eigen::Index>(k_basis);

  std::vector<Complex> z(k_basis);
  for (std::uint64_t j = 0; j < k_basis; ++j) {
    const double phi =
        (static_cast<double>(j) + 0.5) * delta_omega / static_cast<double>(k_basis) + omega_lo;
    z[j] = Complex(std::cos(phi), -std::sin(phi));
  }

  std::array<Matrix, 3> u;
  for (int p = 0; p < 3; ++p) {
    std::vector<Sums> s(k_basis);
    for (std::uint64_t j = 0; j < k_basis; ++j) s[j] = sums(samples, m, p, z[j]);
    u[p].resize(k_count, k_count);
    for (Eigen::Index j = 0; j < k_count; ++j) {
      for (Eigen::Index l = 0; l < k_count; ++l) {
        u[p](j, l) = element(samples, m, p, z[j], s[j], z[l], s[l]);
      }
    }
  }

  const Eigen::BDCSVD<Matrix> svd(u[0], Eigen::ComputeFullU | Eigen::ComputeFullV);
  if (svd.info() != Eigen::Success) {
    return refuse("harmonic inversion's SVD failed: NoConvergence");
  }
  const Eigen::VectorXd& sigma = svd.singularValues();
  Eigen::Index kept = 0;
  while (kept < sigma.size() && sigma(kept) > 1e-11 * sigma(0)) ++kept;
  if (kept == 0) return std::vector<Resonance>{};

  const Matrix w_k = svd.matrixU().leftCols(kept);
  const Matrix v_k = svd.matrixV().leftCols(kept);
  const Matrix left = w_k.adjoint() * u[1];
  Matrix a = left * v_k;
  for (Eigen::Index i = 0; i < kept; ++i) a.row(i) /= sigma(i);

  const Eigen::ComplexEigenSolver<Matrix> eigen(a, true);
  if (eigen.info() != Eigen::Success) {
    return refuse("harmonic inversion's eigenproblem failed: NoConvergence");
  }

  std::vector<Sums> s0(k_basis);
  for (std::uint64_t j = 0; j < k_basis; ++j) s0[j] = sums(samples, m, 0, z[j]);
  std::vector<Resonance> found;
  for (Eigen::Index l = 0; l < kept; ++l) {
    const Complex ul = eigen.eigenvalues()(l);
    if (std::abs(ul) == 0) continue;
    const double f = (std::atan2(ul.imag(), ul.real()) / dt) / (-2 * std::numbers::pi);
    if (!(f_lo <= f && f <= f_hi)) continue;
    Vector b = v_k * eigen.eigenvectors().col(l);
    const Complex norm = (b.transpose() * u[0] * b)(0, 0);
    b /= std::sqrt(norm);
    const Vector p = u[0] * b;
    const Vector q = u[2] * b;
    const Complex u2 = ul * ul;
    const double error = (q - u2 * p).norm() / (u2 * p).norm();
    const Sums su = sums(samples, m, 0, ul);
    Complex y = 0.0;
    for (std::uint64_t j = 0; j < k_basis; ++j) {
      y += b(static_cast<Eigen::Index>(j)) * element(samples, m, 0, z[j], s0[j], ul, su);
    }
    const Complex d = y / static_cast<double>(m + 1);
    found.push_back(Resonance{
        .amplitude = d * d, .frequency = f, .decay = -std::log(std::abs(ul)) / dt, .error = error});
  }
  return found;
}

}  // namespace

std::complex<double> matrix_element(std::span<const std::complex<double>> samples, std::uint64_t m,
                                    int p, std::complex<double> z, std::complex<double> w) {
  QL_ASSERT(p >= 0 && p <= 2 && samples.size() > 2 * m + p,
            "a matrix element reads samples up to 2M + p, with p at most 2");
  if (coincide(z, w)) return diagonal(samples, m, p, z);
  return element(samples, m, p, z, sums(samples, m, p, z), w, sums(samples, m, p, w));
}

std::uint64_t basis_size(std::uint64_t n, double delta_omega) {
  const double wanted = std::ceil(static_cast<double>(n) * delta_omega / (4 * std::numbers::pi));
  std::uint64_t k = 0;
  if (wanted >= 18446744073709551616.0) {
    k = std::numeric_limits<std::uint64_t>::max();
  } else if (wanted > 0) {
    k = static_cast<std::uint64_t>(wanted);
  }
  const std::uint64_t band = std::max<std::uint64_t>(8, n / 2 + n % 2);
  return std::max<std::uint64_t>(8, std::min({k, band, kMaxBasis}));
}

core::Result<std::vector<Resonance>> invert(std::span<const std::complex<double>> samples,
                                            double dt, double f_lo, double f_hi) {
  using numbers::plain;
  if (!(dt > 0 && std::isfinite(dt))) {
    return refuse(
        fmt::format("harmonic inversion needs a positive, finite time step, got {}", plain(dt)));
  }
  // Beyond the comparisons, a bound must be finite: an infinite window would ask for an
  // unbounded basis and a NaN one for a meaningless one.
  if (f_hi <= f_lo || dt * f_hi >= 0.5 || !std::isfinite(f_lo) || !std::isfinite(f_hi)) {
    return refuse(fmt::format(
        "harmonic inversion's window must be from low to high below the Nyquist frequency {} "
        "c/µm, got {} to {}",
        plain(0.5 / dt), plain(f_lo), plain(f_hi)));
  }
  const bool finite = std::all_of(samples.begin(), samples.end(), [](Complex c) {
    return std::isfinite(c.real()) && std::isfinite(c.imag());
  });
  if (samples.size() < 8 || !finite) {
    return refuse(fmt::format("harmonic inversion needs at least 8 finite samples, got {}",
                              numbers::integer(std::uint64_t{samples.size()})));
  }

  try {
    QL_ASSIGN_OR_RETURN(std::vector<Resonance> found, solve(samples, dt, f_lo, f_hi));
    std::stable_sort(found.begin(), found.end(), [](const Resonance& x, const Resonance& y) {
      return total_order_key(x.frequency) < total_order_key(y.frequency);
    });
    return found;
  } catch (const std::bad_alloc&) {
    return refuse("harmonic inversion's matrices don't fit in memory");
  }
}

}  // namespace fdtd::harmonic

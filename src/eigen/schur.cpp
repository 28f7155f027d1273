// The complex Schur form: Householder reduction to Hessenberg form, implicit single-shift QR with
// Wilkinson and exceptional shifts, Givens reordering, and back substitution for eigenvectors.
#include "eigen/internal/schur.h"

#include <cfloat>
#include <cmath>

#include "core/numbers.h"

namespace eigen::schur {
namespace {

using Complex = std::complex<double>;
using Index = Eigen::Index;

constexpr double kEps = 0x1p-52;

error::Error eigenproblem_error(std::string reason) {
  return error::InvalidValue{"eigenproblem", std::move(reason)};
}

bool all_finite(const Matrix& h) {
  for (Index j = 0; j < h.cols(); ++j) {
    for (Index i = 0; i < h.rows(); ++i) {
      if (!std::isfinite(h(i, j).real()) || !std::isfinite(h(i, j).imag())) return false;
    }
  }
  return true;
}

// Householder reduction to upper Hessenberg form, accumulating the reflections into Q.
void reduce_to_hessenberg(Matrix& h, Matrix& q) {
  const Index n = h.rows();
  std::vector<Complex> v;
  for (Index m = 0; m + 2 < n; ++m) {
    double t = 0.0;
    for (Index i = m + 2; i < n; ++i) t += std::norm(h(i, m));
    if (t == 0.0) continue;
    const Complex x0 = h(m + 1, m);
    const double norm = std::sqrt(t + std::norm(x0));
    const Complex alpha = x0 == Complex(0.0) ? Complex(norm) : (x0 / std::abs(x0)) * norm;
    const Index len = n - m - 1;
    v.assign(static_cast<std::size_t>(len), Complex(0.0));
    double v_norm2 = 0.0;
    for (Index i = 0; i < len; ++i) {
      v[static_cast<std::size_t>(i)] = h(m + 1 + i, m);
    }
    v[0] += alpha;
    for (const Complex& vi : v) v_norm2 += std::norm(vi);
    const double tau = 2.0 / v_norm2;
    // (I − τ v vᴴ) H from the left, rows m+1 … n−1.
    for (Index j = m; j < n; ++j) {
      Complex c(0.0);
      for (Index i = 0; i < len; ++i)
        c += std::conj(v[static_cast<std::size_t>(i)]) * h(m + 1 + i, j);
      for (Index i = 0; i < len; ++i) h(m + 1 + i, j) -= tau * c * v[static_cast<std::size_t>(i)];
    }
    // H (I − τ v vᴴ) from the right, and the same on Q.
    for (Matrix* target : {&h, &q}) {
      Matrix& a = *target;
      for (Index r = 0; r < n; ++r) {
        Complex c(0.0);
        for (Index i = 0; i < len; ++i) c += a(r, m + 1 + i) * v[static_cast<std::size_t>(i)];
        for (Index i = 0; i < len; ++i) {
          a(r, m + 1 + i) -= tau * c * std::conj(v[static_cast<std::size_t>(i)]);
        }
      }
    }
    for (Index i = m + 2; i < n; ++i) h(i, m) = Complex(0.0);
  }
}

double largest_modulus(const Matrix& h) {
  double s = 0.0;
  for (Index j = 0; j < h.cols(); ++j) {
    for (Index i = 0; i < h.rows(); ++i) s = std::fmax(s, std::abs(h(i, j)));
  }
  return s;
}

// The eigenvalue of the trailing 2 × 2 block nearer to its last diagonal entry.
Complex wilkinson_shift(const Matrix& h, Index hi) {
  const Complex h11 = h(hi - 1, hi - 1);
  const Complex h12 = h(hi - 1, hi);
  const Complex h21 = h(hi, hi - 1);
  const Complex h22 = h(hi, hi);
  const Complex half = (h11 - h22) / 2.0;
  const Complex delta = std::sqrt(half * half + h12 * h21);
  const Complex mean = (h11 + h22) / 2.0;
  const Complex plus = mean + delta;
  const Complex minus = mean - delta;
  return std::abs(plus - h22) <= std::abs(minus - h22) ? plus : minus;
}

// One implicit single-shift QR sweep over the active block lo … hi, chasing the bulge with Givens
// rotations applied to the whole of H (so that T is complete) and to Q.
void qr_sweep(Matrix& h, Matrix& q, Index lo, Index hi, Complex mu) {
  const Index n = h.rows();
  for (Index k = lo; k < hi; ++k) {
    Complex x;
    Complex y;
    if (k == lo) {
      x = h(lo, lo) - mu;
      y = h(lo + 1, lo);
    } else {
      x = h(k, k - 1);
      y = h(k + 1, k - 1);
    }
    const double r = std::hypot(std::abs(x), std::abs(y));
    Complex c(1.0);
    Complex s(0.0);
    if (r != 0.0) {
      c = x / r;
      s = y / r;
    }
    for (Index j = (k == lo ? lo : k - 1); j < n; ++j) {
      const Complex a = h(k, j);
      const Complex b = h(k + 1, j);
      h(k, j) = std::conj(c) * a + std::conj(s) * b;
      h(k + 1, j) = c * b - s * a;
    }
    if (k > lo) h(k + 1, k - 1) = Complex(0.0);
    const Index last_row = std::min(k + 2, hi);
    for (Index r2 = 0; r2 <= last_row; ++r2) {
      const Complex a = h(r2, k);
      const Complex b = h(r2, k + 1);
      h(r2, k) = c * a + s * b;
      h(r2, k + 1) = std::conj(c) * b - std::conj(s) * a;
    }
    for (Index r2 = 0; r2 < n; ++r2) {
      const Complex a = q(r2, k);
      const Complex b = q(r2, k + 1);
      q(r2, k) = c * a + s * b;
      q(r2, k + 1) = std::conj(c) * b - std::conj(s) * a;
    }
  }
}

}  // namespace

core::Result<SchurPair> qr_iterate(Matrix h) {
  QL_ASSERT(h.rows() == h.cols(), "the Schur form is taken of a square matrix");
  if (!all_finite(h)) return eigenproblem_error("the Rayleigh quotient isn't finite");
  const Index n = h.rows();
  Matrix q = Matrix::Identity(n, n);
  reduce_to_hessenberg(h, q);
  const double scale = largest_modulus(h);

  Index hi = n - 1;
  std::size_t sweeps = 0;
  std::size_t since_deflation = 1;
  const std::size_t most_sweeps = 100 * static_cast<std::size_t>(n);
  while (hi >= 1) {
    Index lo = 0;
    for (Index v = hi; v >= 1; --v) {
      const double sub = std::abs(h(v, v - 1));
      const double diag = std::abs(h(v - 1, v - 1)) + std::abs(h(v, v));
      const double limit = diag == 0.0 ? kEps * scale : kEps * diag;
      if (sub <= limit) {
        h(v, v - 1) = Complex(0.0);
        lo = v;
        break;
      }
    }
    if (lo == hi) {
      --hi;
      since_deflation = 1;
      continue;
    }
    if (sweeps >= most_sweeps) {
      const std::string order = numbers::integer(static_cast<std::int64_t>(n));
      return eigenproblem_error("the QR algorithm didn't converge on the " + order + " x " + order +
                                " Rayleigh quotient");
    }
    Complex mu;
    if (since_deflation % 10 == 0) {
      // An exceptional shift breaks the cycles on which the Wilkinson shift makes no progress.
      mu = h(hi, hi) + 0.75 * std::abs(h(hi, hi - 1));
    } else {
      mu = wilkinson_shift(h, hi);
    }
    ++sweeps;
    qr_sweep(h, q, lo, hi, mu);
    ++since_deflation;
  }
  for (Index j = 0; j < n; ++j) {
    for (Index i = j + 1; i < n; ++i) h(i, j) = Complex(0.0);
  }
  return SchurPair{.t = std::move(h), .q = std::move(q)};
}

void reorder_by_modulus(Matrix& t, Matrix& q, std::size_t first, std::size_t count) {
  const Index n = t.rows();
  const Index end = std::min<Index>(n, static_cast<Index>(count));
  for (Index j = static_cast<Index>(first); j < end; ++j) {
    Index d = j;
    for (Index k = j + 1; k < n; ++k) {
      if (std::abs(t(k, k)) > std::abs(t(d, d))) d = k;
    }
    for (; d > j; --d) {
      const Index e = d - 1;
      const Complex te = t(e, e);
      const Complex td = t(d, d);
      if (te == td) continue;
      // The rotation that swaps two adjacent diagonal entries of a triangular matrix.
      const double k = std::hypot(std::abs(t(e, d)), std::abs(td - te));
      Complex jj(1.0);
      Complex rr(0.0);
      if (k != 0.0) {
        jj = t(e, d) / k;
        rr = (td - te) / k;
      }
      for (Index c = e; c < n; ++c) {
        const Complex a = t(e, c);
        const Complex b = t(d, c);
        t(e, c) = std::conj(jj) * a + std::conj(rr) * b;
        t(d, c) = jj * b - rr * a;
      }
      for (Index r = 0; r <= d; ++r) {
        const Complex a = t(r, e);
        const Complex b = t(r, d);
        t(r, e) = jj * a + rr * b;
        t(r, d) = std::conj(jj) * b - std::conj(rr) * a;
      }
      for (Index r = 0; r < n; ++r) {
        const Complex a = q(r, e);
        const Complex b = q(r, d);
        q(r, e) = jj * a + rr * b;
        q(r, d) = std::conj(jj) * b - std::conj(rr) * a;
      }
      t(d, e) = Complex(0.0);
      t(e, e) = td;
      t(d, d) = te;
    }
  }
}

std::vector<Complex> schur_eigen(const Matrix& t, std::size_t a) {
  const Index n = t.rows();
  QL_ASSERT(static_cast<Index>(a) < n, "an eigenvector is asked of a diagonal entry of T");
  double g = 0.0;
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i <= j; ++i) g = std::fmax(g, std::abs(t(i, j)));
  }
  const double tiny = std::fmax(kEps * g, DBL_MIN);
  const Index ai = static_cast<Index>(a);
  std::vector<Complex> x(a + 1, Complex(0.0));
  x[a] = Complex(1.0);
  for (Index r = ai - 1; r >= 0; --r) {
    Complex s(0.0);
    for (Index j = r + 1; j <= ai; ++j) s += t(r, j) * x[static_cast<std::size_t>(j)];
    Complex d = t(r, r) - t(ai, ai);
    // Repeated eigenvalues would divide by zero; a tiny denominator keeps the vector finite.
    if (std::abs(d) < tiny) d = Complex(tiny);
    x[static_cast<std::size_t>(r)] = -s / d;
  }
  double norm2 = 0.0;
  for (const Complex& v : x) norm2 += std::norm(v);
  const double norm = std::sqrt(norm2);
  for (Complex& v : x) v /= norm;
  return x;
}

}  // namespace eigen::schur

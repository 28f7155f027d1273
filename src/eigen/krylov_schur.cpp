// Shift-invert Arnoldi with Krylov-Schur restarts over a factorised shifted matrix.
#include "eigen/krylov_schur.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "core/assert.h"
#include "core/complex_products.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "eigen/internal/schur.h"
#include "eigen/internal/sweep.h"
#include "eigen/shifted_operator.h"
#include "sparse/dense_library.h"
#include "sparse/library_lu.h"

namespace eigen {
namespace {

using internal::kLanes;
using internal::lane_total;
using internal::sweep_kernel;
using internal::SweepSums;
#if defined(__x86_64__)
using internal::sweep_kernel_avx2;
#endif

using Index = Eigen::Index;
using Basis = Eigen::MatrixXcd;  // n × (m + 1), one Krylov vector per column
using Vector = Eigen::VectorXcd;

constexpr std::size_t kMostRestarts = 200;
constexpr Index kBlockRows = 1024;

error::Error eigenproblem_error(std::string reason) {
  return error::InvalidValue{"eigenproblem", std::move(reason)};
}

// Vector work is split into fixed chunks of this many entries: the chunks run on the pool and
// their partial sums are added in chunk order, so results never depend on the thread count.
constexpr std::size_t kChunk = 8192;

std::size_t chunk_count(Index n) { return (static_cast<std::size_t>(n) + kChunk - 1) / kChunk; }

// Σ |x_r|² over entries [begin, end) of the interleaved parts of x.
double squares_kernel(const double* __restrict x, std::size_t begin, std::size_t end) {
  double lanes[kLanes] = {};
  std::size_t r = begin;
  for (; r + kLanes <= end; r += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const double xr = x[2 * (r + l)];
      const double xi = x[2 * (r + l) + 1];
      lanes[l] += xr * xr + xi * xi;
    }
  }
  for (std::size_t l = 0; r < end; ++r, ++l) {
    lanes[l] += x[2 * r] * x[2 * r] + x[2 * r + 1] * x[2 * r + 1];
  }
  return lane_total(lanes);
}

// ‖x‖₂ by chunked partial sums of |x_r|².
double norm2(const Vector& x) {
  std::vector<double> partial(chunk_count(x.size()), 0.0);
  const double* xd = reinterpret_cast<const double*>(x.data());
  parallel::for_chunks(static_cast<std::size_t>(x.size()), kChunk,
                       [&](std::size_t begin, std::size_t end) {
                         partial[begin / kChunk] = squares_kernel(xd, begin, end);
                       });
  double total = 0.0;
  for (const double p : partial) total += p;
  return std::sqrt(total);
}

#if defined(__x86_64__)
// The sweep kernel for this processor: the four-wide one where it runs.
template <bool kSubtract, bool kDot, bool kSquares>
SweepSums sweep_best(double* w, const double* s, const double* t, Complex c, std::size_t begin,
                     std::size_t end) {
  if (cpu::has_avx2()) return sweep_kernel_avx2<kSubtract, kDot, kSquares>(w, s, t, c, begin, end);
  return sweep_kernel<kSubtract, kDot, kSquares>(w, s, t, c, begin, end);
}
#else
template <bool kSubtract, bool kDot, bool kSquares>
SweepSums sweep_best(double* w, const double* s, const double* t, Complex c, std::size_t begin,
                     std::size_t end) {
  return sweep_kernel<kSubtract, kDot, kSquares>(w, s, t, c, begin, end);
}
#endif

SweepSums sweep(double* w, const double* s, const double* t, Complex c, bool squares,
                std::size_t begin, std::size_t end) {
  if (s == nullptr) {
    return squares ? sweep_best<false, true, true>(w, s, t, c, begin, end)
                   : sweep_best<false, true, false>(w, s, t, c, begin, end);
  }
  if (t == nullptr) {
    return squares ? sweep_best<true, false, true>(w, s, t, c, begin, end)
                   : sweep_best<true, false, false>(w, s, t, c, begin, end);
  }
  return sweep_best<true, true, false>(w, s, t, c, begin, end);
}

const double* as_doubles(const Complex* z) { return reinterpret_cast<const double*>(z); }

// The norms that a Gram-Schmidt pass measures on the way: of w as it came, and as it leaves.
struct PassNorms {
  double before = 0.0;
  double after = 0.0;
};

// One modified Gram-Schmidt pass of w against columns 0 … count−1 of V (count ≥ 1): for each i in
// order, c_i = V[i]ᴴ w and w −= c_i V[i]; the coefficients are added to `coefficients` when given.
// Each task subtracts the previous vector from its chunk and forms its part of the next
// coefficient while the chunk is in cache; the first sweep also sums |w|² of the incoming w and
// the last one that of the outgoing w, so both norms come without passes of their own (each
// equals norm2 of that w). `partial` holds one sum per chunk of w, whatever it held before.
PassNorms gram_schmidt_pass(const Basis& v, Index count, Vector& w, Complex* coefficients,
                            std::vector<SweepSums>& partial, parallel::ChunkAffinity& affinity) {
  const std::size_t n = static_cast<std::size_t>(w.size());
  QL_ASSERT(partial.size() == chunk_count(w.size()), "a Gram-Schmidt pass has one sum per chunk");
  double* wd = reinterpret_cast<double*>(w.data());
  auto norm_of = [&] {
    double total = 0.0;
    for (const SweepSums& p : partial) total += p.squares;
    return std::sqrt(total);
  };
  PassNorms norms;
  Complex previous_c(0.0);
  for (Index i = 0; i <= count; ++i) {
    const double* subtract = i > 0 ? as_doubles(v.col(i - 1).data()) : nullptr;
    const double* next = i < count ? as_doubles(v.col(i).data()) : nullptr;
    const bool squares = i == 0 || i == count;
    const Complex c = previous_c;
    parallel::for_chunks(n, kChunk, affinity, [&](std::size_t begin, std::size_t end) {
      partial[begin / kChunk] = sweep(wd, subtract, next, c, squares, begin, end);
    });
    if (i == 0) norms.before = norm_of();
    if (next == nullptr) {
      norms.after = norm_of();
      break;
    }
    Complex total(0.0);
    for (const SweepSums& p : partial) total += p.dot;
    if (coefficients != nullptr) coefficients[i] += total;
    previous_c = total;
  }
  return norms;
}

// to = from, in fixed chunks on the pool.
void copy_into(const Complex* from, Complex* to, std::size_t n, parallel::ChunkAffinity& affinity) {
  parallel::for_chunks(n, kChunk, affinity, [&](std::size_t begin, std::size_t end) {
    std::copy(from + begin, from + end, to + begin);
  });
}

// to = from / divisor, and from takes the same values, in fixed chunks on the pool: the new basis
// vector written once and kept in w for the next step's solve.
void normalise_into(Complex* from, double divisor, Complex* to, std::size_t n,
                    parallel::ChunkAffinity& affinity) {
  parallel::for_chunks(n, kChunk, affinity, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const Complex value = from[r] / divisor;
      to[r] = value;
      from[r] = value;
    }
  });
}

// A deterministic vector that replaces a Krylov vector lost to breakdown.
Vector replacement_vector(Index n, std::size_t s) {
  Vector z(n);
  const double sd = static_cast<double>(s);
  for (Index r = 0; r < n; ++r) {
    const double r1 = static_cast<double>(r + 1);
    z(r) = Complex(std::sin(r1 * 0.37 * sd), std::cos(r1 * 0.61 + 1.7 * sd));
  }
  return z;
}

// V[:, 0 … p−1] = V[:, 0 … k−1] · Q[0 … k−1, 0 … p−1]. The rows are split into one part for each
// thread of the loop; a part is rotated kBlockRows rows at a time into its own scratch block, which
// then replaces those rows. The scratch is taken here, so that the pool's workers allocate
// nothing, and no dense library is called: the rotation maps no work buffer or allocator arena on
// any thread of the pool. Each new value is the same sum, four terms at a time in the order of Q's
// rows, whatever the split, so the result never depends on the thread count.
void rotate_basis(Basis& v, const Eigen::MatrixXcd& q, Index k, Index p) {
  const Index n = v.rows();
  if (n == 0 || p == 0) return;
  const Index block_rows = std::min(kBlockRows, n);
  const auto blocks = static_cast<std::size_t>((n + block_rows - 1) / block_rows);
  const std::size_t parts = std::min(std::max<std::size_t>(parallel::concurrency(), 1), blocks);
  const Eigen::MatrixXcd q_kp = q.topLeftCorner(k, p);
  std::vector<Complex> scratch(parts * static_cast<std::size_t>(block_rows * p));
  const auto ld = static_cast<std::size_t>(n);
  parallel::for_chunks(parts, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t part = first; part < last; ++part) {
      Complex* const block = scratch.data() + part * static_cast<std::size_t>(block_rows * p);
      for (std::size_t b = part * blocks / parts; b < (part + 1) * blocks / parts; ++b) {
        const Index r0 = static_cast<Index>(b) * block_rows;
        const auto rows = static_cast<std::size_t>(std::min(block_rows, n - r0));
        for (Index j = 0; j < p; ++j) {
          Complex* const sums = block + static_cast<std::size_t>(j) * rows;
          const Complex* const qj = q_kp.data() + j * k;
          std::fill(sums, sums + rows, Complex(0.0));
          Index i = 0;
          for (; i + 4 <= k; i += 4) {
            core::products::add_products4(v.data() + i * n + r0, ld, qj + i, sums, rows);
          }
          for (; i < k; ++i) core::products::add_products(v.data() + i * n + r0, qj[i], sums, rows);
        }
        for (Index j = 0; j < p; ++j) {
          const Complex* const sums = block + static_cast<std::size_t>(j) * rows;
          std::copy(sums, sums + rows, v.data() + j * n + r0);
        }
      }
    }
  });
}

// ‖A x − λ x‖₂ for the n values at x, A x going through `scratch`; the differences and their
// squares in fixed chunks on the pool.
double residual_norm(const ShiftInvert& op, const Complex* x, Complex lambda, Vector& scratch) {
  const std::size_t n = static_cast<std::size_t>(scratch.size());
  op.multiply({x, n}, {scratch.data(), n});
  Complex* y = scratch.data();
  parallel::for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) y[r] -= lambda * x[r];
  });
  return norm2(scratch);
}

// x = Σ_{j ≤ i} y_j V[j] (the terms of each entry added in the order of j), scaled to unit norm;
// in fixed chunks on the pool.
Vector ritz_vector(const Basis& v, const std::vector<Complex>& y, Index i) {
  const std::size_t n = static_cast<std::size_t>(v.rows());
  Vector x(v.rows());
  parallel::for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      Complex sum(0.0);
      for (Index j = 0; j <= i; ++j) {
        sum += y[static_cast<std::size_t>(j)] * v(static_cast<Index>(r), j);
      }
      x(static_cast<Index>(r)) = sum;
    }
  });
  const double norm = norm2(x);
  parallel::for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) x(static_cast<Index>(r)) /= norm;
  });
  return x;
}

}  // namespace

KrylovSizes krylov_sizes(std::size_t n, std::size_t wanted,
                         std::optional<std::size_t> krylov_size) {
  KrylovSizes sizes;
  sizes.sought = std::min(wanted, n);
  if (krylov_size) {
    sizes.krylov = std::min(std::max(*krylov_size, sizes.sought + 1), n);
  } else {
    sizes.krylov = std::min(std::max<std::size_t>(2 * sizes.sought + 20, 40), n);
  }
  const std::size_t m = sizes.krylov;
  const std::size_t nu = sizes.sought;
  const std::size_t half = m > nu ? (m - nu) / 2 : 0;
  sizes.kept = std::max<std::size_t>(1, std::min(m == 0 ? 0 : m - 1, nu + half));
  return sizes;
}

core::Result<KrylovOutcome> krylov_schur(std::size_t n, std::span<const Triplet> triplets,
                                         Complex sigma, std::size_t wanted, double tolerance,
                                         std::optional<std::size_t> krylov_size, StopCheck stop) {
  if (n == 0 || wanted == 0) return KrylovOutcome(std::vector<Eigenpair>{});
  // An infinite shift makes every Ritz value σ + 1/θ infinite or NaN.
  if (!std::isfinite(sigma.real()) || !std::isfinite(sigma.imag())) {
    return eigenproblem_error("the shift must be finite, got " +
                              numbers::complex(sigma.real(), sigma.imag()));
  }
  if (stop()) return KrylovOutcome(std::nullopt);
  // Where the factorisation calls OpenBLAS on this thread, its work buffer is mapped before the
  // factorisation takes the memory.
  sparse::BlasBuffers blas;
  if (sparse::lu_library_maps_blas_buffers()) {
    QL_ASSIGN_OR_RETURN(blas, sparse::reserve_blas_buffers("eigenproblem"));
  }
  QL_ASSIGN_OR_RETURN(const std::optional<ShiftedOperator> op,
                      shifted_operator(n, triplets, sigma, stop));
  if (!op) return KrylovOutcome(std::nullopt);
  return krylov_schur_on(*op, wanted, tolerance, krylov_size, stop);
}

core::Result<std::vector<Eigenpair>> krylov_schur_entry(std::size_t n,
                                                        std::span<const Triplet> triplets,
                                                        Complex sigma, std::size_t wanted,
                                                        double tolerance) {
  QL_ASSIGN_OR_RETURN(KrylovOutcome outcome, krylov_schur(n, triplets, sigma, wanted, tolerance,
                                                          std::nullopt, [] { return false; }));
  if (!outcome) return std::vector<Eigenpair>{};
  return std::move(*outcome);
}

namespace {

core::Result<KrylovOutcome> iterate(const ShiftInvert& op, std::size_t wanted, double tolerance,
                                    std::optional<std::size_t> krylov_size, StopCheck stop) {
  const std::size_t n = op.size();
  const Complex sigma = op.shift();
  const KrylovSizes sizes = krylov_sizes(n, wanted, krylov_size);
  const Index nn = static_cast<Index>(n);
  const Index m = static_cast<Index>(sizes.krylov);
  const Index nu = static_cast<Index>(sizes.sought);
  const Index p0 = static_cast<Index>(sizes.kept);

  Basis v(nn, m + 1);
  {
    Vector u(nn);
    parallel::for_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        const double rd = static_cast<double>(r);
        u(static_cast<Index>(r)) =
            Complex(1.0 + 0.5 * std::sin(0.7 * rd), 0.25 * std::cos(1.3 * rd));
      }
    });
    v.col(0) = u / u.norm();
  }
  Eigen::MatrixXcd h = Eigen::MatrixXcd::Zero(m + 1, m);
  Index filled = 0;
  Vector w(nn);
  Vector scratch(nn);
  // The vector sweeps of the Arnoldi steps run each chunk where it ran the sweep before.
  parallel::ChunkAffinity affinity;
  // The sweeps' partial sums, one per chunk, made once for all the passes.
  std::vector<SweepSums> partial(chunk_count(nn));

  for (std::size_t cycle = 0;; ++cycle) {
    if (cycle == kMostRestarts) {
      return eigenproblem_error(numbers::integer(static_cast<std::uint64_t>(sizes.sought)) +
                                " eigenpairs near " + numbers::complex(sigma.real(), sigma.imag()) +
                                " didn't converge in " +
                                numbers::integer(static_cast<std::uint64_t>(kMostRestarts)) +
                                " restarts of a Krylov space of " +
                                numbers::integer(static_cast<std::uint64_t>(sizes.krylov)));
    }
    // Expansion: Arnoldi steps on (A − σI)⁻¹ from the filled columns up to m.
    Index k = m;
    // Whether w already holds V[j]: the previous step leaves it there when it writes V[j + 1].
    bool w_holds_column = false;
    for (Index j = filled; j < m; ++j) {
      if (stop()) return KrylovOutcome(std::nullopt);
      if (!w_holds_column) copy_into(v.col(j).data(), w.data(), n, affinity);
      w_holds_column = false;
      op.solve_in_place({w.data(), n});
      const PassNorms first = gram_schmidt_pass(v, j + 1, w, &h(0, j), partial, affinity);
      const double w0 = first.before;
      const double nw = first.after > 0.7 * w0
                            ? first.after
                            : gram_schmidt_pass(v, j + 1, w, &h(0, j), partial, affinity).after;
      if (nw > 1e-14 * std::max(w0, DBL_MIN)) {
        h(j + 1, j) = nw;
        normalise_into(w.data(), nw, v.col(j + 1).data(), n, affinity);
        w_holds_column = true;
        continue;
      }
      h(j + 1, j) = 0.0;
      Vector z = replacement_vector(nn, static_cast<std::size_t>(j) + 2);
      const double threshold = 1e-8 * norm2(z);
      gram_schmidt_pass(v, j + 1, z, nullptr, partial, affinity);
      const double nz = gram_schmidt_pass(v, j + 1, z, nullptr, partial, affinity).after;
      if (nz > threshold) {
        v.col(j + 1) = z / nz;
        continue;
      }
      // The space is invariant: the Ritz values of this cycle are exact.
      v.col(j + 1).setZero();
      k = j + 1;
      break;
    }

    // Compression: Schur form of the projection, wanted Ritz values in front.
    QL_ASSIGN_OR_RETURN(schur::SchurPair sp, schur::qr_iterate(h.topLeftCorner(k, k)));
    const Index p = std::max(std::min(k, p0), std::min(k, nu));
    schur::reorder_by_modulus(sp.t, sp.q, 0, static_cast<std::size_t>(p));
    const Eigen::RowVectorXcd b = h.row(k).head(k) * sp.q;
    const double rho = residual_norm(op, v.col(k).data(), sigma, scratch);
    const Index q = std::min(k, nu);
    std::vector<std::vector<Complex>> ritz_vectors;
    std::vector<Complex> lambdas;
    double worst = 0.0;
    for (Index i = 0; i < q; ++i) {
      ritz_vectors.push_back(schur::schur_eigen(sp.t, static_cast<std::size_t>(i)));
      const Complex theta = sp.t(i, i);
      const Complex lambda = sigma + 1.0 / theta;
      lambdas.push_back(lambda);
      Complex coupling(0.0);
      for (Index j = 0; j <= i; ++j)
        coupling += b(j) * ritz_vectors.back()[static_cast<std::size_t>(j)];
      const double estimate =
          std::abs(coupling) * rho / std::abs(theta) / std::max(std::abs(lambda), 1.0);
      const double ratio = estimate / tolerance;
      if (ratio > worst) worst = ratio;  // NaN ratios are ignored
    }

    // Restart, always: keep the p Schur vectors and the residual vector.
    rotate_basis(v, sp.q, k, p);
    if (p != k) v.col(p).swap(v.col(k));
    h.setZero();
    for (Index c = 0; c < p; ++c) {
      for (Index r = 0; r <= c; ++r) h(r, c) = sp.t(r, c);
      h(p, c) = b(c);
    }
    filled = p;

    if (!(worst <= 1.0)) continue;
    std::vector<Eigenpair> pairs;
    bool converged = true;
    for (Index i = 0; i < q; ++i) {
      const std::vector<Complex>& y = ritz_vectors[static_cast<std::size_t>(i)];
      const Vector x = ritz_vector(v, y, i);
      const Complex lambda = lambdas[static_cast<std::size_t>(i)];
      // Written so that a NaN residual fails, and with a finite λ first: an infinite one would
      // make the bound infinite and pass any residual.
      const bool finite = std::isfinite(lambda.real()) && std::isfinite(lambda.imag());
      if (!finite || !(residual_norm(op, x.data(), lambda, scratch) <=
                       tolerance * std::max(std::abs(lambda), 1.0))) {
        converged = false;
        break;
      }
      pairs.push_back({.vector = std::vector<Complex>(x.data(), x.data() + nn), .value = lambda});
    }
    if (converged) return KrylovOutcome(std::move(pairs));
  }
}

}  // namespace

core::Result<KrylovOutcome> krylov_schur_on(const ShiftInvert& op, std::size_t wanted,
                                            double tolerance,
                                            std::optional<std::size_t> krylov_size,
                                            StopCheck stop) {
  const std::size_t n = op.size();
  if (n == 0 || wanted == 0) return KrylovOutcome(std::vector<Eigenpair>{});
  // The iteration calls no dense library: a solve with the factors that needs one promises its
  // buffer itself.
  try {
    return iterate(op, wanted, tolerance, krylov_size, stop);
  } catch (const std::bad_alloc&) {
    // The basis and the work vectors are made as the iteration needs them, and the solves with
    // the factors need work space too.
    const KrylovSizes sizes = krylov_sizes(n, wanted, krylov_size);
    const double basis_bytes =
        static_cast<double>(sizes.krylov + 1) * static_cast<double>(n) * sizeof(Complex);
    return error::Error{error::OutOfMemory{
        "eigenproblem", "its iteration ran out of memory: its Krylov basis of " +
                            numbers::integer(std::uint64_t{sizes.krylov + 1}) + " vectors of " +
                            numbers::integer(std::uint64_t{n}) + " values takes " +
                            memory::gigabytes(basis_bytes) +
                            " GB, with work vectors and solves besides; this process can get " +
                            memory::gigabytes(memory::obtainable_now()) + " GB more"}};
  }
}

}  // namespace eigen

// Eigenpairs of a large sparse complex matrix nearest a shift: Arnoldi on (A − σI)⁻¹ with
// Krylov-Schur restarts.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"

namespace eigen {

using Complex = std::complex<double>;

// One entry of a sparse matrix; entries given more than once are summed.
struct Triplet {
  std::size_t row = 0;
  std::size_t column = 0;
  Complex value;
};

// One eigenpair: a unit eigenvector (its phase is whatever the computation gives) and its
// eigenvalue.
struct Eigenpair {
  std::vector<Complex> vector;
  Complex value;
};

// Asked whether to give up (a stop was requested or a deadline passed); borrowed for one call.
using StopCheck = parallel::FunctionRef<bool()>;

// The two applications the eigensolver needs of a shifted matrix: (A − σI)⁻¹ and A. Read-only
// once built, so one may serve several solves at once.
class ShiftInvert {
 public:
  virtual ~ShiftInvert() = default;
  virtual std::size_t size() const = 0;
  virtual Complex shift() const = 0;
  // Overwrites v (size() values) with (A − σI)⁻¹ v.
  virtual void solve_in_place(std::span<Complex> v) const = 0;
  // y = A x; both hold size() values.
  virtual void multiply(std::span<const Complex> x, std::span<Complex> y) const = 0;
};

// The eigenpairs found, nearest the shift first; nothing when the stop check asked to give up.
using KrylovOutcome = std::optional<std::vector<Eigenpair>>;

// The `wanted` eigenpairs of the n × n matrix given by `triplets` whose eigenvalues lie nearest
// `sigma`, each with ‖A x − λ x‖ <= tolerance · max(|λ|, 1). `krylov_size` bounds the Krylov space
// (none: max(2·wanted + 20, 40)). The stop check is called before the matrix is assembled, before
// its ordering and before its factorisation (the library's, each run to its end once begun), and
// once before each application of the inverse. A pair whose eigenvalue or residual is not finite
// never counts as converged. Errors: InvalidValue with what "eigenproblem" when σ is not finite,
// A − σI can't be factorised, the projected problem fails, or 200 restarts don't converge.
core::Result<KrylovOutcome> krylov_schur(std::size_t n, std::span<const Triplet> triplets,
                                         Complex sigma, std::size_t wanted, double tolerance,
                                         std::optional<std::size_t> krylov_size, StopCheck stop);

// krylov_schur with the default Krylov size and no stop; a stop cannot happen, so the list.
core::Result<std::vector<Eigenpair>> krylov_schur_entry(std::size_t n,
                                                        std::span<const Triplet> triplets,
                                                        Complex sigma, std::size_t wanted,
                                                        double tolerance);

// The same iteration over an operator built by the caller (its shift is σ). The stop check is
// called before each application of the inverse only.
core::Result<KrylovOutcome> krylov_schur_on(const ShiftInvert& op, std::size_t wanted,
                                            double tolerance,
                                            std::optional<std::size_t> krylov_size, StopCheck stop);

// The sizes of one solve: ν pairs sought, Krylov size m and kept size p₀.
struct KrylovSizes {
  std::size_t sought = 0;
  std::size_t krylov = 0;
  std::size_t kept = 0;
};
KrylovSizes krylov_sizes(std::size_t n, std::size_t wanted, std::optional<std::size_t> krylov_size);

}  // namespace eigen

// Eigenpairs inside a closed curve: a quadrature of the resolvent on shifted sparse factorisations,
// and the subspace iteration that filters a block with it.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "eigen/krylov_schur.h"
#include "sparse/csc.h"
#include "sparse/multifrontal/analysis.h"

namespace eigen::contour {

// A x = λ B x; B is the identity when absent. Borrowed by every operation of a solve.
struct Problem {
  std::size_t n = 0;
  std::span<const Triplet> a;
  std::optional<std::span<const Triplet>> b;
  // One point per unknown; the analysis then orders by nested dissection.
  std::optional<std::span<const sparse::Point3>> coordinates;
};

// Nodes z_j and weights w_j of the trapezoidal rule for (1/2πi)∮ f(z) dz. With `symmetric`, node
// N − 1 − j is the conjugate of node j (and so is its weight).
struct Quadrature {
  std::vector<Complex> nodes;
  std::vector<Complex> weights;
  bool symmetric = false;
};

// A point of a closed curve and its derivative with respect to the angle.
struct CurvePoint {
  Complex z;
  Complex dz;
};
using Curve = parallel::FunctionRef<CurvePoint(double)>;

// N nodes at θ_j = 2π (j + ½)/N. Errors: InvalidValue with what "contour eigensolver" for N < 2, an
// odd N on a symmetric curve, and a curve that is not finite at a node.
core::Result<Quadrature> check_quadrature(std::size_t points, bool symmetric, Curve curve);

// z B − A, its diagonal always stored.
core::Result<sparse::CscMatrix> shifted_matrix(const Problem& problem, Complex z);

using SharedAnalysis = std::shared_ptr<const sparse::multifrontal::Analysis>;

// The multifrontal analysis of z0 B − A, which serves every node (they share the pattern). None
// means the factorisations fall back on the library LU; the multifrontal analysis has no refusal
// of that kind today, so its errors are returned.
core::Result<std::optional<SharedAnalysis>> analyse_shared(const Problem& problem, Complex z0);

// The factors of one shifted matrix: multifrontal on a (shared or own) analysis, or the library's.
class ShiftFactors {
 public:
  struct Impl;
  explicit ShiftFactors(std::unique_ptr<Impl> impl);
  ShiftFactors(ShiftFactors&&) noexcept;
  ShiftFactors& operator=(ShiftFactors&&) noexcept;
  ~ShiftFactors();
  bool multifrontal() const;
  // Pivots the multifrontal factorisation perturbed (0 for the library's).
  std::size_t perturbed_pivots() const;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Factorises z B − A. A node whose factorisation perturbs pivots is analysed afresh once.
core::Result<ShiftFactors> factorize_shift(const Problem& problem,
                                           const std::optional<SharedAnalysis>& analysis,
                                           Complex z);

// factorize_shift asking `stop` before each front of a multifrontal factorisation (the library's
// runs to its end): nothing once it answers true.
core::Result<std::optional<ShiftFactors>> factorize_shift(
    const Problem& problem, const std::optional<SharedAnalysis>& analysis, Complex z,
    StopCheck stop);

// x with (z B − A) x = b.
std::vector<Complex> solve_shift(const ShiftFactors& factors, std::span<const Complex> b);

// One list per row of (column, value), in triplet order.
struct RowLists {
  std::vector<std::size_t> row_start;
  std::vector<std::pair<std::size_t, Complex>> entries;
  static RowLists build(std::size_t n, std::span<const Triplet> triplets);
  void multiply(std::span<const Complex> x, std::span<Complex> y) const;
};

// solve_shift followed by up to three corrections on the residual b − (z B − A) x.
std::vector<Complex> solve_refined(std::size_t n, const RowLists& a, const RowLists* b,
                                   const ShiftFactors& factors, Complex z,
                                   std::span<const Complex> rhs);

// solve_refined for several right-hand sides (each of length n) at once: the solves of all columns,
// and then of the columns whose residual is still above their tolerance, go through the factors
// together as one block. Each column stops refining on its own test, as in solve_refined.
std::vector<std::vector<Complex>> solve_refined_block(std::size_t n, const RowLists& a,
                                                      const RowLists* b,
                                                      const ShiftFactors& factors, Complex z,
                                                      const std::vector<std::vector<Complex>>& rhs);

struct ContourOptions {
  std::optional<std::size_t> subspace;  // none: automatic, from 8 columns
  std::size_t points = 16;
  double tolerance = 1e-10;
  std::size_t passes = 40;
};

struct ContourResult {
  std::vector<Eigenpair> pairs;
  std::vector<double> residuals;  // ‖A x − θ B x‖ / (‖B x‖ · z_max), one per pair
  double estimate = 0.0;          // eigenvalue count estimated by the first pass
  std::size_t rank = 0;           // basis vectors of the last filtered subspace
  std::size_t passes = 0;
  std::size_t factorizations = 0;  // shifted matrices factorised during the solve
};

// Nothing when the stop check asked to give up.
using ContourOutcome = std::optional<ContourResult>;
using InsideTest = parallel::FunctionRef<bool(Complex)>;

// Every eigenpair whose eigenvalue passes `inside`, by subspace iteration with the quadrature's
// filter. The stop check is called before each batch of quadrature nodes and, from the pool's
// threads, before each front of their multifrontal factorisations. Errors: InvalidValue with what
// "contour eigensolver"; the sparse layer's passed on.
core::Result<ContourOutcome> solve(const Problem& problem, const Quadrature& quadrature,
                                   InsideTest inside, const ContourOptions& options,
                                   StopCheck stop);

}  // namespace eigen::contour

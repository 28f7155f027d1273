// The interface of every direct sparse solver: a solver analyses a pattern, the analysis factorises
// values on it, the factors solve; with the record a solver describes itself by and the structure
// check every matrix passes before it reaches a solver.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "sparse/csc.h"
#include "sparse/multifrontal/kernels.h"
#include "sparse/nested_dissection.h"

namespace backend {

using Complex = std::complex<double>;

// The `what` of the failures of the registry, the structure check and the solvers.
inline constexpr std::string_view kWhat = "backend";

// The threads a solver works on.
struct ThreadUseUnstated {
  friend bool operator==(const ThreadUseUnstated&, const ThreadUseUnstated&) = default;
};
struct ThreadUseWorkerPool {
  friend bool operator==(const ThreadUseWorkerPool&, const ThreadUseWorkerPool&) = default;
};
struct ThreadUseText {
  std::string text;
  friend bool operator==(const ThreadUseText&, const ThreadUseText&) = default;
};
using ThreadUse = std::variant<ThreadUseUnstated, ThreadUseWorkerPool, ThreadUseText>;

// What a solver can do. Only `complex_symmetric` is read: the frequency-domain factorisation
// chooses its symmetrised path by it; the others are carried as each solver states them.
struct Capabilities {
  bool general = false;            // takes general (unsymmetric) matrices
  bool complex_symmetric = false;  // takes complex-symmetric matrices and factorises them so
  bool parallel = false;           // factorises on several threads
  bool accelerated = false;        // its dense work runs on accelerated kernels

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// What a solver says of itself.
struct Descriptor {
  std::string name;  // the name it is registered and looked up under
  std::string version;
  std::string licence;
  ThreadUse threads;
  Capabilities capabilities{};

  // The three texts, threads unstated and only the `general` capability.
  static Descriptor make(std::string_view name, std::string_view version, std::string_view licence);

  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

// What the caller states of a matrix. kComplexSymmetric: A equals its plain transpose (no
// conjugation) and a symmetric factorisation is asked for.
enum class MatrixKind : unsigned char { kGeneral = 0, kComplexSymmetric = 1 };

// The input of analysis and factorisation, borrowed for one call: a square matrix that passed
// `check_csc`, optional coordinates of the unknowns (one point each) and the stated kind.
struct SystemMatrix {
  sparse::CscView matrix;
  std::optional<std::span<const sparse::Point3>> positions;
  MatrixKind kind = MatrixKind::kGeneral;

  std::size_t n() const { return matrix.ncols; }
};

// Figures of one factorisation. Times are on the monotonic clock, in seconds.
struct FactorStats {
  std::optional<std::size_t> factor_entries;  // predicted by the analysis, when it knows
  std::size_t perturbed_pivots = 0;           // pivots replaced for being below the threshold
  double analyse_seconds = 0;
  double factorize_seconds = 0;
};

// Asked whether to give up a factorisation (a stop was requested or a deadline passed); borrowed
// for one call and called from several pool threads at once.
using StopCheck = parallel::FunctionRef<bool()>;

// The failure a factorisation that its stop check ended gives; recognised by `is_stopped`.
error::Error stopped_error();
bool is_stopped(const error::Error& error);

// The numeric factors of one matrix. Immutable: any number of solves may run on them at once.
class Factors {
 public:
  virtual ~Factors() = default;
  // x with A x = b. Fails with "a right-hand side of {} for a matrix of {} unknowns" when b's
  // length is not n.
  virtual core::Result<std::vector<Complex>> solve(std::span<const Complex> b) const = 0;
  // x with Aᵀ x = b (plain transpose, no conjugation); the same length check.
  virtual core::Result<std::vector<Complex>> solve_transposed(std::span<const Complex> b) const = 0;
  virtual FactorStats stats() const = 0;
};

// The analysis of one pattern, shared by reference counting: several factorisations may use it
// at once, from several threads.
class Analysis {
 public:
  virtual ~Analysis() = default;
  // Whether the analysis is of a complex-symmetric matrix (its factors are symmetric factors).
  virtual bool symmetric() const = 0;
  // Factorises m, whose pattern must be the analysed one (its values may differ); m's positions
  // and kind are not read. A failure leaves the analysis usable.
  virtual core::Result<std::unique_ptr<const Factors>> factorize(const SystemMatrix& m) const = 0;
  // factorize, asking `stop` as it goes where the solver can: `stopped_error()` once it answers
  // true. A solver that can't ask runs its factorisation to the end (this default).
  virtual core::Result<std::unique_ptr<const Factors>> factorize_until(const SystemMatrix& m,
                                                                       StopCheck stop) const {
    (void)stop;
    return factorize(m);
  }
};

// A named direct solver, held shared by the registry and its users; immutable.
class DirectSolver {
 public:
  virtual ~DirectSolver() = default;
  virtual Descriptor describe() const = 0;
  // The analysis of m's pattern, or a null pointer when the solver declines the matrix in the form
  // given (the caller may then try it as a general matrix), or an error.
  virtual core::Result<std::shared_ptr<const Analysis>> analyse(const SystemMatrix& m) const = 0;
};

// Dense kernels that the own solver's fronts may run on; it describes itself like a solver. The
// operations after `describe` (matmul, solve_unit_lower, solve_upper_right,
// solve_unit_lower_transpose_right, lu_partial_pivot) are the fronts' table of dense kernels,
// declared by the multifrontal LU, which sits below this layer.
class KernelProvider : public sparse::multifrontal::DenseKernels {
 public:
  virtual Descriptor describe() const = 0;
};

// Checks the compressed-column structure of an n × n matrix and returns it as a `SystemMatrix`
// over the same arrays (positions absent). Fails with InvalidValue "backend": "a matrix of {}
// columns needs {} column starts from 0 to its {} entries", "column {}'s entries run from {} to
// {}" or "column {}'s rows must be below {}, ascending and distinct".
core::Result<SystemMatrix> check_csc(std::size_t n, std::span<const std::size_t> col_ptr,
                                     std::span<const std::size_t> row_idx,
                                     std::span<const Complex> values, MatrixKind kind);

// The refusal of a right-hand side whose length is not the number of unknowns.
error::Error right_hand_side_error(std::size_t length, std::size_t n);

}  // namespace backend

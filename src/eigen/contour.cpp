// The contour-integral eigensolver: quadrature, shifted factorisations on one shared analysis,
// refined solves, and the filtered subspace iteration with its Rayleigh–Ritz step.
#include "eigen/contour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "core/assert.h"
#include "core/numbers.h"
#include "eigen/internal/library_reason.h"
#include "eigen/internal/rows.h"
#include "sparse/dense_library.h"
#include "sparse/library_lu.h"
#include "sparse/multifrontal/factorize.h"
#include "sparse/multifrontal/solve.h"

namespace eigen::contour {

struct ShiftFactors::Impl {
  std::optional<sparse::multifrontal::NumericFactors> multifrontal;
  std::optional<sparse::LuFactors> library;
};

ShiftFactors::ShiftFactors(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because deleting an Impl needs its complete
// type, defined just above.
ShiftFactors::ShiftFactors(ShiftFactors&&) noexcept = default;
ShiftFactors& ShiftFactors::operator=(ShiftFactors&&) noexcept = default;
ShiftFactors::~ShiftFactors() = default;
bool ShiftFactors::multifrontal() const { return impl_->multifrontal.has_value(); }
// 0 is also the answer for library factors, for which no such count is kept here.
std::size_t ShiftFactors::perturbed_pivots() const {
  return impl_->multifrontal ? impl_->multifrontal->perturbed_pivots : 0;
}

namespace {

using detail::library_reason;

error::Error contour_error(std::string reason) {
  return error::InvalidValue{"contour eigensolver", std::move(reason)};
}

bool finite(Complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// A NaN entry makes the norm NaN, which callers either test for or let fail their comparisons.
double norm2(std::span<const Complex> v) {
  double sum = 0.0;
  for (const Complex& x : v) sum += std::norm(x);
  return std::sqrt(sum);
}

sparse::multifrontal::Coordinates coordinates_of(const Problem& problem) {
  if (!problem.coordinates) return std::nullopt;
  return *problem.coordinates;
}

// y = Bx, or a copy of x without B.
void apply_b(const RowLists* b, std::span<const Complex> x, std::span<Complex> y) {
  if (b) {
    b->multiply(x, y);
  } else {
    std::copy(x.begin(), x.end(), y.begin());
  }
}

// The next 64-bit output of SplitMix64.
std::uint64_t split_mix(std::uint64_t& state) {
  // The state belongs to the caller, so successive calls continue one sequence; the unsigned
  // wrap-around is part of the generator.
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

using Block = std::vector<std::vector<Complex>>;

// An n × m block of entries ±1, each from the top bit of one output. The seed depends on m alone,
// so a run repeats exactly, and a restart with another m draws from another sequence. The random
// signs are what lets estimate_count read a trace from the first filtered block.
Block start_block(std::size_t n, std::size_t m) {
  std::uint64_t state = static_cast<std::uint64_t>(m) ^ 0x5EEDC0DEULL;
  Block y(m, std::vector<Complex>(n));
  for (auto& column : y) {
    for (auto& entry : column) entry = (split_mix(state) >> 63) == 0 ? 1.0 : -1.0;
  }
  return y;
}

// Keep the factors when estimate × nodes ≤ 2^27 entries, the product without overflow.
bool keep_factors(std::size_t estimate, std::size_t nodes) {
  // At 16 bytes per complex entry this is 2 GiB over all nodes: 16 nodes may keep factors of up to
  // 2^23 entries each.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 27;
  if (nodes == 0) return true;
  if (estimate > std::numeric_limits<std::uint64_t>::max() / nodes) return false;
  return static_cast<std::uint64_t>(estimate) * nodes <= kLimit;
}

// The eigenvalues and eigenvectors (column-major r × r) of the projected problem, θ = α/β.
struct Projected {
  std::vector<Complex> values;
  std::vector<Complex> vectors;
};

// Solves the r × r problem with LAPACK, zgeev for one matrix and zggev for a pencil. The matrices
// are taken by value because those routines overwrite their input. A NaN among the values becomes
// an error here; let through, it would merely fail the finite test in ritz_pairs, and the pair
// would vanish without a word.
core::Result<Projected> projected_eigen(std::size_t r, std::vector<Complex> ma,
                                        std::optional<std::vector<Complex>> mb) {
  Projected out{.values = std::vector<Complex>(r), .vectors = std::vector<Complex>(r * r)};
  const std::string nan_message = "the projected eigenproblem's solve failed (not a number)";
  if (!mb) {
    const int info = sparse::dense_eigen(r, ma.data(), out.values.data(), out.vectors.data());
    if (info != 0) {
      return contour_error("the projected eigenproblem: zgeev info " +
                           numbers::integer(static_cast<std::int64_t>(info)));
    }
    for (const Complex& v : out.values) {
      if (std::isnan(v.real()) || std::isnan(v.imag())) return contour_error(nan_message);
    }
    return out;
  }
  std::vector<Complex> alpha(r), beta(r);
  const int info = sparse::dense_eigen_pencil(r, ma.data(), mb->data(), alpha.data(), beta.data(),
                                              out.vectors.data());
  if (info != 0) {
    return contour_error("the projected pencil: zggev info " +
                         numbers::integer(static_cast<std::int64_t>(info)));
  }
  for (std::size_t i = 0; i < r; ++i) {
    if (std::isnan(alpha[i].real()) || std::isnan(alpha[i].imag()) || std::isnan(beta[i].real()) ||
        std::isnan(beta[i].imag())) {
      return contour_error(nan_message);
    }
    // β = 0 marks an infinite eigenvalue, as a singular B gives. Dividing could leave NaN parts,
    // so infinity is stored outright, and ritz_pairs skips it as not finite.
    out.values[i] = beta[i] == Complex(0.0) ? Complex(std::numeric_limits<double>::infinity(), 0.0)
                                            : alpha[i] / beta[i];
  }
  return out;
}

// Vᴴ M V with M applied from its row lists (M = I when absent).
std::vector<Complex> project(const Block& v, std::size_t n, const RowLists* m) {
  // Column k of the result is Vᴴ(M v_k), stored column-major as LAPACK expects. M is applied once
  // per column, and the r² inner products of length n make up the rest of the cost.
  const std::size_t r = v.size();
  std::vector<Complex> out(r * r);
  std::vector<Complex> mv(n);
  for (std::size_t k = 0; k < r; ++k) {
    apply_b(m, v[k], mv);
    for (std::size_t i = 0; i < r; ++i) {
      Complex sum(0.0);
      for (std::size_t t = 0; t < n; ++t) sum += std::conj(v[i][t]) * mv[t];
      out[k * r + i] = sum;
    }
  }
  return out;
}

}  // namespace

// Builds the trapezoidal rule for 1/(2πi) ∮ (z B − A)⁻¹ dz over the angle θ. With N points the
// step is 2π/N, so a weight is z′/(iN) = (Im z′ − i Re z′)/N, where dz holds the derivative z′(θ).
// The curve has to run counterclockwise, or the filter and the count estimated from it change
// sign.
core::Result<Quadrature> check_quadrature(std::size_t points, bool symmetric, Curve curve) {
  if (points < 2 || (symmetric && points % 2 != 0)) {
    return contour_error(
        "the quadrature takes at least 2 points, an even number on a curve symmetric about the "
        "real axis; got " +
        numbers::integer(static_cast<std::uint64_t>(points)));
  }
  Quadrature q;
  q.symmetric = symmetric;
  const std::size_t from_curve = symmetric ? points / 2 : points;
  const double count = static_cast<double>(points);
  for (std::size_t j = 0; j < from_curve; ++j) {
    // The half step pairs each angle θ with 2π − θ and, for an even count, keeps nodes off θ = 0
    // and θ = π, where a symmetric curve meets the real axis. Four points give π/4, 3π/4, 5π/4 and
    // 7π/4.
    const double theta = 2.0 * std::numbers::pi * (static_cast<double>(j) + 0.5) / count;
    const CurvePoint p = curve(theta);
    q.nodes.push_back(p.z);
    q.weights.push_back(Complex(p.dz.imag() / count, -p.dz.real() / count));
  }
  if (symmetric) {
    // Running backwards makes node points − 1 − j the conjugate of node j, the order in which θ
    // would reach it. The first half then holds one node of each pair, which solve relies on when
    // it skips the second half.
    for (std::size_t j = from_curve; j-- > 0;) {
      q.nodes.push_back(std::conj(q.nodes[j]));
      q.weights.push_back(std::conj(q.weights[j]));
    }
  }
  for (std::size_t j = 0; j < points; ++j) {
    if (!finite(q.nodes[j]) || !finite(q.weights[j])) {
      return contour_error("the curve must be finite");
    }
  }
  return q;
}

RowLists RowLists::build(std::size_t n, std::span<const Triplet> triplets) {
  return internal::rows_of<RowLists>(n, triplets);
}

// Row r spans the entries from row_start[r] up to, but not including, row_start[r + 1]; repeated
// columns in a row add up. y needs room for n values and must not overlap x, which is still read
// while y is written.
void RowLists::multiply(std::span<const Complex> x, std::span<Complex> y) const {
  const std::size_t n = row_start.size() - 1;
  for (std::size_t r = 0; r < n; ++r) {
    Complex sum(0.0);
    for (std::size_t k = row_start[r]; k < row_start[r + 1]; ++k) {
      QL_ASSERT(entries[k].first < x.size(), "a column of the matrix lies inside the vector");
      sum += entries[k].second * x[entries[k].first];
    }
    y[r] = sum;
  }
}

// Assembles S = z B − A, or z I − A without B, as one list of triplets. It relies on from_triplets
// adding up entries at the same position, since A, B and the diagonal may overlap.
core::Result<sparse::CscMatrix> shifted_matrix(const Problem& problem, Complex z) {
  std::vector<sparse::Triplet> assembly;
  assembly.reserve(problem.a.size() + problem.n + (problem.b ? problem.b->size() : 0));
  for (const Triplet& t : problem.a) assembly.push_back({t.row, t.column, -t.value});
  if (problem.b) {
    for (const Triplet& t : *problem.b) assembly.push_back({t.row, t.column, z * t.value});
    for (std::size_t k = 0; k < problem.n; ++k) assembly.push_back({k, k, Complex(0.0)});
  } else {
    for (std::size_t k = 0; k < problem.n; ++k) assembly.push_back({k, k, z});
  }
  auto matrix = sparse::from_triplets(problem.n, problem.n, assembly);
  if (!matrix.ok()) return contour_error("the shifted matrix: " + library_reason(matrix.error()));
  return std::move(matrix).value();
}

// Analyses S at z0 for use at the other nodes, whose matrices list the same positions. The result
// is shared and const, so factorisations running at the same time can read it. Success returns a
// filled optional; an empty one, passed to factorize_shift, selects the library LU.
core::Result<std::optional<SharedAnalysis>> analyse_shared(const Problem& problem, Complex z0) {
  QL_ASSIGN_OR_RETURN(const sparse::CscMatrix s, shifted_matrix(problem, z0));
  QL_ASSIGN_OR_RETURN(sparse::multifrontal::Analysis analysis,
                      sparse::multifrontal::analyse(s.view(), coordinates_of(problem)));
  return std::optional<SharedAnalysis>(
      std::make_shared<const sparse::multifrontal::Analysis>(std::move(analysis)));
}

core::Result<ShiftFactors> factorize_shift(const Problem& problem,
                                           const std::optional<SharedAnalysis>& analysis,
                                           Complex z) {
  QL_ASSIGN_OR_RETURN(std::optional<ShiftFactors> factors,
                      factorize_shift(problem, analysis, z, [] { return false; }));
  QL_ASSERT(factors.has_value(), "a factorisation that is never asked to stop ends with factors");
  return std::move(*factors);
}

// Factorises z B − A. Without an analysis the library LU does the work and doesn't consult stop.
// With one, the multifrontal factorisation runs on the shared analysis and, if it had to perturb
// pivots, once more on an analysis of this very matrix. An empty optional means stopped, not
// failed; failures come back as errors.
core::Result<std::optional<ShiftFactors>> factorize_shift(
    const Problem& problem, const std::optional<SharedAnalysis>& analysis, Complex z,
    StopCheck stop) {
  QL_ASSIGN_OR_RETURN(const sparse::CscMatrix s, shifted_matrix(problem, z));
  auto impl = std::make_unique<ShiftFactors::Impl>();
  if (!analysis) {
    const auto singular = [&](const error::Error& e) -> error::Error {
      // Running out of memory says nothing about the matrix, so it passes through unchanged; other
      // failures are reported as a singular matrix at this node.
      if (e.get_if<error::OutOfMemory>() != nullptr) return e;
      return contour_error("the shifted matrix at " + numbers::complex(z.real(), z.imag()) +
                           " is singular: " + library_reason(e));
    };
    auto symbolic = sparse::colamd_order(s.view());
    if (!symbolic.ok()) return singular(symbolic.error());
    auto lu = sparse::lu_factorize(std::move(symbolic).value(), s.view());
    if (!lu.ok()) return singular(lu.error());
    impl->library.emplace(std::move(lu).value());
    return std::optional<ShiftFactors>(ShiftFactors(std::move(impl)));
  }
  QL_ASSIGN_OR_RETURN(sparse::multifrontal::StoppableFactors first,
                      sparse::multifrontal::factorize_numeric(*analysis, s.view(), stop));
  if (!first) return std::optional<ShiftFactors>();
  sparse::multifrontal::NumericFactors factors = std::move(*first);
  if (factors.perturbed_pivots != 0) {
    // A node near an eigenvalue: a fresh analysis matches and orders for these values. When the
    // values leave no matching at all (the node is an eigenvalue of a structurally thin matrix),
    // the perturbed factors stand: the refined solves absorb the perturbation.
    auto own = sparse::multifrontal::analyse(s.view(), coordinates_of(problem));
    if (own.ok()) {
      // Unlike a failed analysis, an error of this second factorisation is returned and the first
      // factors are not used in its place. Second factors that have perturbed pivots of their own
      // are accepted.
      QL_ASSIGN_OR_RETURN(
          sparse::multifrontal::StoppableFactors again,
          sparse::multifrontal::factorize_numeric(
              std::make_shared<const sparse::multifrontal::Analysis>(std::move(own).value()),
              s.view(), stop));
      if (!again) return std::optional<ShiftFactors>();
      factors = std::move(*again);
    }
  }
  impl->multifrontal.emplace(std::move(factors));
  return std::optional<ShiftFactors>(ShiftFactors(std::move(impl)));
}

// One plain solve without refinement; solve_refined_block adds the correction that perturbed
// pivots call for.
std::vector<Complex> solve_shift(const ShiftFactors& factors, std::span<const Complex> b) {
  const ShiftFactors::Impl& impl = factors.impl();
  if (impl.multifrontal) return sparse::multifrontal::solve(*impl.multifrontal, b);
  // The library solves in place, so b is copied first and left as it was.
  std::vector<Complex> x(b.begin(), b.end());
  const core::Result<void> solved = impl.library->solve_in_place(x, sparse::LuTranspose::kNo);
  QL_ASSERT(solved.ok(), "a solve with the library factors of a shifted matrix succeeds");
  return x;
}

namespace {

// (z B − A) X = R for the given columns of `r` (each of length n), one block solve.
std::vector<std::vector<Complex>> solve_shift_columns(const ShiftFactors& factors, std::size_t n,
                                                      const std::vector<std::vector<Complex>>& r,
                                                      std::span<const std::size_t> columns) {
  // Results follow the order of `columns`: x[k] answers r[columns[k]], and the caller maps
  // positions back to column numbers.
  std::vector<std::vector<Complex>> x;
  x.reserve(columns.size());
  const ShiftFactors::Impl& impl = factors.impl();
  if (!impl.multifrontal) {
    for (std::size_t c : columns) x.push_back(solve_shift(factors, r[c]));
    return x;
  }
  // The block solver takes one contiguous array, so the chosen columns are packed side by side,
  // column k starting at k · n.
  std::vector<Complex> packed(n * columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    std::copy(r[columns[k]].begin(), r[columns[k]].end(), packed.begin() + std::ptrdiff_t(k * n));
  }
  const std::vector<Complex> solved =
      sparse::multifrontal::solve_block(*impl.multifrontal, packed, columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto first = solved.begin() + std::ptrdiff_t(k * n);
    x.emplace_back(first, first + std::ptrdiff_t(n));
  }
  return x;
}

}  // namespace

// Solves for all right sides at once, then refines up to three times. Residuals are formed with A
// and B themselves, not with the factors, so each step also works off the error of perturbed
// pivots. A column leaves `open` once its residual is small enough and isn't solved again. One
// that stays open after the third correction is returned as it is, without an error, so the caller
// has to judge the result by its own residuals.
std::vector<std::vector<Complex>> solve_refined_block(
    std::size_t n, const RowLists& a, const RowLists* b, const ShiftFactors& factors, Complex z,
    const std::vector<std::vector<Complex>>& rhs) {
  if (n == 0 || rhs.empty()) return std::vector<std::vector<Complex>>(rhs.size());
  std::vector<std::size_t> open(rhs.size());
  for (std::size_t c = 0; c < rhs.size(); ++c) open[c] = c;
  std::vector<std::vector<Complex>> x = solve_shift_columns(factors, n, rhs, open);
  std::vector<double> tolerance(rhs.size());
  // 1e-15 is about nine units of rounding of a double, relative to the right side. For a zero
  // right side the tolerance is 0, which a zero solution still meets because the test below is
  // strict.
  for (std::size_t c = 0; c < rhs.size(); ++c) tolerance[c] = 1e-15 * norm2(rhs[c]);
  std::vector<std::vector<Complex>> r(rhs.size());
  std::vector<Complex> ax(n), bx(n);
  for (int step = 0; step < 3 && !open.empty(); ++step) {
    std::vector<std::size_t> still_open;
    for (std::size_t c : open) {
      a.multiply(x[c], ax);
      apply_b(b, x[c], bx);
      r[c].resize(n);
      for (std::size_t i = 0; i < n; ++i) r[c][i] = rhs[c][i] - (z * bx[i] - ax[i]);
      // A NaN norm fails this comparison, so such a column is closed and not refined further.
      if (norm2(r[c]) > tolerance[c]) still_open.push_back(c);
    }
    open = std::move(still_open);
    if (open.empty()) break;
    // dx is indexed by position in `open`, but x and r by column number, hence x[open[k]] below.
    // Residuals of closed columns stay in r from earlier steps and are not read.
    const std::vector<std::vector<Complex>> dx = solve_shift_columns(factors, n, r, open);
    for (std::size_t k = 0; k < open.size(); ++k) {
      std::vector<Complex>& column = x[open[k]];
      for (std::size_t i = 0; i < n; ++i) column[i] += dx[k][i];
    }
  }
  return x;
}

std::vector<Complex> solve_refined(std::size_t n, const RowLists& a, const RowLists* b,
                                   const ShiftFactors& factors, Complex z,
                                   std::span<const Complex> rhs) {
  if (n == 0) return {};
  return std::move(
      solve_refined_block(n, a, b, factors, z, {std::vector<Complex>(rhs.begin(), rhs.end())})
          .front());
}

namespace {

core::Result<void> check_options(const ContourOptions& options) {
  // Written as a negation so that a NaN tolerance is refused too.
  if (!(options.tolerance > 0.0) || options.passes < 1) {
    return contour_error("the tolerance must be positive and the iterations at least 1");
  }
  if (options.subspace && *options.subspace == 0) {
    return contour_error("the subspace must hold at least 1 vector");
  }
  return {};
}

// A curve symmetric about the real axis and real matrices: the conjugate nodes' solves are the
// conjugates of the others', so only the first half is solved and its real part counted twice.
bool uses_symmetry(const Problem& problem, const Quadrature& quadrature) {
  // The test is for exactly zero: the conjugate relation between the nodes' solves needs real
  // matrices.
  const auto real_entries = [](std::span<const Triplet> ts) {
    return std::all_of(ts.begin(), ts.end(),
                       [](const Triplet& t) { return t.value.imag() == 0.0; });
  };
  return quadrature.symmetric && real_entries(problem.a) &&
         (!problem.b || real_entries(*problem.b));
}

// The largest finite |z| over the nodes, which scales the residuals.
double largest_node_modulus(const Quadrature& quadrature) {
  double z_max = 0.0;
  for (const Complex& z : quadrature.nodes) {
    const double modulus = std::abs(z);
    if (!std::isnan(modulus)) z_max = std::max(z_max, modulus);
  }
  return z_max;
}

// What stays fixed over the passes of one solve: the problem, its row lists, the nodes to solve
// at, the shared analysis and the factors kept between passes.
struct Filter {
  // The reference and pointer members refer to objects that solve keeps alive for the whole
  // iteration; a Filter owns none of them.
  const Problem& problem;
  const Quadrature& quadrature;
  const RowLists& a_rows;
  const RowLists* b;
  const std::optional<SharedAnalysis>& analysis;
  bool symmetric;
  // The nodes actually solved: half of the quadrature's under symmetry, otherwise all.
  std::size_t node_count;
  // Whether factors go back into the cache after a solve. If not, each pass factorises every node
  // again and holds at most one batch of factors at a time.
  bool keep;
  std::size_t threads;  // nodes per batch
  // One slot per solved node. A task touches only its own node's slot, so no lock is needed.
  std::vector<std::optional<ShiftFactors>>& cache;
};

struct Filtered {
  Block q;
  // Nodes factorised in this pass. Cached ones add nothing, and a repeat inside factorize_shift
  // isn't counted separately.
  std::size_t factorizations = 0;
};

// Q = Σ_j w_j (z_j B − A)⁻¹ B Y over the nodes, in batches of one node per thread (the sum in
// node order, whatever the thread count). Nothing when the stop check asked to give up.
core::Result<std::optional<Filtered>> apply_filter(const Filter& f, const Block& y,
                                                   StopCheck stop) {
  const std::size_t n = f.problem.n;
  Block rhs(y.size(), std::vector<Complex>(n));
  // B Y is the same at every node, so it is formed once and only read by the tasks.
  for (std::size_t c = 0; c < y.size(); ++c) apply_b(f.b, y[c], rhs[c]);
  Filtered out{.q = Block(y.size(), std::vector<Complex>(n, Complex(0.0)))};
  Block& q = out.q;

  for (std::size_t first = 0; first < f.node_count; first += f.threads) {
    const std::size_t last = std::min(f.node_count, first + f.threads);
    // Asked between batches as well as inside the factorisations, since a pass that runs on cached
    // factors makes none.
    if (stop()) return std::optional<Filtered>();
    std::vector<std::optional<core::Result<Block>>> solved(last - first);
    // char and not bool: vector<bool> packs its flags into shared words, and tasks writing
    // neighbouring flags would race.
    std::vector<char> factorised(last - first, 0);
    std::vector<char> stopped(last - first, 0);
    parallel::for_each(last - first, [&](std::size_t t) {
      const std::size_t j = first + t;
      const Complex z = f.quadrature.nodes[j];
      std::optional<ShiftFactors> factors = std::move(f.cache[j]);
      // Moving from an optional leaves it engaged, so the reset is what empties the slot. Without
      // it, a later pass with `keep` off would take the moved-from factors for usable ones.
      f.cache[j].reset();
      if (!factors) {
        auto made = factorize_shift(f.problem, f.analysis, z, stop);
        if (!made.ok()) {
          solved[t].emplace(made.error());
          return;
        }
        if (!made.value()) {
          stopped[t] = 1;
          return;
        }
        factors = std::move(made).value();
        factorised[t] = 1;
      }
      Block x = solve_refined_block(n, f.a_rows, f.b, *factors, z, rhs);
      if (f.keep) f.cache[j] = std::move(factors);
      solved[t].emplace(std::move(x));
    });
    // Stops are handled before `solved` is read, because a stopped task leaves its slot there
    // empty.
    if (std::find(stopped.begin(), stopped.end(), 1) != stopped.end()) {
      return std::optional<Filtered>();
    }
    // Going through the results in node order reports the same error whichever task finished
    // first.
    for (std::size_t t = 0; t < last - first; ++t) {
      out.factorizations += static_cast<std::size_t>(factorised[t]);
      if (!solved[t]->ok()) return solved[t]->error();
    }
    for (std::size_t t = 0; t < last - first; ++t) {
      const Complex w = f.quadrature.weights[first + t];
      const Block& x = solved[t]->value();
      const std::size_t columns = std::min(q.size(), x.size());
      for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t i = 0; i < n; ++i) {
          if (f.symmetric) {
            // The conjugate node would add conj(w x), and w x + conj(w x) = 2 Re(w x): a term 0.3
            // + 0.2i adds 0.6. This needs a real right side, which holds because the start block
            // is ±1, B is real here, and a real Q yields a real basis for the next pass.
            q[c][i] += 2.0 * (w * x[c][i]).real();
          } else {
            q[c][i] += w * x[c][i];
          }
        }
      }
    }
  }
  return std::optional<Filtered>(std::move(out));
}

// The eigenvalue count inside the curve, estimated as trace(Yᴴ Q) / m.
double estimate_count(const Block& y, const Block& q, std::size_t n, std::size_t m) {
  double trace = 0.0;
  const std::size_t columns = std::min(y.size(), q.size());
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t i = 0; i < n; ++i) trace += (std::conj(y[c][i]) * q[c][i]).real();
  }
  return trace / static_cast<double>(m);
}

// What the first estimate says of the subspace of m columns: a larger one to restart with, or
// nothing to go on; an error when the subspace was given and is too small for the estimate.
core::Result<std::optional<std::size_t>> subspace_after_estimate(double e, std::size_t n,
                                                                 std::size_t m, std::size_t cap,
                                                                 const ContourOptions& options) {
  // An estimate that is not finite or clearly negative is noise and decides nothing. The test is
  // negated so that NaN lands here.
  if (!(std::isfinite(e) && e > -0.5)) return std::optional<std::size_t>();
  // `count` is the dimension n. An estimate of n or more sets off neither test below, as no region
  // holds more eigenvalues than that.
  const double count = static_cast<double>(n);
  if (options.subspace) {
    if (count > e && e > static_cast<double>(*options.subspace)) {
      return contour_error("the region holds about " + numbers::fixed(e, 1) +
                           " eigenvalues, more than the subspace of " +
                           numbers::integer(static_cast<std::uint64_t>(*options.subspace)) +
                           ": give a larger subspace or a smaller region");
    }
    return std::optional<std::size_t>();
  }
  const double ceil_e = std::ceil(std::max(e, 0.0));
  // The subspace should exceed the estimate by half and 4 more. For e = 9.2 and m = 8 that is 14 +
  // 4 = 18, so the solve restarts with 2 · 10 + 8 = 28 columns, or with cap if that is smaller.
  // For e = 2 it is 7, and 8 columns stay.
  if (count > e && m < cap && static_cast<double>(m) < std::ceil(1.5 * std::max(e, 0.0)) + 4) {
    return std::optional<std::size_t>(std::min(cap, static_cast<std::size_t>(2.0 * ceil_e) + 8));
  }
  return std::optional<std::size_t>();
}

// Orthonormal basis of the filtered block, twice-applied modified Gram–Schmidt; columns that
// vanish against the others or against the largest column are dropped.
Block orthonormal_basis(Block q, std::size_t n) {
  double largest = 0.0;
  for (const auto& column : q) {
    const double norm = norm2(column);
    if (!std::isnan(norm)) largest = std::max(largest, norm);
  }
  // Measures a column against the largest one: directions the filter has damped by fourteen orders
  // of magnitude carry mostly rounding error.
  const double drop = 1e-14 * largest;
  Block v;
  for (auto& column : q) {
    // Taken before the projections: a column that keeps no more than 1e-10 of its length lay in
    // the span of the earlier ones.
    const double threshold = 1e-10 * norm2(column);
    // One sweep over nearly dependent columns leaves a rounding remainder along the earlier
    // directions; the second removes it.
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (const auto& basis : v) {
        Complex c(0.0);
        for (std::size_t i = 0; i < n; ++i) c += std::conj(basis[i]) * column[i];
        for (std::size_t i = 0; i < n; ++i) column[i] -= c * basis[i];
      }
    }
    const double norm = norm2(column);
    // The squared test also drops norms so small that their square underflows to zero. A NaN norm
    // fails the comparisons, so that column is dropped as well. The basis may therefore have fewer
    // columns than q, even none.
    if (norm > threshold && norm * norm > 0.0 && norm > drop) {
      for (auto& x : column) x /= norm;
      v.push_back(std::move(column));
    }
  }
  return v;
}

// Parallel lists: residuals[i] belongs to pairs[i].
struct RitzPairs {
  std::vector<Eigenpair> pairs;
  std::vector<double> residuals;
};

// The Ritz pairs of the basis v whose values are finite and inside, normalised, with their
// residuals ‖A x − θ B x‖ / (‖B x‖ · z_max).
RitzPairs ritz_pairs(const Projected& projected, const Block& v, std::size_t n,
                     const RowLists& a_rows, const RowLists* b, InsideTest inside, double z_max) {
  const std::size_t r = v.size();
  RitzPairs out;
  std::vector<Complex> ax(n), bx(n);
  for (std::size_t i = 0; i < r; ++i) {
    const Complex theta = projected.values[i];
    // The finite test comes first, so the caller's test isn't asked about the infinite values
    // stored for β = 0.
    if (!finite(theta) || !inside(theta)) continue;
    std::vector<Complex> x(n, Complex(0.0));
    for (std::size_t kk = 0; kk < r; ++kk) {
      // Column i of the projected eigenvectors holds the coefficients of Ritz vector i in the
      // basis v.
      const Complex s = projected.vectors[i * r + kk];
      for (std::size_t t = 0; t < n; ++t) x[t] += s * v[kk][t];
    }
    const double norm = norm2(x);
    // Normalised here because the combination need not have length 1: zggev scales its vectors by
    // their largest component.
    for (auto& value : x) value /= norm;
    a_rows.multiply(x, ax);
    apply_b(b, x, bx);
    double diff = 0.0;
    for (std::size_t t = 0; t < n; ++t) diff += std::norm(ax[t] - theta * bx[t]);
    // z_max takes the place of |θ| as the scale, so an eigenvalue close to 0 doesn't make its
    // relative residual blow up.
    out.residuals.push_back(std::sqrt(diff) / (norm2(bx) * z_max));
    out.pairs.push_back(Eigenpair{.vector = std::move(x), .value = theta});
  }
  return out;
}

error::Error unconverged_error(std::size_t passes, std::size_t m) {
  return contour_error("the eigenpairs inside the region didn't converge in " +
                       numbers::integer(static_cast<std::uint64_t>(passes)) +
                       " filter passes (subspace " +
                       numbers::integer(static_cast<std::uint64_t>(m)) +
                       "); more quadrature points or a larger subspace may help");
}

error::Error crowded_error(std::size_t m, std::size_t r, std::size_t count, double e) {
  return contour_error("the subspace of " + numbers::integer(static_cast<std::uint64_t>(m)) +
                       " vectors (rank " + numbers::integer(static_cast<std::uint64_t>(r)) +
                       ") puts " + numbers::integer(static_cast<std::uint64_t>(count)) +
                       " Ritz values inside the region, which may hold more: give a larger "
                       "subspace or a smaller region (about " +
                       numbers::fixed(e, 1) + " estimated)");
}

error::Error stall_error(std::span<const double> residuals, std::size_t r, std::size_t m) {
  double worst = 0.0;
  for (double res : residuals) {
    if (!std::isnan(res)) worst = std::max(worst, res);
  }
  return contour_error(
      "the residuals stall at " + numbers::exponent(worst, 1) +
      ": the filtered subspace has rank " + numbers::integer(static_cast<std::uint64_t>(r)) +
      " of " + numbers::integer(static_cast<std::uint64_t>(m)) +
      ", swamped by eigenvalues near the region's boundary or of enormous condition (a "
      "PML's continuum); move the boundary away from them, or take more quadrature points");
}

}  // namespace

// Runs filter passes until the Ritz pairs inside meet the tolerance. It ends in one of three ways:
// a result, an error, or an empty outcome when `stop` asked to give up. The subspace may grow
// between passes only if the options leave its size open; each growth restarts from a new start
// block.
core::Result<ContourOutcome> solve(const Problem& problem, const Quadrature& quadrature,
                                   InsideTest inside, const ContourOptions& options,
                                   StopCheck stop) {
  const std::size_t n = problem.n;
  if (n == 0) return ContourOutcome(ContourResult{});
  QL_TRY(check_options(options));
  QL_ASSERT(quadrature.nodes.size() == quadrature.weights.size() && !quadrature.nodes.empty(),
            "a quadrature holds one weight per node and at least one node");
  const RowLists a_rows = RowLists::build(n, problem.a);
  const std::optional<RowLists> b_rows =
      problem.b ? std::optional<RowLists>(RowLists::build(n, *problem.b)) : std::nullopt;
  const RowLists* b = b_rows ? &*b_rows : nullptr;

  const bool symmetric = uses_symmetry(problem, quadrature);
  const std::size_t node_count = symmetric ? quadrature.nodes.size() / 2 : quadrature.nodes.size();

  QL_ASSIGN_OR_RETURN(const std::optional<SharedAnalysis> analysis,
                      analyse_shared(problem, quadrature.nodes[0]));
  // The analysis knows the size of the factors before any is computed, so whether to keep them is
  // settled once, ahead of the first pass.
  const std::size_t estimate_entries =
      analysis ? (*analysis)->factor_entries : problem.a.size() + n;
  std::vector<std::optional<ShiftFactors>> cache(node_count);
  const Filter filter{.problem = problem,
                      .quadrature = quadrature,
                      .a_rows = a_rows,
                      .b = b,
                      .analysis = analysis,
                      .symmetric = symmetric,
                      .node_count = node_count,
                      .keep = keep_factors(estimate_entries, node_count),
                      .threads = std::max<std::size_t>(1, parallel::concurrency()),
                      .cache = cache};

  const double z_max = largest_node_modulus(quadrature);
  // Limits automatic growth only. A size given in the options is bounded by n alone.
  const std::size_t cap = std::min<std::size_t>(n, 4096);
  std::size_t m = std::min<std::size_t>(n, options.subspace ? *options.subspace : 8);

  std::size_t passes_done = 0;
  bool estimated = false;
  double e = 0.0;
  std::size_t factorizations = 0;

  Block y = start_block(n, m);
  // Passes since the last restart, which decide when progress counts as stalled. passes_done runs
  // on across restarts and is the one held against the options' limit.
  std::size_t k = 0;
  // Gives up the current block but not the cached factors: they depend on the nodes alone, so with
  // `keep` on, a restarted pass costs only solves.
  const auto restart = [&](std::size_t new_m) {
    m = new_m;
    y = start_block(n, m);
    k = 0;
  };

  for (;;) {
    if (passes_done == options.passes) return unconverged_error(options.passes, m);
    ++passes_done;
    ++k;

    QL_ASSIGN_OR_RETURN(std::optional<Filtered> filtered, apply_filter(filter, y, stop));
    if (!filtered) return ContourOutcome(std::nullopt);
    factorizations += filtered->factorizations;

    // Only the first pass is used, on a random start block; later restarts keep this estimate. If
    // it asks for a larger subspace, the filtered block is thrown away and the pass still counts.
    if (!estimated) {
      estimated = true;
      e = estimate_count(y, filtered->q, n, m);
      QL_ASSIGN_OR_RETURN(const std::optional<std::size_t> larger,
                          subspace_after_estimate(e, n, m, cap, options));
      if (larger) {
        restart(*larger);
        continue;
      }
    }

    Block v = orthonormal_basis(std::move(filtered->q), n);
    const std::size_t r = v.size();
    // The filter left no usable direction, so the region is reported as holding no eigenpairs, and
    // this is a success.
    if (r == 0) {
      ContourResult empty;
      empty.estimate = e;
      empty.passes = passes_done;
      empty.factorizations = factorizations;
      return ContourOutcome(std::move(empty));
    }

    // The Rayleigh–Ritz step: A, and B if there is one, are projected onto the basis. Without B
    // the orthonormal basis makes the second matrix the identity, so the plain eigenproblem is
    // enough.
    QL_ASSIGN_OR_RETURN(
        const Projected projected,
        projected_eigen(r, project(v, n, &a_rows),
                        b ? std::optional<std::vector<Complex>>(project(v, n, b)) : std::nullopt));
    RitzPairs ritz = ritz_pairs(projected, v, n, a_rows, b, inside, z_max);
    const std::size_t count = ritz.pairs.size();

    // Every basis direction a Ritz value inside: the subspace may be too small for the region.
    // A block the filter reduced below m columns whose count also matches the estimate has
    // captured the whole invariant subspace instead (well-separated eigenvalues leave nothing of
    // the others), and goes on to the convergence test.
    const bool captured = r < m && !(e > static_cast<double>(count) + 0.5);
    // With m = 8, r = 3, three values inside and e = 3.2, the block is captured, as 3.2 is not
    // above 3.5. With r = 8 and eight inside it can't be, and the solve restarts with 16 columns
    // if the size is open and the cap allows. In the remaining cases the error is returned at
    // once.
    if (count >= r && !captured) {
      if (!options.subspace && r == m && m < cap) {
        restart(std::min(cap, 2 * m));
        continue;
      }
      return crowded_error(m, r, count, e);
    }

    // True for an empty list, so a region without Ritz values inside ends here with no pairs. A
    // NaN residual fails the test and keeps the iteration going.
    const bool converged = std::all_of(ritz.residuals.begin(), ritz.residuals.end(),
                                       [&](double res) { return res <= options.tolerance; });
    if (converged) {
      return ContourOutcome(ContourResult{.pairs = std::move(ritz.pairs),
                                          .residuals = std::move(ritz.residuals),
                                          .estimate = e,
                                          .rank = r,
                                          .passes = passes_done,
                                          .factorizations = factorizations});
    }

    // Reached on the sixth pass with the same subspace. With a rank below m a wider block is not
    // tried and the stall is reported. At full rank the size doubles if it may; otherwise the
    // iteration goes on until the pass limit.
    if (k > 5) {
      if (r < m) return stall_error(ritz.residuals, r, m);
      if (!options.subspace && m < cap) {
        restart(std::min(cap, 2 * m));
        continue;
      }
    }
    // The basis has r columns, so the block may shrink here while m keeps its value; r < m in
    // later passes reflects that too.
    y = std::move(v);
  }
}

}  // namespace eigen::contour

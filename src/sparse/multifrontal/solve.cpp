// Forward and backward passes over the stored fronts.
#include "sparse/multifrontal/solve.h"

#include <algorithm>

#include "core/assert.h"
#include "sparse/internal/blas.h"

namespace sparse::multifrontal {

namespace {

using detail::triangular_solve;

// Fewer fronts than supernodes are accepted; the passes then cover only the leading supernodes.
void check(const NumericFactors& factors, std::span<const Complex> b) {
  QL_ASSERT(b.size() == factors.analysis->n, "a right-hand side has one value per unknown");
  QL_ASSERT(factors.fronts.size() <= factors.analysis->supernodes.size(),
            "every front belongs to a supernode");
}

// One front as the passes see it: its pivots are unknowns [begin, begin + k) of the new numbering,
// and `rows` gives the positions of its m rows below. It borrows from the factors, which must
// outlive it.
struct View {
  std::size_t begin, k, m;
  const std::vector<std::size_t>& rows;
  const Front& front;
  const Complex* block() const { return front.pivot_columns.data(); }  // ld k + m
  // L21 starts k rows down and keeps the block's leading dimension. For k = 2, m = 3 its columns
  // start at values 2 and 7.
  const Complex* l21() const { return front.pivot_columns.data() + k; }
  std::size_t ld() const { return k + m; }
};

View view_of(const NumericFactors& factors, std::size_t s) {
  const Supernode& node = factors.analysis->supernodes[s];
  const Front& front = factors.fronts[s];
  const std::size_t k = node.end - node.begin, m = node.rows.size();
  // The raw pointers handed to the dense routines carry no sizes, so the shapes are checked here.
  // Empty pivot rows are accepted because the symmetric kind stores none.
  QL_ASSERT(front.pivot_columns.size() == (k + m) * k &&
                (front.pivot_rows.empty() || front.pivot_rows.size() == k * m),
            "the stored blocks have the shapes of their supernode");
  return {node.begin, k, m, node.rows, front};
}

// X_rows −= A X for the m rows below a front: y[rows[j]] −= Σ A[j, l] X[l].
void scatter_below(const View& v, const Complex* a, std::size_t lda, bool transposed,
                   const std::vector<Complex>& x, std::vector<Complex>& y,
                   std::vector<Complex>& below) {
  if (v.m == 0 || v.k == 0) return;
  // The rows are scattered through y, so the product is formed in a compact buffer first. Starting
  // from zero, the subtracting product leaves −A·X, which is why it is added to y afterwards.
  below.assign(v.m, Complex(0));
  detail::gemv_minus(transposed, transposed ? v.k : v.m, transposed ? v.m : v.k, a, lda, x.data(),
                     below.data());
  for (std::size_t j = 0; j < v.m; ++j) y[v.rows[j]] += below[j];
}

// X[i] −= Σ A[., .] y[rows[.]] for the k pivots of a front.
void gather_below(const View& v, const Complex* a, std::size_t lda, bool transposed,
                  const std::vector<Complex>& y, std::vector<Complex>& x,
                  std::vector<Complex>& below) {
  if (v.m == 0 || v.k == 0) return;
  below.resize(v.m);
  // The values below belong to later pivots, which the backward pass has already solved. x must
  // hold the front's k values on entry, as the product is subtracted from them.
  for (std::size_t j = 0; j < v.m; ++j) below[j] = y[v.rows[j]];
  detail::gemv_minus(transposed, transposed ? v.m : v.k, transposed ? v.k : v.m, a, lda,
                     below.data(), x.data());
}

// Unknowns of supernodes without a front receive the updates of earlier fronts but are never
// solved themselves.
std::size_t front_count(const NumericFactors& factors) {
  return std::min(factors.fronts.size(), factors.analysis->supernodes.size());
}

}  // namespace

std::vector<Complex> gather_scaled(const Analysis& analysis, std::span<const Complex> b) {
  std::vector<Complex> y(analysis.n);
  for (std::size_t i = 0; i < analysis.n; ++i) {
    // Position i stands for column order[i] and the row that row_perm pairs with it. With order =
    // {2, 0, 1} and row_perm = {1, 2, 0}, y[0] comes from b[0] and y[1] from b[1].
    const std::size_t p = analysis.row_perm[analysis.order[i]];
    y[i] = analysis.row_scale[p] * b[p];
  }
  return y;
}

std::vector<Complex> solve(const NumericFactors& factors, std::span<const Complex> b) {
  // A symmetric matrix is its own transpose, so both directions share one routine.
  if (factors.analysis->symmetric) return solve_symmetric(factors, b);
  check(factors, b);
  const Analysis& a = *factors.analysis;
  // The object is named so that it lives until the function returns; a temporary would be
  // destroyed before the first front.
  const DenseLibraryHold one_thread_each;
  std::vector<Complex> y = gather_scaled(a, b), x, below;
  // No front has more than n pivots or rows below, so these buffers never reallocate, and the
  // spare capacity covers wide loads past an operand.
  x.reserve(a.n + detail::kBlasSlack);
  below.reserve(a.n + detail::kBlasSlack);
  const std::size_t count = front_count(factors);
  for (std::size_t s = 0; s < count; ++s) {
    const View v = view_of(factors, s);
    x.resize(v.k);
    // Rows are taken in pivot order: pivot_perm = {1, 0} makes x[0] the front's second value.
    // Earlier fronts updated y in the order before the exchanges, so this must wait until the
    // front is reached.
    for (std::size_t i = 0; i < v.k; ++i) x[i] = y[v.begin + v.front.pivot_perm[i]];
    triangular_solve(true, false, true, v.k, v.block(), v.ld(), x.data());
    scatter_below(v, v.l21(), v.ld(), false, x, y, below);
    std::copy(x.begin(), x.end(), y.begin() + std::ptrdiff_t(v.begin));
  }
  // The test comes before the decrement, so the unsigned index ends at 0 and an empty
  // factorisation runs no pass.
  for (std::size_t s = count; s-- > 0;) {
    const View v = view_of(factors, s);
    x.assign(y.begin() + std::ptrdiff_t(v.begin), y.begin() + std::ptrdiff_t(v.begin + v.k));
    // The stored block is U12ᵀ with leading dimension m, so its transposed product applies U12.
    // The known unknowns must be subtracted before U11 is solved.
    gather_below(v, v.front.pivot_rows.data(), v.m, true, y, x, below);
    triangular_solve(false, false, false, v.k, v.block(), v.ld(), x.data());
    std::copy(x.begin(), x.end(), y.begin() + std::ptrdiff_t(v.begin));
  }
  std::vector<Complex> result(a.n);
  // The factors belong to the scaled matrix, so its solution times the column scales solves the
  // original system.
  for (std::size_t i = 0; i < a.n; ++i) result[a.order[i]] = a.col_scale[a.order[i]] * y[i];
  return result;
}

// The transpose swaps the roles: column scales go in and row scales come out, Uᵀ is solved forward
// and Lᵀ backward.
std::vector<Complex> solve_transposed(const NumericFactors& factors, std::span<const Complex> b) {
  if (factors.analysis->symmetric) return solve_symmetric(factors, b);
  check(factors, b);
  const Analysis& a = *factors.analysis;
  const DenseLibraryHold one_thread_each;
  std::vector<Complex> y(a.n), x, below;
  x.reserve(a.n + detail::kBlasSlack);
  below.reserve(a.n + detail::kBlasSlack);
  for (std::size_t i = 0; i < a.n; ++i) y[i] = a.col_scale[a.order[i]] * b[a.order[i]];
  const std::size_t count = front_count(factors);
  for (std::size_t s = 0; s < count; ++s) {
    const View v = view_of(factors, s);
    x.assign(y.begin() + std::ptrdiff_t(v.begin), y.begin() + std::ptrdiff_t(v.begin + v.k));
    triangular_solve(false, true, false, v.k, v.block(), v.ld(), x.data());
    // U12ᵀ is what is stored, so here it applies without transposing.
    scatter_below(v, v.front.pivot_rows.data(), v.m, false, x, y, below);
    std::copy(x.begin(), x.end(), y.begin() + std::ptrdiff_t(v.begin));
  }
  for (std::size_t s = count; s-- > 0;) {
    const View v = view_of(factors, s);
    x.assign(y.begin() + std::ptrdiff_t(v.begin), y.begin() + std::ptrdiff_t(v.begin + v.k));
    gather_below(v, v.l21(), v.ld(), true, y, x, below);
    triangular_solve(true, true, true, v.k, v.block(), v.ld(), x.data());
    // The row exchanges are undone last, the reverse of the gather in `solve`. Earlier fronts name
    // these rows by their place before the exchanges and read them next.
    for (std::size_t i = 0; i < v.k; ++i) y[v.begin + v.front.pivot_perm[i]] = x[i];
  }
  std::vector<Complex> result(a.n);
  for (std::size_t i = 0; i < a.n; ++i) {
    const std::size_t p = a.row_perm[a.order[i]];
    result[p] = a.row_scale[p] * y[i];
  }
  return result;
}

// Solves with L·D·Lᵀ. No rows were exchanged within a front, so pivot_perm is not used, and the
// row scales serve on both sides.
std::vector<Complex> solve_symmetric(const NumericFactors& factors, std::span<const Complex> b) {
  check(factors, b);
  const Analysis& a = *factors.analysis;
  const DenseLibraryHold one_thread_each;
  std::vector<Complex> y(a.n), x, below;
  x.reserve(a.n + detail::kBlasSlack);
  below.reserve(a.n + detail::kBlasSlack);
  for (std::size_t i = 0; i < a.n; ++i) y[i] = a.row_scale[a.order[i]] * b[a.order[i]];
  const std::size_t count = front_count(factors);
  for (std::size_t s = 0; s < count; ++s) {
    const View v = view_of(factors, s);
    x.assign(y.begin() + std::ptrdiff_t(v.begin), y.begin() + std::ptrdiff_t(v.begin + v.k));
    triangular_solve(true, false, true, v.k, v.block(), v.ld(), x.data());
    scatter_below(v, v.l21(), v.ld(), false, x, y, below);
    // The division by D comes after the scatter, which needs the undivided x. D lies on the
    // diagonal of the pivot columns: for k = 2, m = 1 at values 0 and 4.
    for (std::size_t i = 0; i < v.k; ++i) y[v.begin + i] = x[i] / v.block()[i * v.ld() + i];
  }
  for (std::size_t s = count; s-- > 0;) {
    const View v = view_of(factors, s);
    x.assign(y.begin() + std::ptrdiff_t(v.begin), y.begin() + std::ptrdiff_t(v.begin + v.k));
    gather_below(v, v.l21(), v.ld(), true, y, x, below);
    triangular_solve(true, true, true, v.k, v.block(), v.ld(), x.data());
    std::copy(x.begin(), x.end(), y.begin() + std::ptrdiff_t(v.begin));
  }
  std::vector<Complex> result(a.n);
  for (std::size_t i = 0; i < a.n; ++i) result[a.order[i]] = a.row_scale[a.order[i]] * y[i];
  return result;
}

// Runs the passes of `solve` and `solve_symmetric` on all columns together, front by front, with
// matrix products and block solves in place of vector ones. Column c of b and of the result starts
// at value c·n.
std::vector<Complex> solve_block(const NumericFactors& factors, std::span<const Complex> b,
                                 std::size_t columns) {
  const Analysis& a = *factors.analysis;
  const std::size_t n = a.n;
  QL_ASSERT(b.size() == n * columns, "a block of right-hand sides has n values per column");
  QL_ASSERT(factors.fronts.size() <= a.supernodes.size(), "every front belongs to a supernode");
  if (n == 0 || columns == 0) return std::vector<Complex>(b.size());
  const bool symmetric = a.symmetric;
  const DenseLibraryHold one_thread_each;
  const std::size_t count = front_count(factors);
  // The largest k and the largest m may come from different fronts. Sizing x and w by them once
  // lets each front pack its own block at the start, with leading dimension k or m.
  std::size_t widest_k = 0, widest_m = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const Supernode& node = a.supernodes[s];
    widest_k = std::max(widest_k, node.end - node.begin);
    widest_m = std::max(widest_m, node.rows.size());
  }
  // y: the right-hand sides in the new numbering, scaled; x: a front's pivot rows; w: the rows
  // below it. All column-major.
  std::vector<Complex> y(n * columns), x(widest_k * columns), w(widest_m * columns);
  for (std::size_t i = 0; i < n; ++i) {
    // The symmetric kind permutes rows and columns alike, so it does without row_perm.
    const std::size_t p = symmetric ? a.order[i] : a.row_perm[a.order[i]];
    for (std::size_t c = 0; c < columns; ++c) y[i + c * n] = a.row_scale[p] * b[p + c * n];
  }
  for (std::size_t s = 0; s < count; ++s) {
    const View v = view_of(factors, s);
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t i = 0; i < v.k; ++i) {
        const std::size_t row = v.begin + (symmetric ? i : v.front.pivot_perm[i]);
        x[i + c * v.k] = y[row + c * n];
      }
    }
    detail::triangular_solve_block(true, false, true, v.k, columns, v.block(), v.ld(), x.data(),
                                   v.k);
    if (v.m > 0 && v.k > 0) {
      // w still holds values of an earlier front, and the product subtracts into it, so the part
      // used must be cleared.
      std::fill(w.begin(), w.begin() + std::ptrdiff_t(v.m * columns), Complex(0));
      detail::gemm_minus_left(false, v.m, columns, v.k, v.l21(), v.ld(), x.data(), v.k, w.data(),
                              v.m);
      for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t j = 0; j < v.m; ++j) y[v.rows[j] + c * n] += w[j + c * v.m];
      }
    }
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t i = 0; i < v.k; ++i) {
        const Complex value = x[i + c * v.k];
        // The symmetric kind divides by D here, once the rows below have had their update from the
        // undivided values.
        y[v.begin + i + c * n] = symmetric ? value / v.block()[i * v.ld() + i] : value;
      }
    }
  }
  for (std::size_t s = count; s-- > 0;) {
    const View v = view_of(factors, s);
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t i = 0; i < v.k; ++i) x[i + c * v.k] = y[v.begin + i + c * n];
    }
    if (v.m > 0 && v.k > 0) {
      for (std::size_t c = 0; c < columns; ++c) {
        for (std::size_t j = 0; j < v.m; ++j) w[j + c * v.m] = y[v.rows[j] + c * n];
      }
      // Both kinds subtract a transposed product, but L21 lies inside the pivot columns with
      // leading dimension k + m, while U12ᵀ is a block of its own with leading dimension m.
      if (symmetric) {
        detail::gemm_minus_left(true, v.k, columns, v.m, v.l21(), v.ld(), w.data(), v.m, x.data(),
                                v.k);
      } else {
        detail::gemm_minus_left(true, v.k, columns, v.m, v.front.pivot_rows.data(), v.m, w.data(),
                                v.m, x.data(), v.k);
      }
    }
    // The three flags choose the triangle, its transposition and the unit diagonal: all true
    // solves with L11ᵀ, all false with U11.
    detail::triangular_solve_block(symmetric, symmetric, symmetric, v.k, columns, v.block(), v.ld(),
                                   x.data(), v.k);
    for (std::size_t c = 0; c < columns; ++c) {
      for (std::size_t i = 0; i < v.k; ++i) y[v.begin + i + c * n] = x[i + c * v.k];
    }
  }
  std::vector<Complex> result(n * columns);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = a.order[i];
    // The symmetric kind was scaled by the same factors on both sides, so the row scales also
    // recover the unknowns.
    const double scale = symmetric ? a.row_scale[p] : a.col_scale[p];
    for (std::size_t c = 0; c < columns; ++c) result[p + c * n] = scale * y[i + c * n];
  }
  return result;
}

}  // namespace sparse::multifrontal

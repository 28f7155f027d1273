// The contour-integral eigensolver: quadrature rules, shifted solves, and the eigenvalues found
// inside a circle against a dense decomposition.
#include "eigen/contour.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "core/parallel.h"
#include "dense.h"
#include "support/tolerance.h"

namespace {

using eigen::Complex;
using eigen::Triplet;
namespace contour = eigen::contour;

constexpr double kPi = std::numbers::pi;

contour::CurvePoint circle(Complex centre, double radius, double theta) {
  const Complex e = std::polar(1.0, theta);
  return {.z = centre + radius * e, .dz = Complex(0.0, radius) * e};
}

std::string reason_of(const error::Error& error) {
  const auto* invalid = error.get_if<error::InvalidValue>();
  return invalid ? std::string(invalid->what) + ": " + invalid->reason : error.display();
}

// A sparse matrix whose eigenvalues lie near its diagonal 0.1·r + noise (complex unless `real`).
std::vector<Triplet> random_sparse(std::size_t n, unsigned seed, bool real) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<std::size_t> column(0, n - 1);
  std::vector<Triplet> t;
  for (std::size_t r = 0; r < n; ++r) {
    t.push_back(
        {r, r, Complex(0.1 * static_cast<double>(r) + normal(rng), real ? 0.0 : normal(rng))});
    for (int k = 0; k < 3; ++k) {
      t.push_back({r, column(rng), 0.2 * Complex(normal(rng), real ? 0.0 : normal(rng))});
    }
  }
  return t;
}

Eigen::MatrixXcd dense_of(std::size_t n, std::span<const Triplet> triplets) {
  const auto size = static_cast<Eigen::Index>(n);
  Eigen::MatrixXcd a = Eigen::MatrixXcd::Zero(size, size);
  for (const Triplet& t : triplets) {
    a(static_cast<Eigen::Index>(t.row), static_cast<Eigen::Index>(t.column)) += t.value;
  }
  return a;
}

bool by_value(Complex x, Complex y) {
  return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
}

TEST(ContourQuadratureTest, CircleRuleIntegratesExactly) {
  const Complex c(3.0, 0.0);
  const double r = 0.75;
  for (const auto& [points, symmetric] : std::vector<std::pair<std::size_t, bool>>{
           {2, false}, {3, false}, {16, false}, {2, true}, {4, true}, {16, true}}) {
    SCOPED_TRACE(points);
    auto q = contour::check_quadrature(points, symmetric,
                                       [&](double theta) { return circle(c, r, theta); });
    ASSERT_TRUE(q.ok()) << reason_of(q.error());
    ASSERT_EQ(q->nodes.size(), points);
    EXPECT_EQ(q->symmetric, symmetric);
    Complex sum_w(0.0), sum_ratio(0.0);
    for (std::size_t j = 0; j < points; ++j) {
      const double theta = 2.0 * kPi * (static_cast<double>(j) + 0.5) / static_cast<double>(points);
      const Complex expected = r * std::polar(1.0, theta) / static_cast<double>(points);
      EXPECT_NEAR(std::abs(q->weights[j] - expected), 0.0, 1e-15);
      sum_w += q->weights[j];
      sum_ratio += q->weights[j] / (q->nodes[j] - c);
    }
    EXPECT_NEAR(std::abs(sum_w), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(sum_ratio - 1.0), 0.0, 1e-14);
    if (symmetric) {
      for (std::size_t j = 0; j < points / 2; ++j) {
        EXPECT_EQ(q->nodes[points - 1 - j], std::conj(q->nodes[j]));
        EXPECT_EQ(q->weights[points - 1 - j], std::conj(q->weights[j]));
      }
    }
  }
  // Three points without symmetry sit at π/3, π and 5π/3.
  auto three =
      contour::check_quadrature(3, false, [&](double theta) { return circle(0.0, 1.0, theta); });
  ASSERT_TRUE(three.ok());
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(std::abs(three->nodes[j] - std::polar(1.0, kPi * (2.0 * j + 1.0) / 3.0)), 0.0,
                1e-15);
  }
}

TEST(ContourQuadratureTest, Refusals) {
  const std::string points_message =
      "contour eigensolver: the quadrature takes at least 2 points, an even number on a curve "
      "symmetric about the real axis; got ";
  const auto unit = [](double theta) { return circle(2.0, 1.0, theta); };
  EXPECT_EQ(reason_of(contour::check_quadrature(1, false, unit).error()), points_message + "1");
  EXPECT_EQ(reason_of(contour::check_quadrature(0, false, unit).error()), points_message + "0");
  EXPECT_EQ(reason_of(contour::check_quadrature(3, true, unit).error()), points_message + "3");
  const auto broken = [](double theta) {
    return contour::CurvePoint{.z = theta > 3.0 ? Complex(NAN, 0.0) : Complex(1.0),
                               .dz = Complex(1.0)};
  };
  EXPECT_EQ(reason_of(contour::check_quadrature(4, false, broken).error()),
            "contour eigensolver: the curve must be finite");
}

TEST(ContourShiftTest, ShiftedMatricesAndSolves) {
  // A without diagonal entries; B with an off-diagonal entry only.
  const std::vector<Triplet> a = {{0, 1, 2.0}, {1, 0, 3.0}, {2, 0, Complex(0.0, 1.0)}};
  const std::vector<Triplet> b = {{0, 2, 5.0}};
  const Complex z(0.5, -1.0);
  contour::Problem plain{.n = 3, .a = a, .b = std::nullopt, .coordinates = std::nullopt};
  auto s = contour::shifted_matrix(plain, z);
  ASSERT_TRUE(s.ok());
  Eigen::MatrixXcd expected = z * Eigen::MatrixXcd::Identity(3, 3) - dense_of(3, a);
  contour::Problem pencil{.n = 3, .a = a, .b = b, .coordinates = std::nullopt};
  auto sb = contour::shifted_matrix(pencil, z);
  ASSERT_TRUE(sb.ok());
  Eigen::MatrixXcd expected_b = z * dense_of(3, b) - dense_of(3, a);
  for (const auto& [matrix, reference] :
       {std::pair{&*s, &expected}, std::pair{&*sb, &expected_b}}) {
    Eigen::MatrixXcd got = Eigen::MatrixXcd::Zero(3, 3);
    std::size_t diagonal = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      for (std::size_t k = matrix->col_ptr[j]; k < matrix->col_ptr[j + 1]; ++k) {
        got(static_cast<Eigen::Index>(matrix->row_idx[k]), static_cast<Eigen::Index>(j)) =
            matrix->values[k];
        diagonal += matrix->row_idx[k] == j ? 1 : 0;
      }
    }
    EXPECT_EQ(diagonal, 3u);
    EXPECT_LT((got - *reference).norm(), 1e-15);
  }

  // Both kinds of factors solve (z I − A) x = b to round-off; zeros give zeros.
  const std::vector<Triplet> m = random_sparse(60, 11, false);
  const contour::Problem problem{.n = 60, .a = m, .b = std::nullopt, .coordinates = std::nullopt};
  const Complex shift(2.0, 0.3);
  auto shared = contour::analyse_shared(problem, shift);
  ASSERT_TRUE(shared.ok()) << reason_of(shared.error());
  ASSERT_TRUE(shared->has_value());
  const contour::RowLists rows = contour::RowLists::build(60, m);
  const Eigen::MatrixXcd shifted = shift * Eigen::MatrixXcd::Identity(60, 60) - dense_of(60, m);
  std::vector<Complex> rhs(60);
  for (std::size_t i = 0; i < 60; ++i) rhs[i] = Complex(std::sin(1.0 + i), std::cos(2.0 * i));
  for (const std::optional<contour::SharedAnalysis>& analysis :
       {*shared, std::optional<contour::SharedAnalysis>()}) {
    auto factors = contour::factorize_shift(problem, analysis, shift);
    ASSERT_TRUE(factors.ok()) << reason_of(factors.error());
    EXPECT_EQ(factors->multifrontal(), analysis.has_value());
    const std::vector<Complex> x = contour::solve_refined(60, rows, nullptr, *factors, shift, rhs);
    const Eigen::Map<const Eigen::VectorXcd> xv(x.data(), 60), bv(rhs.data(), 60);
    EXPECT_LT((shifted * xv - bv).norm(), 1e-13 * bv.norm());
    const std::vector<Complex> zeros(60, Complex(0.0));
    for (const Complex& v : contour::solve_refined(60, rows, nullptr, *factors, shift, zeros)) {
      EXPECT_EQ(v, Complex(0.0));
    }
  }
}

TEST(ContourShiftTest, NodeOnAnEigenvalue) {
  // z = 2 is an eigenvalue of A: the multifrontal factorisation perturbs a pivot and the node
  // does not fail (the values leave no matching for a fresh analysis, so the perturbed factors
  // stand); the library LU reports the singular matrix.
  const std::vector<Triplet> a = {{0, 0, 1.0}, {1, 1, 2.0}, {2, 2, 3.0}, {0, 1, 0.5}};
  const contour::Problem problem{.n = 3, .a = a, .b = std::nullopt, .coordinates = std::nullopt};
  auto shared = contour::analyse_shared(problem, Complex(0.5, 0.5));
  ASSERT_TRUE(shared.ok());
  auto factors = contour::factorize_shift(problem, *shared, Complex(2.0, 0.0));
  ASSERT_TRUE(factors.ok()) << reason_of(factors.error());
  EXPECT_TRUE(factors->multifrontal());
  EXPECT_GT(factors->perturbed_pivots(), 0u);
  auto library = contour::factorize_shift(problem, std::nullopt, Complex(2.0, 0.0));
  ASSERT_FALSE(library.ok());
  EXPECT_EQ(reason_of(library.error())
                .rfind("contour eigensolver: the shifted matrix at 2+0i is singular: ", 0),
            0u)
      << reason_of(library.error());
}

// Each reference eigenvalue against the nearest found one not yet taken. Sorting both lists and
// comparing by index is not enough: the two members of a conjugate pair share their real part up
// to rounding, so their order under a sort by value follows the last bit of that part.
void expect_same_eigenvalues(std::vector<Complex> found, const std::vector<Complex>& reference) {
  ASSERT_EQ(found.size(), reference.size());
  for (const Complex& expected : reference) {
    const auto nearest =
        std::min_element(found.begin(), found.end(), [&](const Complex& x, const Complex& y) {
          return std::abs(x - expected) < std::abs(y - expected);
        });
    EXPECT_TRUE(test_support::near_relative(*nearest, expected, 1e-8, 0.0)) << expected;
    found.erase(nearest);
  }
}

// The eigenvalues inside |λ − c| < r of a dense reference.
std::vector<Complex> inside_circle(const std::vector<Complex>& all, Complex c, double r) {
  std::vector<Complex> in;
  for (const Complex& v : all) {
    if (std::abs(v - c) < r) in.push_back(v);
  }
  std::sort(in.begin(), in.end(), by_value);
  return in;
}

struct CircleSolve {
  Complex centre;
  double radius;
  std::size_t points;
  bool symmetric;
};

core::Result<contour::ContourOutcome> solve_in_circle(const contour::Problem& problem,
                                                      const CircleSolve& c,
                                                      const contour::ContourOptions& options,
                                                      eigen::StopCheck stop) {
  QL_ASSIGN_OR_RETURN(const contour::Quadrature q,
                      contour::check_quadrature(c.points, c.symmetric, [&](double theta) {
                        return circle(c.centre, c.radius, theta);
                      }));
  return contour::solve(
      problem, q, [&](Complex z) { return std::abs(z - c.centre) < c.radius; }, options, stop);
}

TEST(ContourSolveTest, ExactlyTheEigenvaluesInsideTheCircle) {
  struct Case {
    std::size_t n;
    unsigned seed;
    bool real;
    CircleSolve circle;
  };
  for (const Case& c : std::vector<Case>{
           {200, 1, false, {{5.0, 0.2}, 1.0, 16, false}},
           {200, 2, true, {{8.0, 0.0}, 1.5, 16, true}},
           {400, 3, false, {{20.0, 0.0}, 2.0, 24, true}},  // complex A: symmetry unused
           {120, 4, true, {{3.0, 0.0}, 0.8, 7, false}},
       }) {
    SCOPED_TRACE(c.seed);
    const std::vector<Triplet> a = random_sparse(c.n, c.seed, c.real);
    const std::vector<Complex> reference = inside_circle(
        eigen::testing::lapack_eigenvalues(dense_of(c.n, a)), c.circle.centre, c.circle.radius);
    ASSERT_FALSE(reference.empty());
    const contour::Problem problem{
        .n = c.n, .a = a, .b = std::nullopt, .coordinates = std::nullopt};
    auto outcome = solve_in_circle(problem, c.circle, {}, [] { return false; });
    ASSERT_TRUE(outcome.ok()) << reason_of(outcome.error());
    ASSERT_TRUE(outcome->has_value());
    const contour::ContourResult& result = **outcome;
    std::vector<Complex> found;
    for (const auto& pair : result.pairs) found.push_back(pair.value);
    expect_same_eigenvalues(found, reference);
    ASSERT_EQ(result.residuals.size(), result.pairs.size());
    const Eigen::MatrixXcd dense = dense_of(c.n, a);
    for (std::size_t i = 0; i < result.pairs.size(); ++i) {
      EXPECT_LE(result.residuals[i], 1e-10);
      const Eigen::Map<const Eigen::VectorXcd> x(result.pairs[i].vector.data(),
                                                 static_cast<Eigen::Index>(c.n));
      EXPECT_NEAR(x.norm(), 1.0, 1e-12);
      EXPECT_LT((dense * x - result.pairs[i].value * x).norm(),
                1e-8 * std::abs(result.pairs[i].value));
    }
    // The estimate is a stochastic trace of the projector from a few seeded probe vectors; it only
    // sizes the subspace, so it must be of the count's order, not near it: its spread over probe
    // sets (and over compilers, whose random streams differ) reaches about half the count.
    EXPECT_GE(result.estimate, 0.5 * static_cast<double>(reference.size()));
    EXPECT_LE(result.estimate, 2.0 * static_cast<double>(reference.size()) + 1.0);
    // Real entries on a symmetric rule factorise half the nodes, once each.
    const std::size_t expected_factorizations =
        c.circle.symmetric && c.real ? c.circle.points / 2 : c.circle.points;
    EXPECT_EQ(result.factorizations, expected_factorizations);
  }
}

TEST(ContourSolveTest, GeneralisedProblem) {
  const std::size_t n = 150;
  const std::vector<Triplet> a = random_sparse(n, 21, false);
  std::vector<Triplet> b;
  for (std::size_t i = 0; i < n; ++i)
    b.push_back({i, i, Complex(1.0 + 0.5 * std::sin(1.0 * i), 0.0)});
  b.push_back({0, 5, 0.1});
  const Eigen::MatrixXcd bd = dense_of(n, b);
  const Eigen::MatrixXcd reduced = bd.partialPivLu().solve(dense_of(n, a));
  const CircleSolve circle{{6.0, 0.0}, 1.5, 16, true};
  const std::vector<Complex> reference =
      inside_circle(eigen::testing::lapack_eigenvalues(reduced), circle.centre, circle.radius);
  ASSERT_FALSE(reference.empty());
  auto outcome = solve_in_circle({.n = n, .a = a, .b = b, .coordinates = std::nullopt}, circle, {},
                                 [] { return false; });
  ASSERT_TRUE(outcome.ok()) << reason_of(outcome.error());
  std::vector<Complex> found;
  for (const auto& pair : (*outcome)->pairs) found.push_back(pair.value);
  expect_same_eigenvalues(found, reference);
}

TEST(ContourSolveTest, SameResultOnOneAndFourThreads) {
  const std::vector<Triplet> a = random_sparse(300, 5, true);
  const CircleSolve circle{{12.0, 0.0}, 1.2, 16, true};
  contour::ContourResult results[2];
  const std::size_t threads[2] = {1, 4};
  for (int t = 0; t < 2; ++t) {
    parallel::with_threads(threads[t], [&] {
      auto outcome =
          solve_in_circle({.n = 300, .a = a, .b = std::nullopt, .coordinates = std::nullopt},
                          circle, {}, [] { return false; });
      ASSERT_TRUE(outcome.ok()) << reason_of(outcome.error());
      results[t] = std::move(**outcome);
    });
  }
  ASSERT_FALSE(results[0].pairs.empty());
  ASSERT_EQ(results[0].pairs.size(), results[1].pairs.size());
  EXPECT_EQ(results[0].estimate, results[1].estimate);
  EXPECT_EQ(results[0].residuals, results[1].residuals);
  for (std::size_t i = 0; i < results[0].pairs.size(); ++i) {
    EXPECT_EQ(results[0].pairs[i].value, results[1].pairs[i].value);
    EXPECT_EQ(results[0].pairs[i].vector, results[1].pairs[i].vector);
  }
}

TEST(ContourSolveTest, OptionChecksAndEarlyExits) {
  const std::vector<Triplet> a = random_sparse(40, 7, false);
  const contour::Problem problem{.n = 40, .a = a, .b = std::nullopt, .coordinates = std::nullopt};
  const CircleSolve circle{{2.0, 0.0}, 1.0, 8, false};
  const auto never = [] { return false; };
  const std::string tolerance_message =
      "contour eigensolver: the tolerance must be positive and the iterations at least 1";
  struct Bad {
    contour::ContourOptions options;
    std::string message;
  };
  for (const Bad& bad : std::vector<Bad>{
           {{.subspace = std::nullopt, .tolerance = 0.0}, tolerance_message},
           {{.subspace = std::nullopt, .tolerance = NAN}, tolerance_message},
           {{.subspace = std::nullopt, .passes = 0}, tolerance_message},
           {{.subspace = 0, .tolerance = 0.0}, tolerance_message},
           {{.subspace = 0}, "contour eigensolver: the subspace must hold at least 1 vector"},
       }) {
    auto outcome = solve_in_circle(problem, circle, bad.options, never);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(reason_of(outcome.error()), bad.message);
  }
  // An empty problem is not checked at all.
  auto empty = solve_in_circle(contour::Problem{}, circle,
                               {.subspace = std::nullopt, .tolerance = 0.0, .passes = 0}, never);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->pairs.empty());
  EXPECT_EQ((*empty)->passes, 0u);
  // A stop at once: no result.
  auto stopped = solve_in_circle(problem, circle, {}, [] { return true; });
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped->has_value());
  // The factorisations ask too, before each front: on one thread (one node per batch) a solve asks
  // more often than once per node and pass, and a stop that comes inside the first factorisation
  // ends the solve there.
  parallel::with_threads(1, [&] {
    std::size_t asked = 0;
    auto counted = solve_in_circle(problem, circle, {}, [&] {
      ++asked;
      return false;
    });
    ASSERT_TRUE(counted.ok() && counted->has_value());
    EXPECT_GT(asked, (*counted)->passes * circle.points);
    asked = 0;
    auto inside = solve_in_circle(problem, circle, {}, [&] { return ++asked >= 2; });
    ASSERT_TRUE(inside.ok());
    EXPECT_FALSE(inside->has_value());
    EXPECT_EQ(asked, 2u);
  });
  // A circle far from the spectrum: no pairs.
  auto none = solve_in_circle(problem, {{-50.0, 0.0}, 1.0, 8, false}, {}, never);
  ASSERT_TRUE(none.ok()) << reason_of(none.error());
  EXPECT_TRUE((*none)->pairs.empty());
  EXPECT_TRUE((*none)->residuals.empty());
}

TEST(ContourSolveTest, SubspaceFailures) {
  const auto never = [] { return false; };
  // n = 5 with every eigenvalue inside: the automatic subspace is already the whole space.
  const std::vector<Triplet> five = {{0, 0, 1.0}, {1, 1, 1.5}, {2, 2, 2.0},
                                     {3, 3, 2.5}, {4, 4, 3.0}, {0, 1, 0.1}};
  auto full = solve_in_circle({.n = 5, .a = five, .b = std::nullopt, .coordinates = std::nullopt},
                              {{2.0, 0.0}, 2.0, 16, true}, {}, never);
  ASSERT_FALSE(full.ok());
  const std::string full_reason = reason_of(full.error());
  EXPECT_EQ(full_reason.rfind("contour eigensolver: the subspace of 5 vectors (rank ", 0), 0u)
      << full_reason;
  EXPECT_NE(full_reason.find("Ritz values inside the region, which may hold more: give a larger "
                             "subspace or a smaller region (about 5.0 estimated)"),
            std::string::npos)
      << full_reason;
  // A given subspace smaller than the estimated count.
  std::vector<Triplet> diagonal;
  for (std::size_t i = 0; i < 50; ++i) diagonal.push_back({i, i, Complex(0.1 * i, 0.0)});
  auto small =
      solve_in_circle({.n = 50, .a = diagonal, .b = std::nullopt, .coordinates = std::nullopt},
                      {{1.05, 0.0}, 0.5, 32, true}, {.subspace = 3}, never);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(reason_of(small.error()),
            "contour eigensolver: the region holds about 10.0 eigenvalues, more than the subspace "
            "of 3: give a larger subspace or a smaller region");
  // One pass with two points cannot converge.
  auto short_budget =
      solve_in_circle({.n = 50, .a = diagonal, .b = std::nullopt, .coordinates = std::nullopt},
                      {{1.05, 0.0}, 0.33, 2, false}, {.subspace = 20, .passes = 1}, never);
  ASSERT_FALSE(short_budget.ok());
  EXPECT_EQ(reason_of(short_budget.error()),
            "contour eigensolver: the eigenpairs inside the region didn't converge in 1 filter "
            "passes (subspace 20); more quadrature points or a larger subspace may help");
}

}  // namespace

// The shift-invert Krylov-Schur eigensolver and its operator, against dense LAPACK eigenvalues.
#include "eigen/krylov_schur.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "core/memory.h"
#include "core/parallel.h"
#include "eigen/dense.h"
#include "eigen/shifted_operator.h"
#include "sparse/dense_library.h"
#include "sparse/library_lu.h"
#include "support/tolerance.h"

extern "C" char** environ;

namespace {

using eigen::Complex;
using eigen::Triplet;
using eigen::testing::lapack_eigenvalues;
using test_support::near_relative;

// A random sparse matrix: the diagonal spread over the complex plane plus `per_row` random
// off-diagonal entries per row.
std::vector<Triplet> random_sparse(std::size_t n, std::size_t per_row, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<std::size_t> column(0, n - 1);
  std::vector<Triplet> t;
  for (std::size_t r = 0; r < n; ++r) {
    t.push_back({r, r, Complex(static_cast<double>(r) * 0.1 + normal(rng), normal(rng))});
    for (std::size_t k = 0; k < per_row; ++k) {
      t.push_back({r, column(rng), Complex(normal(rng), normal(rng)) * 0.3});
    }
  }
  return t;
}

Eigen::MatrixXcd dense_of(std::size_t n, const std::vector<Triplet>& triplets) {
  Eigen::MatrixXcd a =
      Eigen::MatrixXcd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (const Triplet& t : triplets) {
    a(static_cast<Eigen::Index>(t.row), static_cast<Eigen::Index>(t.column)) += t.value;
  }
  return a;
}

double residual(const Eigen::MatrixXcd& a, const eigen::Eigenpair& pair) {
  const Eigen::Map<const Eigen::VectorXcd> x(pair.vector.data(),
                                             static_cast<Eigen::Index>(pair.vector.size()));
  return (a * x - pair.value * x).norm();
}

TEST(KrylovSchurTest, RandomSparseMatricesAgreeWithDenseEigenvalues) {
  struct Case {
    std::size_t n, wanted;
    Complex sigma;
  };
  const Case cases[] = {
      {300, 4, {10.0, 0.5}}, {500, 6, {25.3, -0.2}}, {200, 1, {3.0, 3.0}}, {400, 12, {20.0, 0.0}}};
  unsigned seed = 7;
  for (const Case& c : cases) {
    const std::vector<Triplet> triplets = random_sparse(c.n, 4, ++seed);
    const auto pairs = eigen::krylov_schur_entry(c.n, triplets, c.sigma, c.wanted, 1e-10);
    ASSERT_TRUE(pairs.ok()) << pairs.error().display();
    ASSERT_EQ(pairs->size(), c.wanted);
    const Eigen::MatrixXcd a = dense_of(c.n, triplets);
    std::vector<Complex> all = lapack_eigenvalues(a);
    std::sort(all.begin(), all.end(),
              [&](Complex x, Complex y) { return std::abs(x - c.sigma) < std::abs(y - c.sigma); });
    for (std::size_t i = 0; i < c.wanted; ++i) {
      const eigen::Eigenpair& p = (*pairs)[i];
      // Nearest first, each the i-th nearest dense eigenvalue; tolerance 1e-10 of max(|λ|, 1)
      // bounds the residual, and these eigenvalues are well conditioned.
      EXPECT_TRUE(near_relative(p.value, all[i], 1e-8)) << i;
      EXPECT_LE(residual(a, p), 1e-10 * std::max(std::abs(p.value), 1.0));
      double norm2 = 0.0;
      for (const Complex& v : p.vector) norm2 += std::norm(v);
      EXPECT_NEAR(norm2, 1.0, 1e-12);
    }
  }
}

// The address space of this process's writable anonymous mappings of 100 MiB or more, which
// hold OpenBLAS's work buffers (128 MiB each) and no thread's stack or allocator arena (64 MiB at
// most, each bounded by pages it may not write).
double large_anonymous_bytes() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  double bytes = 0;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (perms != "rw-p" || inode != "0" || !path.empty()) continue;
    const std::size_t dash = range.find('-');
    const double size = double(std::stoull(range.substr(dash + 1), nullptr, 16) -
                               std::stoull(range.substr(0, dash), nullptr, 16));
    if (size >= 100.0 * 1024 * 1024) bytes += size;
  }
  return bytes;
}

// Solves the test's problem on `threads` threads.
std::vector<eigen::Eigenpair> solve_on(std::size_t threads, std::size_t n,
                                       const std::vector<Triplet>& triplets) {
  std::vector<eigen::Eigenpair> pairs;
  parallel::with_threads(threads, [&] {
    auto found = eigen::krylov_schur_entry(n, triplets, Complex(150.0, 0.3), 8, 1e-10);
    if (found.ok()) pairs = std::move(*found);
  });
  return pairs;
}

TEST(KrylovSchurTest, ResultsDoNotDependOnThreads) {
  // Over 3000 unknowns the basis is rotated in three row blocks, split among the loop's threads.
  const std::size_t n = 3000;
  const std::vector<Triplet> triplets = random_sparse(n, 4, 31);
  const std::vector<eigen::Eigenpair> one = solve_on(1, n, triplets);
  const std::vector<eigen::Eigenpair> four = solve_on(4, n, triplets);
  ASSERT_EQ(one.size(), 8u);
  ASSERT_EQ(four.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(one[i].value, four[i].value) << i;
    EXPECT_EQ(one[i].vector, four[i].vector) << i;
  }
}

TEST(KrylovSchurDeathTest, ThePoolMapsNoLibraryBuffer) {
  // In a process of its own, whose threads have never been inside the dense library: OpenBLAS
  // maps a work buffer for each thread that enters it, and keeps it. The search maps one buffer
  // for this thread at most (where the LU's factorisation calls OpenBLAS), never one for each of
  // the pool's threads that rotate the basis. The child is this binary started again on this test
  // with OPENBLAS_NUM_THREADS=1 in its own environment (this process's is left alone: its other
  // threads may read it), so that the library's own threads, which map their buffers some time
  // after it loads, don't.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator maps large regions of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator maps large regions of its own";
#endif
#endif
  constexpr std::string_view kChild = "QUENLIGHT_TEST_POOL_BUFFER_CHILD=1";
  if (const char* child = std::getenv("QUENLIGHT_TEST_POOL_BUFFER_CHILD"); child != nullptr) {
    const std::size_t n = 3000;
    const std::vector<Triplet> triplets = random_sparse(n, 4, 31);
    const double before = large_anonymous_bytes();
    const std::size_t found = solve_on(4, n, triplets).size();
    const double grown = large_anonymous_bytes() - before;
    const double allowed =
        (sparse::lu_library_maps_blas_buffers() ? 1.5 : 0.5) * memory::kBlasBufferBytes;
    std::fprintf(stderr, "found %zu, grown %.0f MiB, allowed %.0f MiB\n", found, grown / 1048576.0,
                 allowed / 1048576.0);
    std::_Exit(found == 8 && grown < allowed ? 0 : 1);
  }
  // Also with the system's libblas.so.3 taken from BLIS's or the reference BLAS's folder, which
  // the LU library names: its calls still reach the libopenblas.so.0 loaded before it, whose
  // buffer the search must count.
  for (const std::string& folder :
       {std::string(), std::string("/usr/lib/x86_64-linux-gnu/blis-pthread"),
        std::string("/usr/lib/x86_64-linux-gnu/blas")}) {
    if (!folder.empty() && ::access((folder + "/libblas.so.3").c_str(), F_OK) != 0) continue;
    SCOPED_TRACE("LD_LIBRARY_PATH=" + folder);
    std::vector<std::string> variables{"OPENBLAS_NUM_THREADS=1", std::string(kChild)};
    if (!folder.empty()) variables.push_back("LD_LIBRARY_PATH=" + folder);
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view text(*variable);
      if (!text.starts_with("OPENBLAS_NUM_THREADS=") &&
          !text.starts_with("QUENLIGHT_TEST_POOL_BUFFER_CHILD=") &&
          (folder.empty() || !text.starts_with("LD_LIBRARY_PATH="))) {
        variables.emplace_back(text);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=KrylovSchurDeathTest.ThePoolMapsNoLibraryBuffer";
    std::array<char*, 3> argv{program.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

TEST(KrylovSchurTest, RealMatrixAndRealShiftUseRealFactors) {
  // A real nonsymmetric matrix: its eigenvalues near the real shift include conjugate pairs.
  std::vector<Triplet> triplets = random_sparse(400, 4, 31);
  for (Triplet& t : triplets) t.value = t.value.real();
  const Eigen::MatrixXcd a = dense_of(400, triplets);
  std::vector<Complex> all = lapack_eigenvalues(a);
  for (const Complex sigma : {Complex(15.0), Complex(15.0, 0.5)}) {
    const auto op = eigen::shifted_operator(400, triplets, sigma);
    ASSERT_TRUE(op.ok());
    EXPECT_EQ(op->real_factors(), sigma.imag() == 0.0);
    const auto pairs = eigen::krylov_schur_on(*op, 8, 1e-10, std::nullopt, [] { return false; });
    ASSERT_TRUE(pairs.ok() && *pairs);
    std::sort(all.begin(), all.end(),
              [&](Complex x, Complex y) { return std::abs(x - sigma) < std::abs(y - sigma); });
    // The members of a conjugate pair are equally near a real shift, so each found value is
    // matched against the nine nearest dense ones (a pair may straddle the eighth place), and the
    // eight found values are distinct.
    ASSERT_EQ((*pairs)->size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      const eigen::Eigenpair& p = (**pairs)[i];
      double nearest = INFINITY;
      for (std::size_t j = 0; j < 9; ++j) nearest = std::min(nearest, std::abs(p.value - all[j]));
      EXPECT_LE(nearest, 1e-8 * std::max(std::abs(p.value), 1.0)) << i;
      EXPECT_LE(residual(a, p), 1e-10 * std::max(std::abs(p.value), 1.0));
      for (std::size_t k = 0; k < i; ++k) EXPECT_GT(std::abs(p.value - (**pairs)[k].value), 1e-6);
    }
  }
}

TEST(KrylovSchurTest, DiagonalMatrixGivesCoordinateVectorsNearestFirst) {
  std::vector<Triplet> triplets;
  const std::size_t n = 60;
  for (std::size_t r = 0; r < n; ++r) triplets.push_back({r, r, Complex(static_cast<double>(r))});
  const auto pairs = eigen::krylov_schur_entry(n, triplets, Complex(20.4), 3, 1e-12);
  ASSERT_TRUE(pairs.ok());
  const double expected[] = {20.0, 21.0, 19.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR((*pairs)[i].value.real(), expected[i], 1e-10);
    const auto& v = (*pairs)[i].vector;
    EXPECT_NEAR(std::abs(v[static_cast<std::size_t>(expected[i])]), 1.0, 1e-10);
  }
}

TEST(KrylovSchurTest, AllPairsOfASmallMatrixFromOneInvariantSpace) {
  const std::size_t n = 6;
  const std::vector<Triplet> triplets = random_sparse(n, 2, 3);
  const auto pairs = eigen::krylov_schur_entry(n, triplets, Complex(0.1, 0.1), 10, 1e-10);
  ASSERT_TRUE(pairs.ok()) << pairs.error().display();
  ASSERT_EQ(pairs->size(), n);
  EXPECT_LE(eigen::testing::match_distance(
                [&] {
                  std::vector<Complex> v;
                  for (const auto& p : *pairs) v.push_back(p.value);
                  return v;
                }(),
                lapack_eigenvalues(dense_of(n, triplets))),
            1e-10);
}

TEST(KrylovSchurTest, SizesFollowTheWantedCount) {
  struct Case {
    std::size_t n, wanted;
    std::optional<std::size_t> krylov;
    std::size_t sought, m, kept;
  };
  const Case cases[] = {{1000, 1, std::nullopt, 1, 40, 20},
                        {1000, 15, std::nullopt, 15, 50, 32},
                        {1000, 8, 5, 8, 9, 8},
                        {7, 10, std::nullopt, 7, 7, 6},
                        {1, 1, std::nullopt, 1, 1, 1}};
  for (const Case& c : cases) {
    const eigen::KrylovSizes s = eigen::krylov_sizes(c.n, c.wanted, c.krylov);
    EXPECT_EQ(s.sought, c.sought);
    EXPECT_EQ(s.krylov, c.m);
    EXPECT_EQ(s.kept, c.kept);
  }
}

TEST(KrylovSchurTest, StopChecksAndTrivialCalls) {
  const std::vector<Triplet> triplets = random_sparse(50, 3, 9);
  int calls = 0;
  auto counting = [&] {
    ++calls;
    return false;
  };
  for (const auto& [n, wanted] : {std::pair<std::size_t, std::size_t>{0, 3}, {50, 0}}) {
    const auto out = eigen::krylov_schur(n, n == 0 ? std::span<const Triplet>() : triplets,
                                         Complex(1.0), wanted, 1e-9, std::nullopt, counting);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->has_value());
    EXPECT_TRUE((*out)->empty());
  }
  EXPECT_EQ(calls, 0);

  // Stopped at once: before the factorisation, so even a singular shift is never met.
  std::vector<Triplet> singular = {{0, 0, Complex(1.0)}, {1, 1, Complex(1.0)}};
  int first = 0;
  const auto at_once = eigen::krylov_schur(2, singular, Complex(1.0), 1, 1e-9, std::nullopt,
                                           [&] { return ++first >= 1; });
  ASSERT_TRUE(at_once.ok());
  EXPECT_FALSE(at_once->has_value());
  EXPECT_EQ(first, 1);
  // Stopped before the ordering (second check) or before the LU (third): still never met.
  for (const int stop_at : {2, 3}) {
    int asked = 0;
    const auto before = eigen::krylov_schur(2, singular, Complex(1.0), 1, 1e-9, std::nullopt,
                                            [&] { return ++asked >= stop_at; });
    ASSERT_TRUE(before.ok()) << stop_at;
    EXPECT_FALSE(before->has_value());
    EXPECT_EQ(asked, stop_at);
  }
  // Not stopped, the LU meets it.
  EXPECT_FALSE(eigen::krylov_schur(2, singular, Complex(1.0), 1, 1e-9, std::nullopt, [] {
                 return false;
               }).ok());
}

// An operator that counts its applications.
class CountingOperator final : public eigen::ShiftInvert {
 public:
  explicit CountingOperator(eigen::ShiftedOperator op) : op_(std::move(op)) {}
  std::size_t size() const override { return op_.size(); }
  Complex shift() const override { return op_.shift(); }
  void solve_in_place(std::span<Complex> v) const override {
    ++solves;
    op_.solve_in_place(v);
  }
  void multiply(std::span<const Complex> x, std::span<Complex> y) const override {
    op_.multiply(x, y);
  }
  mutable int solves = 0;

 private:
  eigen::ShiftedOperator op_;
};

TEST(KrylovSchurTest, StopAtTheThirdCheckAfterOneApplication) {
  const std::vector<Triplet> triplets = random_sparse(80, 3, 4);
  auto op = eigen::shifted_operator(80, triplets, Complex(2.0));
  ASSERT_TRUE(op.ok());
  CountingOperator counting(std::move(*op));
  int checks = 1;  // the check before the factorisation, made by krylov_schur itself
  const auto out =
      eigen::krylov_schur_on(counting, 2, 1e-9, std::nullopt, [&] { return ++checks >= 3; });
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(counting.solves, 1);
}

TEST(KrylovSchurTest, UnreachableToleranceEndsAfterTheRestartLimit) {
  const std::vector<Triplet> triplets = random_sparse(100, 3, 5);
  const auto out = eigen::krylov_schur_entry(100, triplets, Complex(2.25), 2, 1e-300);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().display(),
            "invalid eigenproblem: 2 eigenpairs near 2.25+0i didn't converge in 200 restarts of a "
            "Krylov space of 40");
}

// A = I with a shift so large that θ = 1/(1 − σ) is subnormal: σ + 1/θ overflows to infinity.
class OverflowingOperator final : public eigen::ShiftInvert {
 public:
  std::size_t size() const override { return 2; }
  Complex shift() const override { return Complex(1e308); }
  void solve_in_place(std::span<Complex> v) const override {
    for (Complex& z : v) z *= 1e-310;
  }
  void multiply(std::span<const Complex> x, std::span<Complex> y) const override {
    std::copy(x.begin(), x.end(), y.begin());
  }
};

TEST(KrylovSchurTest, NonFiniteEigenvaluesAreNeverReported) {
  // An infinite λ makes the residual bound infinite too; such a pair must not pass as converged.
  const auto overflowing =
      eigen::krylov_schur_on(OverflowingOperator{}, 1, 1e-9, std::nullopt, [] { return false; });
  ASSERT_FALSE(overflowing.ok());
  EXPECT_TRUE(overflowing.error().display().starts_with("invalid eigenproblem: 1 eigenpairs near "))
      << overflowing.error().display();

  // A shift that isn't finite is refused before anything is factorised.
  const std::vector<Triplet> triplets = random_sparse(20, 3, 2);
  const std::pair<Complex, const char*> shifts[] = {{Complex(INFINITY, 0.0), "inf+0i"},
                                                    {Complex(NAN, 0.0), "NaN+0i"}};
  for (const auto& [sigma, text] : shifts) {
    const auto out = eigen::krylov_schur_entry(20, triplets, sigma, 1, 1e-9);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().display(),
              std::string("invalid eigenproblem: the shift must be finite, got ") + text);
  }
}

TEST(ShiftedOperatorTest, AssemblyAndApplications) {
  // A has no diagonal at (0, 0) and (1, 1); the shift puts it there structurally.
  const std::vector<Triplet> swap = {
      {0, 1, Complex(1.0)}, {1, 0, Complex(1.0)}, {2, 2, Complex(2.0)}, {2, 2, Complex(1.0, 1.0)}};
  auto op = eigen::shifted_operator(3, swap, Complex(0.0));
  ASSERT_TRUE(op.ok()) << op.error().display();
  // Duplicates are both kept by row, and both count in A and in A − σI.
  EXPECT_EQ(op->row(2).size(), 2u);
  EXPECT_EQ(op->row(0).size(), 1u);
  const std::vector<Complex> v = {Complex(1, 2), Complex(-3, 0.5), Complex(0.25, -1)};
  const std::vector<Complex> av = eigen::apply_matrix(*op, v);
  EXPECT_EQ(av[0], v[1]);
  EXPECT_EQ(av[2], Complex(3.0, 1.0) * v[2]);
  const std::vector<Complex> w = eigen::apply_inverse(*op, av);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(std::abs(w[i] - v[i]), 1e-15);

  // Round trip on a random matrix with a complex shift.
  const std::vector<Triplet> triplets = random_sparse(120, 5, 6);
  const Complex sigma(1.5, -0.25);
  auto big = eigen::shifted_operator(120, triplets, sigma);
  ASSERT_TRUE(big.ok());
  EXPECT_FALSE(big->real_factors());
  std::vector<Complex> x(120);
  for (std::size_t i = 0; i < 120; ++i) x[i] = Complex(std::sin(i), std::cos(3.0 * i));
  const std::vector<Complex> y = eigen::apply_inverse(*big, x);
  std::vector<Complex> back = eigen::apply_matrix(*big, y);
  double err = 0.0;
  for (std::size_t i = 0; i < 120; ++i)
    err = std::fmax(err, std::abs(back[i] - sigma * y[i] - x[i]));
  EXPECT_LE(err, 1e-12);
}

TEST(ShiftedOperatorTest, Failures) {
  const std::vector<Triplet> outside = {{0, 3, Complex(1.0)}};
  const auto bad = eigen::shifted_operator(2, outside, Complex(0.0));
  ASSERT_FALSE(bad.ok());
  const auto* invalid = bad.error().get_if<error::InvalidValue>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->what, "eigenproblem");

  const std::vector<Triplet> ones = {{0, 0, Complex(1.0)}, {1, 1, Complex(1.0)}};
  const auto singular = eigen::shifted_operator(2, ones, Complex(1.0));
  ASSERT_FALSE(singular.ok());
  const auto* reason = singular.error().get_if<error::InvalidValue>();
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->what, "eigenproblem");
  EXPECT_EQ(reason->reason.rfind("the shifted matrix is singular: ", 0), 0u) << reason->reason;
}

}  // namespace

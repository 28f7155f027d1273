// Sweeps that reuse one solve from wavelength to wavelength: the kept pivot order and its
// fallback to a fresh factorisation, sweeps of S-matrices and gradients against one solve per
// wavelength, and failures in the middle of a sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "circuit/adjoint.h"
#include "circuit/components/coupler.h"
#include "circuit/components/ring.h"
#include "circuit/components/waveguide.h"
#include "circuit/internal/klu.h"
#include "circuit/solve.h"
#include "circuit/support.h"

namespace {

using namespace circuit::components;
using circuit::Complex;
using circuit::SMatrix;
using circuit::netlist::Netlist;
using circuit::solve::Circuit;
using circuit::solve::internal::KluFactors;
using circuit::solve::internal::KluSymbolic;
using circuit_test::describe;
using circuit_test::guide;
using circuit_test::invalid;
using circuit_test::max_difference;

template <class T>
circuit::ComponentHandle share(T value) {
  return std::make_shared<const T>(std::move(value));
}

std::shared_ptr<const Circuit> compile(const Netlist& n) {
  auto c = Circuit::compile(n);
  EXPECT_TRUE(c.ok()) << describe(c);
  return c.value();
}

// A 2 × 2 matrix [[a, b], [c, d]] in the column order of its full pattern.
struct Matrix2 {
  Complex a, b, c, d;
  std::vector<Complex> columns() const { return {a, c, b, d}; }
};

// Solves with the factors and checks against Cramer's rule, plainly and transposed.
void expect_solves(const KluFactors& f, const Matrix2& m) {
  const Complex det = m.a * m.d - m.b * m.c;
  std::vector<Complex> x = {1.0, Complex(2.0, -1.0)};
  f.solve_in_place(x, false);
  EXPECT_LT(std::abs(x[0] - (m.d - m.b * Complex(2.0, -1.0)) / det), 1e-14);
  EXPECT_LT(std::abs(x[1] - (m.a * Complex(2.0, -1.0) - m.c) / det), 1e-14);
  std::vector<Complex> y = {1.0, Complex(2.0, -1.0)};
  f.solve_in_place(y, true);
  EXPECT_LT(std::abs(y[0] - (m.d - m.c * Complex(2.0, -1.0)) / det), 1e-14);
  EXPECT_LT(std::abs(y[1] - (m.a * Complex(2.0, -1.0) - m.b) / det), 1e-14);
}

TEST(SweepTest, KeptPivotsAndTheirFallback) {
  auto symbolic = KluSymbolic::analyse(2, {0, 2, 4}, {0, 1, 0, 1});
  ASSERT_NE(symbolic, nullptr);
  // Both diagonals are negligible, so fresh pivoting takes the off-diagonal elements, whichever
  // column comes first.
  constexpr double kTiny = 1e-6;
  const Matrix2 fresh{kTiny, 1.0, 1.0, kTiny};
  struct Case {
    const char* what;
    Matrix2 next;
    bool kept;
  };
  const Case cases[] = {
      {"same shape of values", {2.0 * kTiny, 3.0, Complex(0.0, 2.0), kTiny}, true},
      {"a kept pivot is exactly zero", {1.0, 0.0, 0.0, 1.0}, false},
      {"a kept pivot is tiny: its growth ruins the condition", {1.0, 1e-9, 1e-9, 1.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KluFactors f;
    ASSERT_TRUE(f.refactor(symbolic, fresh.columns()));  // first use: a fresh factorisation
    EXPECT_FALSE(f.kept_pivots());
    expect_solves(f, fresh);
    ASSERT_TRUE(f.refactor(symbolic, c.next.columns()));
    EXPECT_EQ(f.kept_pivots(), c.kept);
    expect_solves(f, c.next);
  }
  // A singular matrix stays a failure after kept pivots, and the factors start afresh next time.
  KluFactors f;
  ASSERT_TRUE(f.refactor(symbolic, fresh.columns()));
  EXPECT_FALSE(f.refactor(symbolic, Matrix2{1.0, 1.0, 1.0, 1.0}.columns()));
  ASSERT_TRUE(f.refactor(symbolic, fresh.columns()));
  EXPECT_FALSE(f.kept_pivots());
}

// A 6 × 6 matrix on the full pattern, column-major, whose lower-left 3 × 3 block is zero when
// `coupled` is false (two diagonal blocks, one triangular form).
std::vector<Complex> blocks6(bool coupled) {
  std::vector<Complex> a(36);
  for (int j = 0; j < 6; ++j) {
    for (int i = 0; i < 6; ++i) {
      const bool lower_left = i >= 3 && j < 3;
      Complex v = 0.4 * Complex(std::cos(7.0 * i + 3.0 * j), std::sin(5.0 * i + j));
      if (i == j) v += 1.5;
      a[static_cast<std::size_t>(j * 6 + i)] = lower_left && !coupled ? 0.0 : v;
    }
  }
  return a;
}

// Largest |A·x − b| (or |Aᵀ·x − b|) over every column of the 6 × k blocks.
double residual6(const std::vector<Complex>& a, const std::vector<Complex>& x,
                 const std::vector<Complex>& b, bool transpose) {
  double worst = 0.0;
  for (std::size_t c = 0; c < b.size() / 6; ++c) {
    for (std::size_t i = 0; i < 6; ++i) {
      Complex sum = -b[c * 6 + i];
      for (std::size_t j = 0; j < 6; ++j) {
        sum += (transpose ? a[i * 6 + j] : a[j * 6 + i]) * x[c * 6 + j];
      }
      worst = std::max(worst, std::abs(sum));
    }
  }
  return worst;
}

TEST(SweepTest, FactorsOnTheNonzeroPattern) {
  std::vector<std::size_t> col_ptr;
  std::vector<std::size_t> row_idx;
  for (std::size_t j = 0; j <= 6; ++j) col_ptr.push_back(6 * j);
  for (std::size_t k = 0; k < 36; ++k) row_idx.push_back(k % 6);
  auto symbolic = KluSymbolic::analyse(6, col_ptr, row_idx);
  ASSERT_NE(symbolic, nullptr);
  // The zero block is left out of the first factorisation; once it is filled the pivots cannot be
  // kept; zeros inside a pattern that had them filled can.
  struct Step {
    bool coupled;
    bool kept;
  };
  KluFactors f;
  for (const Step& step : {Step{false, false}, Step{true, false}, Step{false, true}}) {
    SCOPED_TRACE(step.coupled ? "coupled" : "two blocks");
    const std::vector<Complex> a = blocks6(step.coupled);
    ASSERT_TRUE(f.refactor(symbolic, a));
    EXPECT_EQ(f.kept_pivots(), step.kept);
    // One to five right-hand sides, plainly and transposed.
    for (std::size_t k = 1; k <= 5; ++k) {
      std::vector<Complex> b(6 * k);
      for (std::size_t e = 0; e < b.size(); ++e) {
        b[e] = Complex(std::sin(1.0 + static_cast<double>(e)), std::cos(2.0 * e));
      }
      for (const bool transpose : {false, true}) {
        std::vector<Complex> x = b;
        f.solve_in_place(x, transpose);
        EXPECT_LT(residual6(a, x, b, transpose), 1e-14) << k << " " << transpose;
      }
    }
  }
}

// Two couplers around an add-drop ring and waveguides: lossless, with resonances in the band.
Netlist ring_circuit() {
  Netlist n;
  EXPECT_TRUE(n.add_instance("c1", share(coupler::ports_and_parameters())).ok());
  EXPECT_TRUE(n.add_instance("w1", share(waveguide::uniform(guide()))).ok());
  EXPECT_TRUE(n.add_instance("r", share(ring::add_drop(guide()).value())).ok());
  EXPECT_TRUE(n.add_instance("w2", share(waveguide::uniform(guide(3.0)))).ok());
  EXPECT_TRUE(n.add_instance("c2", share(coupler::ports_and_parameters())).ok());
  EXPECT_TRUE(n.set_value("c1", "coupling", 0.3).ok());
  EXPECT_TRUE(n.set_value("w2", "length", 17.0).ok());
  for (const auto& [a, b] :
       {std::pair{"c1.o4", "w1.o1"}, std::pair{"w1.o2", "r.in"}, std::pair{"r.through", "c2.o1"},
        std::pair{"c1.o3", "r.add"}, std::pair{"r.drop", "w2.o1"}, std::pair{"w2.o2", "c2.o2"}}) {
    EXPECT_TRUE(n.connect(a, b).ok()) << a;
  }
  EXPECT_TRUE(n.expose("a", "c1.o1").ok());
  EXPECT_TRUE(n.expose("b", "c1.o2").ok());
  EXPECT_TRUE(n.expose("c", "c2.o3").ok());
  EXPECT_TRUE(n.expose("d", "c2.o4").ok());
  return n;
}

std::vector<double> band(std::size_t count) {
  std::vector<double> wl;
  for (std::size_t k = 0; k < count; ++k) wl.push_back(1.5 + 0.1 * k / (count - 1.0));
  return wl;
}

TEST(SweepTest, SweepsMatchOneSolvePerWavelength) {
  auto circuit = compile(ring_circuit());
  const std::vector<double> wl = band(301);
  // The kept pivot order is really used along the sweep.
  circuit::solve::Solution reused;
  ASSERT_TRUE(circuit->solve_again(wl[0], circuit->values(), reused).ok());
  ASSERT_TRUE(circuit->solve_again(wl[1], circuit->values(), reused).ok());
  EXPECT_TRUE(reused.factors.kept_pivots());

  // Entries are of order one and refinement brings both to rounding: 1e-12 is a few hundred ulps.
  const std::vector<core::Result<SMatrix>> sweep = circuit->s_matrices(wl, circuit->values());
  const std::vector<core::Result<circuit::adjoint::Gradient>> gradients =
      circuit::adjoint::gradients(*circuit, wl, circuit->values());
  ASSERT_EQ(sweep.size(), wl.size());
  ASSERT_EQ(gradients.size(), wl.size());
  for (std::size_t k = 0; k < wl.size(); ++k) {
    const SMatrix one = circuit->s_matrix(wl[k], circuit->values()).value();
    ASSERT_TRUE(sweep[k].ok()) << wl[k];
    EXPECT_LT(max_difference(*sweep[k], one), 1e-12) << wl[k];
    const circuit::adjoint::Gradient g =
        circuit::adjoint::gradient(*circuit, wl[k], circuit->values()).value();
    ASSERT_TRUE(gradients[k].ok()) << wl[k];
    EXPECT_LT(max_difference(gradients[k]->s, g.s), 1e-12) << wl[k];
    ASSERT_EQ(gradients[k]->derivatives.size(), g.derivatives.size());
    for (std::size_t p = 0; p < g.derivatives.size(); ++p) {
      // Derivatives scale with the parameters (a length of 10 µm gives ∂S/∂L ~ β ~ 10/µm).
      const double scale = std::max(1.0, circuit_test::max_modulus(g.derivatives[p]));
      EXPECT_LT(max_difference(gradients[k]->derivatives[p], g.derivatives[p]), 1e-11 * scale)
          << wl[k] << " " << circuit->parameters()[p].name;
    }
  }
}

TEST(SweepTest, FailuresInTheMiddleOfASweep) {
  // A coupler of coupling 0 sends o2 straight to o3, so a loop of transmission exactly 1 between
  // them is singular; the loop's transmission is 1 at 1.55 µm only, and its S-matrix fails at
  // 1.57 µm.
  Netlist n;
  ASSERT_TRUE(n.add_instance("c", share(coupler::ports_and_parameters())).ok());
  ASSERT_TRUE(n.add_instance(
                   "loop", std::make_shared<circuit_test::TestComponent>(
                               circuit_test::ports({"o1", "o2"}), std::vector<circuit::Parameter>{},
                               [](double wl, const std::vector<double>&) -> core::Result<SMatrix> {
                                 if (wl == 1.57) {
                                   return error::Error{
                                       error::InvalidValue{"loop", "fails at 1.57"}};
                                 }
                                 const Complex t = wl == 1.55 ? 1.0 : 0.5;
                                 return SMatrix{2, {0.0, t, t, 0.0}};
                               }))
                  .ok());
  ASSERT_TRUE(n.set_value("c", "coupling", 0.0).ok());
  ASSERT_TRUE(n.connect("c.o3", "loop.o1").ok());
  ASSERT_TRUE(n.connect("loop.o2", "c.o2").ok());
  ASSERT_TRUE(n.expose("in", "c.o1").ok());
  ASSERT_TRUE(n.expose("through", "c.o4").ok());
  auto circuit = compile(n);
  const std::vector<double> wl = {1.54, 1.55, 1.56, 1.57, 1.58};
  const std::vector<core::Result<SMatrix>> sweep = circuit->s_matrices(wl, circuit->values());
  const std::vector<core::Result<circuit::adjoint::Gradient>> gradients =
      circuit::adjoint::gradients(*circuit, wl, circuit->values());
  const std::string singular =
      invalid("circuit", "its system is singular at 1.55 um: a lossless resonance");
  const std::string failing = invalid("loop", "fails at 1.57");
  for (std::size_t k = 0; k < wl.size(); ++k) {
    SCOPED_TRACE(wl[k]);
    const core::Result<SMatrix> one = circuit->s_matrix(wl[k], circuit->values());
    EXPECT_EQ(describe(sweep[k]), k == 1 ? singular : k == 3 ? failing : "success");
    EXPECT_EQ(describe(gradients[k]), describe(sweep[k]));
    EXPECT_EQ(describe(one), describe(sweep[k]));
    if (one.ok() && sweep[k].ok() && gradients[k].ok()) {
      EXPECT_LT(max_difference(*sweep[k], *one), 1e-14);
      EXPECT_LT(max_difference(gradients[k]->s, *one), 1e-14);
    }
  }
}

}  // namespace

// The adjoint gradient against circuit-level differences, the numerical fallback for instances
// without derivatives (central and one-sided), and its failures.
#include "circuit/adjoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "circuit/components/coupler.h"
#include "circuit/components/ring.h"
#include "circuit/components/waveguide.h"
#include "circuit/solve.h"
#include "circuit/support.h"

namespace {

using namespace circuit::components;
using circuit::Complex;
using circuit::SMatrix;
using circuit::netlist::Netlist;
using circuit::solve::Circuit;
using circuit_test::describe;
using circuit_test::guide;
using circuit_test::invalid;
using circuit_test::TestComponent;

template <class T>
circuit::ComponentHandle share(T value) {
  return std::make_shared<const T>(std::move(value));
}

// A component that answers another's S-matrix but gives no derivatives of its own.
circuit::ComponentHandle without_derivatives(circuit::ComponentHandle inner) {
  return std::make_shared<TestComponent>(
      inner->ports(), inner->parameters(),
      [inner](double wl, const std::vector<double>& v) { return inner->s_matrix(wl, v); });
}

std::shared_ptr<const Circuit> compile(const Netlist& n) {
  auto c = Circuit::compile(n);
  EXPECT_TRUE(c.ok()) << describe(c);
  return c.value();
}

// An MZI with waveguide arms of 10 and 30 µm between couplers of the given couplings; `arm`
// replaces the upper arm's waveguide when given.
Netlist mzi(double k1, double k2, circuit::ComponentHandle arm = nullptr) {
  Netlist n;
  EXPECT_TRUE(n.add_instance("c1", share(coupler::ports_and_parameters())).ok());
  EXPECT_TRUE(n.add_instance("up", arm ? arm : share(waveguide::uniform(guide(2.0, 80.0)))).ok());
  EXPECT_TRUE(n.add_instance("down", share(waveguide::uniform(guide(1.0)))).ok());
  EXPECT_TRUE(n.add_instance("c2", share(coupler::ports_and_parameters())).ok());
  EXPECT_TRUE(n.set_value("c1", "coupling", k1).ok());
  EXPECT_TRUE(n.set_value("c2", "coupling", k2).ok());
  EXPECT_TRUE(n.set_value("down", "length", 30.0).ok());
  EXPECT_TRUE(n.connect("c1.o4", "up.o1").ok());
  EXPECT_TRUE(n.connect("up.o2", "c2.o1").ok());
  EXPECT_TRUE(n.connect("c1.o3", "down.o1").ok());
  EXPECT_TRUE(n.connect("down.o2", "c2.o2").ok());
  EXPECT_TRUE(n.expose("in0", "c1.o1").ok());
  EXPECT_TRUE(n.expose("in1", "c1.o2").ok());
  EXPECT_TRUE(n.expose("out0", "c2.o4").ok());
  EXPECT_TRUE(n.expose("out1", "c2.o3").ok());
  return n;
}

// A lossy all-pass ring made of a coupler and a waveguide, with a bus waveguide in front.
Netlist ring_circuit() {
  Netlist n;
  EXPECT_TRUE(n.add_instance("bus", share(waveguide::uniform(guide(3.0)))).ok());
  EXPECT_TRUE(n.add_instance("c", share(coupler::ports_and_parameters())).ok());
  EXPECT_TRUE(n.add_instance("loop", share(waveguide::uniform(guide(30.0, -200.0)))).ok());
  EXPECT_TRUE(n.set_value("c", "coupling", 0.15).ok());
  EXPECT_TRUE(n.set_value("loop", "length", 71.0).ok());
  EXPECT_TRUE(n.connect("bus.o2", "c.o1").ok());
  EXPECT_TRUE(n.connect("c.o3", "loop.o1").ok());
  EXPECT_TRUE(n.connect("loop.o2", "c.o2").ok());
  EXPECT_TRUE(n.expose("in", "bus.o1").ok());
  EXPECT_TRUE(n.expose("through", "c.o4").ok());
  return n;
}

// The circuit's S-matrix differenced in one parameter with a stencil of (offset, weight) pairs.
SMatrix circuit_difference(const Circuit& c, double wl, std::size_t k, double h,
                           std::initializer_list<std::pair<double, double>> stencil,
                           double denominator) {
  SMatrix sum = SMatrix::zeros(c.ports().size());
  for (const auto& [offset, weight] : stencil) {
    std::vector<double> v = c.values();
    v[k] += offset * h;
    const SMatrix s = c.s_matrix(wl, v).value();
    for (std::size_t e = 0; e < s.values.size(); ++e) sum.values[e] += weight * s.values[e];
  }
  for (Complex& z : sum.values) z /= denominator;
  return sum;
}

// Fourth-order central differences with h = 1e-6·max(1, |v|): truncation near h⁴·|S⁽⁵⁾|/30 (below
// 1e-9 even beside a ring resonance) and rounding near 1e-16/h, both far below the 1e-6 relative
// tolerance.
void expect_matches_central_differences(const Circuit& c, double wl) {
  const auto g = circuit::adjoint::gradient(c, wl, c.values());
  ASSERT_TRUE(g.ok()) << describe(g);
  ASSERT_EQ(g->derivatives.size(), c.parameters().size());
  EXPECT_EQ(circuit_test::max_difference(g->s, c.s_matrix(wl, c.values()).value()), 0.0);
  for (std::size_t k = 0; k < c.parameters().size(); ++k) {
    const double h = 1e-6 * std::max(1.0, std::abs(c.values()[k]));
    const SMatrix cd =
        circuit_difference(c, wl, k, h, {{-2, 1}, {-1, -8}, {1, 8}, {2, -1}}, 12.0 * h);
    const SMatrix& d = g->derivatives[k];
    EXPECT_LE(circuit_test::max_difference(d, cd),
              1e-6 * std::max(1.0, circuit_test::max_modulus(d)))
        << c.parameters()[k].name << " at " << wl;
  }
}

TEST(AdjointTest, MziAndRingMatchCentralDifferences) {
  auto m = compile(mzi(0.3, 0.6));
  auto r = compile(ring_circuit());
  for (double wl : {1.5, 1.537, 1.55, 1.581}) {
    expect_matches_central_differences(*m, wl);
    expect_matches_central_differences(*r, wl);
  }
}

// With a coupler at coupling 0 or 1 the coupler gives no derivatives and is differenced forward
// or backward. The MZI has no loop, so its S-matrix is linear in each coupler's S-matrix and the
// same five-point one-sided stencil taken on the whole circuit must agree to rounding.
TEST(AdjointTest, CouplersAtTheEndsOfTheirRangeAreDifferencedOneSided) {
  for (const auto& [k1, k2] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
    auto c = compile(mzi(k1, k2));
    for (double wl : {1.52, 1.58}) {
      const auto g = circuit::adjoint::gradient(*c, wl, c->values());
      ASSERT_TRUE(g.ok()) << describe(g);
      for (const auto& [index, value] :
           {std::pair{std::size_t{0}, k1}, std::pair{std::size_t{5}, k2}}) {
        ASSERT_EQ(c->parameters()[index].name, index == 0 ? "c1.coupling" : "c2.coupling");
        const double h = 6.0554544523933395e-6;
        const double s = value == 0.0 ? 1.0 : -1.0;
        const SMatrix fd = circuit_difference(
            *c, wl, index, h * s, {{0, -25}, {1, 48}, {2, -36}, {3, 16}, {4, -3}}, 12.0 * h * s);
        const SMatrix& d = g->derivatives[index];
        EXPECT_TRUE(std::isfinite(circuit_test::max_modulus(d)));
        EXPECT_LE(circuit_test::max_difference(d, fd), 1e-9 * circuit_test::max_modulus(d))
            << index << " at " << wl;
      }
    }
  }
}

// A waveguide that gives no derivatives of its own is differenced centrally inside its range and
// one-sided at its ends (length 0, loss 1000), and matches the waveguide's exact derivative.
TEST(AdjointTest, FallbackMatchesExactDerivatives) {
  const auto wg = share(waveguide::uniform(guide(2.0, 80.0)));
  struct Case {
    double length;
    double loss;
  };
  for (const Case& v : {Case{25.0, 2.0}, Case{0.0, 0.0}, Case{100000.0, 1000.0}}) {
    Netlist exact_netlist = mzi(0.3, 0.6, wg);
    Netlist numeric_netlist = mzi(0.3, 0.6, without_derivatives(wg));
    for (Netlist* n : {&exact_netlist, &numeric_netlist}) {
      ASSERT_TRUE(n->set_value("up", "length", v.length).ok());
      ASSERT_TRUE(n->set_value("up", "loss", v.loss).ok());
    }
    auto exact = compile(exact_netlist);
    auto numeric = compile(numeric_netlist);
    for (double wl : {1.51, 1.56}) {
      const auto ge = circuit::adjoint::gradient(*exact, wl, exact->values()).value();
      const auto gn = circuit::adjoint::gradient(*numeric, wl, numeric->values()).value();
      for (std::size_t k : {1u, 2u}) {
        EXPECT_LE(circuit_test::max_difference(gn.derivatives[k], ge.derivatives[k]),
                  1e-6 * std::max(1.0, circuit_test::max_modulus(ge.derivatives[k])))
            << v.length << " " << k << " " << wl;
      }
    }
  }
}

TEST(AdjointTest, SingleWaveguideGivesItsOwnDerivative) {
  const auto wg = waveguide::uniform(guide(5.0));
  Netlist n;
  ASSERT_TRUE(n.add_instance("w", share(wg)).ok());
  ASSERT_TRUE(n.expose("a", "w.o1").ok());
  ASSERT_TRUE(n.expose("b", "w.o2").ok());
  auto c = compile(n);
  const auto own = *wg.derivatives(1.55, wg.defaults()).value();
  const auto circuit_d = *c->derivatives(1.55, c->values()).value();
  ASSERT_EQ(circuit_d.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_LE(circuit_test::max_difference(circuit_d[k], own[k]),
              1e-13 * circuit_test::max_modulus(own[k]));
  }
}

TEST(AdjointTest, Failures) {
  auto m = compile(mzi(0.3, 0.6));
  EXPECT_EQ(describe(circuit::adjoint::gradient(*m, 1.55, {0.3})),
            invalid("circuit", "has 6 parameters, got 1 values"));

  // No external ports: P empty matrices, whatever the values.
  Netlist closed;
  ASSERT_TRUE(closed.add_instance("w", share(waveguide::uniform(guide()))).ok());
  ASSERT_TRUE(closed.connect("w.o1", "w.o2").ok());
  auto closed_circuit = compile(closed);
  const auto empty = circuit::adjoint::gradient(*closed_circuit, 1.55, {});
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->derivatives.size(), 2u);
  EXPECT_EQ(empty->derivatives[1].n, 0u);

  // One derivative too few.
  auto short_list = std::make_shared<TestComponent>(
      circuit_test::ports({"o1", "o2"}),
      std::vector<circuit::Parameter>{{"x", "", 0, 0, 1}, {"y", "", 0, 0, 1}},
      [](double, const std::vector<double>&) -> core::Result<SMatrix> { return SMatrix::zeros(2); },
      [](double, const std::vector<double>&) -> core::Result<std::optional<std::vector<SMatrix>>> {
        return std::optional<std::vector<SMatrix>>{std::vector<SMatrix>{SMatrix::zeros(2)}};
      });
  Netlist n;
  ASSERT_TRUE(n.add_instance("odd", short_list).ok());
  ASSERT_TRUE(n.expose("a", "odd.o1").ok());
  ASSERT_TRUE(n.expose("b", "odd.o2").ok());
  EXPECT_EQ(describe(compile(n)->derivatives(1.55, {0.0, 0.0})),
            invalid("circuit gradient",
                    "instance odd gives 1 derivatives for 2 parameters, each "
                    "must be 2 × 2"));
}

TEST(FiniteDifferenceTest, EmptyRangeAndVanishingStep) {
  int calls = 0;
  auto make = [&](double min, double max) {
    return TestComponent(circuit_test::ports({"o1"}),
                         std::vector<circuit::Parameter>{{"x", "", min, min, max}},
                         [&calls](double, const std::vector<double>& v) -> core::Result<SMatrix> {
                           ++calls;
                           SMatrix s = SMatrix::zeros(1);
                           s.values[0] = v[0] * v[0];
                           return s;
                         });
  };
  const auto fixed = make(3.0, 3.0);
  const auto zero = circuit::adjoint::finite_difference(fixed, 1.55, {3.0}, 0);
  EXPECT_EQ(zero.value().values[0], Complex(0.0, 0.0));
  EXPECT_EQ(calls, 0);
  // A range so narrow that v + h rounds back to v.
  const auto narrow = make(1e6, std::nextafter(1e6, 2e6));
  EXPECT_EQ(describe(circuit::adjoint::finite_difference(narrow, 1.55, {1e6}, 0)),
            invalid("circuit gradient", "the difference step of x at 1000000 rounds to zero"));
  const auto wide = make(-10.0, 10.0);
  EXPECT_NEAR(circuit::adjoint::finite_difference(wide, 1.55, {3.0}, 0).value().values[0].real(),
              6.0, 1e-9);
}

}  // namespace

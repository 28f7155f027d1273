// Compiled circuits against analytic results: MZI, a coupler looped into an all-pass ring,
// critical coupling, unitarity and symmetry, port order, self-loops, failures, and spectra on 1
// and several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "circuit/components/coupler.h"
#include "circuit/components/ring.h"
#include "circuit/components/splitter.h"
#include "circuit/components/waveguide.h"
#include "circuit/model/components.h"
#include "circuit/solve.h"
#include "circuit/support.h"
#include "core/parallel.h"

namespace {

using namespace circuit::components;
using circuit::Complex;
using circuit::SMatrix;
using circuit::netlist::Netlist;
using circuit::solve::Circuit;
using circuit_test::describe;
using circuit_test::guide;
using circuit_test::invalid;
constexpr Complex kI(0.0, 1.0);

template <class T>
circuit::ComponentHandle share(T value) {
  return std::make_shared<const T>(std::move(value));
}

void add(Netlist& n, const char* name, circuit::ComponentHandle c) {
  ASSERT_TRUE(n.add_instance(name, std::move(c)).ok()) << name;
}
void wire(Netlist& n, const char* a, const char* b) {
  ASSERT_TRUE(n.connect(a, b).ok()) << a << " " << b;
}
void expose(Netlist& n, const char* name, const char* port) {
  ASSERT_TRUE(n.expose(name, port).ok()) << name;
}

std::shared_ptr<const Circuit> compile(const Netlist& n) {
  auto c = Circuit::compile(n);
  EXPECT_TRUE(c.ok()) << describe(c);
  return c.ok() ? c.value() : nullptr;
}

// Two 0.5 couplers joined by phase shifters: the upper arm c1.o4 → c2.o1, the lower c1.o3 → c2.o2.
Netlist mzi_netlist(double phase_a, double phase_b) {
  Netlist n;
  add(n, "c1", share(coupler::ports_and_parameters()));
  add(n, "a", share(waveguide::phase_shifter()));
  add(n, "b", share(waveguide::phase_shifter()));
  add(n, "c2", share(coupler::ports_and_parameters()));
  EXPECT_TRUE(n.set_value("a", "phase", phase_a).ok());
  EXPECT_TRUE(n.set_value("b", "phase", phase_b).ok());
  wire(n, "c1.o4", "a.o1");
  wire(n, "a.o2", "c2.o1");
  wire(n, "c1.o3", "b.o1");
  wire(n, "b.o2", "c2.o2");
  expose(n, "in0", "c1.o1");
  expose(n, "in1", "c1.o2");
  expose(n, "out0", "c2.o4");
  expose(n, "out1", "c2.o3");
  return n;
}

// A coupler whose cross output o3 runs through a waveguide back into o2.
Netlist looped_coupler(double coupling, double length, const waveguide::Dispersion& loop_guide) {
  Netlist n;
  add(n, "c", share(coupler::ports_and_parameters()));
  add(n, "loop", share(waveguide::uniform(loop_guide)));
  EXPECT_TRUE(n.set_value("c", "coupling", coupling).ok());
  EXPECT_TRUE(n.set_value("loop", "length", length).ok());
  wire(n, "c.o3", "loop.o1");
  wire(n, "loop.o2", "c.o2");
  expose(n, "in", "c.o1");
  expose(n, "through", "c.o4");
  return n;
}

// max |S†S − I|.
double unitarity_error(const SMatrix& s) {
  double largest = 0.0;
  for (std::size_t r = 0; r < s.n; ++r) {
    for (std::size_t c = 0; c < s.n; ++c) {
      Complex sum = 0.0;
      for (std::size_t k = 0; k < s.n; ++k) sum += std::conj(s.at(k, r)) * s.at(k, c);
      largest = std::max(largest, std::abs(sum - (r == c ? 1.0 : 0.0)));
    }
  }
  return largest;
}

TEST(CircuitTest, MziOfTwoHalfCouplers) {
  for (const auto& [pa, pb] : {std::pair{0.3, -1.1}, std::pair{2.0, 2.0}, std::pair{0.0, 3.0}}) {
    auto circuit = compile(mzi_netlist(pa, pb));
    ASSERT_NE(circuit, nullptr);
    const SMatrix s = circuit->s_matrix(1.55, circuit->values()).value();
    const Complex a = std::exp(kI * pa);
    const Complex b = std::exp(kI * pb);
    // Rounding in a handful of products and one solve: 1e-15 per step.
    EXPECT_LT(std::abs(s.at(2, 0) - (a - b) / 2.0), 1e-14);
    EXPECT_LT(std::abs(s.at(3, 0) - kI * (a + b) / 2.0), 1e-14);
    EXPECT_LT(unitarity_error(s), 1e-12);
    EXPECT_LT(s.asymmetry(), 1e-12);
  }
}

TEST(CircuitTest, LoopedCouplerIsTheAllPassRing) {
  const double length = 63.0;
  for (double loss : {0.0, 40.0}) {
    auto g = guide(loss, 120.0);
    const auto ring = ring::all_pass(g).value();
    auto circuit = compile(looped_coupler(0.2, length, g));
    ASSERT_NE(circuit, nullptr);
    for (double wl : {1.5, 1.53, 1.55, 1.58}) {
      const SMatrix s = circuit->s_matrix(wl, circuit->values()).value();
      const SMatrix r = ring.s_matrix(wl, {length, 0.2}).value();
      EXPECT_LT(std::abs(s.at(1, 0) - r.at(1, 0)), 1e-13) << wl;
      EXPECT_LT(std::abs(s.at(0, 1) - r.at(0, 1)), 1e-13) << wl;
      if (loss == 0.0) {
        EXPECT_LT(unitarity_error(s), 1e-12);
      }
    }
  }
}

TEST(CircuitTest, CriticalCouplingGivesZero) {
  auto flat = guide(0.0);
  flat.group_index = flat.effective_index;
  const double length = 60.0;
  const double resonance = flat.effective_index * length / 90.0;
  const double loss_db_per_cm = 200.0;  // |A| = exp(−a·L·loss)
  const double amplitude = std::exp(-waveguide::kFieldPerDbPerCm * length * loss_db_per_cm);
  Netlist n;
  add(n, "c", share(coupler::ports_and_parameters()));
  flat.loss_db_per_cm = loss_db_per_cm;
  add(n, "loop", share(waveguide::uniform(flat)));
  ASSERT_TRUE(n.set_value("c", "coupling", 1.0 - amplitude * amplitude).ok());
  ASSERT_TRUE(n.set_value("loop", "length", length).ok());
  wire(n, "c.o3", "loop.o1");
  wire(n, "loop.o2", "c.o2");
  expose(n, "in", "c.o1");
  expose(n, "through", "c.o4");
  auto circuit = compile(n);
  EXPECT_LT(std::abs(circuit->s_matrix(resonance, circuit->values()).value().at(1, 0)), 1e-12);
}

TEST(CircuitTest, StructureOfThePattern) {
  // One waveguide exposed as a and b: A is the identity and S is the waveguide's.
  const auto wg = waveguide::uniform(guide(1.0));
  Netlist one;
  add(one, "w", share(wg));
  expose(one, "b", "w.o2");
  expose(one, "a", "w.o1");
  auto single = compile(one);
  ASSERT_EQ(single->entries().size(), 2u);
  const std::string debug = single->debug();
  EXPECT_TRUE(
      debug.starts_with("Circuit { netlist: Netlist { instances: [Instance { name: \"w\", "
                        "component: Waveguide { "))
      << debug;
  EXPECT_TRUE(debug.ends_with(
      "external: [1, 0], ports: [Port { name: \"b\", mode: None }, Port { name: \"a\", mode: "
      "None }], parameters: [Parameter { name: \"w.length\", unit: \"µm\", default: 10.0, min: "
      "0.0, max: 100000.0 }, Parameter { name: \"w.loss\", unit: \"dB/cm\", default: 1.0, min: "
      "0.0, max: 1000.0 }], values: [10.0, 1.0], entries: [(0, 0, One), (1, 1, One)], symbolic: "
      "LuSymbolic { n: 2 } }"))
      << debug;
  const SMatrix s = single->s_matrix(1.55, single->values()).value();
  const Complex t = wg.s_matrix(1.55, wg.defaults()).value().at(1, 0);
  // Exposure order decides the circuit's port order: b first.
  EXPECT_EQ(single->ports()[0].name, "b");
  EXPECT_EQ(s.at(0, 1), t);
  EXPECT_EQ(s.at(0, 0), Complex(0.0, 0.0));

  // Two waveguides in series.
  Netlist two;
  add(two, "w1", share(wg));
  add(two, "w2", share(wg));
  ASSERT_TRUE(two.set_value("w2", "length", 33.0).ok());
  wire(two, "w1.o2", "w2.o1");
  expose(two, "a", "w1.o1");
  expose(two, "b", "w2.o2");
  auto series = compile(two);
  const SMatrix s2 = series->s_matrix(1.55, series->values()).value();
  const Complex t2 = wg.s_matrix(1.55, {33.0, 1.0}).value().at(1, 0);
  EXPECT_LT(std::abs(s2.at(1, 0) - t * t2), 1e-15);
  EXPECT_EQ(s2.at(0, 0), Complex(0.0, 0.0));
  EXPECT_EQ(series->parameters()[2].name, "w2.length");
  EXPECT_EQ(series->defaults(), (std::vector<double>{10.0, 1.0, 33.0, 1.0}));

  // A coupler whose o3 feeds its own o2: no One entry in those columns, and the loop of
  // transmission 1 turns the through path into (t − 1)/(1 − t) = −1.
  Netlist self;
  add(self, "c", share(coupler::ports_and_parameters()));
  wire(self, "c.o3", "c.o2");
  expose(self, "in", "c.o1");
  expose(self, "out", "c.o4");
  auto looped = compile(self);
  for (const auto& e : looped->entries()) {
    if (e.col == 1 || e.col == 2) {
      EXPECT_EQ(e.kind.source, circuit::solve::EntryKind::Source::kBlock);
    }
  }
  EXPECT_LT(std::abs(looped->s_matrix(1.55, {0.5}).value().at(1, 0) + 1.0), 1e-15);
}

TEST(CircuitTest, CompileFailuresAndEmptyCircuits) {
  Netlist missing;
  add(missing, "c1", share(coupler::ports_and_parameters()));
  add(missing, "w", share(waveguide::uniform(guide())));
  expose(missing, "x", "c1.o1");
  wire(missing, "c1.o4", "w.o1");
  EXPECT_EQ(describe(Circuit::compile(missing)), "Netlist|c1.o2 is neither connected nor exposed");

  auto empty = compile(Netlist());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->port_count(), 0u);
  EXPECT_EQ(empty->s_matrix(1.55, {}).value().n, 0u);
  EXPECT_EQ(empty->provenance().fidelity, circuit::Fidelity::kAnalytic);
  EXPECT_EQ(empty->provenance().source, "a circuit of 0 instances, solved as one sparse system");
  EXPECT_TRUE(empty->is_reciprocal());
  EXPECT_EQ(describe(empty->s_matrix(1.55, {1.0})),
            invalid("circuit", "has 0 parameters, got 1 values"));

  // No external ports: nothing is solved, but values and instances are still checked.
  Netlist closed;
  add(closed, "w", share(waveguide::uniform(guide())));
  wire(closed, "w.o1", "w.o2");
  auto ring = compile(closed);
  EXPECT_EQ(ring->s_matrix(1.55, {10.0, 0.0}).value().n, 0u);
  EXPECT_EQ(describe(ring->s_matrix(1.55, {-1.0, 0.0})),
            invalid("component", "a waveguide's length must be from 0 to 100000 µm, got -1"));
  EXPECT_EQ(describe(ring->derivatives(1.55, {1.0})).substr(0, 7), "success");
}

TEST(CircuitTest, SolveFailures) {
  auto mzi = compile(mzi_netlist(0.0, 0.0));
  EXPECT_EQ(describe(mzi->s_matrix(1.55, {0.5, 0.0, 0.0})),
            invalid("circuit", "has 4 parameters, got 3 values"));
  EXPECT_EQ(describe(mzi->s_matrix(1.55, {0.5, 9.0, 0.0, 0.5})),
            invalid("component",
                    "a phase shifter's phase must be from -6.283185307179586 to "
                    "6.283185307179586 rad, got 9"));

  // A component answering a matrix of the wrong size.
  Netlist wrong;
  add(wrong, "x",
      std::make_shared<circuit_test::TestComponent>(
          circuit_test::ports({"o1", "o2"}), std::vector<circuit::Parameter>{},
          [](double, const std::vector<double>&) -> core::Result<SMatrix> {
            return SMatrix::zeros(3);
          }));
  expose(wrong, "a", "x.o1");
  expose(wrong, "b", "x.o2");
  EXPECT_EQ(describe(compile(wrong)->s_matrix(1.55, {})),
            "Netlist|x has 2 ports but returned a 3 x 3 S-matrix");

  // A lossless loop of transmission exactly 1 closed on itself: the system is singular.
  auto singular = compile(looped_coupler(0.0, 0.0, guide()));
  EXPECT_EQ(describe(singular->s_matrix(1.55, singular->values())),
            invalid("circuit", "its system is singular at 1.55 um: a lossless resonance"));
}

TEST(CircuitTest, ProvenanceAndReciprocityOfMixedInstances) {
  compact::model::Spectrum measured_data{.ports = {"o1", "o2"},
                                         .wavelength_um = {1.5, 1.6},
                                         .matrices = {SMatrix::zeros(2), SMatrix::zeros(2)}};
  auto measured = compact::model::Measured::make(measured_data, "m.s2p").value();
  Netlist n;
  add(n, "w", share(waveguide::uniform(guide())));
  add(n, "m", share(measured));
  wire(n, "w.o2", "m.o1");
  expose(n, "a", "w.o1");
  expose(n, "b", "m.o2");
  auto mixed = compile(n);
  EXPECT_EQ(mixed->provenance().fidelity, circuit::Fidelity::kAnalytic);
  EXPECT_TRUE(mixed->is_reciprocal());

  SMatrix one_way = SMatrix::zeros(2);
  one_way.at(1, 0) = 1.0;
  Netlist m;
  add(m, "m", share(measured));
  add(m, "iso", share(compact::model::Fixed::make("fixed", {"o1", "o2"}, one_way).value()));
  wire(m, "m.o2", "iso.o1");
  expose(m, "a", "m.o1");
  expose(m, "b", "iso.o2");
  auto isolated = compile(m);
  EXPECT_EQ(isolated->provenance().fidelity, circuit::Fidelity::kAnalytic);
  EXPECT_FALSE(isolated->is_reciprocal());
}

// Lossless circuits (couplers, waveguides, rings; no Y-branch) stay unitary and symmetric.
TEST(CircuitTest, LosslessCircuitsAreUnitaryAndSymmetric) {
  Netlist n;
  add(n, "c1", share(coupler::ports_and_parameters()));
  add(n, "w1", share(waveguide::uniform(guide())));
  add(n, "r", share(ring::add_drop(guide()).value()));
  add(n, "w2", share(waveguide::uniform(guide())));
  add(n, "c2", share(coupler::ports_and_parameters()));
  ASSERT_TRUE(n.set_value("c1", "coupling", 0.3).ok());
  ASSERT_TRUE(n.set_value("w2", "length", 17.0).ok());
  wire(n, "c1.o4", "w1.o1");
  wire(n, "w1.o2", "r.in");
  wire(n, "r.through", "c2.o1");
  wire(n, "c1.o3", "r.add");
  wire(n, "r.drop", "w2.o1");
  wire(n, "w2.o2", "c2.o2");
  expose(n, "a", "c1.o1");
  expose(n, "b", "c1.o2");
  expose(n, "c", "c2.o3");
  expose(n, "d", "c2.o4");
  auto circuit = compile(n);
  for (double wl = 1.5; wl <= 1.6; wl += 0.0137) {
    const SMatrix s = circuit->s_matrix(wl, circuit->values()).value();
    EXPECT_LT(unitarity_error(s), 1e-12) << wl;
    EXPECT_LT(s.asymmetry(), 1e-12) << wl;
  }
}

TEST(CircuitTest, SpectrumIndependentOfThreadCount) {
  auto circuit = compile(looped_coupler(0.3, 80.0, guide(5.0, 30.0)));
  std::vector<double> wavelengths;
  for (int k = 0; k < 257; ++k) wavelengths.push_back(1.5 + 0.1 * k / 256.0);
  core::Result<compact::model::Spectrum> one = error::Error{error::Gpu{"unset"}};
  core::Result<compact::model::Spectrum> many = error::Error{error::Gpu{"unset"}};
  parallel::with_threads(
      1, [&] { one = compact::model::of_component(*circuit, wavelengths, circuit->values()); });
  parallel::with_threads(
      4, [&] { many = compact::model::of_component(*circuit, wavelengths, circuit->values()); });
  ASSERT_TRUE(one.ok() && many.ok());
  EXPECT_EQ(one->ports, (std::vector<std::string>{"in", "through"}));
  for (std::size_t k = 0; k < wavelengths.size(); ++k) {
    EXPECT_EQ(one->matrices[k].values, many->matrices[k].values);
  }
}

}  // namespace

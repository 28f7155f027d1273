// Netlist operations: every check with its message, in its order, and a netlist left unchanged by
// every failure.
#include "circuit/netlist.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "circuit/support.h"

namespace {

using circuit::netlist::Netlist;
using circuit::netlist::NetlistError;
using circuit_test::describe;
using circuit_test::ports;
using circuit_test::TestComponent;
namespace errors = circuit::netlist::errors;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

circuit::ComponentHandle two_port(std::vector<circuit::Parameter> parameters = {
                                      {"length", "µm", 10, 0, 100}}) {
  return std::make_shared<TestComponent>(ports({"o1", "o2"}), std::move(parameters));
}

circuit::ComponentHandle moded(circuit::Polarization polarization, std::uint32_t order,
                               double index) {
  circuit::PortMode mode{.polarization = polarization,
                         .order = order,
                         .effective_index = index,
                         .group_index = std::nullopt,
                         .wavelength = {1.55}};
  return std::make_shared<TestComponent>(std::vector<circuit::Port>{{"o1", mode}, {"o2", mode}},
                                         std::vector<circuit::Parameter>{});
}

// A netlist's whole state, to show that a failed operation changed nothing.
std::string snapshot(const Netlist& n) {
  std::string s;
  for (const auto& i : n.instances()) {
    s += i.name + "(";
    for (double v : i.values) s += std::to_string(v) + ",";
    s += ")";
  }
  for (const auto& [a, b] : n.connections()) s += a.display() + "-" + b.display() + ";";
  for (const auto& [name, r] : n.external()) s += name + "=" + r.display() + ";";
  return s;
}

// a and b two-ports, c a two-port with a mode; a.o1 exposed as in, a.o2 connected to b.o1.
Netlist fixture() {
  Netlist n;
  EXPECT_TRUE(n.add_instance("a", two_port()).ok());
  EXPECT_TRUE(n.add_instance("b", two_port()).ok());
  EXPECT_TRUE(n.add_instance("te0", moded(circuit::Polarization::kTe, 0, 2.3)).ok());
  EXPECT_TRUE(n.add_instance("te0b", moded(circuit::Polarization::kTe, 0, 1.9)).ok());
  EXPECT_TRUE(n.add_instance("tm0", moded(circuit::Polarization::kTm, 0, 2.3)).ok());
  EXPECT_TRUE(n.add_instance("te1", moded(circuit::Polarization::kTe, 1, 2.3)).ok());
  EXPECT_TRUE(n.expose("in", "a.o1").ok());
  EXPECT_TRUE(n.connect("a.o2", "b.o1").ok());
  return n;
}

constexpr char kNameRule[] = "a name must be non-empty, without dots or whitespace";

TEST(NetlistTest, AddInstanceChecks) {
  struct Case {
    const char* label;
    std::string name;
    circuit::ComponentHandle component;
    std::string expected;
  };
  using P = circuit::Parameter;
  const std::string long_port(1 << 20, 'p');
  const Case cases[] = {
      {"empty name", "", two_port(), "Netlist|\"\": " + std::string(kNameRule)},
      {"dot", "x.y", two_port(), "Netlist|\"x.y\": " + std::string(kNameRule)},
      {"no-break space", "x\u00a0y", two_port(), "Netlist|\"x\u00a0y\": " + std::string(kNameRule)},
      {"ideographic space", "x\u3000", two_port(),
       "Netlist|\"x\u3000\": " + std::string(kNameRule)},
      {"duplicate before component", "a",
       std::make_shared<TestComponent>(ports({"o1", "o1"}), std::vector<P>{}),
       "Netlist|two instances named a"},
      {"port names twice", "c",
       std::make_shared<TestComponent>(ports({"o1", "o1"}), std::vector<P>{}),
       "Netlist|c's component: two ports named o1"},
      {"port with blank", "c",
       std::make_shared<TestComponent>(ports({"o1", "o 2"}), std::vector<P>{}),
       "Netlist|c's component: port \"o 2\": " + std::string(kNameRule)},
      {"parameter with blank", "c", two_port({{"a b", "", 0, 0, 1}}),
       "Netlist|c's component: a parameter's name must be non-empty, without whitespace: \"a b\""},
      {"parameter empty", "c", two_port({{"", "", 0, 0, 1}}),
       "Netlist|c's component: a parameter's name must be non-empty, without whitespace: \"\""},
      {"parameters twice", "c", two_port({{"x", "", 0, 0, 1}, {"x", "", 0, 0, 1}}),
       "Netlist|c's component: two parameters named x"},
      {"default outside", "c", two_port({{"x", "", 2, 0, 1}}),
       "Netlist|c's component: x's default 2 isn't within its range, 0 to 1"},
      {"default NaN", "c", two_port({{"x", "", kNaN, 0, 1}}),
       "Netlist|c's component: x's default NaN isn't within its range, 0 to 1"},
      {"parameter with dot", "c", two_port({{"wg.length", "", 0, 0, 1}}), "success"},
      // Names of a megabyte are echoed cut to 100 characters.
      {"long name with a dot", std::string(1 << 20, 'x') + ".", two_port(),
       "Netlist|\"" + std::string(100, 'x') + "\u2026\": " + std::string(kNameRule)},
      {"long port names twice", "c",
       std::make_shared<TestComponent>(ports({long_port.c_str(), long_port.c_str()}),
                                       std::vector<P>{}),
       "Netlist|c's component: two ports named " + std::string(100, 'p') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Netlist n = fixture();
    const std::string before = snapshot(n);
    auto status = n.add_instance(c.name, c.component);
    EXPECT_EQ(describe(status), c.expected);
    if (!status.ok()) {
      EXPECT_EQ(snapshot(n), before);
    }
  }
}

TEST(NetlistTest, SetValueChecks) {
  struct Case {
    const char* instance;
    const char* parameter;
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {"z", "length", 1, "Netlist|no instance named z"},
      {"a", "width", 1, "Netlist|a has no parameter width"},
      {"a", "length", 101, "Netlist|a.length must be from 0 to 100, got 101"},
      {"a", "length", kNaN, "Netlist|a.length must be from 0 to 100, got NaN"},
      {"a", "length", 0, "success"},
      {"a", "length", 100, "success"},
  };
  for (const Case& c : cases) {
    Netlist n = fixture();
    const std::string before = snapshot(n);
    auto status = n.set_value(c.instance, c.parameter, c.value);
    EXPECT_EQ(describe(status), c.expected);
    if (status.ok()) {
      EXPECT_EQ(n.instances()[0].values[0], c.value);
    } else {
      EXPECT_EQ(snapshot(n), before);
    }
  }
}

TEST(NetlistTest, ConnectAndExposeChecks) {
  struct Case {
    const char* op;  // "connect" or "expose"
    std::string x;
    std::string y;
    std::string expected;
  };
  const Case cases[] = {
      {"connect", "a", "b.o2", "Netlist|\"a\": a port is written instance.port"},
      {"connect", ".o1", "b.o2", "Netlist|\".o1\": a port is written instance.port"},
      {"connect", "b.o2", "b.", "Netlist|\"b.\": a port is written instance.port"},
      {"connect", "b.o2.x", "te0.o1", "Netlist|b has no port o2.x: its ports are o1, o2"},
      {"connect", "z.o1", "z.o1", "Netlist|no instance named z"},
      {"connect", "b.o2", "b.o2", "Netlist|b.o2 is connected to itself"},
      {"connect", "b.o2", "a.o1", "Netlist|a.o1 is used twice: it is already exposed as in"},
      {"connect", "b.o1", "b.o2", "Netlist|b.o1 is used twice: it is already connected to a.o2"},
      {"connect", "te0.o1", "tm0.o1", "Netlist|te0.o1 and tm0.o1 carry different modes"},
      {"connect", "te0.o1", "te1.o1", "Netlist|te0.o1 and te1.o1 carry different modes"},
      {"connect", "te0.o1", "te0b.o1", "success"},  // indices differ only
      {"connect", "b.o2", "tm0.o1", "success"},     // no mode matches any
      {"expose", "", "b.o2", "Netlist|\"\": " + std::string(kNameRule)},
      {"expose", "out", "b", "Netlist|\"b\": a port is written instance.port"},
      {"expose", "in", "z.o1", "Netlist|two external ports named in"},
      {"expose", "out", "z.o1", "Netlist|no instance named z"},
      {"expose", "out", "b.o3", "Netlist|b has no port o3: its ports are o1, o2"},
      {"expose", "out", "b." + std::string(1 << 20, 'q'),
       "Netlist|b has no port " + std::string(100, 'q') + "\u2026: its ports are o1, o2"},
      {"expose", "out", std::string(1 << 20, 'z') + ".o1",
       "Netlist|no instance named " + std::string(100, 'z') + "\u2026"},
      {"expose", "out", "a.o1", "Netlist|a.o1 is used twice: it is already exposed as in"},
      {"expose", "out", "a.o2", "Netlist|a.o2 is used twice: it is already connected to b.o1"},
      {"expose", "out", "b.o2", "success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.x.substr(0, 20) + " " + c.y.substr(0, 20));
    Netlist n = fixture();
    const std::string before = snapshot(n);
    auto status = std::string(c.op) == "connect" ? n.connect(c.x, c.y) : n.expose(c.x, c.y);
    EXPECT_EQ(describe(status), c.expected);
    if (!status.ok()) {
      EXPECT_EQ(snapshot(n), before);
    }
  }
}

TEST(NetlistTest, DanglingInInstanceThenPortOrder) {
  Netlist n = fixture();
  std::vector<NetlistError> dangling = n.dangling();
  ASSERT_EQ(dangling.size(), 9u);
  EXPECT_EQ(dangling[0].display(), "b.o2 is neither connected nor exposed");
  EXPECT_EQ(dangling[1].display(), "te0.o1 is neither connected nor exposed");
  EXPECT_EQ(dangling[2].display(), "te0.o2 is neither connected nor exposed");

  Netlist closed;
  ASSERT_TRUE(closed.add_instance("w", two_port()).ok());
  ASSERT_TRUE(closed.connect("w.o2", "w.o1").ok());
  EXPECT_TRUE(closed.dangling().empty());
  EXPECT_TRUE(Netlist().dangling().empty());
}

}  // namespace

// Display and debug texts of the error value and of the netlist errors.
#include "core/error.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using circuit::netlist::NetlistError;
using circuit::netlist::PortRef;
namespace nl = circuit::netlist::errors;

// Display texts write numbers in plain decimal at any magnitude, with no trailing ".0": 5.0 prints
// as 5 and 1e-7 as 0.0000001. A double of 1e308 becomes a 1 and 308 zeros, so the digits are the
// shortest that identify the value, not its exact binary expansion.
TEST(ErrorTest, DisplayOfEveryVariant) {
  // The expected text is a std::string because one row builds its zeros at run time.
  struct Case {
    error::Error error;
    std::string display;
  };
  // OutsideValidity takes the material, the wavelength, then the shortest and longest bounds,
  // while its text puts the range before the wavelength. The bounds are printed as given, even in
  // the "si" row, where the shortest (1) exceeds the longest (1e-7).
  const Case cases[] = {
      {error::InvalidValue{"wavelength", "must be positive and finite, got -1 um"},
       "invalid wavelength: must be positive and finite, got -1 um"},
      {error::OutsideValidity{"sio2", 5.0, 0.21, 3.71},
       "sio2 is only valid from 0.21 to 3.71 um, not at 5 um"},
      {error::OutsideValidity{"si", 2.0, 1.0, 1e-7},
       "si is only valid from 1 to 0.0000001 um, not at 2 um"},
      // The wavelength in plain form however far outside the range it is.
      {error::OutsideValidity{"Si", 1e5, 1.2, 14.0},
       "Si is only valid from 1.2 to 14 um, not at 100000 um"},
      {error::OutsideValidity{"Si", 1e-4, 1.2, 14.0},
       "Si is only valid from 1.2 to 14 um, not at 0.0001 um"},
      {error::OutsideValidity{"Si", 1e308, 1.2, 14.0},
       "Si is only valid from 1.2 to 14 um, not at 1" + std::string(308, '0') + " um"},
      {error::OutsideValidity{"x", std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()},
       "x is only valid from -inf to inf um, not at NaN um"},
      {error::Io{"/tmp/a.toml", "No such file or directory"},
       "/tmp/a.toml: No such file or directory"},
      {error::Parse{"job.toml, line 3", "expected a value"},
       "can't read job.toml, line 3: expected a value"},
      {error::Netlist{nl::DuplicateInstance{"a"}}, "invalid netlist: two instances named a"},
      {error::Gpu{"no device"}, "GPU: no device"},
      {error::Farm{"no workers"}, "farm: no workers"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// The index is the position of the alternative held, so inserting or reordering variants shifts
// these numbers. Netlist is 4 whichever netlist error it wraps; that inner error has an index of
// its own.
TEST(ErrorTest, VariantIndexFollowsTheFixedOrder) {
  EXPECT_EQ(error::Error(error::InvalidValue{"a", "b"}).index(), 0u);
  EXPECT_EQ(error::Error(error::OutsideValidity{"a", 1, 2, 3}).index(), 1u);
  EXPECT_EQ(error::Error(error::Io{"a", "b"}).index(), 2u);
  EXPECT_EQ(error::Error(error::Parse{"a", "b"}).index(), 3u);
  EXPECT_EQ(error::Error(error::Netlist{nl::UnknownInstance{"a"}}).index(), 4u);
  EXPECT_EQ(error::Error(error::Gpu{"a"}).index(), 5u);
  EXPECT_EQ(error::Error(error::Farm{"a"}).index(), 6u);
}

// Debug texts differ from display texts: strings are quoted and escaped, and doubles keep their
// point (5.0, not 5).
TEST(ErrorTest, DebugForms) {
  EXPECT_EQ(error::Error(error::InvalidValue{"job name", "has a \"quote\"\n"}).debug(),
            "InvalidValue { what: \"job name\", reason: \"has a \\\"quote\\\"\\n\" }");
  // A small value takes exponent form here, without padding (1e-5, not 1e-05), where the display
  // text would spell out the zeros.
  EXPECT_EQ(error::Error(error::OutsideValidity{"sio2", 5.0, 0.21, 1e-5}).debug(),
            "OutsideValidity { material: \"sio2\", wavelength_um: 5.0, shortest_um: 0.21, "
            "longest_um: 1e-5 }");
  // Wrappers around a single value use parentheses and structs with named fields use braces, so
  // each level of nesting shows its own form.
  EXPECT_EQ(error::Error(error::Netlist{nl::SelfConnection{PortRef{"a", "o1"}}}).debug(),
            "Netlist(SelfConnection(PortRef { instance: \"a\", port: \"o1\" }))");
  EXPECT_EQ(error::Error(error::Farm{"x\ty"}).debug(), "Farm { reason: \"x\\ty\" }");
}

// The rows stand in index order, which the loop below checks along with the texts; a new variant
// needs its row at its own position.
TEST(NetlistErrorTest, MessagesOfAllThirteenVariants) {
  const PortRef a{"wg", "o1"};
  const PortRef b{"dc", "o2"};
  struct Case {
    NetlistError error;
    const char* display;
  };
  // A port normally prints as instance.port, but UnknownPort splits it: {"wg", "o1"} gives "wg has
  // no port o1". SizeMismatch prints its one size twice, since the matrix is square.
  const Case cases[] = {
      {nl::InvalidName{"a.b", "a name must be non-empty, without dots or whitespace"},
       "\"a.b\": a name must be non-empty, without dots or whitespace"},
      {nl::InvalidComponent{"ring", "two ports named o1"}, "ring's component: two ports named o1"},
      {nl::DuplicateInstance{"wg"}, "two instances named wg"},
      {nl::UnknownInstance{"wg"}, "no instance named wg"},
      {nl::UnknownPort{a, {"in", "out"}}, "wg has no port o1: its ports are in, out"},
      {nl::UnknownParameter{"wg", "length"}, "wg has no parameter length"},
      {nl::ValueOutOfRange{"wg", "length", -1.0, 0.0, 1e6},
       "wg.length must be from 0 to 1000000, got -1"},
      {nl::SelfConnection{a}, "wg.o1 is connected to itself"},
      {nl::PortUsedTwice{a, "connected to dc.o2"},
       "wg.o1 is used twice: it is already connected to dc.o2"},
      {nl::DuplicateExternal{"in"}, "two external ports named in"},
      {nl::Dangling{a}, "wg.o1 is neither connected nor exposed"},
      {nl::ModeMismatch{a, b}, "wg.o1 and dc.o2 carry different modes"},
      {nl::SizeMismatch{"wg", 2, 3}, "wg has 2 ports but returned a 3 x 3 S-matrix"},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    // The increment is sound inside the macro because EXPECT_EQ evaluates each argument once.
    EXPECT_EQ(c.error.index(), index++);
    EXPECT_EQ(c.error.display(), c.display);
    // The error value's Netlist variant adds exactly its prefix.
    EXPECT_EQ(error::Error(error::Netlist{c.error}).display(),
              std::string("invalid netlist: ") + c.display);
  }
}

// A name of 1048576 characters keeps its first 100 and gains an ellipsis, so a huge input can't
// flood a message.
TEST(NetlistErrorTest, MessagesCutLongNames) {
  const std::string big(1 << 20, 'n');
  const std::string cut = std::string(100, 'n') + "\u2026";
  // Both halves are long, which shows that each is cut separately: Dangling prints two cut names
  // joined by a dot.
  const PortRef ref{big, big};
  struct Case {
    NetlistError error;
    std::string display;
  };
  // The list of ports is cut as one joined text, not name by name: three long names leave a single
  // cut name, as the first already fills the 100 characters. An empty list reads "it has none".
  const Case cases[] = {
      {nl::InvalidName{big, "a port is written instance.port"},
       "\"" + cut + "\": a port is written instance.port"},
      {nl::DuplicateInstance{big}, "two instances named " + cut},
      {nl::UnknownPort{ref, {}}, cut + " has no port " + cut + ": it has none"},
      {nl::UnknownPort{{"wg", "x"}, std::vector<std::string>(3, big)},
       "wg has no port x: its ports are " + cut},
      {nl::UnknownParameter{"wg", big}, "wg has no parameter " + cut},
      {nl::ValueOutOfRange{big, "length", 2.0, 0.0, 1.0},
       cut + ".length must be from 0 to 1, got 2"},
      {nl::Dangling{ref}, cut + "." + cut + " is neither connected nor exposed"},
      {nl::SizeMismatch{big, 2, 3}, cut + " has 2 ports but returned a 3 x 3 S-matrix"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// Doubles print with a point (2.0) and counts without one (2), so the two kinds stay
// distinguishable.
TEST(NetlistErrorTest, DebugForms) {
  EXPECT_EQ(NetlistError(nl::ValueOutOfRange{"wg", "length", 2.0, 0.0, 1.0}).debug(),
            "ValueOutOfRange { instance: \"wg\", parameter: \"length\", value: 2.0, min: 0.0, "
            "max: 1.0 }");
  EXPECT_EQ(NetlistError(nl::SizeMismatch{"wg", 2, 3}).debug(),
            "SizeMismatch { instance: \"wg\", ports: 2, size: 3 }");
  EXPECT_EQ(NetlistError(nl::DuplicateExternal{"in"}).debug(), "DuplicateExternal(\"in\")");
}

}  // namespace

// Netlist texts: reading, the failures in the order the pipeline raises them, closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "facade/circuit_text/spectrum.h"

namespace {

using circuit::text::spectrum;

// The text of an error's variant and message, for comparing tables of failures.
std::string failure(const std::string& netlist, const std::vector<double>& wavelengths) {
  auto result = spectrum(netlist, wavelengths);
  if (result.ok()) {
    return "ok";
  }
  return result.error().display();
}

struct FailureCase {
  const char* label;
  std::string netlist;
  std::vector<double> wavelengths;
  std::string expected;  // a part of the displayed message
};

const std::string kPs = R"("ps": {"kind": "phase-shifter"})";

TEST(NetlistText, FailuresComeInPipelineOrder) {
  const std::vector<FailureCase> cases = {
      {"syntax", R"({"instances": {)", {1.55}, "EOF while parsing"},
      {"trailing", R"({"instances": {}, "ports": {}} x)", {1.55}, "trailing characters at line 1"},
      {"missing ports", R"({"instances": {}})", {1.55}, "missing field `ports`"},
      {"unknown member",
       R"({"instances": {}, "ports": {}, "extra": 1})",
       {1.55},
       "unknown field `extra`"},
      {"repeated member",
       R"({"instances": {}, "instances": {}, "ports": {}})",
       {1.55},
       "duplicate field `instances`"},
      {"scalar", R"(5)", {1.55}, "expected struct Data"},
      {"short array", R"([{}, []])", {1.55}, "invalid length 2, expected struct Data with 3"},
      {"numeric kind",
       R"({"instances": {"a": {"kind": 3}}, "ports": {}})",
       {1.55},
       "instance a needs its kind, one of waveguide, bend,"},
      {"kind case",
       R"({"instances": {"a": {"kind": "Bend"}}, "ports": {}})",
       {1.55},
       "instance a (Bend): no kind Bend; the kinds are waveguide"},
      {"missing key",
       R"({"instances": {"a": {"kind": "bend"}}, "ports": {}})",
       {1.55},
       "instance a (bend): needs radius_um"},
      {"text radius",
       R"({"instances": {"a": {"kind": "bend", "radius_um": "5"}}, "ports": {}})",
       {1.55},
       "instance a (bend): radius_um must be a number, not \"5\""},
      {"reference wavelength",
       R"({"instances": {"a": {"kind": "waveguide", "wavelength_um": 0, "n_eff": 2, "n_g": 4}},
           "ports": {}})",
       {1.55},
       "must be positive and finite, got 0 um"},
      {"parameter type",
       R"({"instances": {"a": {"kind": "phase-shifter", "phase": [1]}},
           "ports": {}})",
       {1.55},
       "the value of phase must be a number, not [1]"},
      // The unknown parameter of the first instance loses against the duplicate name after it.
      {"duplicate before parameter",
       R"({"instances": {"a": {"kind": "phase-shifter", "nope": 1}, "a": {"kind": "y-branch"}},
           "ports": {}})",
       {1.55},
       "two instances named a"},
      {"touchstone convention",
       R"({"instances": {"t": {"kind": "touchstone", "file": "/nowhere.s2p"}}, "ports": {}})",
       {1.55},
       "needs its file's convention"},
      {"fixed not square",
       R"({"instances": {"f": {"kind": "fixed", "ports": ["a", "b"],
           "s": [[[0,0],[0,0]], [[0,0],[0,0]], [[0,0],[0,0]]]}}, "ports": {}})",
       {1.55},
       "S-matrix"},
      {"fixed ports",
       R"({"instances": {"f": {"kind": "fixed", "ports": "a", "s": []}},
           "ports": {}})",
       {1.55},
       "ports must be a list of names: invalid type"},
      {"coupler order",
       R"({"instances": {"d": {"kind": "directional-coupler", "coupling_per_um": 0,
           "wavelength_um": 1.55, "n_eff": 2, "n_g": 4}}, "ports": {}})",
       {1.55},
       "even supermode"},
      {"loss key on a waveguide",
       R"({"instances": {"w": {"kind": "waveguide", "wavelength_um": 1.55, "n_eff": 2, "n_g": 4,
           "loss_db_per_cm": 1}}, "ports": {}})",
       {1.55},
       "loss_db_per_cm"},
      // A netlist error wins over the wavelengths, which win over a dangling port.
      {"netlist before wavelength",
       R"({"instances": {)" + kPs + R"(}, "ports": {"x": "q.o1"}})",
       {-1.0},
       "q"},
      {"wavelength before dangling",
       R"({"instances": {)" + kPs + R"(}, "ports": {}})",
       {1.55, NAN},
       "must be positive and finite, got NaN um"},
      {"dangling", R"({"instances": {)" + kPs + R"(}, "ports": {"x": "ps.o1"}})", {1.55}, "o2"},
  };
  for (const FailureCase& c : cases) {
    const std::string got = failure(c.netlist, c.wavelengths);
    EXPECT_NE(got, "ok") << c.label;
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.label << ": " << got;
  }
}

TEST(NetlistText, MalformedTextGivesLineAndColumn) {
  auto result = spectrum("{\"instances\": {},\n  \"ports\": {,}}", {1.55});
  ASSERT_FALSE(result.ok());
  const auto* parse = result.error().get_if<error::Parse>();
  ASSERT_NE(parse, nullptr);
  EXPECT_EQ(parse->what, "netlist");
  EXPECT_EQ(parse->reason, "key must be a string at line 2 column 13");
}

// Mach-Zehnder of two ideal 50/50 couplers and a phase shifter: |S(o1→o4)|² = cos²(φ/2) up to
// the coupler's port convention; the bar and cross powers add to one and follow sin²/cos².
TEST(NetlistText, MachZehnderPowersFollowThePhase) {
  const double phase = 1.1;
  const std::string netlist = R"({
    "instances": {"c1": {"kind": "coupler", "coupling": 0.5},
                  "c2": {"kind": "coupler", "coupling": 0.5},
                  "ps": {"kind": "phase-shifter", "phase": )" +
                              std::to_string(phase) + R"(}},
    "connections": [["c1.o3", "ps.o1"], ["ps.o2", "c2.o1"], ["c1.o4", "c2.o2"]],
    "ports": {"in1": "c1.o1", "in2": "c1.o2", "out1": "c2.o3", "out2": "c2.o4"}})";
  auto result = spectrum(netlist, {1.5, 1.55});
  ASSERT_TRUE(result.ok()) << result.error().display();
  const auto& s = result->s;
  ASSERT_EQ(result->ports, (std::vector<std::string>{"in1", "in2", "out1", "out2"}));
  ASSERT_EQ(s.size(), 2u * 16u);
  const double p_out1 = std::norm(s[2 * 4 + 0]);
  const double p_out2 = std::norm(s[3 * 4 + 0]);
  EXPECT_NEAR(p_out1 + p_out2, 1.0, 1e-12);
  const double expected = std::pow(std::sin(phase / 2.0), 2);
  EXPECT_NEAR(std::min(p_out1, p_out2), std::min(expected, 1.0 - expected), 1e-12);
  EXPECT_NEAR(std::max(p_out1, p_out2), std::max(expected, 1.0 - expected), 1e-12);
}

TEST(NetlistText, EmptyWavelengthsAndTerminatorAndArrayForm) {
  const std::string netlist =
      R"([{"t": {"kind": "terminator"}, "t": {"kind": "terminator"}}, [], {"x": "t.o1"}])";
  EXPECT_NE(failure(netlist, {}).find("two instances named t"), std::string::npos);
  auto result = spectrum(R"([{"t": {"kind": "terminator"}}, [], {"x": "t.o1"}])", {});
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->ports, std::vector<std::string>{"x"});
  EXPECT_TRUE(result->wavelength_um.empty());
  auto one = spectrum(R"([{"t": {"kind": "terminator"}}, [], {"x": "t.o1"}])", {1.3, 1.3});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->wavelength_um, (std::vector<double>{1.3, 1.3}));
  EXPECT_EQ(one->s, (std::vector<std::complex<double>>{0.0, 0.0}));
}

// A key given twice within one instance's settings keeps its later value, whether it is the
// kind, a setting that builds the component or a parameter value: the netlist computes exactly
// what it computes with the later key alone.
TEST(NetlistText, ARepeatedSettingKeepsItsLaterValue) {
  const std::string guide =
      R"("kind": "waveguide", "wavelength_um": 1.55, "n_eff": 2.4, "n_g": 4.2)";
  const std::string two_ends = R"("ports": {"a": "w.o1", "b": "w.o2"})";
  const struct {
    std::string repeated;
    std::string later_alone;
  } cases[] = {
      {"{" + guide + R"(, "length": 10, "length": 20})", "{" + guide + R"(, "length": 20})"},
      {R"({"kind": "waveguide", "wavelength_um": -1, "n_eff": 2.4, "n_g": 4.2, "length": 10,
          "wavelength_um": 1.55})",
       "{" + guide + R"(, "length": 10})"},
      {R"({"kind": "bend", "kind": "waveguide", "wavelength_um": 1.55, "n_eff": 2.4, "n_g": 4.2})",
       "{" + guide + "}"},
  };
  const std::vector<double> wavelengths = {1.5, 1.55, 1.6};
  for (const auto& c : cases) {
    auto repeated =
        spectrum(R"({"instances": {"w": )" + c.repeated + "}, " + two_ends + "}", wavelengths);
    auto alone =
        spectrum(R"({"instances": {"w": )" + c.later_alone + "}, " + two_ends + "}", wavelengths);
    ASSERT_TRUE(repeated.ok()) << c.repeated << ": " << repeated.error().display();
    ASSERT_TRUE(alone.ok()) << alone.error().display();
    EXPECT_EQ(repeated->s, alone->s) << c.repeated;
  }
  // The earlier value is gone, not checked: a bad later value fails as it would alone.
  EXPECT_EQ(failure("{\"instances\": {\"w\": {" + guide +
                        R"(, "length": 10, "wavelength_um": 0}}, )" + two_ends + "}",
                    wavelengths),
            "invalid wavelength: must be positive and finite, got 0 um");
  // A member of the netlist itself given twice stays refused.
  EXPECT_EQ(failure(R"({"instances": {}, "ports": {}, "ports": {}})", wavelengths),
            "can't read netlist: duplicate field `ports` at line 1 column 38");
}

TEST(NetlistText, ThreadCountDoesNotShow) {
  const std::string netlist = R"({"instances": {"w": {"kind": "waveguide", "wavelength_um": 1.55,
      "n_eff": 2.4, "n_g": 4.2, "length": 10}}, "ports": {"a": "w.o1", "b": "w.o2"}})";
  std::vector<double> wavelengths;
  for (int i = 0; i < 64; ++i) {
    wavelengths.push_back(1.5 + 0.001 * i);
  }
  std::optional<core::Result<facade::SParameters>> one;
  std::optional<core::Result<facade::SParameters>> many;
  parallel::with_threads(1, [&] { one.emplace(spectrum(netlist, wavelengths)); });
  parallel::with_threads(4, [&] { many.emplace(spectrum(netlist, wavelengths)); });
  ASSERT_TRUE(one->ok()) << one->error().display();
  ASSERT_TRUE(many->ok());
  EXPECT_EQ((*one)->s, (*many)->s);
  // Lossless guide of 10 µm: S21 = exp(iβL) with n(λ) to first order about λ0.
  for (std::size_t k = 0; k < wavelengths.size(); ++k) {
    const double w = wavelengths[k];
    const double n = 2.4 + (2.4 - 4.2) / 1.55 * (w - 1.55);
    const std::complex<double> expected = std::polar(1.0, 2.0 * M_PI * n / w * 10.0);
    EXPECT_LT(std::abs((*one)->s[k * 4 + 2] - expected), 1e-9) << w;
  }
}

}  // namespace

// Event lines: member order, value forms, escapes and non-finite numbers.
#include "run/event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string line_of(const run::Event& event) {
  std::string out;
  event.serialize(out);
  return out;
}

raster::Raster tiny_raster() {
  return raster::Raster{.values = {1.5f, std::nanf(""), 0.1f, -2.0f},
                        .nx = 2,
                        .ny = 2,
                        .x0 = -1,
                        .x1 = 1,
                        .y0 = 0,
                        .y1 = 0.5};
}

struct LineCase {
  run::Event event;
  std::string line;
};

TEST(EventTest, EveryTypeWritesItsMembersInOrder) {
  using namespace run::events;
  const std::string raster =
      R"({"nx":2,"ny":2,"x0":-1.0,"x1":1.0,"y0":0.0,"y1":0.5,"values":[1.5,null,0.1,-2.0]})";
  stack::Scene scene{.x_um = {-1, 1},
                     .y_um = {0, 2},
                     .z_um = {-0.5, 0.72},
                     .wavelength_um = 1.55,
                     .substrate = {"Si", 12.0},
                     .cladding = {"SiO2", 2.085},
                     .layers = {{"core", {0, 0.22}, {"Si", 12.0}, {"SiO2", 2.085}}},
                     .shapes = {{"core", {{0, 0}, {1, 0}, {1, 1}}}}};
  const std::vector<LineCase> cases = {
      {Started{"ring", "modes"}, R"({"type":"started","job":"ring","kind":"modes"})"},
      {Scene{scene},
       R"({"type":"scene","x_um":[-1.0,1.0],"y_um":[0.0,2.0],"z_um":[-0.5,0.72],)"
       R"("wavelength_um":1.55,"substrate":{"material":"Si","eps":12.0},)"
       R"("cladding":{"material":"SiO2","eps":2.085},"layers":[{"name":"core","z_um":[0.0,0.22],)"
       R"("material":{"material":"Si","eps":12.0},"background":{"material":"SiO2","eps":2.085}}],)"
       R"("shapes":[{"layer":"core","outline":[[0.0,0.0],[1.0,0.0],[1.0,1.0]]}]})"},
      {Permittivity{"top view at z = 0.11 µm", {"x", "y"}, 1.55, tiny_raster()},
       R"({"type":"permittivity","view":"top view at z = 0.11 µm","axes":["x","y"],)"
       R"("wavelength_um":1.55,"raster":)" +
           raster + "}"},
      {Mode{"TE0", 1.55, {2.4, -1e-7}, 0.98, tiny_raster(), kNaN},
       R"({"type":"mode","label":"TE0","wavelength_um":1.55,"effective_index":[2.4,-1e-7],)"
       R"("te_fraction":0.98,"intensity":)" +
           raster + R"(,"cut_y_um":null})"},
      {SweepPoint{"width", 0.5, 1.55, {{2.4, 0}, {kNaN, 1}}, {0.9, kInf}},
       R"({"type":"sweep_point","parameter":"width","value":0.5,"wavelength_um":1.55,)"
       R"("effective_indices":[[2.4,0.0],[null,1.0]],"te_fractions":[0.9,null]})"},
      {Field{"a \"quoted\"\ttab", 1.3, 0.11, tiny_raster()},
       R"({"type":"field","label":"a \"quoted\"\ttab","wavelength_um":1.3,"z_um":0.11,)"
       R"("intensity":)" +
           raster + "}"},
      {SParameters{1.55, {"o1", "o2"}, {2.4, 2.5}, {{0.5, 0.5}, {0, 1}, {0, -1}, {kNaN, 0}}},
       R"({"type":"s_parameters","wavelength_um":1.55,"ports":["o1","o2"],)"
       R"("effective_indices":[2.4,2.5],"s":[[[0.5,0.5],[0.0,1.0]],[[0.0,-1.0],[null,0.0]]]})"},
      {Finished{std::nullopt, 2.0}, R"({"type":"finished","stopped":null,"seconds":2.0})"},
      {Finished{"requested", 0.25}, R"({"type":"finished","stopped":"requested","seconds":0.25})"},
      {ModeField{"TE0", 1.55, "Ex", tiny_raster()},
       R"({"type":"mode_field","label":"TE0","wavelength_um":1.55,"component":"Ex","values":)" +
           raster + "}"},
      {SweepShapes{3, 0.4, {}}, R"({"type":"sweep_shapes","point":3,"value":0.4,"shapes":[]})"},
      {SweepPermittivity{1, 0.45, "side", {"x", "z"}, 1.55, tiny_raster()},
       R"({"type":"sweep_permittivity","point":1,"value":0.45,"view":"side","axes":["x","z"],)"
       R"("wavelength_um":1.55,"raster":)" +
           raster + "}"},
      {SweepMode{2, 0.5, "TE0", 1.55, {2.4, 0}, 0.9, tiny_raster(), "Ey", tiny_raster(), 0.11},
       R"({"type":"sweep_mode","point":2,"value":0.5,"label":"TE0","wavelength_um":1.55,)"
       R"("effective_index":[2.4,0.0],"te_fraction":0.9,"intensity":)" +
           raster + R"(,"component":"Ey","field":)" + raster + R"(,"cut_y_um":0.11})"},
      {Sweep{"width", 0.4, 0.6, 5},
       R"({"type":"sweep","parameter":"width","from":0.4,"to":0.6,"points":5})"},
      {SweepField{0, 1.5, "|E|^2", 1.5, 0.11, tiny_raster()},
       R"({"type":"sweep_field","point":0,"value":1.5,"label":"|E|^2","wavelength_um":1.5,)"
       R"("z_um":0.11,"intensity":)" +
           raster + "}"},
      {Cut{"y", -kInf}, R"({"type":"cut","normal":"y","at_um":null})"},
      {Solver{"vector", {100, 50}, 0.02, 15000, {{"eigensolver", "krylov-schur"}}},
       R"({"type":"solver","module":"vector","cells":[100,50],"step_um":0.02,"unknowns":15000,)"
       R"("details":[["eigensolver","krylov-schur"]]})"},
      {SolveError{std::nullopt, 1.55, "residual", 1e-12},
       R"({"type":"solve_error","point":null,"value":1.55,"measure":"residual","error":1e-12})"},
      {SolveError{7, 1.55, "residual", 1e-12},
       R"({"type":"solve_error","point":7,"value":1.55,"measure":"residual","error":1e-12})"},
      {FdtdFrame{10, 2.5, "Ez", 0.11, 2, 1, {0, 1}, {0, 0.5}, 1.5e16, "AAAA"},
       R"({"type":"fdtd_frame","step":10,"time_um":2.5,"field":"Ez","z_um":0.11,"nx":2,"ny":1,)"
       R"("x_um":[0.0,1.0],"y_um":[0.0,0.5],"peak":1.5e16,"data":"AAAA"})"},
      {FdtdProgress{100, 25.0, 100.0, kNaN, std::nullopt, 0.5, 0.01, 1e8},
       R"({"type":"fdtd_progress","step":100,"time_um":25.0,"until_um":100.0,"decay":null,)"
       R"("fraction":null,"steps_seconds":0.5,"frames_seconds":0.01,)"
       R"("cell_updates_per_second":100000000.0})"},
      {FdtdSpectrum{"out", "flux", "power", {1.5, 1.6}, {{"T", {0.9, 0.8}}}, 200.0, true},
       R"({"type":"fdtd_spectrum","monitor":"out","kind":"flux","quantity":"power",)"
       R"("wavelengths_um":[1.5,1.6],"series":[{"label":"T","values":[0.9,0.8]}],)"
       R"("time_um":200.0,"last":true})"},
      {FdtdResonances{"probe", {0, 0, 0.11}, "Ez", {{1.55, 0.645, 1e4, 3e-5, 1.0, 1e-9}}},
       R"({"type":"fdtd_resonances","monitor":"probe","position_um":[0.0,0.0,0.11],)"
       R"("component":"Ez","resonances":[{"wavelength_um":1.55,"frequency":0.645,"q":10000.0,)"
       R"("decay":0.00003,"amplitude":1.0,"error":1e-9}]})"},
  };
  std::size_t types_seen = 0;
  std::vector<bool> seen(std::variant_size_v<run::Event::Payload>, false);
  for (const LineCase& c : cases) {
    const std::string line = line_of(c.event);
    EXPECT_EQ(line, c.line) << c.event.type();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Every line is one valid JSON value.
    EXPECT_TRUE(json::parse(line).ok()) << line;
    if (!seen[c.event.payload().index()]) ++types_seen;
    seen[c.event.payload().index()] = true;
  }
  EXPECT_EQ(types_seen, std::variant_size_v<run::Event::Payload>);
}

}  // namespace

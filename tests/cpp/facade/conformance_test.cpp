// The conformance cases: number and text forms of their JSON, the encoders' shapes, the fixed
// inputs as texts, and what a computation of all cases leaves in its scratch folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "facade/conformance/cases.h"
#include "facade/conformance/internal/fixtures.h"
#include "facade/conformance/json.h"
#include "support/json.h"
#include "temp_dir.h"

namespace facade::conformance {
namespace {

namespace fs = std::filesystem;

using test_support::array_of;
using test_support::member;
using test_support::TempDir;
using test_support::text_of;

// The fdfd job and the interferometer's netlist as their texts must read, written out here and not
// produced by the fixtures, so that a fixture or a case that passes on something else fails.
const std::string kFdfdJob =
    R"({"name":"conformance-fdfd","task":{"kind":"fdfd","layer":"Si","polarization":"te",)"
    R"("port":[{"side":"left","x_um":-1.5},{"side":"right","x_um":1.5}],)"
    R"("rect":[{"center_um":[0.0,0.0],"layer":"Si","size_um":[6.0,0.5]}],)"
    R"("stack":"soi_220","step_nm":50.0,"wavelength_um":1.55,"x_um":[-3.0,3.0],)"
    R"("y_um":[-2.0,2.0]},"timeout_minutes":5})";
const std::string kMziNetlist =
    R"({"connections":[["split.o3","upper.o1"],["split.o4","lower.o1"],)"
    R"(["upper.o2","combine.o2"],["lower.o2","combine.o1"]],)"
    R"("instances":{"combine":{"coupling":0.5,"kind":"coupler"},)"
    R"("lower":{"kind":"waveguide","length":100.0,"loss":2.7,"n_eff":2.44506,"n_g":4.172901,"wavelength_um":1.55},)"
    R"("split":{"coupling":0.5,"kind":"coupler"},)"
    R"("upper":{"kind":"waveguide","length":150.0,"loss":2.7,"n_eff":2.44506,"n_g":4.172901,"wavelength_um":1.55}},)"
    R"("ports":{"in1":"split.o2","in2":"split.o1","out1":"combine.o3","out2":"combine.o4"}})";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConformanceJsonTest, NumbersAndTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } numbers[] = {
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {0.1, "0.1"},
      {150.0, "150.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5e-6, "1.5e-6"},
      {-2.5e20, "-2.5e+20"},
      {std::nan(""), "null"},
      {-inf, "null"},
  };
  for (const auto& c : numbers) EXPECT_EQ(json::to_text(number(c.value)), c.text) << c.text;
  EXPECT_EQ(json::to_text(complex_json(2.5, -0.0)), "[2.5,-0.0]");
  EXPECT_EQ(json::to_text(complex_json(inf, 1.0)), "[null,1.0]");

  // A quote, a backslash, a tab and U+0001; Greek and subscripts stay as they are.
  EXPECT_EQ(json::to_text(json::Value("a\"b\\c\td\x01 \xCE\xBB\xE2\x82\x82/")),
            "\"a\\\"b\\\\c\\td\\u0001 \xCE\xBB\xE2\x82\x82/\"");

  const Case c =
      Case::make("n", "f", json::Object{{"b", 1}, {"a", 2.0}}, json::Array{}, {"z", "a"});
  EXPECT_EQ(c.args, "{\"a\":2.0,\"b\":1}");
  EXPECT_EQ(c.result, "[]");
  EXPECT_EQ(c.ignore, (std::vector<std::string>{"z", "a"}));
}

TEST(ConformanceJsonTest, ShapesAndRows) {
  std::vector<json::Value> values;
  for (int i = 0; i < 12; ++i) values.emplace_back(i);
  const std::size_t shape[] = {2, 3, 2};
  EXPECT_EQ(json::to_text(shaped_json(values, shape)),
            "[[[0,1],[2,3],[4,5]],[[6,7],[8,9],[10,11]]]");
  EXPECT_EQ(json::to_text(index_rows_json(values, 3, 4)), "[[0,1,2,3],[4,5,6,7],[8,9,10,11]]");

  // No wavelengths: empty lists; no ports: one empty list per wavelength.
  EXPECT_EQ(json::to_text(spectrum_json(SParameters{})),
            "{\"ports\":[],\"s\":[],\"wavelength_um\":[]}");
  EXPECT_EQ(
      json::to_text(spectrum_json(SParameters{.ports = {}, .wavelength_um = {1.5, 1.6}, .s = {}})),
      "{\"ports\":[],\"s\":[[],[]],\"wavelength_um\":[1.5,1.6]}");
  const FdfdSParameters none{.ports = {"p1", "p2"},
                             .wavelength_um = {},
                             .s = {},
                             .effective_index = {},
                             .polarization = "te",
                             .cell_um = {0.05, 0.5}};
  EXPECT_EQ(json::to_text(s_parameters_json(none)),
            R"({"cell_um":[0.05,0.5],"effective_index":[],"polarization":"te",)"
            R"("ports":["p1","p2"],"s":[],"wavelength_um":[]})");
  const FdfdSParameters one{.ports = {"p1", "p2"},
                            .wavelength_um = {1.55},
                            .s = {{0, 1}, {2, 3}, {4, 5}, {6, 7}},
                            .effective_index = {2.5, 2.75},
                            .polarization = "tm",
                            .cell_um = {0.05, 0.05}};
  EXPECT_EQ(json::to_text(s_parameters_json(one)),
            R"({"cell_um":[0.05,0.05],"effective_index":[[2.5,2.75]],"polarization":"tm",)"
            R"("ports":["p1","p2"],"s":[[[[0.0,1.0],[2.0,3.0]],[[4.0,5.0],[6.0,7.0]]]],)"
            R"("wavelength_um":[1.55]})");
  const SParameters two{
      .ports = {"a", "b"}, .wavelength_um = {1.5}, .s = {{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
  EXPECT_EQ(json::to_text(spectrum_json(two)),
            "{\"ports\":[\"a\",\"b\"],\"s\":[[[[1.0,2.0],[3.0,4.0]],[[5.0,6.0],[7.0,8.0]]]],"
            "\"wavelength_um\":[1.5]}");
}

TEST(ConformanceJsonTest, ModeRecords) {
  const mode::slab::SlabModeField slab{.polarization = "te",
                                       .x_um = {0.0, 0.1},
                                       .field = {1.0, 0.5},
                                       .order = 0,
                                       .effective_index = 2.75};
  EXPECT_EQ(json::to_text(slab_mode_json(slab)),
            "{\"effective_index\":2.75,\"field\":[1.0,0.5],\"order\":0,\"polarization\":\"te\","
            "\"x_um\":[0.0,0.1]}");

  // Two rows (y) of three columns (x): element [j][i] is the value j·nx + i of the flat list.
  mode::vector::ModeRecord record;
  record.x_um = {0.0, 1.0, 2.0};
  record.y_um = {0.0, 1.0};
  for (int k = 0; k < 6; ++k) {
    record.ex.emplace_back(k, 0);
    record.ey.emplace_back(0, k);
  }
  record.ez = record.hx = record.hy = record.hz = record.ex;
  record.effective_index = {2.5, 0.0};
  record.te_fraction = 0.875;
  const json::Value value = vector_mode_json(record);
  EXPECT_EQ(json::to_text(member(value, "effective_index")), "[2.5,0.0]");
  EXPECT_EQ(json::to_text(member(value, "ex")),
            "[[[0.0,0.0],[1.0,0.0],[2.0,0.0]],[[3.0,0.0],[4.0,0.0],[5.0,0.0]]]");
  EXPECT_EQ(json::to_text(member(value, "ey")),
            "[[[0.0,0.0],[0.0,1.0],[0.0,2.0]],[[0.0,3.0],[0.0,4.0],[0.0,5.0]]]");
  std::vector<std::string> names;
  for (const json::Member& m : test_support::object_of(value)) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"effective_index", "ex", "ey", "ez", "hx", "hy", "hz",
                                             "te_fraction", "x_um", "y_um"}));
}

TEST(ConformanceJsonTest, EventsAreSortedOrRefused) {
  const std::vector<std::string> events = {R"({"type":"started","b":1e16,"a":[2,1]})",
                                           " {\"z\":{\"y\":1,\"x\":0.5}} "};
  auto values = event_values(events);
  ASSERT_TRUE(values.ok()) << values.error().debug();
  EXPECT_EQ(json::to_text(values.value()),
            R"([{"a":[2,1],"b":1e+16,"type":"started"},{"z":{"x":0.5,"y":1}}])");

  const std::vector<std::string> broken = {"{}", "{\"a\":1} x"};
  auto refused = event_values(broken);
  ASSERT_FALSE(refused.ok());
  const auto* parse = refused.error().get_if<error::Parse>();
  ASSERT_NE(parse, nullptr) << refused.error().debug();
  EXPECT_EQ(parse->what, "event");
  EXPECT_EQ(parse->reason, json::parse("{\"a\":1} x").error().text());
}

TEST(ConformanceJsonTest, PathDisplayTextReplacesBrokenBytes) {
  const struct {
    std::string bytes;
    std::string text;
  } paths[] = {
      {"/tmp/λ/a.s4p", "/tmp/λ/a.s4p"},
      {"/tmp/\xFF"
       "a",
       "/tmp/\xEF\xBF\xBD"
       "a"},
      // A three-byte sequence cut after two bytes is one replacement, not two.
      {"x\xE2\x82y", "x\xEF\xBF\xBDy"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: every byte
  };
  for (const auto& p : paths) EXPECT_EQ(display_text(p.bytes), p.text) << p.bytes;
  const error::Error io = io_error(fs::path("a\xFF"), "No such file or directory");
  const auto* failed = io.get_if<error::Io>();
  ASSERT_NE(failed, nullptr) << io.debug();
  EXPECT_EQ(failed->path, "a\xEF\xBF\xBD");
}

TEST(ConformanceFixturesTest, JobAndNetlistTexts) {
  EXPECT_EQ(json_job_text(fdfd_job()).text, kFdfdJob);
  const JobText modes = json_job_text(modes_job());
  EXPECT_EQ(modes.format, "json");
  EXPECT_EQ(
      modes.text,
      R"({"name":"conformance-modes","task":{"kind":"modes","layer":"Si","modes":1,)"
      R"("propagation":"x","rect":[{"center_um":[0.0,0.0],"layer":"Si","size_um":[10.0,0.5]}],)"
      R"("stack":"soi_220","step_nm":40.0,"wavelength_um":1.55,"y_um":[-1.0,1.0]},)"
      R"("timeout_minutes":5})");
  const std::string guide =
      R"("kind":"waveguide","loss":2.7,"n_eff":2.44506,"n_g":4.172901,"wavelength_um":1.55)";
  EXPECT_EQ(json::to_text(mzi_netlist()), kMziNetlist);
}

TEST(ConformanceFixturesTest, GridsAndWavelengths) {
  const StripQuarter strip = strip_quarter();
  ASSERT_EQ(strip.x_um.size(), 21u);
  ASSERT_EQ(strip.y_um.size(), 16u);
  ASSERT_EQ(strip.permittivity.size(), 15u);
  EXPECT_EQ(strip.x_um[3], 3 * 0.05);
  EXPECT_NE(strip.x_um[3], 0.15);  // a product, not the nearest double to 0.15
  EXPECT_EQ(json::to_text(number(strip.x_um[3])), "0.15000000000000002");
  EXPECT_EQ(strip.y_um.back(), 15 * 0.055);
  for (std::size_t j = 0; j < 15; ++j) {
    ASSERT_EQ(strip.permittivity[j].size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(strip.permittivity[j][i], i < 5 && j < 2 ? 12.0 : 2.085) << i << ", " << j;
    }
  }

  EXPECT_EQ(json::to_text(number_list_json(mzi_wavelengths(0, 11))),
            "[1.54,1.542,1.544,1.546,1.548,1.55,1.552,1.554,1.556,1.558,1.56]");
  EXPECT_TRUE(mzi_wavelengths(3, 3).empty());
  EXPECT_TRUE(mzi_wavelengths(5, -2).empty());
  EXPECT_EQ(mzi_wavelengths(-1, 0), std::vector<double>{-0.002 + 1.54});
}

// Every case computed once: order, the fixed parts of the texts, and the scratch folder.
class ConformanceCasesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    auto computed = cases(scratch_->path());
    ASSERT_TRUE(computed.ok()) << computed.error().debug();
    cases_ = new std::vector<Case>(std::move(computed).value());
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete scratch_;
  }
  static const Case& named(std::string_view name) {
    for (const Case& c : *cases_) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no case " << name;
    static const Case none;
    return none;
  }

  static TempDir* scratch_;
  static std::vector<Case>* cases_;
};

TempDir* ConformanceCasesTest::scratch_ = nullptr;
std::vector<Case>* ConformanceCasesTest::cases_ = nullptr;

TEST_F(ConformanceCasesTest, NamesFunctionsAndIgnoreLists) {
  ASSERT_NE(cases_, nullptr);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"materials/catalogue", "materials"},
      {"refractive_index/si", "refractive_index"},
      {"refractive_index/si-one", "refractive_index"},
      {"refractive_index/linbo3-extraordinary", "refractive_index"},
      {"refractive_index/algaas-0.3", "refractive_index"},
      {"group_index/sio2", "group_index"},
      {"slab_modes/book-te", "slab_modes"},
      {"slab_modes/book-tm", "slab_modes"},
      {"slab_modes/thick-te", "slab_modes"},
      {"vector_modes/strip-quarter", "vector_modes"},
      {"check_job/modes", "check_job"},
      {"run_job/modes", "run_job"},
      {"fdfd_s_parameters/straight", "fdfd_s_parameters"},
      {"circuit_spectrum/mzi", "circuit_spectrum"},
      {"read_touchstone/mzi", "read_touchstone"},
      {"write_touchstone/mzi", "write_touchstone"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const Case& c : *cases_) {
    got.emplace_back(c.name, c.function);
    const std::vector<std::string> ignore = c.name == "run_job/modes"
                                                ? std::vector<std::string>{"dir", "seconds"}
                                                : std::vector<std::string>{};
    EXPECT_EQ(c.ignore, ignore) << c.name;
  }
  EXPECT_EQ(got, expected);
}

TEST_F(ConformanceCasesTest, FixedArgumentTexts) {
  ASSERT_NE(cases_, nullptr);
  EXPECT_EQ(named("materials/catalogue").args, "{}");
  EXPECT_EQ(named("check_job/modes").result, "null");
  EXPECT_EQ(named("slab_modes/book-te").args,
            R"({"above":1.444,"below":1.444,"core":3.473,"polarization":"te","thickness_um":0.22,)"
            R"("wavelength_um":1.55,"x_um":[-0.1,0.0,0.05,0.11,0.22,0.3]})");
  EXPECT_NE(named("slab_modes/thick-te").args.find(R"("thickness_um":1.0,)"), std::string::npos);
  EXPECT_EQ(named("refractive_index/si-one").args, R"({"material":"si","wavelength_um":1.55})");
  EXPECT_EQ(named("refractive_index/algaas-0.3").args,
            R"({"composition":0.3,"material":"algaas","wavelength_um":[1.55]})");
  EXPECT_EQ(named("group_index/sio2").result.front(), '1');               // one number, not a list
  EXPECT_EQ(named("refractive_index/si-one").result.substr(0, 2), "[3");  // one pair
  EXPECT_EQ(named("refractive_index/algaas-0.3").result.substr(0, 3), "[[3");
  const std::string& vector_args = named("vector_modes/strip-quarter").args;
  EXPECT_EQ(vector_args.substr(0, 62),
            R"({"boundaries":["electric","zero","magnetic","zero"],"count":2,)");
  EXPECT_NE(vector_args.find(R"("permittivity":[[12.0,12.0,12.0,12.0,12.0,2.085,)"),
            std::string::npos);
  EXPECT_NE(vector_args.find(R"("x_um":[0.0,0.05,0.1,0.15000000000000002,)"), std::string::npos);
  EXPECT_EQ(named("check_job/modes").args, "{\"job\":" + json_job_text(modes_job()).text + "}");
  EXPECT_NE(named("write_touchstone/mzi").args.find(R"("significant_digits":12,)"),
            std::string::npos);
  // The fdfd and circuit cases pass the fixtures on whole, with their own wavelengths.
  EXPECT_EQ(named("fdfd_s_parameters/straight").args,
            R"({"job":)" + kFdfdJob + R"(,"wavelength_um":[1.5,1.55]})");
  EXPECT_EQ(named("circuit_spectrum/mzi").args,
            kMziNetlist.substr(0, kMziNetlist.size() - 1) +
                R"(,"wavelength_um":[1.54,1.542,1.544,1.546,1.548,1.55,1.552,1.554,1.556,1.558,)"
                R"(1.56]})");
}

TEST_F(ConformanceCasesTest, ScratchFolderFiles) {
  ASSERT_NE(cases_, nullptr);
  const fs::path& scratch = scratch_->path();
  const fs::path written = scratch / "written-by-core.s4p";
  EXPECT_EQ(named("write_touchstone/mzi").result, json::to_text(json::Value(file_text(written))));
  EXPECT_FALSE(fs::exists(scratch / "written-by-binding.s4p"));
  EXPECT_NE(
      named("write_touchstone/mzi")
          .args.find(json::to_text(json::Value((scratch / "written-by-binding.s4p").string()))),
      std::string::npos);

  // The run case's folder and the events it read back.
  auto result = json::parse(named("run_job/modes").result);
  ASSERT_TRUE(result.ok());
  const json::Value& run = result.value();
  const fs::path first_dir = text_of(member(run, "dir"));
  EXPECT_EQ(first_dir.parent_path(), scratch / "runs");
  EXPECT_TRUE(fs::is_directory(first_dir));
  EXPECT_TRUE(member(run, "stopped").is_null());
  const json::Array& events = array_of(member(run, "events"));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(text_of(member(events.front(), "type")), "started");
  EXPECT_EQ(text_of(member(events.back(), "type")), "finished");

  // A second call makes a second run folder and writes both files anew.
  fs::remove(written);
  auto again = cases(scratch);
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "runs"), {}), 2);
  EXPECT_TRUE(fs::exists(written));
  auto second_run = json::parse(again.value().at(11).result);
  ASSERT_TRUE(second_run.ok());
  const std::string second_dir = text_of(member(second_run.value(), "dir"));
  EXPECT_NE(second_dir, first_dir.string());
  EXPECT_TRUE(fs::is_directory(second_dir));
}

TEST(ConformanceCasesFailureTest, ScratchWhereNothingCanBeMade) {
  TempDir temp;
  const fs::path file = temp.path() / "file";
  std::ofstream(file) << "not a folder";
  auto computed = cases(file / "scratch");
  ASSERT_FALSE(computed.ok());
  const auto* io = computed.error().get_if<error::Io>();
  ASSERT_NE(io, nullptr) << computed.error().debug();
  // The run case is the first that writes; nothing of the later cases is there.
  EXPECT_NE(io->path.find("runs"), std::string::npos) << io->path;
}

}  // namespace
}  // namespace facade::conformance

// The fixed jobs, netlist and cross-section of the conformance cases.
#include "facade/conformance/internal/fixtures.h"

namespace facade::conformance {
namespace {

// Builds the inputs of the conformance cases from constants, so repeated calls return equal values
// and share no state. The two jobs are JSON objects that place the same kind of strip in different
// windows, and json_job_text turns either into the text form a job is submitted in. The netlist
// joins two equal couplers through two waveguide instances that differ in length only. Wavelengths
// and grid edges are computed from integer indices, which keeps rounding errors from adding up
// along a list.
json::Array pair(double first, double second) { return json::Array{first, second}; }

// The strip is centred on the origin with its length along x: a length of 6.0 covers x from -3 to
// 3 and y from -0.25 to 0.25.
json::Object strip_rect(double length_um) {
  return json::Object{
      {"center_um", pair(0.0, 0.0)}, {"layer", "Si"}, {"size_um", pair(length_um, 0.5)}};
}

json::Array texts(const char* first, const char* second) { return json::Array{first, second}; }

}  // namespace

json::Object fdfd_job() {
  json::Object task{
      {"kind", "fdfd"},
      {"layer", "Si"},
      {"polarization", "te"},
      {"port", json::Array{json::Object{{"side", "left"}, {"x_um", -1.5}},
                           json::Object{{"side", "right"}, {"x_um", 1.5}}}},
      {"rect", json::Array{strip_rect(6.0)}},
      {"stack", "soi_220"},
      {"step_nm", 50.0},
      {"wavelength_um", 1.55},
      {"x_um", pair(-3.0, 3.0)},
      {"y_um", pair(-2.0, 2.0)},
  };
  return json::Object{
      {"name", "conformance-fdfd"}, {"task", std::move(task)}, {"timeout_minutes", 5}};
}

json::Object modes_job() {
  json::Object task{
      {"kind", "modes"},
      {"layer", "Si"},
      {"modes", 1},
      {"propagation", "x"},
      {"rect", json::Array{strip_rect(10.0)}},
      {"stack", "soi_220"},
      {"step_nm", 40.0},
      {"wavelength_um", 1.55},
      {"y_um", pair(-1.0, 1.0)},
  };
  return json::Object{
      {"name", "conformance-modes"}, {"task", std::move(task)}, {"timeout_minutes", 5}};
}

// The format word has to agree with the text, which is JSON because to_text has just written it.
JobText json_job_text(const json::Value& job) {
  return JobText{.text = json::to_text(job), .format = "json"};
}

json::Object waveguide_instance(double length) {
  return json::Object{{"kind", "waveguide"}, {"length", length}, {"loss", 2.7},
                      {"n_eff", 2.44506},    {"n_g", 4.172901},  {"wavelength_um", 1.55}};
}

json::Object mzi_netlist() {
  const json::Object coupler{{"coupling", 0.5}, {"kind", "coupler"}};
  json::Object instances{{"combine", coupler},
                         {"lower", waveguide_instance(100.0)},
                         {"split", coupler},
                         {"upper", waveguide_instance(150.0)}};
  // The upper arm enters the second coupler at o2 and the lower one at o1. Together with the four
  // external ports below, each of the couplers' eight ports is used once; leaving one out would
  // make it dangling, which the circuit's compilation reports as an error.
  json::Array connections{texts("split.o3", "upper.o1"), texts("split.o4", "lower.o1"),
                          texts("upper.o2", "combine.o2"), texts("lower.o2", "combine.o1")};
  json::Object ports{
      {"in1", "split.o2"}, {"in2", "split.o1"}, {"out1", "combine.o3"}, {"out2", "combine.o4"}};
  return json::Object{{"connections", std::move(connections)},
                      {"instances", std::move(instances)},
                      {"ports", std::move(ports)}};
}

std::vector<double> mzi_wavelengths(std::int32_t first, std::int32_t end) {
  std::vector<double> out;
  for (std::int32_t i = first; i < end; ++i) {
    // Two roundings, never one fused: the build keeps floating-point contraction off, and the
    // product is named so that no compiler may fold it into the sum.
    const double offset = static_cast<double>(i) * 0.002;
    out.push_back(offset + 1.54);
  }
  return out;
}

StripQuarter strip_quarter() {
  // These count cells. The edge loops below run up to and including the count, which gives 21 and
  // 16 edges.
  constexpr int kCellsX = 20;
  constexpr int kCellsY = 15;
  StripQuarter out;
  // Products of index and step, not running sums: edge 3 is 3 × 0.05, one bit off 0.15.
  for (int i = 0; i <= kCellsX; ++i) out.x_um.push_back(static_cast<double>(i) * 0.05);
  for (int j = 0; j <= kCellsY; ++j) out.y_um.push_back(static_cast<double>(j) * 0.055);
  for (int j = 0; j < kCellsY; ++j) {
    std::vector<double> row;
    // Five cells of 0.05 make 0.25 µm and two of 0.055 make 0.11 µm, half the strip's width and
    // half its height. Changing a step means changing these limits with it.
    for (int i = 0; i < kCellsX; ++i) row.push_back(i < 5 && j < 2 ? 12.0 : 2.085);
    out.permittivity.push_back(std::move(row));
  }
  return out;
}

}  // namespace facade::conformance

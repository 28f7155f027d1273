// The fixed inputs of the conformance cases: two jobs, their text form, the Mach-Zehnder netlist,
// a quarter of a strip waveguide's cross-section and the interferometer's wavelengths.
#pragma once

#include <cstdint>
#include <vector>

#include "facade/job_source.h"
#include "json/value.h"

namespace facade::conformance {

// "conformance-fdfd": a 6 µm long, 0.5 µm wide strip in the Si layer of soi_220 between two ports,
// TE at 1.55 µm on a 50 nm grid.
json::Object fdfd_job();

// "conformance-modes": one mode of a 0.5 µm wide strip in the Si layer of soi_220, propagating
// along x, on a 40 nm grid from y = -1 µm to 1 µm.
json::Object modes_job();

// The job as compact JSON text with the format word "json".
JobText json_job_text(const json::Value& job);

// One waveguide instance of the interferometer's arms, `length` in µm.
json::Object waveguide_instance(double length);

// Two 50 % couplers joined by arms of 150 µm (upper) and 100 µm (lower) that cross into the
// second coupler; external ports in1, in2, out1, out2.
json::Object mzi_netlist();

// 1.54 + i·0.002 µm for i from `first` up to `end` − 1, the product and the sum each rounded on
// its own; empty when `first` is not below `end`.
std::vector<double> mzi_wavelengths(std::int32_t first, std::int32_t end);

// One quarter of a 0.5 µm × 0.22 µm strip of permittivity 12 in 2.085: 20 × 15 cells of
// 0.05 µm × 0.055 µm, the strip's corner at the origin.
struct StripQuarter {
  std::vector<double> x_um;                       // 21 edges, i × 0.05
  std::vector<double> y_um;                       // 16 edges, j × 0.055
  std::vector<std::vector<double>> permittivity;  // 15 rows (y) of 20 cells (x)
};
StripQuarter strip_quarter();

}  // namespace facade::conformance

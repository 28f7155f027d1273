// The records of an `fdfd` task: a planar structure whose S-parameters between its ports are
// found at one wavelength or over a sweep of the wavelength.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "job/read_error.h"
#include "job/shapes.h"
#include "job/value.h"

namespace job {

struct Job;

// One port: where along x it stands, on which side ("left" or "right", checked by the task) and
// optionally its span along y (µm).
struct PortSpec {
  double x_um = 0;
  std::string side{};
  std::optional<Pair> y_um{};

  static core::Result<PortSpec, ReadError> from_value(Value value);
  static core::Result<std::vector<PortSpec>, ReadError> read_list(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const PortSpec&, const PortSpec&) = default;
};

// The `sweep` of an fdfd task: `points` values of `parameter` from `from` to `to` (µm).
struct WavelengthSweep {
  std::string parameter{};
  double from = 0;
  double to = 0;
  std::uint64_t points = 0;

  static core::Result<WavelengthSweep, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const WavelengthSweep&, const WavelengthSweep&) = default;
};

// Fields in declaration order; the readers are those every record has (job/shapes.h).
struct FdfdTask {
  std::string kind{};
  std::string stack{};
  std::optional<double> core_nm{};
  std::optional<double> bottom_oxide_um{};
  double wavelength_um = 0;
  std::string layer{};
  std::optional<std::string> polarization{};
  Pair x_um{};
  Pair y_um{};
  double step_nm = 0;
  std::optional<std::uint64_t> pml_cells{};
  std::optional<double> field_um{};
  std::vector<RectSpec> rect{};
  std::vector<CircleSpec> circle{};
  std::vector<RingSpec> ring{};
  std::vector<PortSpec> port{};
  std::optional<WavelengthSweep> sweep{};

  // The task of a loaded job: its table expanded (job/task_parameters.h), then read by
  // from_value; a refusal of the reader becomes `Parse` "task" with the refusal's text.
  static core::Result<FdfdTask> from_table(const Job& job);
  static core::Result<FdfdTask, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const FdfdTask&, const FdfdTask&) = default;
};

}  // namespace job

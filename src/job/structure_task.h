// The record of a `structure` task: a layer stack with shapes, drawn from above in one layer and
// from the side along a cut.
#pragma once

#include <cstddef>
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

// Fields in declaration order; the readers are those every record has (job/shapes.h).
struct StructureTask {
  std::string kind{};
  std::string stack{};
  std::optional<double> core_nm{};
  std::optional<double> bottom_oxide_um{};
  double wavelength_um = 0;  // at which the materials are evaluated
  std::string layer{};       // drawn in the top view
  Pair x_um{};
  Pair y_um{};
  std::optional<Pair> z_um{};         // heights of the side view
  std::optional<double> side_y_um{};  // where the side view cuts
  double step_nm = 0;
  std::vector<RectSpec> rect{};
  std::vector<CircleSpec> circle{};
  std::vector<RingSpec> ring{};

  // The task of a loaded job: its table expanded (job/task_parameters.h), then read by
  // from_value; a refusal of the reader becomes `Parse` "task" with the refusal's text.
  static core::Result<StructureTask> from_table(const Job& job);
  static core::Result<StructureTask, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  friend bool operator==(const StructureTask&, const StructureTask&) = default;
};

}  // namespace job

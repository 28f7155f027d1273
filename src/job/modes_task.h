// The records of a `modes` task: a waveguide cross-section whose guided modes are found, and the
// sweep of one quantity over which they may be found.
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
#include "stack/stack.h"

namespace job {

struct SweepOverride;

// The axis a modes task's modes travel along.
enum class TravelAxis { kX, kY };

// The `sweep` of a modes task: `points` values of `parameter` ("wavelength", "width" or a name of
// the task's parameters) from `from` to `to`; for a width sweep, `rect` is the position of the
// swept rectangle in the task's list `rect`.
struct SweepSpec {
  std::string parameter{};
  double from = 0;
  double to = 0;
  std::uint64_t points = 0;
  std::optional<std::uint64_t> rect{};

  static core::Result<SweepSpec, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  // The sweep when it sweeps the wavelength, else none.
  static std::optional<SweepSpec> is_wavelength(const std::optional<SweepSpec>& sweep);

  friend bool operator==(const SweepSpec&, const SweepSpec&) = default;
};

// Fields in declaration order; the readers are those every record has (job/shapes.h).
struct ModesTask {
  std::string kind{};
  std::string stack{};
  std::optional<double> core_nm{};
  std::optional<double> bottom_oxide_um{};
  double wavelength_um = 0;
  std::string layer{};  // holds the guide
  std::optional<std::string> propagation{};
  std::optional<Pair> x_um{};
  std::optional<Pair> y_um{};
  std::optional<Pair> z_um{};
  std::optional<double> cut_x_um{};
  std::optional<double> cut_y_um{};
  double step_nm = 0;
  std::optional<std::uint64_t> modes{};
  std::optional<double> modes_above{};
  std::vector<RectSpec> rect{};
  std::vector<CircleSpec> circle{};
  std::vector<RingSpec> ring{};
  std::optional<SweepSpec> sweep{};
  // Not read from the table: the names of the task's parameters, filled when the task is loaded.
  std::vector<std::string> parameter_names{};

  // The task read from a task table: expanded with the sweep's override (job/task_parameters.h),
  // then read by from_value, with parameter_names filled; a refusal of the reader becomes `Parse`
  // "task" with the refusal's text.
  static core::Result<ModesTask> from_table(const Table& task,
                                            const std::optional<SweepOverride>& override);
  static core::Result<ModesTask, ReadError> from_value(Value value);
  static core::Result<std::size_t, ReadError> field_for_key(std::string_view key);

  // The orientation (job/modes/checks.cpp): the travel axis from `propagation` (y when absent),
  // the window across the guide (y_um for travel along x, else x_um) and the cut position on the
  // travel axis (0 when not given). Errors: Parse "task".
  core::Result<TravelAxis> propagation_axis() const;
  core::Result<Pair> window_across() const;
  core::Result<double> cut_position() const;
  // The named stack of `stack`, `core_nm` and `bottom_oxide_um`.
  core::Result<stack::Stack> named_stack() const;
  bool has_parameter(std::string_view name) const;

  friend bool operator==(const ModesTask&, const ModesTask&) = default;
};

}  // namespace job

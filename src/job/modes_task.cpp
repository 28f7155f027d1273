// Readers of the modes task record and its sweep.
#include "job/modes_task.h"

#include "core/text.h"
#include "job/checks.h"
#include "job/internal/define_record.h"
#include "job/task_parameters.h"

namespace job {
namespace detail {

template <>
struct RecordTraits<SweepSpec> {
  using T = SweepSpec;
  static constexpr std::string_view kName = "SweepSpec";
  static constexpr auto kFields = std::tuple{
      field("parameter", &T::parameter), field("from", &T::from), field("to", &T::to),
      field("points", &T::points),       field("rect", &T::rect),
  };
};

template <>
struct RecordTraits<ModesTask> {
  using T = ModesTask;
  static constexpr std::string_view kName = "ModesTask";
  // parameter_names is no field: no key sets it.
  static constexpr auto kFields = std::tuple{
      field("kind", &T::kind),
      field("stack", &T::stack),
      field("core_nm", &T::core_nm),
      field("bottom_oxide_um", &T::bottom_oxide_um),
      field("wavelength_um", &T::wavelength_um),
      field("layer", &T::layer),
      field("propagation", &T::propagation),
      field("x_um", &T::x_um),
      field("y_um", &T::y_um),
      field("z_um", &T::z_um),
      field("cut_x_um", &T::cut_x_um),
      field("cut_y_um", &T::cut_y_um),
      field("step_nm", &T::step_nm),
      field("modes", &T::modes),
      field("modes_above", &T::modes_above),
      field("rect", &T::rect),
      field("circle", &T::circle),
      field("ring", &T::ring),
      field("sweep", &T::sweep),
  };
};

}  // namespace detail

QL_JOB_RECORD_READERS(SweepSpec)
QL_JOB_RECORD_READERS(ModesTask)

std::optional<SweepSpec> SweepSpec::is_wavelength(const std::optional<SweepSpec>& sweep) {
  if (sweep && sweep->parameter == "wavelength") return sweep;
  return std::nullopt;
}

core::Result<TravelAxis> ModesTask::propagation_axis() const {
  if (!propagation || *propagation == "y") return TravelAxis::kY;
  if (*propagation == "x") return TravelAxis::kX;
  return task_error("unknown propagation " + text::quoted_excerpt(*propagation) + ": x or y");
}

core::Result<Pair> ModesTask::window_across() const {
  QL_ASSIGN_OR_RETURN(const TravelAxis travel, propagation_axis());
  const std::optional<Pair>& window = travel == TravelAxis::kX ? y_um : x_um;
  if (window) return *window;
  return task_error("a modes job along " + std::string(travel == TravelAxis::kX ? "x" : "y") +
                    " needs " + (travel == TravelAxis::kX ? "y_um" : "x_um") +
                    ", its window across the guide");
}

core::Result<double> ModesTask::cut_position() const {
  QL_ASSIGN_OR_RETURN(const TravelAxis travel, propagation_axis());
  const std::optional<double>& cut = travel == TravelAxis::kX ? cut_x_um : cut_y_um;
  return cut.value_or(0.0);
}

core::Result<stack::Stack> ModesTask::named_stack() const {
  return job::named_stack(stack, core_nm, bottom_oxide_um);
}

bool ModesTask::has_parameter(std::string_view name) const {
  for (const std::string& known : parameter_names) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace job

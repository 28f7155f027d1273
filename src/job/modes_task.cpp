// Readers of the modes task record and its sweep.
#include "job/modes_task.h"

#include "job/internal/define_record.h"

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

}  // namespace job

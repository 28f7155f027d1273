// Reader of the structure task record.
#include "job/structure_task.h"

#include "job/internal/define_record.h"

namespace job {
namespace detail {

template <>
struct RecordTraits<StructureTask> {
  using T = StructureTask;
  static constexpr std::string_view kName = "StructureTask";
  static constexpr auto kFields = std::tuple{
      field("kind", &T::kind),
      field("stack", &T::stack),
      field("core_nm", &T::core_nm),
      field("bottom_oxide_um", &T::bottom_oxide_um),
      field("wavelength_um", &T::wavelength_um),
      field("layer", &T::layer),
      field("x_um", &T::x_um),
      field("y_um", &T::y_um),
      field("z_um", &T::z_um),
      field("side_y_um", &T::side_y_um),
      field("step_nm", &T::step_nm),
      field("rect", &T::rect),
      field("circle", &T::circle),
      field("ring", &T::ring),
  };
};

}  // namespace detail

QL_JOB_RECORD_READERS(StructureTask)

}  // namespace job

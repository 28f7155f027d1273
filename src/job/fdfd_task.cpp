// Readers of the fdfd task record, its ports and its wavelength sweep.
#include "job/fdfd_task.h"

#include "job/internal/define_record.h"

namespace job {
namespace detail {

template <>
struct RecordTraits<PortSpec> {
  using T = PortSpec;
  static constexpr std::string_view kName = "PortSpec";
  static constexpr auto kFields =
      std::tuple{field("x_um", &T::x_um), field("side", &T::side), field("y_um", &T::y_um)};
};

template <>
struct RecordTraits<WavelengthSweep> {
  using T = WavelengthSweep;
  static constexpr std::string_view kName = "WavelengthSweep";
  static constexpr auto kFields =
      std::tuple{field("parameter", &T::parameter), field("from", &T::from), field("to", &T::to),
                 field("points", &T::points)};
};

template <>
struct RecordTraits<FdfdTask> {
  using T = FdfdTask;
  static constexpr std::string_view kName = "FdfdTask";
  static constexpr auto kFields = std::tuple{
      field("kind", &T::kind),
      field("stack", &T::stack),
      field("core_nm", &T::core_nm),
      field("bottom_oxide_um", &T::bottom_oxide_um),
      field("wavelength_um", &T::wavelength_um),
      field("layer", &T::layer),
      field("polarization", &T::polarization),
      field("x_um", &T::x_um),
      field("y_um", &T::y_um),
      field("step_nm", &T::step_nm),
      field("pml_cells", &T::pml_cells),
      field("field_um", &T::field_um),
      field("rect", &T::rect),
      field("circle", &T::circle),
      field("ring", &T::ring),
      field("port", &T::port),
      field("sweep", &T::sweep),
  };
};

}  // namespace detail

QL_JOB_RECORD_READERS(PortSpec)
QL_JOB_RECORD_LIST_READER(PortSpec)
QL_JOB_RECORD_READERS(WavelengthSweep)
QL_JOB_RECORD_READERS(FdfdTask)

}  // namespace job

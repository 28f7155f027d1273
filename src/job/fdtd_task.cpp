// Readers of the fdtd task record and of its sources, monitors, boundaries, spectrum, stop rule
// and view.
#include "job/fdtd_task.h"

#include "job/internal/define_record.h"

namespace job {
namespace detail {

template <>
struct RecordTraits<ItemSpec> {
  using T = ItemSpec;
  static constexpr std::string_view kName = "ItemSpec";
  static constexpr auto kFields = std::tuple{
      field("type", &T::type),
      field("name", &T::name),
      field("normal", &T::normal),
      field("at_um", &T::at_um),
      field("direction", &T::direction),
      field("x_um", &T::x_um),
      field("y_um", &T::y_um),
      field("z_um", &T::z_um),
      field("position_um", &T::position_um),
      field("component", &T::component),
      field("polarization", &T::polarization),
      field("center_um", &T::center_um),
      field("waist_um", &T::waist_um),
      field("focus_um", &T::focus_um),
      field("angle_deg", &T::angle_deg),
      field("wavelengths_um", &T::wavelengths_um),
  };
};

template <>
struct RecordTraits<BoundarySpec> {
  using T = BoundarySpec;
  static constexpr std::string_view kName = "BoundarySpec";
  static constexpr auto kFields = std::tuple{field("x", &T::x), field("y", &T::y),
                                             field("z", &T::z), field("bloch", &T::bloch)};
};

template <>
struct RecordTraits<SpectrumSpec> {
  using T = SpectrumSpec;
  static constexpr std::string_view kName = "SpectrumSpec";
  static constexpr auto kFields = std::tuple{
      field("from_um", &T::from_um), field("to_um", &T::to_um), field("points", &T::points)};
};

template <>
struct RecordTraits<StopSpec> {
  using T = StopSpec;
  static constexpr std::string_view kName = "StopSpec";
  static constexpr auto kFields =
      std::tuple{field("until", &T::until), field("fraction", &T::fraction),
                 field("time_um", &T::time_um), field("limit_um", &T::limit_um)};
};

template <>
struct RecordTraits<ViewSpec> {
  using T = ViewSpec;
  static constexpr std::string_view kName = "ViewSpec";
  static constexpr auto kFields = std::tuple{field("field", &T::field), field("z_um", &T::z_um),
                                             field("every_um", &T::every_um)};
};

template <>
struct RecordTraits<FdtdTask> {
  using T = FdtdTask;
  static constexpr std::string_view kName = "FdtdTask";
  static constexpr auto kFields = std::tuple{
      field("kind", &T::kind),
      field("stack", &T::stack),
      field("core_nm", &T::core_nm),
      field("bottom_oxide_um", &T::bottom_oxide_um),
      field("wavelength_um", &T::wavelength_um),
      field("layer", &T::layer),
      field("dimensions", &T::dimensions),
      field("polarization", &T::polarization),
      field("x_um", &T::x_um),
      field("y_um", &T::y_um),
      field("z_um", &T::z_um),
      field("step_nm", &T::step_nm),
      field("courant", &T::courant),
      field("pml_cells", &T::pml_cells),
      field("boundaries", &T::boundaries),
      field("spectrum", &T::spectrum),
      field("rect", &T::rect),
      field("circle", &T::circle),
      field("ring", &T::ring),
      field("source", &T::source),
      field("monitor", &T::monitor),
      field("stop", &T::stop),
      field("view", &T::view),
  };
};

}  // namespace detail

QL_JOB_RECORD_READERS(ItemSpec)
QL_JOB_RECORD_LIST_READER(ItemSpec)
QL_JOB_RECORD_READERS(BoundarySpec)
QL_JOB_RECORD_READERS(SpectrumSpec)
QL_JOB_RECORD_READERS(StopSpec)
QL_JOB_RECORD_READERS(ViewSpec)
QL_JOB_RECORD_READERS(FdtdTask)

}  // namespace job

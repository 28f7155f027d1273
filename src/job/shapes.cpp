// Readers of the shape records.
#include "job/shapes.h"

#include "job/internal/define_record.h"

namespace job {
namespace detail {

template <>
struct RecordTraits<RectSpec> {
  static constexpr std::string_view kName = "RectSpec";
  static constexpr auto kFields =
      std::tuple{field("layer", &RectSpec::layer), field("center_um", &RectSpec::center_um),
                 field("size_um", &RectSpec::size_um)};
};

template <>
struct RecordTraits<CircleSpec> {
  static constexpr std::string_view kName = "CircleSpec";
  static constexpr auto kFields =
      std::tuple{field("layer", &CircleSpec::layer), field("center_um", &CircleSpec::center_um),
                 field("radius_um", &CircleSpec::radius_um)};
};

template <>
struct RecordTraits<RingSpec> {
  static constexpr std::string_view kName = "RingSpec";
  static constexpr auto kFields =
      std::tuple{field("layer", &RingSpec::layer), field("center_um", &RingSpec::center_um),
                 field("radius_um", &RingSpec::radius_um), field("width_um", &RingSpec::width_um)};
};

}  // namespace detail

QL_JOB_RECORD_READERS(RectSpec)
QL_JOB_RECORD_LIST_READER(RectSpec)
QL_JOB_RECORD_READERS(CircleSpec)
QL_JOB_RECORD_LIST_READER(CircleSpec)
QL_JOB_RECORD_READERS(RingSpec)
QL_JOB_RECORD_LIST_READER(RingSpec)

}  // namespace job

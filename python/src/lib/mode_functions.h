// The mode functions of the module as descriptors: slab_modes() and vector_modes().
#pragma once

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "facade/modes.h"
#include "lib/binding.h"
#include "lib/function.h"
#include "lib/worker.h"

namespace python {

struct SlabModes {
  static constexpr const char* kName = "slab_modes";
  static constexpr const char* kSummary = "A slab's guided modes, each a dict.";
  static constexpr Execution kExecution = Execution::kDetached;

  struct Request {
    double below, core, above, thickness_um;
    std::string polarization;
    double wavelength_um;
    std::vector<double> x_um;
  };
  static constexpr std::tuple kFields{
      field("below", &Request::below),
      field("core", &Request::core),
      field("above", &Request::above),
      field("thickness_um", &Request::thickness_um),
      field("polarization", &Request::polarization),
      field("wavelength_um", &Request::wavelength_um),
      field("x_um", &Request::x_um),
  };
  using Response = std::vector<mode::slab::SlabModeField>;
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& modes);
};

struct VectorModes {
  static constexpr const char* kName = "vector_modes";
  static constexpr std::array kParams{
      Param{"x_um", Conversion::kRealArray1},
      Param{"y_um", Conversion::kRealArray1},
      Param{"permittivity", Conversion::kComplexArray2},
      Param{"wavelength_um", Conversion::kNumber},
      Param{"count", Conversion::kCount},
      Param{"near_index", Conversion::kNumber, Presence::kRequiredOrNone},
      Param{"boundaries", Conversion::kFourTexts},
      Param{"pml_um", Conversion::kFourNumbers},
      Param{"pml_strength", Conversion::kNumber},
      Param{"timeout_s", Conversion::kNumber, Presence::kRequiredOrNone},
  };
  static constexpr const char* kSummary =
      "A cross-section's full-vector modes, each a dict with its fields as `(ny, nx)` arrays.";
  // The call waits for its worker thread detached, attaching only to look at signals.
  static constexpr Execution kExecution = Execution::kDetached;

  struct Request {
    facade::VectorModesRequest cross_section;
    double wavelength_um;
    std::uint64_t count;
    std::optional<double> near_index;
    std::optional<double> timeout_s;
    run::RunControl control;
  };
  // The façade's result with what the wait kept: a kept exception is raised in its place.
  struct Response {
    core::Result<facade::VectorModesOutcome> result;
    KeptException kept;
    std::optional<double> timeout_s;
  };
  static std::optional<Request> request(Arguments& arguments);
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& response);
};

// The wait of vector_modes: facade::vector_modes on a worker thread while the caller, detached,
// looks at Python's signals every 50 ms.
core::Result<facade::VectorModesOutcome> wait_vector_modes(
    const facade::VectorModesRequest& request, double wavelength_um, std::size_t count,
    std::optional<double> near_index, KeptException& kept, const run::RunControl& control);

}  // namespace python

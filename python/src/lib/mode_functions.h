// The mode functions of the module as descriptors: slab_modes() and vector_modes().
#pragma once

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
  static constexpr const char* kSummary =
      "A cross-section's full-vector modes, each a dict with its fields as `(ny, nx)` arrays.";
  // The call waits for its worker thread detached, attaching only to look at signals.
  static constexpr Execution kExecution = Execution::kDetached;
  static constexpr bool kBudgeted = true;

  // The cross-section takes every parameter of its own but the permittivity, which comes with
  // its shape to be checked.
  using CrossSection = facade::VectorModesRequest;
  struct Arguments {
    CrossSection cross_section;
    ComplexArray<2> permittivity;
    double wavelength_um;
    std::uint64_t count;
    std::optional<double> near_index;
    std::optional<double> timeout_s;
  };
  static constexpr std::tuple kFields{
      field("x_um", &Arguments::cross_section, &CrossSection::x_um),
      field("y_um", &Arguments::cross_section, &CrossSection::y_um),
      field("permittivity", &Arguments::permittivity),
      field("wavelength_um", &Arguments::wavelength_um),
      field("count", &Arguments::count),
      field("near_index", &Arguments::near_index, Presence::kRequiredOrNone),
      field("boundaries", &Arguments::cross_section, &CrossSection::boundaries),
      field("pml_um", &Arguments::cross_section, &CrossSection::pml_um),
      field("pml_strength", &Arguments::cross_section, &CrossSection::pml_strength),
      field("timeout_s", &Arguments::timeout_s, Presence::kRequiredOrNone),
  };
  // The arguments with the permittivity moved into the cross-section, and the call's control.
  struct Request {
    Arguments arguments;
    run::RunControl control;
  };
  // The façade's result with what the wait kept: a kept exception is raised in its place.
  struct Response {
    core::Result<facade::VectorModesOutcome> result;
    KeptException kept;
    std::optional<double> timeout_s;
  };
  // Checks the permittivity's shape (ValueError) and the timeout.
  static std::optional<Request> request(Arguments&& arguments);
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& response);
};

// The wait of vector_modes: facade::vector_modes on a worker thread while the caller, detached,
// looks at Python's signals every 50 ms.
core::Result<facade::VectorModesOutcome> wait_vector_modes(
    const facade::VectorModesRequest& request, double wavelength_um, std::size_t count,
    std::optional<double> near_index, KeptException& kept, const run::RunControl& control);

}  // namespace python

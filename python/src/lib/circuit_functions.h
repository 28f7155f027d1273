// The circuit function of the module as a descriptor: circuit_spectrum().
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "facade/s_parameters.h"
#include "lib/binding.h"
#include "lib/function.h"
#include "lib/touchstone_functions.h"

namespace python {

// Ties a Python-callable function to the native spectrum pipeline through static members alone.
// Arguments named in kFields fill a Request, call passes its netlist and wavelengths on, and
// convert turns a successful Response into a Python object. The order of kFields is also the
// positional argument order.
struct CircuitSpectrum {
  static constexpr const char* kName = "circuit_spectrum";
  static constexpr const char* kSummary = "A circuit's spectrum from its netlist as JSON.";
  static constexpr Execution kExecution = Execution::kDetached;

  struct Request {
    std::string netlist;
    std::vector<double> wavelength_um;
  };
  static constexpr std::tuple kFields{
      field("netlist", &Request::netlist),
      field("wavelength_um", &Request::wavelength_um),
  };
  using Response = facade::SParameters;
  static core::Result<Response> call(Request&& request);
  static Ref convert(Response&& parameters) { return spectrum_to_dict(std::move(parameters)); }
};

}  // namespace python

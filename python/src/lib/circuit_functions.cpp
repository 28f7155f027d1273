// The circuit function of the module: request, pipeline call and result.
#include "lib/circuit_functions.h"

#include "facade/circuit_text/spectrum.h"

namespace python {
namespace {

constexpr std::size_t kNetlist = slot(CircuitSpectrum::kParams, "netlist");
constexpr std::size_t kWavelength = slot(CircuitSpectrum::kParams, "wavelength_um");

}  // namespace

std::optional<CircuitSpectrum::Request> CircuitSpectrum::request(Arguments& arguments) {
  return Request{.netlist = std::move(arguments.text(kNetlist)),
                 .wavelength_um = std::move(arguments.real_array(kWavelength))};
}

core::Result<CircuitSpectrum::Response> CircuitSpectrum::call(Request&& request) {
  return circuit::text::spectrum(request.netlist, request.wavelength_um);
}

}  // namespace python

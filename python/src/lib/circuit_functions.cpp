// The circuit function of the module: request, pipeline call and result.
#include "lib/circuit_functions.h"

#include "facade/circuit_text/spectrum.h"

namespace python {

core::Result<CircuitSpectrum::Response> CircuitSpectrum::call(Request&& request) {
  return circuit::text::spectrum(request.netlist, request.wavelength_um);
}

}  // namespace python

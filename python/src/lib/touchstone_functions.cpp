// The Touchstone functions of the module: requests, façade calls and results.
#include "lib/touchstone_functions.h"

#include "lib/errors.h"
#include "lib/results.h"

namespace python {

Ref spectrum_to_dict(facade::SParameters&& parameters) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const std::size_t n = parameters.ports.size();
  const std::array<std::size_t, 3> shape = {parameters.wavelength_um.size(), n, n};
  const bool ok =
      set_item(dict.get(), "ports", text_list(parameters.ports)) &&
      set_item(dict.get(), "wavelength_um", real_array(std::move(parameters.wavelength_um))) &&
      set_item(dict.get(), "s", complex_array(std::move(parameters.s), shape));
  return ok ? std::move(dict) : Ref();
}

core::Result<ReadTouchstone::Response> ReadTouchstone::call(Request&& request) {
  return facade::read_touchstone(request.path, request.convention);
}

std::optional<WriteTouchstone::Request> WriteTouchstone::request(Arguments&& arguments) {
  std::vector<std::string>& ports = arguments.ports;
  std::vector<double>& wavelength_um = arguments.wavelength_um;
  ComplexArray<3>& s = arguments.s;
  const std::size_t n = ports.size();
  if (s.shape != std::array{wavelength_um.size(), n, n}) {
    const std::string message = "s must have the shape (nλ, n, n) = (" +
                                std::to_string(wavelength_um.size()) + ", " + std::to_string(n) +
                                ", " + std::to_string(n) + "), not " + shape_text(s.shape);
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return std::nullopt;
  }
  core::Result<facade::SParameters> parameters =
      facade::SParameters::make(std::move(ports), std::move(wavelength_um), std::move(s.values));
  if (!parameters.ok()) {
    set_core_error(std::move(parameters).error());
    return std::nullopt;
  }
  return Request{.path = std::move(arguments.path),
                 .parameters = std::move(parameters).value(),
                 .convention = std::move(arguments.convention),
                 .significant_digits = arguments.significant_digits};
}

core::Result<WriteTouchstone::Response> WriteTouchstone::call(Request&& request) {
  QL_TRY(facade::write_touchstone(request.path, std::move(request.parameters), request.convention,
                                  request.significant_digits));
  return Response{};
}

}  // namespace python

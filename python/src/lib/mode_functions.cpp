// The mode functions of the module: requests, the worker wait, façade calls and results.
#include "lib/mode_functions.h"

#include "core/numbers.h"
#include "lib/errors.h"
#include "lib/results.h"

namespace python {
namespace {

Ref slab_mode_dict(mode::slab::SlabModeField& m) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const bool ok = set_item(dict.get(), "polarization", text(m.polarization)) &&
                  set_item(dict.get(), "order", count_object(m.order)) &&
                  set_item(dict.get(), "effective_index", float_object(m.effective_index)) &&
                  set_item(dict.get(), "x_um", real_array(std::move(m.x_um))) &&
                  set_item(dict.get(), "field", real_array(std::move(m.field)));
  return ok ? std::move(dict) : Ref();
}

Ref vector_mode_dict(mode::vector::ModeRecord& m) {
  const std::array<std::size_t, 2> shape = {m.y_um.size(), m.x_um.size()};
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const bool ok =
      set_item(dict.get(), "effective_index",
               Ref(PyComplex_FromDoubles(m.effective_index.real(), m.effective_index.imag()))) &&
      set_item(dict.get(), "te_fraction", float_object(m.te_fraction)) &&
      set_item(dict.get(), "x_um", real_array(std::move(m.x_um))) &&
      set_item(dict.get(), "y_um", real_array(std::move(m.y_um))) &&
      set_item(dict.get(), "ex", complex_array(std::move(m.ex), shape)) &&
      set_item(dict.get(), "ey", complex_array(std::move(m.ey), shape)) &&
      set_item(dict.get(), "ez", complex_array(std::move(m.ez), shape)) &&
      set_item(dict.get(), "hx", complex_array(std::move(m.hx), shape)) &&
      set_item(dict.get(), "hy", complex_array(std::move(m.hy), shape)) &&
      set_item(dict.get(), "hz", complex_array(std::move(m.hz), shape));
  return ok ? std::move(dict) : Ref();
}

std::size_t cells_along(const std::vector<double>& edges) {
  return edges.empty() ? 0 : edges.size() - 1;
}

}  // namespace

core::Result<SlabModes::Response> SlabModes::call(Request&& r) {
  return facade::slab_modes(r.below, r.core, r.above, r.thickness_um, r.polarization,
                            r.wavelength_um, r.x_um);
}

Ref SlabModes::convert(Response&& modes) {
  Ref list(PyList_New(0));
  if (!list) return list;
  for (mode::slab::SlabModeField& m : modes) {
    Ref item = slab_mode_dict(m);
    if (!item || PyList_Append(list.get(), item.get()) != 0) return Ref();
  }
  return list;
}

std::optional<VectorModes::Request> VectorModes::request(Arguments&& arguments) {
  const ComplexArray<2>& permittivity = arguments.permittivity;
  const std::size_t nx = cells_along(arguments.cross_section.x_um);
  const std::size_t ny = cells_along(arguments.cross_section.y_um);
  if (permittivity.shape != std::array{ny, nx}) {
    const std::string message = "permittivity must have one value per cell, shape (ny, nx) = (" +
                                numbers::integer(std::uint64_t{ny}) + ", " +
                                numbers::integer(std::uint64_t{nx}) + "), not " +
                                shape_text(permittivity.shape);
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return std::nullopt;
  }
  std::optional<run::RunControl> control = run_control(arguments.timeout_s);
  if (!control) return std::nullopt;
  arguments.cross_section.permittivity = std::move(arguments.permittivity.values);
  return Request{.arguments = std::move(arguments), .control = std::move(*control)};
}

core::Result<facade::VectorModesOutcome> wait_vector_modes(
    const facade::VectorModesRequest& request, double wavelength_um, std::size_t count,
    std::optional<double> near_index, KeptException& kept, const run::RunControl& control) {
  return wait_for_worker(
      [&] { return facade::vector_modes(request, wavelength_um, count, near_index, control); },
      kept, control);
}

core::Result<VectorModes::Response> VectorModes::call(Request&& request) {
  const Arguments& a = request.arguments;
  KeptException kept;
  core::Result<facade::VectorModesOutcome> result =
      wait_vector_modes(a.cross_section, a.wavelength_um, static_cast<std::size_t>(a.count),
                        a.near_index, kept, request.control);
  return Response{.result = std::move(result), .kept = std::move(kept), .timeout_s = a.timeout_s};
}

Ref VectorModes::convert(Response&& response) {
  // A kept signal exception wins over whatever the work returned.
  if (response.kept.held()) return Ref(response.kept.restore());
  if (!response.result.ok()) return Ref(set_core_error(std::move(response.result).error()));
  facade::VectorModesOutcome& outcome = response.result.value();
  if (!outcome) {
    QL_ASSERT(response.timeout_s.has_value(),
              "a mode solve stops without a kept exception only at its deadline");
    const std::string message =
        "the mode solve stopped at its timeout, " + numbers::plain(*response.timeout_s) + " s";
    PyErr_SetString(PyExc_TimeoutError, message.c_str());
    return Ref();
  }
  Ref list(PyList_New(0));
  if (!list) return list;
  for (mode::vector::ModeRecord& m : *outcome) {
    Ref item = vector_mode_dict(m);
    if (!item || PyList_Append(list.get(), item.get()) != 0) return Ref();
  }
  return list;
}

}  // namespace python

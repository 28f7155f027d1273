// The material functions of the module: requests, façade calls and results.
#include "lib/material_functions.h"

#include "lib/results.h"

namespace python {
namespace {

Ref model_dict(material::catalogue::ModelSummary& model) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const bool ok =
      set_item(dict.get(), "id", text(model.id)) &&
      set_item(dict.get(), "name", text(model.name)) &&
      set_item(dict.get(), "default", bool_object(model.is_default)) &&
      set_item(dict.get(), "axes", text_list(model.axes)) &&
      set_item(dict.get(), "range_um", float_pair(model.range_um.first, model.range_um.second)) &&
      set_item(dict.get(), "temperature_k", optional_float(model.temperature_k)) &&
      set_item(dict.get(), "composition", optional_float(model.composition)) &&
      set_item(dict.get(), "accuracy", text(model.accuracy)) &&
      set_item(dict.get(), "sources", text_list(model.sources));
  return ok ? std::move(dict) : Ref();
}

Ref material_dict(material::catalogue::MaterialSummary& material) {
  Ref dict(PyDict_New());
  Ref models(PyList_New(0));
  if (!dict || !models) return Ref();
  for (material::catalogue::ModelSummary& model : material.models) {
    Ref item = model_dict(model);
    if (!item || PyList_Append(models.get(), item.get()) != 0) return Ref();
  }
  const bool ok = set_item(dict.get(), "id", text(material.id)) &&
                  set_item(dict.get(), "name", text(material.name)) &&
                  set_item(dict.get(), "formula", text(material.formula)) &&
                  set_item(dict.get(), "models", std::move(models));
  return ok ? std::move(dict) : Ref();
}

}  // namespace

core::Result<Materials::Response> Materials::call(Request&&) { return facade::materials(); }

Ref Materials::convert(Response&& materials) {
  Ref list(PyList_New(0));
  if (!list) return list;
  for (material::catalogue::MaterialSummary& material : materials) {
    Ref item = material_dict(material);
    if (!item || PyList_Append(list.get(), item.get()) != 0) return Ref();
  }
  return list;
}

core::Result<RefractiveIndex::Response> RefractiveIndex::call(Request&& request) {
  return facade::refractive_index(request.material, request.wavelengths_um, request.options);
}

Ref RefractiveIndex::convert(Response&& index) { return complex_array(std::move(index)); }

core::Result<GroupIndex::Response> GroupIndex::call(Request&& request) {
  return facade::group_index(request.material, request.wavelengths_um, request.options);
}

Ref GroupIndex::convert(Response&& index) { return real_array(std::move(index)); }

}  // namespace python

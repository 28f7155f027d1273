// The module functions materials(), refractive_index() and group_index().
#include "lib/material_functions.h"

#include "facade/materials.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/results.h"

namespace python {
namespace {

constexpr Param kIndexParams[] = {
    {"material", Kind::text},
    {"wavelength_um", Kind::real_array1},
    {"model", Kind::text, true, true},
    {"axis", Kind::text, true, true},
    {"temperature_k", Kind::number, true, true},
    {"composition", Kind::number, true, true},
};
constexpr Signature kRefractiveIndex{"refractive_index", kIndexParams};
constexpr Signature kGroupIndex{"group_index", kIndexParams};

// The bound arguments of refractive_index and group_index.
struct IndexCall {
  std::string material;
  std::vector<double> wavelengths_um;
  facade::IndexOptions options;
};

std::optional<IndexCall> index_args(const Signature& signature, PyObject* const* args,
                                    Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = bind_arguments(signature, args, nargs, kwnames);
  if (!bound) return std::nullopt;
  return IndexCall{std::move(bound->text(0)), std::move(bound->real_array(1)),
                   facade::IndexOptions{bound->optional_text(2), bound->optional_text(3),
                                        bound->optional_number(4), bound->optional_number(5)}};
}

Ref model_dict(material::catalogue::ModelSummary& model) {
  Ref dict(PyDict_New());
  if (!dict) return dict;
  const bool ok = set_item(dict.get(), "id", text(model.id)) &&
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

PyObject* materials_to_dicts(PyObject*, PyObject*) {
  return guarded([]() -> PyObject* {
    Ref list(PyList_New(0));
    if (!list) return nullptr;
    for (material::catalogue::MaterialSummary& material : facade::materials()) {
      Ref item = material_dict(material);
      if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* refractive_index_body(IndexCall call) {
  core::Result<std::vector<std::complex<double>>> result = error::Error{error::Farm{}};
  {
    Detached detached;
    result = facade::refractive_index(call.material, call.wavelengths_um, call.options);
  }
  if (!result.ok()) return set_core_error(std::move(result).error());
  return complex_array(std::move(result).value()).release();
}

PyObject* group_index_body(IndexCall call) {
  core::Result<std::vector<double>> result = error::Error{error::Farm{}};
  {
    Detached detached;
    result = facade::group_index(call.material, call.wavelengths_um, call.options);
  }
  if (!result.ok()) return set_core_error(std::move(result).error());
  return real_array(std::move(result).value()).release();
}

PyObject* refractive_index_args(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::optional<IndexCall> call = index_args(kRefractiveIndex, args, nargs, kwnames);
    return call ? refractive_index_body(std::move(*call)) : nullptr;
  });
}

PyObject* group_index_args(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::optional<IndexCall> call = index_args(kGroupIndex, args, nargs, kwnames);
    return call ? group_index_body(std::move(*call)) : nullptr;
  });
}

}  // namespace python

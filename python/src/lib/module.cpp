// The extension module quenlight._quenlight: its definition, initialisation and attributes.
#include <string>

#include "core/memory.h"
#include "core/parallel.h"
#include "lib/errors.h"
#include "lib/functions.h"
#include "lib/numpy.h"
#include "lib/py.h"

namespace python {
namespace {

constexpr const char* kCoreVersion = QUENLIGHT_VERSION;

// Appends `name` to the module's __all__ (made when missing), then sets the attribute. Steals
// `value`. -1 with an exception set on failure; what was added before stays.
int add_name(PyObject* module, const char* name, PyObject* value) {
  Ref owned(value);
  if (!owned) return -1;
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return -1;
  }
  Ref name_object = text(name);
  if (!name_object || PyList_Append(all.get(), name_object.get()) != 0) return -1;
  return PyObject_SetAttrString(module, name, owned.get());
}

int module_body(PyObject* module) {
  if (add_name(module, "core_version", PyUnicode_FromString(kCoreVersion)) != 0) return -1;
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  for (PyMethodDef& def : module_functions().methods()) {
    PyObject* function = PyCMethod_New(&def, module, module_name.get(), nullptr);
    if (add_name(module, def.ml_name, function) != 0) return -1;
  }
  return 0;
}

int module_exec(PyObject* module) noexcept {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "the module body runs on a module object");
    return -1;
  }
  // The module keeps process-wide Python objects (the internal-failure class, pathlib.Path), which
  // must not be shared between interpreters: it loads only in the main one.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError,
                    "quenlight._quenlight can be loaded only in the main interpreter");
    return -1;
  }
  if (import_numpy() != 0) return -1;
  // What the package read of the process's mappings before this module, and the dense algebra
  // library with it, were loaded; absent when the module is imported without its package.
  std::string maps_before;
  if (Ref name{PyUnicode_FromString("quenlight")}) {
    if (Ref package{PyImport_GetModule(name.get())}) {
      if (Ref maps{PyObject_GetAttrString(package.get(), "_maps_before_load")}) {
        if (const char* text = PyUnicode_AsUTF8(maps.get())) maps_before = text;
      }
    }
  }
  if (PyErr_Occurred() != nullptr) PyErr_Clear();
  {
    // The memory estimates take the threads running now (the interpreter's, and those the
    // libraries started when they were loaded) as not the pool's.
    Detached detached;
    parallel::keep_pool();
    memory::note_maps_before_load(maps_before);
    memory::settle_after_load();
  }
  PyObject* result = guarded([&]() -> PyObject* {
    if (module_body(module) != 0) return nullptr;
    return Py_None;
  });
  return result == nullptr ? -1 : 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_quenlight", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace python

PyMODINIT_FUNC PyInit__quenlight() { return PyModuleDef_Init(&python::module_definition); }

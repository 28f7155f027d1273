// A test-only extension module that drives the binding layer's error paths: every error variant
// through the exception mapping, and an invariant failure through the entry guard. It is built with
// the test suites and never installed.
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/error.h"
#include "lib/errors.h"
#include "lib/py.h"

namespace {

// One sample error of each variant, in variant order.
std::vector<error::Error> samples() {
  using circuit::netlist::PortRef;
  namespace nl = circuit::netlist::errors;
  std::vector<error::Error> out;
  out.emplace_back(error::InvalidValue{"wavelength", "must be positive and finite, got -1 um"});
  out.emplace_back(error::OutsideValidity{"sio2", 5.0, 0.21, 3.71});
  out.emplace_back(error::Io{"/no/such/job.toml", "No such file or directory (os error 2)"});
  out.emplace_back(error::Parse{"job.toml, line 3", "expected a value"});
  out.emplace_back(error::Netlist{nl::Dangling{PortRef{"wg1", "o2"}}});
  out.emplace_back(error::Gpu{"no device"});
  out.emplace_back(error::Farm{"no workers"});
  return out;
}

// raise_error(index): raises the sample error of variant `index` through the exception mapping.
PyObject* raise_error(PyObject*, PyObject* arg) {
  return python::guarded([&]() -> PyObject* {
    const long index = PyLong_AsLong(arg);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    std::vector<error::Error> errors = samples();
    if (index < 0 || index >= static_cast<long>(errors.size())) {
      PyErr_SetString(PyExc_IndexError, "no sample error with that index");
      return nullptr;
    }
    return python::set_core_error(std::move(errors[static_cast<std::size_t>(index)]));
  });
}

// fail_invariant(sentence): an invariant failure inside a guarded entry.
PyObject* fail_invariant(PyObject*, PyObject* arg) {
  return python::guarded([&]() -> PyObject* {
    const char* sentence = PyUnicode_AsUTF8(arg);
    if (sentence == nullptr) return nullptr;
    QL_ASSERT(false, sentence);
    Py_RETURN_NONE;
  });
}

// fail_detached(sentence): an invariant failure while the thread is detached from the interpreter.
PyObject* fail_detached(PyObject*, PyObject* arg) {
  return python::guarded([&]() -> PyObject* {
    const char* sentence = PyUnicode_AsUTF8(arg);
    if (sentence == nullptr) return nullptr;
    std::string copy = sentence;
    python::Detached detached;
    QL_ASSERT(false, copy);
    Py_RETURN_NONE;
  });
}

PyMethodDef hook_methods[] = {
    {"raise_error", raise_error, METH_O, nullptr},
    {"fail_invariant", fail_invariant, METH_O, nullptr},
    {"fail_detached", fail_detached, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot hook_slots[] = {
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef hook_definition = {
    PyModuleDef_HEAD_INIT, "_quenlight_test_hooks", "", 0, hook_methods, hook_slots,
    nullptr,               nullptr,                 nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__quenlight_test_hooks() { return PyModuleDef_Init(&hook_definition); }

// Entry points of the material functions of the module.
#pragma once

#include "lib/py.h"

namespace python {

PyObject* materials_to_dicts(PyObject* module, PyObject* unused);
PyObject* refractive_index_args(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames);
PyObject* group_index_args(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames);

}  // namespace python

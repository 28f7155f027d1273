// The NumPy C API for the extension module: one array-API table shared by all its files.
#pragma once

#include "lib/py.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL quenlight_ARRAY_API
#ifndef QUENLIGHT_NUMPY_DEFINE_TABLE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace python {

// Imports NumPy's C API table (once per process); -1 with an exception set on failure.
int import_numpy();

}  // namespace python

// The table of the module's functions, in the order in which they are added (and listed in
// __all__).
#pragma once

#include <span>

#include "lib/py.h"

namespace python {

// Static method records; each entry point guards its call (python::guarded).
std::span<PyMethodDef> module_functions();

}  // namespace python

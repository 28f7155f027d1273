// The module's function table, in the order in which the functions are added (and listed in
// __all__).
#pragma once

#include "lib/function.h"

namespace python {

// The table of the module functions, made once per process.
FunctionTable& module_functions();

}  // namespace python

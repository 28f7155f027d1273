// The function table, in the module's documented order: one row per module function.
#include "lib/functions.h"

#include "lib/circuit_functions.h"
#include "lib/conformance_function.h"
#include "lib/job_functions.h"
#include "lib/material_functions.h"
#include "lib/mode_functions.h"
#include "lib/touchstone_functions.h"

namespace python {

FunctionTable& module_functions() {
  static FunctionTable table({
      function_row<Materials>(),
      function_row<RefractiveIndex>(),
      function_row<GroupIndex>(),
      function_row<SlabModes>(),
      function_row<VectorModes>(),
      function_row<CheckJob>(),
      function_row<RunJob>(),
      function_row<FdfdSParameters>(),
      function_row<CircuitSpectrum>(),
      function_row<ReadTouchstone>(),
      function_row<WriteTouchstone>(),
      function_row<Conformance>(),
  });
  return table;
}

}  // namespace python

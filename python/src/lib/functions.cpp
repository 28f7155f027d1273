// The function table.
#include "lib/functions.h"

#include <array>

namespace python {

std::span<PyMethodDef> module_functions() {
  // Functions join this table, in their documented order, as they are built.
  static std::array<PyMethodDef, 0> table{};
  return table;
}

}  // namespace python

// The one definition of NumPy's C API table.
#define QUENLIGHT_NUMPY_DEFINE_TABLE
#include "lib/numpy.h"

namespace python {

int import_numpy() {
  // import_array1 returns its argument from this function when the import fails.
  import_array1(-1);
  return 0;
}

}  // namespace python

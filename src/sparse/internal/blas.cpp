// Holding OpenBLAS to one thread.
#include "sparse/internal/blas.h"

#include <mutex>

extern "C" void openblas_set_num_threads(int num_threads);

namespace sparse::internal {

void hold_blas_to_one_thread() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace sparse::internal

// The dense linear-algebra library's own threads: held to one, because the worker pool
// parallelises every caller of the library.
#pragma once

namespace sparse {

// Sets OpenBLAS to one thread, once per process; safe to call from any thread at any time.
void hold_blas_to_one_thread();

}  // namespace sparse

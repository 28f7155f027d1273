// The dense linear-algebra library as the sparse solvers use it: OpenBLAS held to one thread (the
// worker pool parallelises), and the few CBLAS/LAPACKE entry points of the dense fronts.
#pragma once

namespace sparse::internal {

// Sets OpenBLAS to one thread, once per process; safe to call from any thread at any time.
void hold_blas_to_one_thread();

}  // namespace sparse::internal

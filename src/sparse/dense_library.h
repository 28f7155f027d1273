// The dense linear-algebra libraries as a guest of the process uses them: the calls of the module
// and of the sparse LU library held to the calling thread, made one at a time where a library is
// not safe to enter from several threads, and their work buffers counted for the memory estimates.
// The code that talks to the libraries lives in sparse/internal/blas.cpp, whose opening comment
// says which they are and what the module relies on.
#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace sparse {

// Who calls a dense library: the module's own kernels (the multifrontal fronts, over CBLAS), the
// module's LAPACK calls (the projected eigenproblems), or the sparse LU library, which binds to
// the process's BLAS by itself.
enum class DenseCaller { kKernels, kLapack, kLuLibrary };

// Holds, while it lives, every OpenBLAS of the pthreads build that the module's dense work may
// reach to one thread for each of its calls, because the pool runs that work in parallel already
// (one team of threads inside each pool task would run threads × threads). That build offers only
// a process-wide thread count for this: it is set to one when the first hold of the process
// starts and put back to what it was when the last one ends, unless something else has changed
// it meanwhile. Nothing where no such build is reached (the OpenMP build follows the calling
// thread's own OpenMP count, which DenseCall sets for each call). Holds nest, and may live on any
// thread.
class DenseLibraryHold {
 public:
  DenseLibraryHold();
  ~DenseLibraryHold();
  DenseLibraryHold(const DenseLibraryHold&) = delete;
  DenseLibraryHold& operator=(const DenseLibraryHold&) = delete;
};

// Whether the sparse LU library's dense calls go to OpenBLAS, which takes a work buffer for every
// thread inside one of its routines at once and keeps it for the life of the process.
bool lu_library_maps_blas_buffers();

// OpenBLAS takes one work buffer (memory::kBlasBufferBytes of address space) from its table, one
// table for the process, for each thread inside one of its routines at the same time, maps a new
// one when every buffer in the table is taken, and keeps it for the life of the process. A
// `BlasBuffers` is the promise, kept for as long as it lives, that the thread holding it may be
// inside OpenBLAS beside every other thread that holds one: the address space of every buffer the
// promises held at once may need is checked to be there when a promise is made. Promises count
// threads, never calls: one buffer for each thread that holds any, however many it holds. Moving
// transfers the promise; it ends on the thread that got it.
class BlasBuffers {
 public:
  BlasBuffers() = default;
  BlasBuffers(BlasBuffers&& other) noexcept : holds_(std::exchange(other.holds_, false)) {}
  BlasBuffers& operator=(BlasBuffers&& other) noexcept {
    std::swap(holds_, other.holds_);
    return *this;
  }
  BlasBuffers(const BlasBuffers&) = delete;
  BlasBuffers& operator=(const BlasBuffers&) = delete;
  ~BlasBuffers();

 private:
  explicit BlasBuffers(bool holds) : holds_(holds) {}
  friend core::Result<BlasBuffers> reserve_blas_buffers(std::string_view what);

  bool holds_ = false;  // whether this is a promise at all
};

// Promises the calling thread a buffer beside those promised already. Fails with an
// `OutOfMemory` of `what` when the address space for a buffer that no earlier promise accounted
// for (and `memory::kArenaBytes` besides) isn't there.
core::Result<BlasBuffers> reserve_blas_buffers(std::string_view what);

// The buffers the promises have accounted for (the most threads that held one at once), and how
// many of them the promises held now take.
struct BlasBufferCount {
  std::size_t accounted = 0;
  std::size_t promised = 0;
};
BlasBufferCount blas_buffer_count();

// LAPACK's eigenvalues and right eigenvectors of the r × r column-major matrix `a` (zgeev; `a` is
// overwritten), or, with `b`, the generalised ones α/β of the pencil (a, b) (zggev; both
// overwritten; `values` then receives α and `beta` β). `values` and `beta` hold r values and
// `vectors` r × r, column-major. Returns LAPACK's info (0 on success).
int dense_eigen(std::size_t r, std::complex<double>* a, std::complex<double>* values,
                std::complex<double>* vectors);
int dense_eigen_pencil(std::size_t r, std::complex<double>* a, std::complex<double>* b,
                       std::complex<double>* values, std::complex<double>* beta,
                       std::complex<double>* vectors);

}  // namespace sparse

namespace sparse::detail {

// What the module found the dense libraries to be: for each caller, the library file that serves
// it and the build it was seen to be (OpenBLAS's configuration text and its build, "BLIS 0.9.0",
// "a library not known to be reentrant"), a line each.
std::string dense_library_description();

// Marks, while it lives, a call of `caller` into its dense library on this thread: a library
// that is not safe to enter from several threads at once is entered by one such call at a time
// (the others wait); the pthreads build of OpenBLAS is held to one thread (a DenseLibraryHold),
// and for the OpenMP build this thread's OpenMP count is one for the call and put back after.
// Nests.
class DenseCall {
 public:
  explicit DenseCall(DenseCaller caller);
  ~DenseCall();
  DenseCall(const DenseCall&) = delete;
  DenseCall& operator=(const DenseCall&) = delete;

 private:
  DenseCaller caller_;
  DenseLibraryHold hold_;
};

}  // namespace sparse::detail

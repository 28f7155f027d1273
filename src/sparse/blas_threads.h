// The dense linear-algebra library's own threads and work buffers: held to one thread, because the
// worker pool parallelises every caller of the library; and its buffers mapped while they can be.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace sparse {

// Sets OpenBLAS to one thread, once per process; safe to call from any thread at any time.
void hold_blas_to_one_thread();

// OpenBLAS maps one work buffer for each thread that is inside one of its routines at the same
// time, and keeps it for the life of the process; when that mapping fails it retries forever.
// A `BlasBuffers` is the promise, kept for as long as it lives, that `threads` more threads may be
// inside OpenBLAS at once without it mapping a new buffer: the buffers are mapped up front, while
// the address space is checked to be there. Moving transfers the promise; it ends on the thread
// that got it.
class BlasBuffers {
 public:
  BlasBuffers() = default;
  explicit BlasBuffers(std::size_t threads) : threads_(threads) {}
  BlasBuffers(BlasBuffers&& other) noexcept : threads_(other.threads_) { other.threads_ = 0; }
  BlasBuffers& operator=(BlasBuffers&& other) noexcept {
    std::swap(threads_, other.threads_);
    return *this;
  }
  BlasBuffers(const BlasBuffers&) = delete;
  BlasBuffers& operator=(const BlasBuffers&) = delete;
  ~BlasBuffers();

 private:
  std::size_t threads_ = 0;
};

// Makes sure OpenBLAS holds work buffers for every thread promised one, these `threads` included,
// mapping the missing ones now. A thread that holds a promise is covered for all the work it
// starts while it holds it: a promise it asks for meanwhile is empty. Fails with an `OutOfMemory`
// of `what` when the address space for the missing buffers (and `memory::kArenaBytes` besides)
// can't be had, without mapping anything.
core::Result<BlasBuffers> reserve_blas_buffers(std::size_t threads, std::string_view what);

}  // namespace sparse

// The dense linear-algebra library's own threads and work buffers: held to one thread, because the
// worker pool parallelises every caller of the library; and its buffers mapped while they can be.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace sparse {

// Sets OpenBLAS to one thread and ends the worker threads it started when it was loaded, with the
// work buffer each of them mapped; once per process, safe to call from any thread at any time.
// Called when the module is loaded, and before every first use of the library.
void hold_blas_to_one_thread();

// OpenBLAS, held to one thread, takes one work buffer from its table (one table for the process)
// for each thread inside one of its routines at the same time, maps a new one when every buffer
// in the table is taken, and keeps it for the life of the process; when that mapping fails it
// retries forever. A `BlasBuffers` is the promise, kept for as long as it lives, that the thread
// holding it may be inside OpenBLAS, beside every other thread that holds one, without it mapping
// a new buffer: the buffers are mapped up front, while the address space is checked to be there.
// Promises count threads, never calls: one buffer for each thread that holds any, however many it
// holds (a thread is inside the library for one of its calls at a time). Moving transfers the
// promise; it ends on the thread that got it.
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

// Makes sure OpenBLAS holds a work buffer for every thread promised one, the calling thread
// included, mapping the missing one now. Fails with an `OutOfMemory` of `what` when the address
// space for it (and `memory::kArenaBytes` besides) can't be had, without mapping anything.
core::Result<BlasBuffers> reserve_blas_buffers(std::string_view what);

// The work buffers that promises have had OpenBLAS map, all still mapped, and how many of them
// the promises held now take.
struct BlasBufferCount {
  std::size_t mapped = 0;
  std::size_t promised = 0;
};
BlasBufferCount blas_buffer_count();

}  // namespace sparse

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

// Who may call the dense library under a promise of work buffers.
enum class BlasCallers {
  kThisThread,         // the thread that holds the promise
  kThisThreadAndPool,  // and every worker of the pool, for work it spreads over the pool
};

// OpenBLAS, held to one thread, takes one work buffer from its table for each thread inside one
// of its routines at the same time, maps a new one when every buffer in the table is taken, and
// keeps it for the life of the process; when that mapping fails it retries forever.
// A `BlasBuffers` is the promise, kept for as long as it lives, that its callers may be inside
// OpenBLAS at once without it mapping a new buffer: the buffers are mapped up front, while the
// address space is checked to be there. Promises count threads, never calls: one buffer for each
// thread that holds a promise and is not one of the pool's workers, and one for each of the pool's
// workers while any promise covers the pool, however many promises there are. Moving transfers
// the promise; it ends on the thread that got it.
class BlasBuffers {
 public:
  BlasBuffers() = default;
  BlasBuffers(BlasBuffers&& other) noexcept
      : holds_(std::exchange(other.holds_, false)), pool_(std::exchange(other.pool_, false)) {}
  BlasBuffers& operator=(BlasBuffers&& other) noexcept {
    std::swap(holds_, other.holds_);
    std::swap(pool_, other.pool_);
    return *this;
  }
  BlasBuffers(const BlasBuffers&) = delete;
  BlasBuffers& operator=(const BlasBuffers&) = delete;
  ~BlasBuffers();

 private:
  BlasBuffers(bool holds, bool pool) : holds_(holds), pool_(pool) {}
  friend core::Result<BlasBuffers> reserve_blas_buffers(BlasCallers callers, std::string_view what);

  bool holds_ = false;  // whether this is a promise at all
  bool pool_ = false;   // whether it covers the pool's workers
};

// Makes sure OpenBLAS holds a work buffer for every thread promised one, `callers` included,
// mapping the missing ones now. On one of the pool's workers a promise covers the whole pool
// (which worker runs a task can't be foreseen). Fails with an `OutOfMemory` of `what` when the
// address space for the missing buffers (and `memory::kArenaBytes` besides) can't be had,
// without mapping anything.
core::Result<BlasBuffers> reserve_blas_buffers(BlasCallers callers, std::string_view what);

// The work buffers that promises have had OpenBLAS map, all still mapped, and how many of them
// the promises held now take.
struct BlasBufferCount {
  std::size_t mapped = 0;
  std::size_t promised = 0;
};
BlasBufferCount blas_buffer_count();

}  // namespace sparse

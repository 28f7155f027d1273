// Promises of the dense library's work buffers count the threads that may be inside the library at
// once, never the promises: the pool's workers once, and each other thread that holds one once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "sparse/blas_threads.h"

namespace sparse {
namespace {

std::size_t promised() { return blas_buffer_count().promised; }

// Every promise is backed by mapped buffers, and none is ever unmapped.
void expect_backed() {
  const BlasBufferCount count = blas_buffer_count();
  EXPECT_GE(count.mapped, count.promised);
}

TEST(BlasBuffersTest, PromisesCountThreadsNotCalls) {
  const std::size_t workers = parallel::pool_workers();
  EXPECT_EQ(workers + 1, parallel::concurrency());
  ASSERT_EQ(promised(), 0u);
  {
    auto pool = reserve_blas_buffers(BlasCallers::kThisThreadAndPool, "test");
    ASSERT_TRUE(pool.ok());
    EXPECT_EQ(promised(), workers + 1);
    // Solves side by side on the pool, each promising the pool again (as concurrent eigensolves
    // do), nested ones among them: no promise adds a buffer.
    std::atomic<std::size_t> most{0};
    parallel::for_each(4 * (workers + 1), [&](std::size_t) {
      auto again = reserve_blas_buffers(BlasCallers::kThisThreadAndPool, "test");
      auto nested = reserve_blas_buffers(BlasCallers::kThisThread, "test");
      ASSERT_TRUE(again.ok() && nested.ok());
      std::size_t now = promised();
      for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
    });
    EXPECT_EQ(most.load(), workers + 1);
    // Two more threads outside the pool, each holding a promise for itself at the same time: one
    // buffer each.
    std::latch holding(3), release(1);
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t) {
      callers.emplace_back([&] {
        auto own = reserve_blas_buffers(BlasCallers::kThisThread, "test");
        EXPECT_TRUE(own.ok());
        holding.count_down();
        release.wait();
      });
    }
    holding.arrive_and_wait();
    EXPECT_EQ(promised(), workers + 3);
    expect_backed();
    release.count_down();
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(promised(), workers + 1);
  }
  EXPECT_EQ(promised(), 0u);
  // A thread's own promise, without the pool, is one buffer; a moved promise ends once.
  std::thread([] {
    std::optional<BlasBuffers> kept;
    {
      auto own = reserve_blas_buffers(BlasCallers::kThisThread, "test");
      ASSERT_TRUE(own.ok());
      kept.emplace(std::move(own).value());
    }
    EXPECT_EQ(promised(), 1u);
    kept.reset();
    EXPECT_EQ(promised(), 0u);
  }).join();
  expect_backed();
}

}  // namespace
}  // namespace sparse

// Promises of the dense library's work buffers count the threads that may be inside the library at
// once, never the promises: each thread that holds one, once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "sparse/dense_library.h"

namespace sparse {
namespace {

std::size_t promised() { return blas_buffer_count().promised; }

// Every promise is accounted for by the address space of a buffer, and none is ever given back.
void expect_backed() {
  const BlasBufferCount count = blas_buffer_count();
  EXPECT_GE(count.accounted, count.promised);
}

TEST(BlasBuffersTest, PromisesCountThreadsNotCalls) {
  const std::size_t threads = parallel::concurrency();
  ASSERT_EQ(promised(), 0u);
  {
    auto own = reserve_blas_buffers("test");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(promised(), 1u);
    // Solves side by side on the pool, each promising again (as concurrent eigensolves do), nested
    // ones among them: a thread counts once, whichever tasks it runs, and the pool never promises
    // buffers to threads that hold none.
    std::atomic<std::size_t> most{0};
    parallel::for_each(4 * threads, [&](std::size_t) {
      auto again = reserve_blas_buffers("test");
      auto nested = reserve_blas_buffers("test");
      ASSERT_TRUE(again.ok() && nested.ok());
      std::size_t now = promised();
      for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
    });
    EXPECT_GE(most.load(), 1u);
    EXPECT_LE(most.load(), threads);
    EXPECT_EQ(promised(), 1u);
    // Two more threads outside the pool, each holding a promise at the same time: one buffer each.
    std::latch holding(3), release(1);
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t) {
      callers.emplace_back([&] {
        auto theirs = reserve_blas_buffers("test");
        EXPECT_TRUE(theirs.ok());
        holding.count_down();
        release.wait();
      });
    }
    holding.arrive_and_wait();
    EXPECT_EQ(promised(), 3u);
    expect_backed();
    release.count_down();
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(promised(), 1u);
  }
  EXPECT_EQ(promised(), 0u);
  // A moved promise ends once.
  std::thread([] {
    std::optional<BlasBuffers> kept;
    {
      auto own = reserve_blas_buffers("test");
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

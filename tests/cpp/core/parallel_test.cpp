// The parallel layer: the same results with one thread and with many.
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/assert.h"
#include "core/error.h"
#include "core/result.h"
#include "support/errors.h"

namespace {

// A floating-point sum whose rounding depends on the order of additions.
double chunked_sum(const std::vector<double>& values) {
  return parallel::reduce(
      values.size(), 37, 0.0,
      [&](std::size_t begin, std::size_t end) {
        double s = 0;
        for (std::size_t i = begin; i < end; ++i) s += values[i];
        return s;
      },
      [](double a, double b) { return a + b; });
}

TEST(ParallelTest, SameResultsWithOneAndManyThreads) {
  std::vector<double> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(double(i)) * 1e3 / (i + 1.0);

  double one = 0, many = 0;
  std::vector<double> squares_one(values.size()), squares_many(values.size());
  parallel::with_threads(1, [&] {
    EXPECT_EQ(parallel::concurrency(), 1u);
    one = chunked_sum(values);
    parallel::for_each(values.size(),
                       [&](std::size_t i) { squares_one[i] = values[i] * values[i]; });
  });
  parallel::with_threads(8, [&] {
    many = chunked_sum(values);
    parallel::for_each(
        values.size(), [&](std::size_t i) { squares_many[i] = values[i] * values[i]; }, 64);
  });
  EXPECT_EQ(one, many);  // bit for bit: fixed chunks, combined in order
  EXPECT_EQ(squares_one, squares_many);
}

TEST(ParallelTest, ChunksCoverTheRangeOnce) {
  // Plain loops, and loops placed by one affinity record reused over ranges of several sizes:
  // each body call gets exactly one whole chunk, and every index is visited once.
  parallel::ChunkAffinity affinity;
  for (const bool placed : {false, true}) {
    for (std::size_t n : {0u, 1u, 5u, 64u, 1000u, 1000u, 64u}) {
      std::vector<std::atomic<int>> hits(n);
      auto body = [&](std::size_t begin, std::size_t end) {
        EXPECT_EQ(begin % 7, 0u);
        EXPECT_EQ(end, std::min(begin + 7, n));
        for (std::size_t i = begin; i < end; ++i) hits[i]++;
      };
      if (placed) {
        parallel::for_chunks(n, 7, affinity, body);
      } else {
        parallel::for_chunks(n, 7, body);
      }
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << i << " placed " << placed;
    }
  }
}

// The workers counted as started: each that ran a task, and no more than the pool has. A caller
// running part of its own loop is not one of them.
TEST(ParallelTest, CountsTheWorkersThatRanItsTasksAsStarted) {
  std::mutex mutex;
  std::set<std::thread::id> workers;
  parallel::with_threads(8, [&] {
    parallel::for_each(1024, [&](std::size_t) {
      if (!parallel::on_pool_worker()) return;
      const std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
    });
  });
  EXPECT_GE(parallel::started_workers(), workers.size());
  EXPECT_LE(parallel::started_workers(), parallel::pool_workers());
}

TEST(ParallelTest, JoinsAndScopesWaitForTheirTasks) {
  int a = 0, b = 0;
  parallel::join([&] { a = 1; }, [&] { b = 2; });
  EXPECT_EQ(a + b, 3);

  std::atomic<int> done{0};
  {
    parallel::Scope scope;
    for (int i = 0; i < 16; ++i) scope.spawn([&] { done++; });
    scope.wait();
    EXPECT_EQ(done.load(), 16);
  }
}

TEST(ParallelTest, InvariantFailuresInTasksReachTheCaller) {
  EXPECT_THROW(parallel::for_each(
                   1000, [](std::size_t i) { QL_ASSERT(i != 500, "index 500 is never visited"); }),
               core::InvariantFailure);
}

TEST(ParallelTest, AScopeLeftWithoutWaitingStillReportsItsTasksFailure) {
  const auto failing_scope = [] {
    parallel::Scope scope;
    scope.spawn([] { QL_ASSERT(false, "the task fails"); });
  };
  EXPECT_THROW(failing_scope(), core::InvariantFailure);

  // When the owner's frame is already being left by its own exception, that one arrives.
  struct OwnFailure {};
  const auto failing_owner = [] {
    parallel::Scope scope;
    scope.spawn([] { QL_ASSERT(false, "the task fails"); });
    throw OwnFailure{};
  };
  EXPECT_THROW(failing_owner(), OwnFailure);
}

}  // namespace

TEST(ParallelTest, MappedResultsKeepIndexOrderAndTheFirstFailure) {
  // Index i fails when its bit is set in `failing`; otherwise it gives i².
  auto map = [](std::size_t n, std::uint64_t failing) {
    return parallel::map_results(n, [&](std::size_t i) -> core::Result<std::size_t> {
      if ((failing >> i) & 1) {
        return error::Error{error::InvalidValue{"index", std::to_string(i)}};
      }
      return i * i;
    });
  };
  for (const std::size_t threads : {1u, 8u}) {
    parallel::with_threads(threads, [&] {
      const auto all = map(40, 0);
      ASSERT_TRUE(all.ok());
      for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ((*all)[i], i * i);
      EXPECT_TRUE(map(0, 0)->empty());
      const auto failed = map(40, (1ull << 7) | (1ull << 3) | (1ull << 30));
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(test_support::invalid_reason(failed), "3") << threads;
    });
  }
}

namespace {

// Texts made on the pool are taken in chunk order, each chunk once, whatever the threads; a
// failure while making one reaches the caller.
TEST(ParallelTest, OrderedTextsComeInChunkOrder) {
  auto joined = [](std::size_t n, std::size_t chunk) {
    std::string out;
    std::atomic<int> takers{0};
    parallel::ordered_texts(
        n, chunk,
        [](std::size_t begin, std::size_t end, std::string& text) {
          EXPECT_TRUE(text.empty());
          for (std::size_t i = begin; i < end; ++i) text += std::to_string(i) + ' ';
        },
        [&](std::string& text) {
          EXPECT_EQ(takers.fetch_add(1), 0) << "take calls overlap";
          out += text;
          takers.fetch_sub(1);
        });
    return out;
  };
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    std::string expected;
    for (std::size_t i = 0; i < n; ++i) expected += std::to_string(i) + ' ';
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
      std::string one;
      std::string many;
      parallel::with_threads(1, [&] { one = joined(n, chunk); });
      parallel::with_threads(4, [&] { many = joined(n, chunk); });
      EXPECT_EQ(one, expected) << n << " " << chunk;
      EXPECT_EQ(many, expected) << n << " " << chunk;
    }
  }
  parallel::with_threads(4, [&] {
    EXPECT_THROW(parallel::ordered_texts(
                     100, 3,
                     [](std::size_t begin, std::size_t, std::string&) {
                       QL_ASSERT(begin != 42, "a chunk fails");
                     },
                     [](std::string&) {}),
                 core::InvariantFailure);
  });
}

}  // namespace

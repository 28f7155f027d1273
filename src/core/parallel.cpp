// The parallel layer on oneTBB.
#include "core/parallel.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "core/memory.h"

namespace parallel {

namespace {

// The pool's workers that have run one of this layer's tasks and have not ended.
std::atomic<std::size_t> workers_started{0};

// Counts the thread it lives on among the started workers, for the thread's life.
struct StartedWorker {
  StartedWorker() { workers_started.fetch_add(1, std::memory_order_relaxed); }
  ~StartedWorker() { workers_started.fetch_sub(1, std::memory_order_relaxed); }
  StartedWorker(const StartedWorker&) = delete;
  StartedWorker& operator=(const StartedWorker&) = delete;
};

// What each task of this layer runs inside: the budget of the call that started its loop, join or
// scope, and, on a worker of the pool, the worker's mark as started, made at its first task and
// gone when the thread ends.
class TaskFrame {
 public:
  explicit TaskFrame(memory::CallBudget* budget) : carried_(budget) {
    thread_local bool marked = false;
    if (marked || !on_pool_worker()) return;
    marked = true;
    thread_local const StartedWorker started;
  }
  TaskFrame(const TaskFrame&) = delete;
  TaskFrame& operator=(const TaskFrame&) = delete;

 private:
  memory::detail::CarriedBudget carried_;
};

// The chunks of [0, n) on the pool, each body call on one whole chunk, as the partitioner places
// them (simple: one task per chunk; affinity: where the same chunks ran last time).
template <class Partitioner>
void run_chunks(std::size_t n, std::size_t chunk, FunctionRef<void(std::size_t, std::size_t)> body,
                Partitioner&& partitioner) {
  if (n == 0) return;
  const std::size_t step = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (n + step - 1) / step;
  if (chunks == 1) {
    body(0, n);
    return;
  }
  // Each task compares its estimates with the memory budget of the call that started the loop.
  memory::CallBudget* const budget = memory::detail::innermost_budget();
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, chunks, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        const TaskFrame frame(budget);
        for (std::size_t c = range.begin(); c != range.end(); ++c) {
          const std::size_t begin = c * step;
          body(begin, std::min(begin + step, n));
        }
      },
      std::forward<Partitioner>(partitioner));
}

}  // namespace

void for_chunks(std::size_t n, std::size_t chunk,
                FunctionRef<void(std::size_t, std::size_t)> body) {
  run_chunks(n, chunk, body, tbb::simple_partitioner());
}

struct ChunkAffinity::Impl {
  tbb::affinity_partitioner partitioner;
};

ChunkAffinity::ChunkAffinity() : impl_(std::make_unique<Impl>()) {}
ChunkAffinity::~ChunkAffinity() = default;

void for_chunks(std::size_t n, std::size_t chunk, ChunkAffinity& affinity,
                FunctionRef<void(std::size_t, std::size_t)> body) {
  run_chunks(n, chunk, body, affinity.impl_->partitioner);
}

void ordered_texts(std::size_t n, std::size_t chunk,
                   FunctionRef<void(std::size_t, std::size_t, std::string&)> make,
                   FunctionRef<void(std::string&)> take) {
  if (n == 0) return;
  const std::size_t step = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (n + step - 1) / step;
  if (chunks == 1 || concurrency() == 1) {
    std::string text;
    for (std::size_t c = 0; c < chunks; ++c) {
      text.clear();
      make(c * step, std::min(c * step + step, n), text);
      take(text);
    }
    return;
  }
  std::size_t next = 0;
  memory::CallBudget* const budget = memory::detail::innermost_budget();
  tbb::parallel_pipeline(
      2 * concurrency(),
      tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                          [&](tbb::flow_control& control) -> std::size_t {
                                            if (next == chunks) control.stop();
                                            return next++;
                                          }) &
          tbb::make_filter<std::size_t, std::string>(tbb::filter_mode::parallel,
                                                     [&](std::size_t c) {
                                                       const TaskFrame frame(budget);
                                                       std::string text;
                                                       make(c * step, std::min(c * step + step, n),
                                                            text);
                                                       return text;
                                                     }) &
          tbb::make_filter<std::string, void>(tbb::filter_mode::serial_in_order,
                                              [&](std::string text) {
                                                const TaskFrame frame(budget);
                                                take(text);
                                              }));
}

void join(FunctionRef<void()> a, FunctionRef<void()> b) {
  memory::CallBudget* const budget = memory::detail::innermost_budget();
  tbb::parallel_invoke(
      [&] {
        const TaskFrame frame(budget);
        a();
      },
      [&] {
        const TaskFrame frame(budget);
        b();
      });
}

struct Scope::Impl {
  tbb::task_group group;
  int unwinding_at_start = std::uncaught_exceptions();
};

Scope::Scope() : impl_(std::make_unique<Impl>()) {}

Scope::~Scope() noexcept(false) {
  // Waiting is mandatory before a task_group dies: the tasks hold references into the enclosing
  // frame. A task's failure still reaches the owner, unless the owner's frame is already being
  // left by an exception of its own, which then goes on unchanged.
  std::exception_ptr failure;
  try {
    impl_->group.wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && std::uncaught_exceptions() == impl_->unwinding_at_start) {
    std::rethrow_exception(failure);
  }
}

void Scope::spawn(std::function<void()> task) {
  impl_->group.run([budget = memory::detail::innermost_budget(), task = std::move(task)] {
    const TaskFrame frame(budget);
    task();
  });
}

void Scope::wait() { impl_->group.wait(); }

std::size_t concurrency() {
  return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

std::size_t pool_workers() {
  const std::size_t threads =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return threads > 1 ? threads - 1 : 0;
}

std::size_t started_workers() { return workers_started.load(std::memory_order_relaxed); }

bool on_pool_worker() {
  // A caller holds the slot its arena keeps for it (slot 0) or none at all (-2, before its first
  // loop); the pool's workers take the other slots.
  return tbb::this_task_arena::current_thread_index() > 0;
}

void keep_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An initialised arena holds the pool; it is never destroyed, so the pool outlives every call.
    auto* const arena = new tbb::task_arena();
    arena->initialize();
  });
}

void with_threads(std::size_t threads, FunctionRef<void()> f) {
  const int slots = static_cast<int>(std::clamp<std::size_t>(threads, 1, 4096));
  tbb::task_arena arena(slots);
  arena.execute([&] { f(); });
}

}  // namespace parallel

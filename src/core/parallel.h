// The one layer over the shared worker pool: parallel loops over index ranges and chunks, scoped
// joins, and a way to pin the number of threads. Only orchestration code calls it; kernels stay
// plain functions over spans and ranges.
//
// Every task runs under the memory budget (memory::CallBudget) of the thread that started its loop,
// join or scope, so that a call's estimates compare with one figure on whichever thread they run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace parallel {

// A non-owning reference to a callable; the callable must outlive the call that receives it.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f)  // NOLINT: implicit, as a function parameter
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(object),
                             std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// Calls body(begin, end) for the consecutive chunks [0, chunk), [chunk, 2 chunk), … of [0, n), the
// last one possibly shorter, on the shared pool. The chunks depend on n and chunk only, never on
// the number of threads. An exception thrown by a body (an invariant failure) reaches the caller.
void for_chunks(std::size_t n, std::size_t chunk, FunctionRef<void(std::size_t, std::size_t)> body);

// Remembers which thread ran each chunk of a loop, so that a later loop over the same chunks runs
// each chunk on the thread that ran it last, where its data may still sit in that core's cache.
// For sweeps repeated over the same long vectors. One loop at a time may use it.
class ChunkAffinity {
 public:
  ChunkAffinity();
  ~ChunkAffinity();
  ChunkAffinity(const ChunkAffinity&) = delete;
  ChunkAffinity& operator=(const ChunkAffinity&) = delete;

 private:
  friend void for_chunks(std::size_t, std::size_t, ChunkAffinity&,
                         FunctionRef<void(std::size_t, std::size_t)>);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// for_chunks with the chunks placed as `affinity` remembers; the chunks, and so the results, are
// the same as without it.
void for_chunks(std::size_t n, std::size_t chunk, ChunkAffinity& affinity,
                FunctionRef<void(std::size_t, std::size_t)> body);

// Calls body(i) for every i in [0, n), `grain` indices per task.
template <class F>
void for_each(std::size_t n, F&& body, std::size_t grain = 1) {
  for_chunks(n, grain, [&body](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) body(i);
  });
}

// Calls make(i) for every i in [0, n), one task each, where make returns a core::Result; gives
// the values in index order, or the first failure in index order, as a loop over i would (though
// every i is made).
template <class Make>
auto map_results(std::size_t n, Make&& make)
    -> core::Result<std::vector<typename std::invoke_result_t<Make&, std::size_t>::value_type>> {
  using Made = std::invoke_result_t<Make&, std::size_t>;
  std::vector<std::optional<Made>> made(n);
  for_each(n, [&](std::size_t i) { made[i].emplace(make(i)); });
  std::vector<typename Made::value_type> values;
  values.reserve(n);
  for (std::optional<Made>& one : made) {
    if (!one->ok()) return std::move(*one).error();
    values.push_back(std::move(*one).value());
  }
  return values;
}

// A reduction whose result does not depend on the number of threads: map(begin, end) gives one
// partial result per fixed chunk, and the partials are combined in chunk order, starting from
// `init`: combine(combine(init, p0), p1)…
template <class T, class Map, class Combine>
T reduce(std::size_t n, std::size_t chunk, T init, Map&& map, Combine&& combine) {
  if (n == 0) return init;
  const std::size_t step = chunk == 0 ? 1 : chunk;
  const std::size_t chunks = (n + step - 1) / step;
  std::vector<T> partial(chunks, init);
  for_chunks(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const std::size_t begin = c * step;
      const std::size_t end = begin + step < n ? begin + step : n;
      partial[c] = map(begin, end);
    }
  });
  T result = std::move(init);
  for (T& p : partial) result = combine(std::move(result), std::move(p));
  return result;
}

// Calls make(begin, end, text) for the consecutive chunks [0, chunk), [chunk, 2 chunk), … of
// [0, n) on the shared pool, each into an empty text of its own, and take(text) for every text in
// chunk order, one call at a time. At most twice as many texts as the loop has threads are held at
// once, so a large output is made on all threads in little more than its own memory. The chunks
// depend on n and chunk only. An exception thrown by make or take reaches the caller.
void ordered_texts(std::size_t n, std::size_t chunk,
                   FunctionRef<void(std::size_t, std::size_t, std::string&)> make,
                   FunctionRef<void(std::string&)> take);

// Runs a and b, possibly at the same time, and returns when both have ended.
void join(FunctionRef<void()> a, FunctionRef<void()> b);

// A scoped join: tasks spawned into a scope run on the pool; wait() (and the destructor) returns
// when all of them have ended. An exception of a task is rethrown by wait(), or by the destructor
// when wait() was not called (unless the scope is left by another exception already). A budget
// that a task runs under must outlive the wait.
class Scope {
 public:
  Scope();
  ~Scope() noexcept(false);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  void spawn(std::function<void()> task);
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number of threads that parallel loops started from the calling thread may use.
std::size_t concurrency();

// The pool's worker threads, for the whole process: the threads besides their callers that the
// parallel loops of all callers share (one fewer than the threads a loop may use at most).
std::size_t pool_workers();

// The pool's workers alive now that have run a task of this layer: threads the pool started, whose
// stacks and allocator arenas are mapped. Threads of the process that the pool did not start (the
// interpreter's, a script's own, other libraries') are never among them; a worker that has not
// yet run one of these tasks is not counted either, which errs towards counting its start again.
std::size_t started_workers();

// Whether the calling thread is one of the pool's workers, running a task of some loop; a caller
// running a part of its own loop is not.
bool on_pool_worker();

// Keeps the pool's workers for the life of the process once they have started. Without it, the
// pool ends its workers whenever no thread outside it uses the pool any more, as when each call
// runs on a thread of its own, and starts them again, with new stacks, for the next call.
void keep_pool();

// Runs f with parallel loops limited to `threads` threads (at least 1); loops started inside f,
// nested ones included, use no more. Used by tests to compare one thread with several.
void with_threads(std::size_t threads, FunctionRef<void()> f);

}  // namespace parallel

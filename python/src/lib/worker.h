// Long calls on a scoped worker thread: the calling thread, detached from the interpreter, waits
// in 50 ms slices, runs Python's signal handlers between them, and stops the work through the run
// control when a handler raises.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/assert.h"
#include "core/memory.h"
#include "core/run_control.h"
#include "lib/py.h"

namespace python {

// The exception a signal handler raised while a call waited, kept to be raised in place of the
// call's result. Filled and restored only with the thread attached; moving it touches nothing of
// Python.
class KeptException {
 public:
  KeptException() = default;
  KeptException(KeptException&& other) noexcept
      : type_(std::exchange(other.type_, nullptr)),
        value_(std::exchange(other.value_, nullptr)),
        traceback_(std::exchange(other.traceback_, nullptr)) {}
  KeptException& operator=(KeptException&&) = delete;
  KeptException(const KeptException&) = delete;
  // Usually empty by now (restored); one still held (the wait ended by an internal failure)
  // is dropped with the thread attached, whether or not it was.
  ~KeptException() {
    if (type_ == nullptr && value_ == nullptr && traceback_ == nullptr) return;
    const PyGILState_STATE state = PyGILState_Ensure();
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
    PyGILState_Release(state);
  }

  bool held() const { return type_ != nullptr; }
  // Takes over the current Python exception (attached).
  void keep_current() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
    PyErr_Fetch(&type_, &value_, &traceback_);
  }
  // Makes it the current Python exception again (attached); returns null for the caller to pass on.
  PyObject* restore() {
    PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr),
                  std::exchange(traceback_, nullptr));
    return nullptr;
  }

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// How long the waiting thread sleeps between two looks at Python's signals.
inline constexpr std::chrono::milliseconds kSignalSlice{50};

// Runs work() on a worker thread of its own and returns its result once it has ended. Called
// detached. Each 50 ms without the work ending, unless an exception is already kept, the thread
// attaches, runs Python's pending signal handlers, and when one raises, requests the stop on
// `control` and keeps the exception in `kept`. An exception that ends the work (an internal
// failure, or running out of memory as memory::OutOfMemory) continues on the calling thread after
// the join. The work holds, as its memory::CallBudget, the limits of the calling thread's budget.
template <class Work>
auto wait_for_worker(Work&& work, KeptException& kept,
                     const run::RunControl& control) -> decltype(work()) {
  using Result = decltype(work());
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  } channel;
  std::optional<Result> result;
  std::exception_ptr failure;
  std::thread worker;
  // The work's estimates compare with the budget the call took on this thread before the worker
  // (its stack and arena) was mapped.
  const memory::Limits budget = memory::budget_limits();
  try {
    worker = std::thread([&] {
      const memory::CallThread call_thread;
      try {
        result.emplace(memory::with_budget(budget, work));
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(channel.mutex);
        channel.done = true;
      }
      channel.cv.notify_one();
    });
  } catch (const std::system_error&) {
    core::fail_invariant("failed to spawn thread");
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(channel.mutex);
      if (channel.cv.wait_for(lock, kSignalSlice, [&] { return channel.done; })) break;
    }
    if (kept.held()) continue;
    const PyGILState_STATE state = PyGILState_Ensure();
    if (PyErr_CheckSignals() != 0) {
      control.request_stop();
      kept.keep_current();
    }
    PyGILState_Release(state);
  }
  worker.join();
  if (failure) std::rethrow_exception(failure);
  QL_ASSERT(result.has_value(), "a worker that ended without a failure left its result");
  return std::move(*result);
}

}  // namespace python

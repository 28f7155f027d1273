// How much memory this process can still obtain, for the estimates that refuse a problem before
// it is allocated, and the one phrase their messages end with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/parallel.h"

namespace memory {

// What the system reports, each part absent when it can't be read.
struct Limits {
  std::optional<double> available_bytes;      // MemAvailable of /proc/meminfo
  std::optional<double> cgroup_bytes;         // what the memory cgroups leave (cgroup_left_bytes)
  std::optional<double> address_space_bytes;  // the soft RLIMIT_AS, when one is set
  // The address space the process holds already, the buffers of the dense algebra library's own
  // threads counted whether they have mapped them yet or not (mapped_bytes_with_library()).
  std::optional<double> mapped_bytes;
  // The address space that starting a call's work maps before its own arrays (start_bytes), and
  // the threads it counts: those the work runs on, and those of them not running yet.
  double start_bytes = 0;
  std::size_t threads = 0;
  std::size_t new_threads = 0;
  // The dense algebra library's buffers that are mapped and promised to no work.
  std::size_t spare_buffers = 0;
};

// The bytes a process with these limits can still get: the available memory, what its memory
// cgroups leave, and, with an address-space limit, what the limit leaves above the space already
// mapped and the work's start (0 when none is left, the limit less the start when the mapped size
// is unknown); the least of the three. Infinity when none is known, so that nothing is refused on
// a system that says nothing.
double obtainable_bytes(const Limits& limits);

// The address space this process has mapped now (the first field of /proc/self/statm); none when
// it can't be read.
std::optional<double> mapped_bytes();

// What the soft RLIMIT_AS leaves above the address space mapped now and the space that calls in
// progress hold (AddressSpaceHold), 0 when none is left; infinity without a limit, where the
// system refuses a mapping only when memory itself runs out.
double address_space_left();

// A share of the address space kept, in one account for the whole process, for allocations that
// a call is about to make and that end the process when they fail (the sparse LU library's):
// address_space_left() counts it as taken from the moment it is held until it is given back, when
// the hold ends. Space the call has mapped meanwhile is counted twice, which errs on the side of
// refusing.
class AddressSpaceHold {
 public:
  AddressSpaceHold() = default;
  AddressSpaceHold(AddressSpaceHold&& other) noexcept;
  AddressSpaceHold& operator=(AddressSpaceHold&& other) noexcept;
  AddressSpaceHold(const AddressSpaceHold&) = delete;
  AddressSpaceHold& operator=(const AddressSpaceHold&) = delete;
  ~AddressSpaceHold();

  // Whether the share was granted.
  bool held() const { return held_; }
  std::uint64_t bytes() const { return bytes_; }
  // What address_space_left() gave when the share was asked for, before it.
  double left_bytes() const { return left_bytes_; }

 private:
  friend AddressSpaceHold hold_address_space(
      parallel::FunctionRef<std::optional<double>(double left_bytes)> size);
  bool held_ = false;
  std::uint64_t bytes_ = 0;
  double left_bytes_ = 0;
};

// Holds the share that size(left) names, where left is address_space_left() now; nothing when it
// names none. The look and the hold are one step under the account's lock, so that checks made at
// once on several threads see each other; `size` runs under that lock and must not use the
// account itself.
AddressSpaceHold hold_address_space(
    parallel::FunctionRef<std::optional<double>(double left_bytes)> size);

// What this process can get at this moment, whatever budget the calling thread holds: the least
// of the available memory, what its memory cgroups leave and address_space_left(). For the
// messages of a call that ran out of memory, which say what is left at the failure.
double obtainable_now();

// What the memory limits of this process's cgroups leave, read from the files under `root`
// ("/" for this process; tests give folders laid out alike). Cgroup v2: the cgroup of the "0::"
// line of proc/self/cgroup; v1: that of the line whose controllers include "memory". Each is
// found under its hierarchy's mount in proc/self/mountinfo (sys/fs/cgroup, or sys/fs/cgroup/memory
// for v1, when that names none), and it and each ancestor up to the mount that has a limit
// (the lower of memory.max and memory.high, "max" for none, or memory.limit_in_bytes) leave that
// limit less its usage (memory.current or memory.usage_in_bytes), less the inactive file pages of
// its memory.stat ("inactive_file", v1 "total_inactive_file"), which the kernel reclaims before it
// ends a process for want of memory. The least of what they leave; none when no level has a limit
// that can be read. A level whose usage can't be read leaves its whole limit.
std::optional<double> cgroup_left_bytes(std::string_view root);

// Which of a call's threads call the dense algebra library: none (the sampling of maps, the time
// stepping), the call's own thread alone (the library's sparse LU and the Krylov eigensolver), or
// every thread of its loops (the multifrontal LU, whose fronts spread over the pool).
enum class Work { kPlain, kDenseAlgebraOnCaller, kDenseAlgebra };

// The address space a call maps when its work starts on `threads` threads of which `new_threads`
// are not running yet, before any array of its own: each new thread's stack of `stack_bytes` and
// its allocator arena, and, for the threads that call the dense algebra library (one, or all
// `threads`), that library's buffer for each beyond the `spare_buffers` it has mapped already.
double start_bytes(std::size_t threads, std::size_t new_threads, double stack_bytes, Work work,
                   std::size_t spare_buffers = 0);

// The dense algebra library's work buffers that are mapped and promised to no work: the library
// keeps them for the life of the process, and each serves a thread that calls it without a new
// mapping. Set by the library's own layer whenever that changes; read by current_limits().
void set_spare_blas_buffers(std::size_t buffers);
std::size_t spare_blas_buffers();

// The address space each new thread's allocator arena reserves: the C library maps a heap of
// 64 MiB (twice its largest mmap threshold, 4 MiB · sizeof(long)) for every thread that allocates,
// up to eight arenas a core.
inline constexpr double kArenaBytes = 64.0 * 1024 * 1024;

// The buffer the dense algebra library (OpenBLAS as built for this system: 32 << 22 bytes) maps
// for each thread that calls it, kept for the thread's life.
inline constexpr double kBlasBufferBytes = 128.0 * 1024 * 1024;

// The limits of this process now: /proc/meminfo, getrlimit and /proc/self/statm, and the start of
// `work` on as many threads as parallel loops may use (the pool's workers and the call's own
// worker), the pool's workers that run already (parallel::started_workers) not counted as new. Each
// read is a fresh look; nothing is cached, since other processes change what is available.
Limits current_limits(Work work = Work::kDenseAlgebra);

// Marks, while it lives, the thread a call starts for its work, one of the threads whose start the
// estimates count. When such a thread ends, the C library keeps its stack and allocator arena for
// the next thread, which then maps neither: the start of a call's own thread is counted only while
// no ended one left them (while as many call threads are alive as ever were at once).
class CallThread {
 public:
  CallThread();
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;
};

// The dense algebra library's own threads (those it starts as it loads, none of the pool's) each
// map a buffer of kBlasBufferBytes when they first run, some time after the load and later still
// on a loaded machine. The address space the process holds once all `threads` of them have, from
// the address space it holds now and the text of /proc/self/maps now: the buffers already mapped
// are taken out and a buffer for each of the threads put in. Mapped buffers show as anonymous
// read-write regions that are whole multiples of a buffer (the kernel joins buffers that lie side
// by side), at most `threads` of them, none that meets a region of `maps_before`, the text of
// /proc/self/maps before the library was loaded, when that is known. Another's region of such a
// size, mapped since, makes the figure lower than the truth while the buffers aren't all mapped.
double with_library_thread_buffers(double mapped_bytes, std::string_view maps, std::size_t threads,
                                   std::string_view maps_before = {});

// Notes, once the library is found, that it has `threads` threads of its own and is held by
// `file` (as /proc/self/maps names it): from then on every estimate counts the address space as
// with_library_thread_buffers() of the moment, their buffers as taken whether they have mapped
// them yet or not, until all of them have been seen mapped (they are kept for the life of the
// process).
void note_library_threads(std::size_t threads, std::string_view file);

// Notes the text of /proc/self/maps from before the module, and the library with it, was loaded
// (the Python package reads it first); ignored when the library was loaded already.
void note_maps_before_load(std::string_view maps);

// The address space this process holds now with the buffers of the library's own threads that are
// not mapped yet; none when it can't be read.
std::optional<double> mapped_bytes_with_library();

// Called once when the module is loaded: waits, at most a second, until the library's own
// threads have mapped their buffers. The estimates count them either way; this is for whoever
// reads the process's size after the import (a limit set from it).
void settle_after_load();

// What a call can get for `work`: with a CallBudget held by this thread, the limits it took when
// the call started; else the limits now.
double obtainable_bytes(Work work = Work::kDenseAlgebra);

// Holds, for this thread and while it lives, the limits one call took when it started: every
// estimate of the call then compares with the same figure, so that a check and a run of one job
// decide alike. The parallel layer carries the budget of the thread that starts a loop, a join or
// a scope's tasks into each of its tasks, on whichever thread of the pool they run; a thread the
// call starts itself takes a budget of its own (budget_limits). Scopes nest; the innermost wins.
class CallBudget {
 public:
  explicit CallBudget(const Limits& limits);
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  const Limits& limits() const { return limits_; }

 private:
  CallBudget* outer_;
  Limits limits_;
  // The estimate last let through, noted from any of the call's threads.
  mutable std::mutex need_mutex_;
  std::string need_what_;
  double need_bytes_ = 0;
  double need_obtainable_ = 0;
  friend void note_need(std::string what, double bytes, double obtainable_bytes);
  friend std::string out_of_memory_text();
};

namespace detail {

// The innermost CallBudget of this thread, or null: what the parallel layer carries into tasks.
CallBudget* innermost_budget();

// Makes `budget` the innermost of this thread while it lives (a task of a loop started under it),
// then restores the one before.
class CarriedBudget {
 public:
  explicit CarriedBudget(CallBudget* budget);
  ~CarriedBudget();
  CarriedBudget(const CarriedBudget&) = delete;
  CarriedBudget& operator=(const CarriedBudget&) = delete;

 private:
  CallBudget* outer_;
};

}  // namespace detail

// Notes, in the innermost CallBudget of this thread (nowhere without one), what the call's
// largest estimate was for, its bytes and the bytes it was held against, once that estimate has
// been let through: "the fdtd simulation of 400 x 400 x 1 cells". A later note replaces an
// earlier one.
void note_need(std::string what, double bytes, double obtainable_bytes);

// The text a call that ran out of memory after all raises, from the innermost CallBudget of this
// thread: "out of memory: {what} needs about {} GB by its estimate, of the {} GB this call could
// get when it started; other processes may have taken memory since", or, before any estimate was
// noted, "out of memory before the call's need was estimated, with {} GB that this call could get
// when it started" (without a budget: "out of memory").
std::string out_of_memory_text();

// A std::bad_alloc that says what the allocation was for and how much the call needed.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Runs body() holding a CallBudget of `limits`. A std::bad_alloc that ends it leaves as
// OutOfMemory with out_of_memory_text() (one that is an OutOfMemory already leaves unchanged).
template <class Body>
auto with_budget(const Limits& limits, Body&& body) -> decltype(body()) {
  CallBudget budget(limits);
  try {
    return body();
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(out_of_memory_text());
  }
}

// The limits of the innermost CallBudget this thread holds, else current_limits(). What a call
// passes to the worker thread it starts.
Limits budget_limits();

// MemAvailable of a /proc/meminfo text, in bytes: the value of the line "MemAvailable: {} kB".
// None when the line is missing or malformed.
std::optional<double> meminfo_available_bytes(std::string_view meminfo);

// The longest text of one float in an event line: a sign, nine digits, the point, the exponent
// ("e-45") or the leading zeros of the plain form (0.0000123), and the comma.
inline constexpr double kTextBytesPerValue = 16;

// What handing back a run's log of `log_bytes` holds at once: each event's text, and the same
// text as a Python string (one byte a character for the log's ASCII), and a tenth more for the
// headers of the strings and the list (some 80 bytes a line; the lines that matter hold maps).
constexpr double read_back_bytes(double log_bytes) { return 2.1 * log_bytes; }

// The end that every refusal by memory shares: "more than the {} GB of memory this process can
// get", the bytes in GB as gigabytes() writes them.
std::string more_than_obtainable(double obtainable_bytes);

// Bytes as GB with one decimal: 1.5e9 gives "1.5"; below 0.05 GB, where that would be 0.0, with
// two significant digits: 4.12e7 gives "0.041". Nothing, or less, gives "0.0".
std::string gigabytes(double bytes);

}  // namespace memory

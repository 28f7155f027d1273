// How much memory this process can still obtain.
#include "core/memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/numbers.h"
#include "core/parallel.h"

namespace memory {
namespace {

// The start of a small /proc file, or none when it can't be read. 16 kB holds meminfo's
// MemAvailable line (its third) and the whole of statm.
std::optional<std::string> read_proc(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < 16384) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The unsigned decimal at the start of `text` after blanks (spaces and tabs: /proc/self/status
// puts a tab after its keys); none when there is none.
std::optional<std::uint64_t> leading_count(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const char* first = text.data() + start;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end == first) return std::nullopt;
  return value;
}

std::optional<double> page_size_bytes() {
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (page <= 0) return std::nullopt;
  return static_cast<double>(page);
}

std::optional<double> address_space_limit_bytes() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::optional<double> mapped_bytes() {
  // The first field of /proc/self/statm: the process's address space in pages.
  const std::optional<std::string> statm = read_proc("/proc/self/statm");
  const std::optional<double> page = page_size_bytes();
  if (!statm || !page) return std::nullopt;
  const std::optional<std::uint64_t> pages = leading_count(*statm);
  if (!pages) return std::nullopt;
  return static_cast<double>(*pages) * *page;
}

double address_space_left() {
  const std::optional<double> limit = address_space_limit_bytes();
  if (!limit) return std::numeric_limits<double>::infinity();
  return std::max(*limit - mapped_bytes().value_or(0.0), 0.0);
}

namespace {

// The stack size a new thread gets when its creator names none.
double default_stack_bytes() {
  pthread_attr_t attributes;
  std::size_t size = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  // The pool's threads ask for 4 MiB of stack; a thread made without a size takes the default.
  return std::max(static_cast<double>(size), 4.0 * 1024 * 1024);
}

thread_local CallBudget* innermost_budget = nullptr;

// The Threads line of /proc/self/status.
std::optional<std::uint64_t> thread_count() {
  const std::optional<std::string> status = read_proc("/proc/self/status");
  if (!status) return std::nullopt;
  constexpr std::string_view kKey = "\nThreads:";
  const std::size_t at = status->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  return leading_count(std::string_view(*status).substr(at + kKey.size()));
}

// The threads the process had when this library was loaded: the interpreter's and those the
// libraries it loaded start (OpenBLAS starts its own), none of them the pool's.
std::atomic<std::uint64_t> threads_at_load{thread_count().value_or(1)};

// The calls' own threads alive now, and the most that were alive at once.
std::atomic<std::size_t> call_threads_alive{0};
std::atomic<std::size_t> call_threads_most{0};

// The threads of `threads` that parallel loops may use that are not running yet, and the call's
// own worker, unless a call's thread that ended left its stack and arena for it.
std::size_t threads_to_start(std::size_t threads) {
  const std::uint64_t before = threads_at_load.load(std::memory_order_relaxed);
  const std::uint64_t now = thread_count().value_or(before);
  const std::uint64_t running =
      std::min<std::uint64_t>(now > before ? now - before : 0, threads - 1);
  const bool left_by_an_ended_call = call_threads_alive.load(std::memory_order_relaxed) <
                                     call_threads_most.load(std::memory_order_relaxed);
  return threads - static_cast<std::size_t>(running) - (left_by_an_ended_call ? 1 : 0);
}

}  // namespace

CallThread::CallThread() {
  const std::size_t alive = call_threads_alive.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t most = call_threads_most.load(std::memory_order_relaxed);
  while (alive > most && !call_threads_most.compare_exchange_weak(most, alive)) {
  }
}

CallThread::~CallThread() { call_threads_alive.fetch_sub(1, std::memory_order_relaxed); }

double obtainable_bytes(const Limits& limits) {
  double bytes = std::numeric_limits<double>::infinity();
  if (limits.available_bytes) bytes = *limits.available_bytes;
  if (limits.address_space_bytes) {
    const double left = std::max(
        *limits.address_space_bytes - limits.mapped_bytes.value_or(0.0) - limits.start_bytes, 0.0);
    bytes = std::min(bytes, left);
  }
  return bytes;
}

double start_bytes(std::size_t threads, std::size_t new_threads, double stack_bytes, Work work,
                   std::size_t spare_buffers) {
  double bytes = static_cast<double>(new_threads) * (stack_bytes + kArenaBytes);
  if (work == Work::kDenseAlgebra && threads > spare_buffers) {
    bytes += static_cast<double>(threads - spare_buffers) * kBlasBufferBytes;
  }
  return bytes;
}

namespace {

std::atomic<std::size_t> spare_buffers_now{0};

}  // namespace

void set_spare_blas_buffers(std::size_t buffers) {
  spare_buffers_now.store(buffers, std::memory_order_relaxed);
}

std::size_t spare_blas_buffers() { return spare_buffers_now.load(std::memory_order_relaxed); }

void settle_after_load() {
  // OpenBLAS starts its threads when it is loaded, and each maps its 128 MiB buffer as it starts,
  // a little later: a budget taken meanwhile would count that space as free. Wait, at most 200 ms,
  // until the mapped size has held still for 10 ms.
  std::optional<double> last = mapped_bytes();
  for (int i = 0; i < 20; ++i) {
    ::usleep(10000);
    const std::optional<double> now = mapped_bytes();
    if (now == last) break;
    last = now;
  }
  threads_at_load.store(thread_count().value_or(1), std::memory_order_relaxed);
}

Limits current_limits(Work work) {
  // First: the pool's runtime maps its own state the first time it is asked.
  const std::size_t threads = std::max<std::size_t>(parallel::concurrency(), 1);
  Limits limits;
  if (const std::optional<std::string> meminfo = read_proc("/proc/meminfo")) {
    limits.available_bytes = meminfo_available_bytes(*meminfo);
  }
  limits.address_space_bytes = address_space_limit_bytes();
  if (limits.address_space_bytes) {
    limits.threads = threads;
    limits.new_threads = threads_to_start(threads);
    limits.mapped_bytes = mapped_bytes();
    limits.spare_buffers = spare_blas_buffers();
    limits.start_bytes =
        start_bytes(threads, limits.new_threads, default_stack_bytes(), work, limits.spare_buffers);
  }
  return limits;
}

double obtainable_bytes(Work work) {
  if (innermost_budget == nullptr) return obtainable_bytes(current_limits(work));
  Limits limits = innermost_budget->limits();
  if (limits.address_space_bytes) {
    limits.start_bytes = start_bytes(limits.threads, limits.new_threads, default_stack_bytes(),
                                     work, limits.spare_buffers);
  }
  return obtainable_bytes(limits);
}

Limits budget_limits() {
  return innermost_budget != nullptr ? innermost_budget->limits() : current_limits();
}

CallBudget::CallBudget(const Limits& limits) : outer_(innermost_budget), limits_(limits) {
  innermost_budget = this;
}

CallBudget::~CallBudget() { innermost_budget = outer_; }

void note_need(std::string what, double bytes, double obtainable_bytes) {
  if (innermost_budget == nullptr) return;
  innermost_budget->need_what_ = std::move(what);
  innermost_budget->need_bytes_ = bytes;
  innermost_budget->need_obtainable_ = obtainable_bytes;
}

std::string out_of_memory_text() {
  const CallBudget* budget = innermost_budget;
  if (budget == nullptr) return "out of memory";
  if (budget->need_what_.empty()) {
    return "out of memory before the call's need was estimated, with " +
           gigabytes(obtainable_bytes(budget->limits_)) +
           " GB that this call could get when it started";
  }
  return "out of memory: " + budget->need_what_ + " needs about " + gigabytes(budget->need_bytes_) +
         " GB by its estimate, of the " + gigabytes(budget->need_obtainable_) +
         " GB this call could get when it started; other processes may have taken memory since";
}

std::optional<double> meminfo_available_bytes(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    const std::size_t end = std::min(meminfo.find('\n', at), meminfo.size());
    const std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    std::string_view rest = line.substr(kKey.size());
    const std::optional<std::uint64_t> kilobytes = leading_count(rest);
    const std::size_t unit = rest.find_first_not_of(" 0123456789");
    if (!kilobytes || unit == std::string_view::npos || rest.substr(unit) != "kB") {
      return std::nullopt;
    }
    return static_cast<double>(*kilobytes) * 1024;
  }
  return std::nullopt;
}

std::string gigabytes(double bytes) {
  const double gb = bytes / 1e9;
  if (gb > 0 && gb < 0.05) {
    // One decimal would show 0.0: two significant digits instead.
    const int decimals = std::min(12, static_cast<int>(std::floor(-std::log10(gb))) + 2);
    return numbers::fixed(gb, decimals);
  }
  return numbers::fixed(gb, 1);
}

std::string more_than_obtainable(double obtainable_bytes) {
  return "more than the " + gigabytes(obtainable_bytes) + " GB of memory this process can get";
}

}  // namespace memory

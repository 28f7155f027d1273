// The library LU under an address-space limit: every allocation it can't have comes back as an
// OutOfMemory error; the process neither ends nor hangs, and the library writes nothing to stdout.
// Each case runs in a fresh process (this executable again, running only the child's case) that
// caps its own address space, so that the cap, and the dense library's work buffers mapped under
// it, stay out of this process, and each case starts with the buffers it is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/parallel.h"
#include "sparse/dense_library.h"
#include "sparse/library_lu.h"

namespace sparse {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// The 5-point Laplacian of a k × k grid with a shifted diagonal and unequal neighbours: real,
// non-singular, with a fill under COLAMD of some 40 entries per unknown at k = 300. Built column by
// column here, since the library's assembly runs on the worker pool, whose threads, started
// under a cap, end the process when they can't be made.
CscMatrix grid_matrix(std::size_t k) {
  CscMatrix m;
  m.nrows = m.ncols = k * k;
  m.col_ptr.assign(1, 0);
  for (std::size_t j = 0; j < k * k; ++j) {
    const std::size_t x = j % k, y = j / k;
    const auto add = [&](std::size_t row, double value) {
      m.row_idx.push_back(row);
      m.values.emplace_back(value, 0.0);
    };
    if (y > 0) add(j - k, -0.8);
    if (x > 0) add(j - 1, -1.2);
    add(j, 4.5);
    if (x + 1 < k) add(j + 1, -1.0);
    if (y + 1 < k) add(j + k, -1.0);
    m.col_ptr.push_back(m.row_idx.size());
  }
  return m;
}

double mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  statm >> pages;
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

// The child's case, "k headroom_mib real promise_all report_fd stdout_fd", in this environment
// variable.
constexpr const char* kChildCase = "QUENLIGHT_TEST_LU_MEMORY_CASE";

// The threads of this process, from the "Threads:" line of /proc/self/status; 0 when unread.
std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// The child: builds the matrix, promises every work buffer the dense library holds to another
// thread when asked (as the pool's threads would have them), caps its address space at what it
// has mapped plus the headroom, factorises (in real arithmetic when asked) and solves once through
// the library on this thread, and reports "ok" or the error to the report pipe; its stdout goes to
// the other pipe. Its threads are fixed before the cap on any number of cores: the dense library
// runs none of its own (the child starts with OPENBLAS_NUM_THREADS=1), so none maps a buffer;
// the worker pool is held to this thread; and the promise's thread, once it holds its promise,
// sleeps until the process ends. Nothing then maps memory but the call under test.
[[noreturn]] void run_child(const char* spec) {
  std::istringstream fields(spec);
  std::size_t k = 0;
  double headroom_mib = 0;
  int real = 0, report_fd = -1, out_fd = -1;
  int promise_all = 0;
  fields >> k >> headroom_mib >> real >> promise_all >> report_fd >> out_fd;
  fflush(stdout);
  dup2(out_fd, STDOUT_FILENO);
  const CscMatrix a = grid_matrix(k);
  std::string text = "ok";
  // The one buffer mapped for the promise is then the only one in the library's table: this
  // thread's own factorisation needs a new one.
  std::mutex mutex;
  std::condition_variable changed;
  bool promised = false;
  if (promise_all != 0) {
    std::thread([&] {
      const auto got = reserve_blas_buffers("test");
      std::unique_lock lock(mutex);
      if (!got.ok()) text = "other: no promise: " + got.error().display();
      promised = true;
      changed.notify_all();
      changed.wait(lock, [] { return false; });
    }).detach();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return promised; });
  }
  const std::size_t threads = thread_count();
  const std::size_t expected = promise_all != 0 ? 2 : 1;
  if (threads != expected) {
    text = "other: " + std::to_string(threads) + " threads before the cap, not " +
           std::to_string(expected);
  }
  const auto cap = [&] {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(mapped_bytes() + headroom_mib * kMiB);
    setrlimit(RLIMIT_AS, &limit);
  };
  // The budget a call took when it began, before others took their memory: a failure's message
  // says what is left then, not this.
  memory::Limits at_start;
  at_start.available_bytes = 5.5e9;
  const memory::CallBudget budget(at_start);
  if (text == "ok") {
    parallel::with_threads(1, [&] {
      cap();
      auto symbolic = colamd_order(a.view());
      if (!symbolic.ok()) {
        text = symbolic.error().display();
        return;
      }
      auto lu = real != 0 ? lu_factorize_real(std::move(symbolic).value(), a.view())
                          : lu_factorize(std::move(symbolic).value(), a.view());
      if (!lu.ok()) {
        text = (lu.error().get_if<error::OutOfMemory>() ? "OutOfMemory: " : "other: ") +
               lu.error().display();
        return;
      }
      // Transposed, so that the solve goes through the library.
      std::vector<Complex> b(a.ncols, Complex(1, 0));
      auto x = lu->solve_transposed(b);
      if (!x.ok()) {
        text = (x.error().get_if<error::OutOfMemory>() ? "OutOfMemory: " : "other: ") +
               x.error().display();
      }
    });
  }
  fflush(stdout);
  (void)!write(report_fd, text.data(), text.size());
  _exit(0);
}

struct ChildOutcome {
  std::string report;  // what the child wrote to its report pipe
  std::string stdout_text;
  int status = 0;
  bool hung = false;
};

// Runs the child on one case, given in `variable` as `fields` and the two pipes, with
// `asan_options` added to the sanitizer's options; a child that doesn't report within two minutes
// is killed as hung.
ChildOutcome run_child_case(const char* variable, const std::string& fields,
                            const std::string& asan_options = "") {
  int report[2], out[2];
  EXPECT_EQ(pipe(report), 0);
  EXPECT_EQ(pipe(out), 0);
  const std::string spec = fields + " " + std::to_string(report[1]) + " " + std::to_string(out[1]);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    close(out[0]);
    setenv(variable, spec.c_str(), 1);
    // One thread of the dense library, read when it loads: none of its own workers.
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    // Under AddressSanitizer an allocation the cap refuses aborts the process unless the
    // sanitizer's allocator returns null as the system's does; elsewhere the option is unread.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(asan != nullptr ? asan : "") + ":allocator_may_return_null=1" + asan_options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(report[1]);
  close(out[1]);
  ChildOutcome outcome;
  pollfd ready{report[0], POLLIN, 0};
  if (poll(&ready, 1, 120'000) <= 0) {
    kill(child, SIGKILL);
    outcome.hung = true;
  }
  outcome.report = outcome.hung ? "" : read_all(report[0]);
  waitpid(child, &outcome.status, 0);
  outcome.stdout_text = read_all(out[0]);
  close(report[0]);
  close(out[0]);
  return outcome;
}

ChildOutcome run_capped(std::size_t k, double headroom_mib, bool real, bool promise_all) {
  return run_child_case(kChildCase, std::to_string(k) + " " + std::to_string(headroom_mib) + " " +
                                        (real ? "1 " : "0 ") + (promise_all ? "1" : "0"));
}

// Whether the whole of `text` matches the POSIX extended regular expression `pattern`.
bool matches_whole(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  if (regcomp(&compiled, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    return false;
  }
  const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// A tridiagonal matrix of n unknowns: no fill, so that a factorisation maps what it asks for at
// its start and never grows its factor arrays.
CscMatrix band_matrix(std::size_t n) {
  CscMatrix m;
  m.nrows = m.ncols = n;
  m.col_ptr.assign(1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = j > 0 ? j - 1 : 0; i <= j + 1 && i < n; ++i) {
      m.row_idx.push_back(i);
      m.values.emplace_back(i == j ? 4.0 : -1.0, 0.5);
    }
    m.col_ptr.push_back(m.row_idx.size());
  }
  return m;
}

// The band matrix of the concurrent case, and a headroom that holds the start of one of its
// complex factorisations (some 0.2 GB, of which 0.03 GB end the process when they can't be had)
// and 64 MiB besides, and not the starts of two.
constexpr std::size_t kBandUnknowns = 50000;
constexpr double kBandHeadroomMib = 345;

// The child of a concurrent case, "n headroom_mib threads rounds report_fd stdout_fd", in this
// environment variable.
constexpr const char* kConcurrentCase = "QUENLIGHT_TEST_LU_CONCURRENT_CASE";

// The child: `threads` threads, made before the cap with a work buffer of the dense library each,
// factorise the same matrix at once, `rounds` times, under a cap of what the child has mapped plus
// the headroom. Each factorisation succeeds or is refused for want of memory; the report says "ok"
// when in every round one at least succeeded and, in all, one at least was refused, and lists the
// outcomes otherwise.
[[noreturn]] void run_concurrent_child(const char* spec) {
  std::istringstream fields(spec);
  std::size_t n = 0, threads = 0, rounds = 0;
  double headroom_mib = 0;
  int report_fd = -1, out_fd = -1;
  fields >> n >> headroom_mib >> threads >> rounds >> report_fd >> out_fd;
  fflush(stdout);
  dup2(out_fd, STDOUT_FILENO);
  const CscMatrix a = band_matrix(n);
  auto symbolic = colamd_order(a.view());
  if (!symbolic.ok()) {
    const std::string text = symbolic.error().display();
    (void)!write(report_fd, text.data(), text.size());
    _exit(0);
  }
  std::mutex mutex;
  std::vector<std::string> others;
  std::vector<std::unique_ptr<char[]>> arenas;
  std::vector<std::size_t> succeeded(rounds, 0);
  std::size_t refused = 0;
  const auto count = static_cast<std::ptrdiff_t>(threads);
  std::barrier ready{count + 1}, go{count + 1}, ended{count};
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The thread's work buffer of the dense library, held for all its rounds, and its
      // allocator arena, both made before the cap.
      auto buffer = reserve_blas_buffers("test");
      if (!buffer.ok()) _exit(2);
      {
        const std::lock_guard lock(mutex);
        arenas.push_back(std::make_unique<char[]>(1000));
      }
      ready.arrive_and_wait();
      go.arrive_and_wait();
      for (std::size_t r = 0; r < rounds; ++r) {
        {
          auto lu = lu_factorize(symbolic.value(), a.view());
          const std::lock_guard lock(mutex);
          if (lu.ok()) {
            ++succeeded[r];
          } else if (lu.error().get_if<error::OutOfMemory>() &&
                     matches_whole(lu.error().display(),
                                   "out of memory for sparse LU: it needs [0-9.]+ GB to begin on " +
                                       std::to_string(n) + " unknowns; .*")) {
            ++refused;
          } else {
            others.push_back(lu.error().display());
          }
        }
        ended.arrive_and_wait();
      }
    });
  }
  ready.arrive_and_wait();
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(mapped_bytes() + headroom_mib * kMiB);
  setrlimit(RLIMIT_AS, &limit);
  go.arrive_and_wait();
  for (std::thread& worker : workers) worker.join();
  std::string text;
  for (const std::string& other : others) text += other + "\n";
  for (std::size_t r = 0; r < rounds; ++r) {
    if (succeeded[r] == 0) text += "round " + std::to_string(r) + ": none succeeded\n";
  }
  if (refused == 0) text += "none refused\n";
  if (text.empty()) text = "ok";
  fflush(stdout);
  (void)!write(report_fd, text.data(), text.size());
  _exit(0);
}

struct CapCase {
  const char* name;
  std::size_t k;
  double headroom_mib;
  bool real;
  bool promise_all;     // every buffer the library holds promised to other threads beforehand
  const char* pattern;  // the report, as a POSIX extended regular expression
};

TEST(LibraryLuMemoryTest, EveryAllocationThatFailsComesBackAsAnError) {
  // Headrooms for a grid of 400 x 400 (160,000 unknowns), of which 64 MiB are kept for the rest
  // of the process: the factorisation first has OpenBLAS map the work buffer for its thread
  // (128 MiB, asking for an arena's 64 MiB besides), then begins with some 0.2 GB (real) or
  // 0.3 GB (complex) and fills its factors to some 0.3 GB (real). With the child's threads fixed,
  // each case lands in the middle of the headrooms that give its report, measured here and under
  // AddressSanitizer, whose allocator takes more: the fill, for one, from 368 to 468 MiB and from
  // 428 to 528 MiB.
  const double buffer = memory::kBlasBufferBytes / kMiB;
  const double arena = memory::kArenaBytes / kMiB;
  const std::vector<CapCase> cases = {
      // Every buffer the library holds promised to another thread, and too little room for
      // another, which it would otherwise retry to map forever inside the factorisation.
      {"work buffer", 400, buffer + arena / 2, true, true,
       R"(OutOfMemory: out of memory for sparse LU: the dense linear-algebra library needs )"
       R"(0\.1 GB of address space for the work buffer of one more thread, and this process )"
       R"(can map 0\.[0-9]+ GB more)"},
      // Room for the buffer, not for the arrays the factorisation allocates before it begins,
      // whose failure would end the process.
      {"start", 400, buffer + 220, false, false,
       R"(OutOfMemory: out of memory for sparse LU: it needs 0\.[0-9] GB to begin on 160000 )"
       R"(unknowns; this process can map 0\.[0-9]+ GB more and keeps 0\.1 GB of that for its )"
       R"(other threads)"},
      // Room to begin, not for the fill: the factor arrays can't grow.
      {"fill", 400, buffer + 320, true, false,
       R"(OutOfMemory: out of memory for sparse LU: it couldn't get more memory for the factors )"
       R"(of 160000 unknowns after taking 0\.[0-9] GB; this process can get 0\.(0[0-9]*|1) GB )"
       R"(more)"},
      {"enough", 400, buffer + 1500, false, false, "ok"},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildOutcome outcome = run_capped(c.k, c.headroom_mib, c.real, c.promise_all);
    EXPECT_FALSE(outcome.hung);
    ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.status;
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
    EXPECT_TRUE(matches_whole(outcome.report, c.pattern)) << outcome.report;
    EXPECT_EQ(outcome.stdout_text, "");
  }
}

// Factorisations that begin at once under a cap that holds the start of one or two: each is
// refused, or begins with what the others left it, and none ends the process.
TEST(LibraryLuMemoryTest, FactorisationsThatBeginAtOnceShareTheSpaceLeft) {
  const ChildOutcome outcome = run_child_case(
      kConcurrentCase,
      std::to_string(kBandUnknowns) + " " + std::to_string(kBandHeadroomMib) + " 8 20",
      // The sanitizer's quarantine would keep each round's freed factors mapped,
      // and the next round would find no room for one start.
      ":quarantine_size_mb=0");
  EXPECT_FALSE(outcome.hung);
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.status;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 0);
  EXPECT_EQ(outcome.report, "ok");
  EXPECT_EQ(outcome.stdout_text, "");
}

}  // namespace
}  // namespace sparse

// The child of a capped case runs that case and nothing else; otherwise, the tests.
int main(int argc, char** argv) {
  if (const char* spec = std::getenv(sparse::kChildCase)) sparse::run_child(spec);
  if (const char* spec = std::getenv(sparse::kConcurrentCase)) sparse::run_concurrent_child(spec);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

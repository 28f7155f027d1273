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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "sparse/blas_threads.h"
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

// The child: builds the matrix, promises every work buffer the dense library holds to other
// threads when asked (as the pool's threads would have them), caps its address space at what it has
// mapped plus the headroom, factorises (in real arithmetic when asked) and solves once through the
// library, and reports "ok" or the error to the report pipe; its stdout goes to the other pipe.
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
  // The worker pool's threads are started before the cap: one made under it ends the process
  // when it can't be had, which is the pool's concern, not the one tested here.
  std::atomic<std::size_t> started{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  parallel::for_chunks(parallel::concurrency(), 1, [&](std::size_t, std::size_t) {
    ++started;
    while (started < parallel::concurrency() && std::chrono::steady_clock::now() < until) {
    }
  });
  // This thread's own work buffer is mapped before the cap, as an earlier call would have left
  // it, so that the headrooms below are the factorisation's alone.
  if (!reserve_blas_buffers(BlasCallers::kThisThread, "test").ok()) _exit(3);
  // A promise made on another thread, for it and the pool, takes every buffer the library has
  // mapped, so that this thread's own factorisation needs a new one.
  std::optional<BlasBuffers> promise;
  if (promise_all != 0) {
    std::thread([&] {
      auto got = reserve_blas_buffers(BlasCallers::kThisThreadAndPool, "test");
      if (got.ok()) promise.emplace(std::move(got).value());
    }).join();
  }
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(mapped_bytes() + headroom_mib * kMiB);
  setrlimit(RLIMIT_AS, &limit);
  std::string text = "ok";
  auto symbolic = colamd_order(a.view());
  if (!symbolic.ok()) {
    text = symbolic.error().display();
  } else {
    auto lu = real != 0 ? lu_factorize_real(std::move(symbolic).value(), a.view())
                        : lu_factorize(std::move(symbolic).value(), a.view());
    if (!lu.ok()) {
      text = (lu.error().get_if<error::OutOfMemory>() ? "OutOfMemory: " : "other: ") +
             lu.error().display();
    } else {
      // Transposed, so that the solve goes through the library.
      std::vector<Complex> b(a.ncols, Complex(1, 0));
      auto x = lu->solve_transposed(b);
      if (!x.ok()) text = x.error().display();
    }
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

// Runs the child on one case; a child that doesn't report within two minutes is killed as hung.
ChildOutcome run_capped(std::size_t k, double headroom_mib, bool real, bool promise_all) {
  int report[2], out[2];
  EXPECT_EQ(pipe(report), 0);
  EXPECT_EQ(pipe(out), 0);
  const std::string spec = std::to_string(k) + " " + std::to_string(headroom_mib) + " " +
                           (real ? "1 " : "0 ") + (promise_all ? "1 " : "0 ") +
                           std::to_string(report[1]) + " " + std::to_string(out[1]);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    close(out[0]);
    setenv(kChildCase, spec.c_str(), 1);
    // Under AddressSanitizer an allocation the cap refuses aborts the process unless the
    // sanitizer's allocator returns null as the system's does; elsewhere the option is unread.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options =
        std::string(asan != nullptr ? asan : "") + ":allocator_may_return_null=1";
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
  // of the process: the factorisation begins with some 0.2 GB (real) or 0.3 GB (complex) and
  // fills its factors to some 0.3 GB (real); a new work buffer of the dense library takes 128 MiB.
  const std::vector<CapCase> cases = {
      // Every buffer the library holds promised to other threads, and too little room for another,
      // which it would otherwise retry to map forever inside the factorisation.
      {"work buffer", 400, 150, true, true,
       R"(OutOfMemory: out of memory for sparse LU: the dense linear-algebra library needs )"
       R"(0\.1 GB of address space for the work buffers of 1 more thread, and this process can )"
       R"(map 0\.[0-9] GB more)"},
      // No room for the arrays the factorisation allocates before it begins, whose failure would
      // end the process.
      {"start", 400, 180, false, false,
       R"(OutOfMemory: out of memory for sparse LU: it needs 0\.[0-9] GB to begin on 160000 )"
       R"(unknowns; this process can map 0\.[0-9] GB more and keeps 0\.1 GB of that for its other )"
       R"(threads)"},
      // Room to begin, not for the fill: the factor arrays can't grow.
      {"fill", 400, 270, true, false,
       R"(OutOfMemory: out of memory for sparse LU: it couldn't get more memory for the factors )"
       R"(of 160000 unknowns after taking 0\.[0-9] GB; this process can get 0\.[0-9] GB more)"},
      {"enough", 400, 1000, false, false, "ok"},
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

}  // namespace
}  // namespace sparse

// The child of a capped case runs that case and nothing else; otherwise, the tests.
int main(int argc, char** argv) {
  if (const char* spec = std::getenv(sparse::kChildCase)) sparse::run_child(spec);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

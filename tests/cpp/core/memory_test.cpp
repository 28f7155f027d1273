// The memory a process can still get: the meminfo reader, the rule that combines the limits, and
// the process's own figures under an address-space limit set in a child.
#include "core/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MemoryTest, ReadsMemAvailableInKilobytes) {
  const char* meminfo =
      "MemTotal:       32768000 kB\nMemFree:         1000000 kB\nMemAvailable:   20000000 kB\n"
      "Buffers:          100 kB\n";
  EXPECT_EQ(memory::meminfo_available_bytes(meminfo), 20000000.0 * 1024);
  // A kernel without the line, and lines that don't read as a count of kB, give nothing.
  EXPECT_EQ(memory::meminfo_available_bytes("MemTotal: 1000 kB\nMemFree: 10 kB\n"), std::nullopt);
  EXPECT_EQ(memory::meminfo_available_bytes("MemAvailable: lots kB\n"), std::nullopt);
  EXPECT_EQ(memory::meminfo_available_bytes("MemAvailable: 12 MB\n"), std::nullopt);
  EXPECT_EQ(memory::meminfo_available_bytes("MemAvailable: 12"), std::nullopt);
  EXPECT_EQ(memory::meminfo_available_bytes(""), std::nullopt);
}

TEST(MemoryTest, TheSmallerOfAvailableMemoryAndTheAddressSpaceLeft) {
  constexpr std::optional<double> kNone = std::nullopt;
  struct Case {
    std::optional<double> available, limit, mapped;
    double start;
    double bytes;
  };
  const Case cases[] = {
      {kNone, kNone, kNone, 0, kInf},
      {8e9, kNone, kNone, 0, 8e9},
      // The limit counts the address space already mapped, not the resident memory.
      {8e9, 3e9, 1e9, 0, 2e9},
      {1e9, 3e9, 1e9, 0, 1e9},
      {kNone, 3e9, 1e9, 0, 2e9},
      {kNone, 3e9, kNone, 0, 3e9},
      {8e9, 3e9, 5e9, 0, 0},
      // The work's start (stacks, arenas, buffers) comes off what the limit leaves, and only that.
      {8e9, 3e9, 1e9, 0.5e9, 1.5e9},
      {kNone, 3e9, kNone, 0.5e9, 2.5e9},
      {8e9, 3e9, 1e9, 2.5e9, 0},
      {1e9, kNone, kNone, 0.5e9, 1e9},
  };
  for (const Case& c : cases) {
    const memory::Limits limits{.available_bytes = c.available,
                                .address_space_bytes = c.limit,
                                .mapped_bytes = c.mapped,
                                .start_bytes = c.start};
    EXPECT_EQ(memory::obtainable_bytes(limits), c.bytes);
  }
}

TEST(MemoryTest, TheStartCountsEachThreadsStackArenaAndAlgebraBuffer) {
  constexpr double kMiB = 1024.0 * 1024;
  EXPECT_EQ(memory::start_bytes(8, 8, 8 * kMiB, memory::Work::kPlain), 8 * (8 + 64) * kMiB);
  EXPECT_EQ(memory::start_bytes(8, 8, 8 * kMiB, memory::Work::kDenseAlgebra),
            8 * (8 + 64 + 128) * kMiB);
  // Threads that run already have their stacks and arenas; the algebra library's buffers are
  // counted for every thread beyond those it has mapped and promised to no work.
  EXPECT_EQ(memory::start_bytes(8, 1, 8 * kMiB, memory::Work::kPlain), (8 + 64) * kMiB);
  EXPECT_EQ(memory::start_bytes(8, 1, 8 * kMiB, memory::Work::kDenseAlgebra),
            (8 + 64 + 8 * 128) * kMiB);
  EXPECT_EQ(memory::start_bytes(8, 1, 8 * kMiB, memory::Work::kDenseAlgebra, 3),
            (8 + 64 + 5 * 128) * kMiB);
  EXPECT_EQ(memory::start_bytes(8, 1, 8 * kMiB, memory::Work::kDenseAlgebra, 9), (8 + 64) * kMiB);
  EXPECT_EQ(memory::start_bytes(8, 1, 8 * kMiB, memory::Work::kPlain, 9), (8 + 64) * kMiB);
}

// Limits that know only the available memory.
memory::Limits available(double bytes) {
  memory::Limits limits;
  limits.available_bytes = bytes;
  return limits;
}

TEST(MemoryTest, ACallComparesEveryEstimateWithTheLimitsItStartedWith) {
  const memory::Limits start = available(5e9);
  EXPECT_EQ(memory::obtainable_bytes(start), 5e9);
  {
    const memory::CallBudget call(start);
    EXPECT_EQ(memory::obtainable_bytes(), 5e9);
    EXPECT_EQ(memory::obtainable_bytes(memory::Work::kPlain), 5e9);
    EXPECT_EQ(memory::budget_limits().available_bytes, 5e9);
    {
      const memory::CallBudget inner(available(2e9));
      EXPECT_EQ(memory::obtainable_bytes(), 2e9);
    }
    EXPECT_EQ(memory::obtainable_bytes(), 5e9);
  }
  // Without a budget each look is fresh: this machine reports its available memory.
  EXPECT_NE(memory::obtainable_bytes(), 5e9);
}

TEST(MemoryTest, RunningOutOfMemorySaysWhatForAndHowMuch) {
  const memory::Limits start = available(3e9);
  const auto fail = [] {
    throw std::bad_alloc();
    return 0;
  };
  try {
    memory::with_budget(start, fail);
    ADD_FAILURE() << "the bad_alloc went through";
  } catch (const memory::OutOfMemory& e) {
    EXPECT_STREQ(e.what(),
                 "out of memory before the call's need was estimated, with 3.0 GB that this call "
                 "could get when it started");
  }
  try {
    memory::with_budget(start, [&] {
      memory::note_need("the fdtd simulation of 400 x 400 x 1 cells", 2.25e9, 2.5e9);
      return fail();
    });
    ADD_FAILURE() << "the bad_alloc went through";
  } catch (const memory::OutOfMemory& e) {
    EXPECT_STREQ(e.what(),
                 "out of memory: the fdtd simulation of 400 x 400 x 1 cells needs about 2.2 GB by "
                 "its estimate, of the 2.5 GB this call could get when it started; other processes "
                 "may have taken memory since");
  }
  // A note outside any budget goes nowhere; an OutOfMemory from a nested call keeps its text.
  memory::note_need("nothing", 1, 1);
  EXPECT_EQ(memory::out_of_memory_text(), "out of memory");
  try {
    memory::with_budget(start, [] {
      return memory::with_budget(memory::Limits{}, [] {
        memory::note_need("the inner call", 1e9, 2e9);
        throw std::bad_alloc();
        return 0;
      });
    });
  } catch (const memory::OutOfMemory& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with("out of memory: the inner call needs"));
  }
}

TEST(MemoryTest, AnAddressSpaceLimitLowersWhatThisProcessCanGet) {
  const memory::Limits here = memory::current_limits();
  ASSERT_TRUE(here.available_bytes.has_value()) << "this system has /proc/meminfo";
  EXPECT_GT(*here.available_bytes, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A limit far above anything mapped makes the child report its mapped size and the start of
    // a call's work; then the limit goes to 512 MB above both, and what the child can get is at
    // most those 512 MB.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(1e15) : limit.rlim_max;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    const memory::Limits here = memory::current_limits();
    if (!here.mapped_bytes || *here.mapped_bytes <= 0) ::_exit(3);
    if (here.start_bytes <= 0) ::_exit(6);
    limit.rlim_cur = static_cast<rlim_t>(*here.mapped_bytes + here.start_bytes + 512e6);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    const double bytes = memory::obtainable_bytes();
    ::_exit(bytes <= 512e6 && bytes > 256e6 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One decimal, except where it would write a need of some megabytes as 0.0 GB.
TEST(MemoryTest, MessagesWriteGigabytesWithOneDecimalOrTwoDigits) {
  EXPECT_EQ(memory::gigabytes(1.25e9), "1.2");
  EXPECT_EQ(memory::gigabytes(0.05e9), "0.1");
  EXPECT_EQ(memory::gigabytes(0.0412e9), "0.041");
  EXPECT_EQ(memory::gigabytes(1.5e5), "0.00015");
  EXPECT_EQ(memory::gigabytes(0), "0.0");
  EXPECT_EQ(memory::more_than_obtainable(3.46e9),
            "more than the 3.5 GB of memory this process can get");
}

}  // namespace

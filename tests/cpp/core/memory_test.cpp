// The memory a process can still get: the meminfo reader, the rule that combines the limits, and
// the process's own figures under an address-space limit set in a child.
#include "core/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>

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
    double bytes;
  };
  const Case cases[] = {
      {kNone, kNone, kNone, kInf},
      {8e9, kNone, kNone, 8e9},
      // The limit counts the address space already mapped, not the resident memory.
      {8e9, 3e9, 1e9, 2e9},
      {1e9, 3e9, 1e9, 1e9},
      {kNone, 3e9, 1e9, 2e9},
      {kNone, 3e9, kNone, 3e9},
      {8e9, 3e9, 5e9, 0},
  };
  for (const Case& c : cases) {
    const memory::Limits limits{
        .available_bytes = c.available, .address_space_bytes = c.limit, .mapped_bytes = c.mapped};
    EXPECT_EQ(memory::obtainable_bytes(limits), c.bytes);
  }
}

TEST(MemoryTest, AnAddressSpaceLimitLowersWhatThisProcessCanGet) {
  const memory::Limits here = memory::current_limits();
  ASSERT_TRUE(here.available_bytes.has_value()) << "this system has /proc/meminfo";
  EXPECT_GT(*here.available_bytes, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A limit far above anything mapped makes the child report its mapped size; then the limit
    // goes to 512 MB above that, and what the child can get is at most those 512 MB.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(1e15) : limit.rlim_max;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    const std::optional<double> mapped = memory::current_limits().mapped_bytes;
    if (!mapped || *mapped <= 0) ::_exit(3);
    limit.rlim_cur = static_cast<rlim_t>(*mapped + 512e6);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(4);
    const double bytes = memory::obtainable_bytes();
    ::_exit(bytes <= 512e6 && bytes > 256e6 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MemoryTest, MessagesWriteGigabytesWithOneDecimal) {
  EXPECT_EQ(memory::gigabytes(1.25e9), "1.2");
  EXPECT_EQ(memory::gigabytes(0), "0.0");
  EXPECT_EQ(memory::more_than_obtainable(3.46e9),
            "more than the 3.5 GB of memory this process can get");
}

}  // namespace

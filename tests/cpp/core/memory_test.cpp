// The memory a process can still get: the meminfo reader, the rule that combines the limits, and
// the process's own figures under an address-space limit set in a child.
#include "core/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "temp_dir.h"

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

TEST(MemoryTest, TheLeastOfAvailableMemoryTheCgroupAndTheAddressSpaceLeft) {
  constexpr std::optional<double> kNone = std::nullopt;
  struct Case {
    std::optional<double> available, cgroup, limit, mapped;
    double start;
    double bytes;
  };
  const Case cases[] = {
      {kNone, kNone, kNone, kNone, 0, kInf},
      {8e9, kNone, kNone, kNone, 0, 8e9},
      // The limit counts the address space already mapped, not the resident memory.
      {8e9, kNone, 3e9, 1e9, 0, 2e9},
      {1e9, kNone, 3e9, 1e9, 0, 1e9},
      {kNone, kNone, 3e9, 1e9, 0, 2e9},
      {kNone, kNone, 3e9, kNone, 0, 3e9},
      {8e9, kNone, 3e9, 5e9, 0, 0},
      // The work's start (stacks, arenas, buffers) comes off what the limit leaves, and only that.
      {8e9, kNone, 3e9, 1e9, 0.5e9, 1.5e9},
      {kNone, kNone, 3e9, kNone, 0.5e9, 2.5e9},
      {8e9, kNone, 3e9, 1e9, 2.5e9, 0},
      {1e9, kNone, kNone, kNone, 0.5e9, 1e9},
      // A container's limit below the host's available memory holds, resident as that is: the
      // start's address space doesn't come off it.
      {8e9, 1.5e9, kNone, kNone, 0, 1.5e9},
      {kNone, 1.5e9, kNone, kNone, 0, 1.5e9},
      {8e9, 1.5e9, 3e9, 1e9, 0.2e9, 1.5e9},
      {8e9, 1.5e9, 3e9, 1e9, 1e9, 1e9},
      {1e9, 1.5e9, kNone, kNone, 0, 1e9},
  };
  for (const Case& c : cases) {
    const memory::Limits limits{.available_bytes = c.available,
                                .cgroup_bytes = c.cgroup,
                                .address_space_bytes = c.limit,
                                .mapped_bytes = c.mapped,
                                .start_bytes = c.start};
    EXPECT_EQ(memory::obtainable_bytes(limits), c.bytes);
  }
}

TEST(MemoryTest, TheLibrarysOwnThreadsBuffersCountAsTakenMappedOrNot) {
  // One process seen at three moments while the library's seven threads map their buffers, which
  // the kernel joins into one region where they lie side by side: an estimate gives the same
  // figure at each.
  constexpr double kMiB = 1024.0 * 1024;
  const std::string base =
      "55d0c0000000-55d0c0400000 r-xp 00000000 fe:00 123 /usr/bin/python3\n"
      "7f0000000000-7f0000100000 rw-p 00000000 00:00 0 \n"
      "7f0001000000-7f0001800000 rw-p 00000000 00:00 0\n"
      "7f0002000000-7f000a000000 rw-p 00000000 fe:00 77 /tmp/a file of 128 MiB\n";
  const std::string none = base;
  const std::string three = base + "7f1000000000-7f1018000000 rw-p 00000000 00:00 0\n";
  const std::string seven = three + "7f2000000000-7f2020000000 rw-p 00000000 00:00 0\n";
  const double mapped = 300 * kMiB;
  const double all = mapped + 7 * 128 * kMiB;
  EXPECT_EQ(memory::with_library_thread_buffers(mapped, none, 7), all);
  EXPECT_EQ(memory::with_library_thread_buffers(mapped + 3 * 128 * kMiB, three, 7), all);
  EXPECT_EQ(memory::with_library_thread_buffers(all, seven, 7), all);
  // Regions that only look like buffers count for no more threads than the library has, and
  // without threads of its own nothing is added.
  EXPECT_EQ(memory::with_library_thread_buffers(all, seven, 2), all);
  EXPECT_EQ(memory::with_library_thread_buffers(mapped, none, 0), mapped);
  // Another's region of two buffers' size that was there before the library was loaded (NumPy's
  // own library maps one as it is imported) is none of its threads' buffers, even where it has
  // grown since; without what was mapped before, it is taken for two of them.
  const std::string numpy = "7f3000000000-7f3010000000 rw-p 00000000 00:00 0\n";
  const std::string grown = "7f2ff8000000-7f3010000000 rw-p 00000000 00:00 0\n";
  const double other = 256 * kMiB;
  EXPECT_EQ(memory::with_library_thread_buffers(mapped + other, none + numpy, 7, base + numpy),
            all + other);
  EXPECT_EQ(memory::with_library_thread_buffers(mapped + other + 3 * 128 * kMiB, three + numpy, 7,
                                                base + numpy),
            all + other);
  EXPECT_EQ(memory::with_library_thread_buffers(mapped + other + 128 * kMiB, none + grown, 7,
                                                base + numpy),
            all + other + 128 * kMiB);
  EXPECT_EQ(memory::with_library_thread_buffers(mapped + other, none + numpy, 7),
            all + other - 2 * 128 * kMiB);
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
  // Work that calls the library on its own thread alone needs one buffer, none when one is spare.
  EXPECT_EQ(memory::start_bytes(8, 8, 8 * kMiB, memory::Work::kDenseAlgebraOnCaller),
            (8 * (8 + 64) + 128) * kMiB);
  EXPECT_EQ(memory::start_bytes(8, 1, 8 * kMiB, memory::Work::kDenseAlgebraOnCaller, 1),
            (8 + 64) * kMiB);
}

constexpr double kGiB = 1024.0 * 1024 * 1024;

// Mount tables: cgroup v2 at its usual place, v1's memory controller at its own (with the v2
// hierarchy beside it, without controllers, as a hybrid system has it), and a line of another
// file system.
constexpr const char* kRootMount = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
constexpr const char* kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
constexpr const char* kV1Mounts =
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:7 - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:10 - cgroup2 cgroup2 rw\n";

struct CgroupCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path under the root, text
  std::optional<double> left;
};

std::string gib(double count) {
  return std::to_string(static_cast<long long>(count * kGiB)) + "\n";
}

TEST(MemoryTest, ReadsWhatTheMemoryCgroupsLeave) {
  const std::string v2 = std::string(kRootMount) + kV2Mount;
  const std::string v1 = std::string(kRootMount) + kV1Mounts;
  const std::string job = "sys/fs/cgroup/user.slice/job.scope/";
  const std::string v1_job = "sys/fs/cgroup/memory/batch/job/";
  // v1's "no limit": the largest page count the kernel keeps, in bytes.
  const std::string unlimited = "9223372036854771712\n";
  const std::vector<CgroupCase> cases = {
      // The reclaimable file pages come off the usage; the active ones don't.
      {"v2",
       {{"proc/self/cgroup", "0::/user.slice/job.scope\n"},
        {"proc/self/mountinfo", v2},
        {job + "memory.max", gib(4)},
        {job + "memory.current", gib(1)},
        {job + "memory.stat", "anon 100\nfile 999\nactive_file " + gib(0.25) + "inactive_file " +
                                  gib(0.5) + "inactive_anon 5\n"},
        {"sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"sys/fs/cgroup/user.slice/memory.current", gib(3)}},
       3.5 * kGiB},
      // Each ancestor's limit holds too; the host's root cgroup has none (no memory.max).
      {"v2, the least limit two levels above",
       {{"proc/self/cgroup", "0::/a/b/c\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/b/c/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/c/memory.current", gib(1)},
        {"sys/fs/cgroup/a/b/memory.max", gib(8)},
        {"sys/fs/cgroup/a/b/memory.current", gib(2)},
        {"sys/fs/cgroup/a/memory.max", gib(3)},
        {"sys/fs/cgroup/a/memory.current", gib(2.5)},
        {"sys/fs/cgroup/a/memory.stat", "inactive_file 0\n"},
        {"sys/fs/cgroup/memory.current", gib(20)},
        {"sys/fs/cgroup/memory.stat", "inactive_file 0\n"}},
       0.5 * kGiB},
      // Above memory.high the kernel throttles the cgroup and reclaims what it can, which for
      // pages without swap is nothing: the lower of the two limits holds, at every level.
      {"v2, memory.high below memory.max",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/b/memory.max", gib(4)},
        {"sys/fs/cgroup/a/b/memory.high", gib(2)},
        {"sys/fs/cgroup/a/b/memory.current", gib(1)},
        {"sys/fs/cgroup/a/memory.max", "max\n"},
        {"sys/fs/cgroup/a/memory.high", "max\n"},
        {"sys/fs/cgroup/a/memory.current", gib(1)}},
       1.0 * kGiB},
      {"v2, memory.high alone, above",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/b/memory.max", gib(8)},
        {"sys/fs/cgroup/a/b/memory.high", "max\n"},
        {"sys/fs/cgroup/a/b/memory.current", gib(1)},
        {"sys/fs/cgroup/a/memory.max", "max\n"},
        {"sys/fs/cgroup/a/memory.high", gib(3)},
        {"sys/fs/cgroup/a/memory.current", gib(2.5)}},
       0.5 * kGiB},
      {"v2, memory.max below memory.high",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/memory.max", gib(2)},
        {"sys/fs/cgroup/a/memory.high", gib(6)},
        {"sys/fs/cgroup/a/memory.current", gib(0.5)}},
       1.5 * kGiB},
      {"v2, no limit at any level",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/memory.current", gib(1)},
        {"sys/fs/cgroup/a/memory.max", "max\n"}},
       std::nullopt},
      // A container with a cgroup namespace sees its own cgroup as the root of the hierarchy.
      {"v2 in a cgroup namespace",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/memory.max", gib(1)},
        {"sys/fs/cgroup/memory.current", gib(0.25)}},
       0.75 * kGiB},
      {"v2 mounted elsewhere",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo",
         std::string(kRootMount) + "30 23 0:26 / /run/cg rw - cgroup2 none rw\n"},
        {"run/cg/a/memory.max", gib(2)},
        {"run/cg/a/memory.current", gib(1)},
        {"sys/fs/cgroup/a/memory.max", gib(9)}},
       1.0 * kGiB},
      {"v2 without a mount table",
       {{"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", gib(2)},
        {"sys/fs/cgroup/a/memory.current", gib(0.5)}},
       1.5 * kGiB},
      // v1's memory.stat counts the cgroup's own pages and, as "total_", those of its children
      // too, as its usage does.
      {"v1",
       {{"proc/self/cgroup", "5:memory:/batch/job\n4:cpu,cpuacct:/\n0::/\n"},
        {"proc/self/mountinfo", v1},
        {v1_job + "memory.limit_in_bytes", gib(2)},
        {v1_job + "memory.usage_in_bytes", gib(1)},
        {v1_job + "memory.stat",
         "cache 5\ninactive_file 1\ntotal_cache 7\ntotal_inactive_file " + gib(0.25)},
        {"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", unlimited},
        {"sys/fs/cgroup/memory/batch/memory.usage_in_bytes", gib(6)},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", unlimited},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", gib(12)}},
       1.25 * kGiB},
      {"v1, the least limit above",
       {{"proc/self/cgroup", "5:memory:/batch/job\n"},
        {"proc/self/mountinfo", v1},
        {v1_job + "memory.limit_in_bytes", gib(2)},
        {v1_job + "memory.usage_in_bytes", gib(1)},
        {"sys/fs/cgroup/memory/batch/memory.limit_in_bytes", gib(4)},
        {"sys/fs/cgroup/memory/batch/memory.usage_in_bytes", gib(3.75)}},
       0.25 * kGiB},
      // Without a cgroup namespace a container's mount shows its own cgroup at the mount point.
      {"v1, the mount showing the process's cgroup",
       {{"proc/self/cgroup", "9:memory:/docker/abc\n"},
        {"proc/self/mountinfo",
         std::string(kRootMount) +
             "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro,relatime - cgroup cgroup "
             "rw,memory\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", gib(1)},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", gib(0.5)}},
       0.5 * kGiB},
      {"v1 without a mount table",
       {{"proc/self/cgroup", "5:memory:/batch/job\n"},
        {v1_job + "memory.limit_in_bytes", gib(2)},
        {v1_job + "memory.usage_in_bytes", gib(1.5)}},
       0.5 * kGiB},
      {"a usage above the limit leaves nothing",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/memory.max", gib(1)},
        {"sys/fs/cgroup/a/memory.current", gib(1.5)}},
       0.0},
      // Files that say nothing: a level without a readable limit is passed over, one without a
      // readable usage leaves its whole limit, and a stat without a readable count reclaims none.
      {"a limit that is no number",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/b/memory.max", "1 GB\n"},
        {"sys/fs/cgroup/a/b/memory.current", gib(0.5)},
        {"sys/fs/cgroup/a/memory.max", gib(4)},
        {"sys/fs/cgroup/a/memory.current", gib(1)}},
       3.0 * kGiB},
      {"a usage missing or malformed",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/b/memory.max", gib(2)},
        {"sys/fs/cgroup/a/b/memory.current", "-5\n"},
        {"sys/fs/cgroup/a/memory.max", gib(3)}},
       2.0 * kGiB},
      {"a stat malformed",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/a/memory.max", gib(2)},
        {"sys/fs/cgroup/a/memory.current", gib(1.5)},
        {"sys/fs/cgroup/a/memory.stat", "inactive_file lots\ninactive_filex 99\n"}},
       0.5 * kGiB},
      {"no /proc/self/cgroup",
       {{"proc/self/mountinfo", v2}, {"sys/fs/cgroup/memory.max", gib(1)}},
       std::nullopt},
      {"a /proc/self/cgroup without fields",
       {{"proc/self/cgroup", "0\nmemory\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/memory.max", gib(1)}},
       std::nullopt},
      // A cgroup outside the process's namespace is out of reach, not the namespace's root.
      {"a cgroup outside the namespace",
       {{"proc/self/cgroup", "0::/../other\n"},
        {"proc/self/mountinfo", v2},
        {"sys/fs/cgroup/memory.max", gib(1)},
        {"sys/fs/cgroup/memory.current", gib(0.5)}},
       std::nullopt},
  };
  for (const CgroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir root;
    for (const auto& [path, text] : c.files) {
      const std::filesystem::path file = root.path() / path;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
    EXPECT_EQ(memory::cgroup_left_bytes(root.path().string()), c.left);
    // A root given with its slash reads the same.
    EXPECT_EQ(memory::cgroup_left_bytes(root.path().string() + "/"), c.left);
  }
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

// The tasks of a call's loops, joins and scopes run on the pool's threads; each of them compares
// with the call's budget, and notes its need in it.
TEST(MemoryTest, TheCallsTasksOnThePoolSeeItsBudget) {
  constexpr std::size_t kTasks = 64;
  std::mutex mutex;
  std::set<double> seen;
  std::set<std::thread::id> threads;
  const auto look = [&] {
    const double bytes = memory::obtainable_bytes();
    const std::lock_guard lock(mutex);
    seen.insert(bytes);
    threads.insert(std::this_thread::get_id());
  };
  const auto run_everywhere = [&] {
    parallel::for_each(kTasks, [&](std::size_t) { look(); });
    parallel::join(look, look);
    {
      parallel::Scope scope;
      for (std::size_t i = 0; i < kTasks; ++i) scope.spawn(look);
      scope.wait();
    }
    parallel::ordered_texts(
        kTasks, 1, [&](std::size_t, std::size_t, std::string&) { look(); },
        [&](std::string&) { look(); });
  };
  {
    const memory::CallBudget call(available(5e9));
    run_everywhere();
    parallel::for_each(kTasks, [](std::size_t i) {
      if (i == kTasks / 2) memory::note_need("the task's part", 1e9, 5e9);
    });
    EXPECT_EQ(memory::out_of_memory_text(),
              "out of memory: the task's part needs about 1.0 GB by its estimate, of the 5.0 GB "
              "this call could get when it started; other processes may have taken memory since");
  }
  EXPECT_EQ(seen, std::set<double>{5e9}) << threads.size() << " threads";
  // Once the call has ended, no thread of the pool keeps its budget.
  seen.clear();
  run_everywhere();
  EXPECT_EQ(seen.count(5e9), 0u);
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
  // The child's exit status when the machine has less memory available than the limit leaves:
  // the available memory, not the limit, would then decide.
  constexpr int kTooLittleMemory = 7;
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
    const memory::Limits capped = memory::current_limits();
    if (!capped.available_bytes || *capped.available_bytes < 512e6) ::_exit(kTooLittleMemory);
    const double bytes = memory::obtainable_bytes(capped);
    ::_exit(bytes <= 512e6 && bytes > 256e6 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kTooLittleMemory) {
    GTEST_SKIP() << "this machine has less than the 512 MB of memory available that the limit "
                    "leaves the child ("
                 << static_cast<long long>(*here.available_bytes / 1e6)
                 << " MB when the test began)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The threads whose start a call's work counts on 8 threads, without and then beside 8 idle
// threads the process started itself, written to stderr; exits with 0 when both are all 8.
[[noreturn]] void count_new_threads_beside_idle_ones() {
  // A limit far above anything mapped: without one the starts are not counted.
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(1e15) : limit.rlim_max;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  constexpr std::size_t kThreads = 8;
  std::size_t alone = 0;
  std::size_t beside_idle = 0;
  parallel::with_threads(kThreads, [&] {
    alone = memory::current_limits().new_threads;
    std::latch release(1);
    std::vector<std::thread> idle;
    for (std::size_t i = 0; i < kThreads; ++i) idle.emplace_back([&] { release.wait(); });
    beside_idle = memory::current_limits().new_threads;
    release.count_down();
    for (std::thread& thread : idle) thread.join();
  });
  std::fprintf(stderr, "new threads: %zu alone, %zu beside idle ones\n", alone, beside_idle);
  std::exit(alone == kThreads && beside_idle == kThreads ? 0 : 1);
}

// Threads of the process that the pool did not start (a script's own, idle) are not taken for
// its workers. In a fresh process (this binary run again), whose pool has run nothing yet.
TEST(MemoryTest, ThreadsThePoolDidNotStartAreNotTakenForItsWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(count_new_threads_beside_idle_ones(), ::testing::ExitedWithCode(0), "");
}

// The address space held for allocations that end the process when they fail: concurrent holds
// see each other, and what they hold is given back when they end. Under a limit set in a child.
TEST(MemoryTest, HoldsOfAddressSpaceSeeEachOther) {
  // Without a limit nothing is short, and nothing is kept.
  const memory::AddressSpaceHold free =
      memory::hold_address_space([](double left) -> std::optional<double> { return left; });
  EXPECT_TRUE(free.held());
  EXPECT_EQ(free.left_bytes(), kInf);
  EXPECT_EQ(free.bytes(), 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Threads made before the cap, so that the cap is what the holds share: 2 GiB above the
    // mapped size, in holds of 0.3 GiB asked for at once, of which six fit.
    constexpr int kThreads = 8;
    static constexpr double kHold = 0.3 * kGiB;
    std::atomic<int> granted{0}, refused_short{0};
    std::barrier ready(kThreads + 1), start(kThreads + 1), done(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Reading /proc makes the thread's allocator arena, before the cap.
        if (!memory::mapped_bytes()) ::_exit(9);
        ready.arrive_and_wait();
        start.arrive_and_wait();
        memory::AddressSpaceHold hold =
            memory::hold_address_space([](double left) -> std::optional<double> {
              if (kHold > left) return std::nullopt;
              return kHold;
            });
        if (hold.held()) {
          ++granted;
        } else if (hold.left_bytes() < kHold) {
          ++refused_short;
        }
        // Every thread has asked before any gives its share back.
        done.arrive_and_wait();
      });
    }
    ready.arrive_and_wait();
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    const std::optional<double> mapped = memory::mapped_bytes();
    if (!mapped) ::_exit(2);
    limit.rlim_cur = static_cast<rlim_t>(*mapped + 2 * kGiB);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    start.arrive_and_wait();
    done.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    if (granted.load() != 6 || refused_short.load() != 2) ::_exit(4);
    // Given back: the whole room is there again, and a hold counts at once in what is left.
    const double before = memory::address_space_left();
    if (before < 1.9 * kGiB) ::_exit(5);
    {
      const memory::AddressSpaceHold hold =
          memory::hold_address_space([](double) -> std::optional<double> { return 1e9; });
      if (!hold.held() || hold.bytes() != 1000000000u) ::_exit(6);
      if (memory::address_space_left() > before - 0.99e9) ::_exit(7);
    }
    if (memory::address_space_left() < before - 1e7) ::_exit(8);
    ::_exit(0);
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

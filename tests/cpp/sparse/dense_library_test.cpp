// The hold of the dense library's thread count: one thread while the module's work runs, and the
// count found before it (or one that someone else set meanwhile) after.
#include "sparse/dense_library.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

extern "C" int openblas_get_num_threads(void);
extern "C" void openblas_set_num_threads(int num_threads);
extern "C" int openblas_get_parallel(void);

namespace sparse {
namespace {

// The library's count when the binary started, before any test.
const int started_with = openblas_get_num_threads();

TEST(DenseLibraryTest, AHoldLastsForItsWorkAloneAndKeepsAnotherUsersChange) {
  if (openblas_get_parallel() == 0) GTEST_SKIP() << "OpenBLAS's serial build has no threads";
  // The count is the process's: what this test found is put back for the binary's later tests.
  const int found_count = openblas_get_num_threads();
  struct PutBack {
    int count;
    ~PutBack() { openblas_set_num_threads(count); }
  } put_back{found_count};
  openblas_set_num_threads(3);
  {
    const DenseLibraryHold hold;
    EXPECT_EQ(openblas_get_num_threads(), 1);
    // Holds on other threads nest with this one, whichever ends first.
    std::latch held(2), release(1);
    std::thread other([&] {
      const DenseLibraryHold theirs;
      held.count_down();
      release.wait();
    });
    held.arrive_and_wait();
    EXPECT_EQ(openblas_get_num_threads(), 1);
    release.count_down();
    other.join();
    EXPECT_EQ(openblas_get_num_threads(), 1);
  }
  EXPECT_EQ(openblas_get_num_threads(), 3);
  {
    const detail::DenseCall call(DenseCaller::kKernels);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    // Another user of the library sets a count of its own during the hold: theirs stays.
    openblas_set_num_threads(2);
  }
  EXPECT_EQ(openblas_get_num_threads(), 2);
  // The libraries found, a line for each that serves a caller.
  const std::string found = detail::dense_library_description();
  EXPECT_NE(found.find("the module's kernels: "), std::string::npos) << found;
  EXPECT_NE(found.find("the sparse LU library: "), std::string::npos) << found;
}

TEST(DenseLibraryTest, LeavesTheCountAsTheTestBeforeFoundIt) {
  // Runs after the test above (tests of a suite run in order unless shuffled): the count is the
  // one the binary started with, the library's own for this machine.
  if (openblas_get_parallel() == 0) GTEST_SKIP() << "OpenBLAS's serial build has no threads";
  EXPECT_EQ(openblas_get_num_threads(), started_with);
}

}  // namespace
}  // namespace sparse

// Files opened in a process that lacks some of its standard descriptors stay off them.
#include "core/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

bool is_closed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// In a child without the descriptors of `closed` (bits 0-2), files written, read, and missing
// are opened; the child's exit status names the first thing that went wrong, 0 for none.
int open_without(unsigned closed, const std::string& folder) {
  const pid_t child = ::fork();
  if (child != 0) {
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }
  for (int fd = 0; fd < 3; ++fd) {
    if ((closed & (1u << fd)) != 0) ::close(fd);
  }
  const std::string file = folder + "/log";
  const int written = descriptors::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (written < descriptors::kFirstAboveStandard) ::_exit(1);
  if ((::fcntl(written, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(2);
  if (::write(written, "x", 1) != 1) ::_exit(3);
  const int reading = descriptors::open(file.c_str(), O_RDONLY);
  char byte = 0;
  if (reading < descriptors::kFirstAboveStandard || ::read(reading, &byte, 1) != 1 || byte != 'x') {
    ::_exit(4);
  }
  errno = 0;
  const int missing = descriptors::open((folder + "/none").c_str(), O_RDONLY);
  if (missing != -1 || errno != ENOENT) ::_exit(5);
  // The standard descriptors are as they were: the closed ones closed, the others open.
  for (int fd = 0; fd < 3; ++fd) {
    if (is_closed(fd) != ((closed & (1u << fd)) != 0)) ::_exit(10 + fd);
  }
  ::_exit(0);
}

TEST(DescriptorsTest, FilesStayAboveTheStandardDescriptorsWhicheverAreClosed) {
  // None, stderr, stdout and stderr, and all three closed.
  for (const unsigned closed : {0u, 4u, 6u, 7u}) {
    const test_support::TempDir folder;
    EXPECT_EQ(open_without(closed, folder.path().string()), 0) << "closed: " << closed;
  }
}

// In a child with `target` (one of 0-2) closed, another thread puts a file of its own on
// `target` while descriptors::open holds that number with its placeholder, `trials` times. The
// file opened is a FIFO, whose open waits for its writer: the other thread sees the placeholder
// arrive, replaces it (dup2), and only then opens the writer, so that each trial puts the dup2
// between the parking and the closing of the placeholder. The child's exit status names the first
// thing that went wrong, 0 for none.
int replace_the_placeholder(int target, int trials, const std::string& folder) {
  const pid_t child = ::fork();
  if (child != 0) {
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }
  const int theirs = ::open((folder + "/theirs").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  struct stat their_file {};
  if (theirs < descriptors::kFirstAboveStandard || ::fstat(theirs, &their_file) != 0) ::_exit(1);
  const std::string fifo = folder + "/fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) ::_exit(2);
  int first = -1;
  for (int trial = 0; trial < trials; ++trial) {
    ::close(target);
    int writer = -1;
    std::thread other([&] {
      while (::fcntl(target, F_GETFD) == -1) ::sched_yield();
      ::dup2(theirs, target);
      writer = ::open(fifo.c_str(), O_WRONLY);
    });
    const int fd = descriptors::open(fifo.c_str(), O_RDONLY);
    other.join();
    if (fd < descriptors::kFirstAboveStandard || writer < 0) ::_exit(3);
    // The other thread's file is still on `target`.
    struct stat now {};
    if (::fstat(target, &now) != 0) ::_exit(4);
    if (now.st_dev != their_file.st_dev || now.st_ino != their_file.st_ino) ::_exit(5);
    ::close(fd);
    ::close(writer);
    // Nothing was left open: the lowest free number is the same after every trial.
    const int lowest = ::fcntl(theirs, F_DUPFD_CLOEXEC, 0);
    if (first == -1) first = lowest;
    if (lowest != first) ::_exit(6);
    ::close(lowest);
  }
  ::_exit(0);
}

TEST(DescriptorsTest, AFileAnotherThreadPutsOnAHeldNumberStaysOpen) {
  for (const int target : {0, 1, 2}) {
    const test_support::TempDir folder;
    EXPECT_EQ(replace_the_placeholder(target, 50, folder.path().string()), 0)
        << "descriptor " << target;
  }
}

}  // namespace

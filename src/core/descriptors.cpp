// Opening files on descriptors that stay clear of the standard input, output and error.
#include "core/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace descriptors {
namespace {

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open(const char* path, int flags, mode_t mode) {
  // Each descriptor of the root folder lands on the lowest free number: one of 0-2 while any of
  // them is closed, above them once none is. When none is, as in most processes, that costs one
  // open and close.
  std::array<int, kFirstAboveStandard> held{};
  std::size_t holding = 0;
  while (holding < held.size()) {
    const int placeholder = open_retrying("/", O_PATH, 0);
    if (placeholder < 0) break;  // out of descriptors: the file's own open says so
    if (placeholder >= kFirstAboveStandard) {
      ::close(placeholder);
      break;
    }
    held[holding++] = placeholder;
  }
  int fd = open_retrying(path, flags, mode);
  int failure = errno;
  for (std::size_t i = 0; i < holding; ++i) ::close(held[i]);
  if (fd >= 0 && fd < kFirstAboveStandard) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstAboveStandard);
    failure = errno;
    ::close(fd);
    fd = moved;
  }
  errno = failure;
  return fd;
}

}  // namespace descriptors

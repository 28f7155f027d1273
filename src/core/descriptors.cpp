// Opening files on descriptors that stay clear of the standard input, output and error.
#include "core/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// What tells one open file apart from another at a descriptor's number: its device and inode, and
// the status flags of its opening (O_PATH for a placeholder). The default matches no open file.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  int status = -1;
};

bool identify(int fd, Identity& identity) {
  struct stat seen {};
  if (::fstat(fd, &seen) != 0) return false;
  identity = {.device = seen.st_dev, .inode = seen.st_ino, .status = ::fcntl(fd, F_GETFL)};
  return identity.status != -1;
}

// Closes `fd` if it still holds what `parked` was taken of. Another thread may have put its own
// file there (dup2 replaces what a number holds without asking), and that file is not ours to
// close; the comparison and the close are two calls, and the header says what that leaves.
void close_if_still(int fd, const Identity& parked) {
  Identity now;
  if (!identify(fd, now)) return;
  if (now.device == parked.device && now.inode == parked.inode && now.status == parked.status) {
    ::close(fd);
  }
}

}  // namespace

int open(const char* path, int flags, mode_t mode) {
  // Each descriptor of the root folder lands on the lowest free number: one of 0-2 while any of
  // them is closed, above them once none is. When none is, as in most processes, that costs one
  // open and close.
  std::array<int, kFirstAboveStandard> held{};
  std::array<Identity, kFirstAboveStandard> held_identity{};
  std::size_t holding = 0;
  while (holding < held.size()) {
    const int placeholder = open_retrying("/", O_PATH, 0);
    if (placeholder < 0) break;  // out of descriptors: the file's own open says so
    if (placeholder >= kFirstAboveStandard) {
      ::close(placeholder);
      break;
    }
    held[holding] = placeholder;
    // Another thread may have replaced the placeholder before this look at it; what it put there
    // is no O_PATH descriptor, and is left alone.
    if (!identify(placeholder, held_identity[holding]) ||
        (held_identity[holding].status & O_PATH) == 0) {
      held_identity[holding] = Identity{};
    }
    ++holding;
  }
  int fd = open_retrying(path, flags, mode);
  int failure = errno;
  for (std::size_t i = 0; i < holding; ++i) close_if_still(held[i], held_identity[i]);
  if (fd >= 0 && fd < kFirstAboveStandard) {
    // Another thread closed a placeholder and the file took its number: move the file above.
    Identity file;
    const bool identified = identify(fd, file);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstAboveStandard);
    failure = errno;
    if (identified) close_if_still(fd, file);
    fd = moved;
  }
  errno = failure;
  return fd;
}

}  // namespace descriptors

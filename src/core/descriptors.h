// Opening files on descriptors that stay clear of the standard input, output and error.
#pragma once

#include <sys/types.h>

namespace descriptors {

// The first descriptor above standard input, output and error (0, 1 and 2).
inline constexpr int kFirstAboveStandard = 3;

// Opens `path` as ::open(path, flags | O_CLOEXEC, mode) does, again when a signal interrupts it,
// on a descriptor of at least kFirstAboveStandard. A process started with some of 0-2 closed (a
// service, a cron job, `2>&-`) would otherwise have the file take one of them: another library's
// messages to stderr would then land in it, or its reads of stdin come from it. Those of 0-2 that
// are closed are held, while the file is opened, by descriptors that can neither read nor write
// (O_PATH, of the root folder), and closed again; one that another thread closes meanwhile is
// passed over by moving the file above it. Such a number is closed only while it still holds what
// was put there (the same device, inode and status flags; a placeholder is known by its O_PATH),
// so that a file another thread puts on it meanwhile (dup2, or an open once the placeholder is
// gone) stays open. What remains are the instants that no call closes: between a look at the
// number and the close that follows it, and, for a file that took one of 0-2, between its open
// and the first look: a file another thread puts on the number just then is still closed.
// Nothing else about 0-2 is touched. Returns the descriptor, or -1 with errno set by the failure.
int open(const char* path, int flags, mode_t mode = 0);

}  // namespace descriptors

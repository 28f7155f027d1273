// Mapping pages ahead of their first write (Linux; elsewhere a no-op).
#include "sparse/internal/pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sparse::detail {

void map_for_writing(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (bytes < kMappedBytes) return;
  static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (first + page - 1) / page * page, to = (first + bytes) / page * page;
  // A failure (an old kernel without the request) leaves the pages to fault on first touch.
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace sparse::detail

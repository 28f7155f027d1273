// Mapping pages ahead of their first write, and huge pages for large buffers (Linux; elsewhere
// no-ops).
#include "core/pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pages {

void map_for_writing(void* data, std::size_t bytes) {
#if defined(__linux__)
  if (bytes < kMappedBytes) return;
  static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (first + page - 1) / page * page, to = (first + bytes) / page * page;
  if (to <= from) return;
#ifdef MADV_POPULATE_WRITE
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
#endif
  // A kernel without the request: each page is faulted in by a write of zero to its first byte,
  // which fresh storage may take and zeroed storage already holds. The write is volatile so that
  // it is not dropped as a store the caller overwrites.
  volatile char* touch = reinterpret_cast<char*>(from);
  for (std::uintptr_t b = 0; b < to - from; b += page) touch[b] = 0;
#else
  (void)data;
  (void)bytes;
#endif
}

void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes < 2 * kHuge) return;
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t from = (first + kHuge - 1) / kHuge * kHuge,
                       to = (first + bytes) / kHuge * kHuge;
  // Only advice: a kernel without transparent huge pages refuses it, and small pages serve.
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace pages

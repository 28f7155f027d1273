// fdtd::CellArray: a per-cell array whose storage begins at its own offset within a 4 KiB page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace fdtd {

namespace detail {

constexpr std::size_t kPageBytes = 4096;
constexpr std::size_t kLineBytes = 64;

// The next array's offset from the start of its pages: a multiple of the cache line in
// [64, 4032], five lines on from the previous one, so that arrays allocated one after another
// spread over the page.
inline std::size_t next_page_offset() {
  static std::atomic<std::size_t> count{0};
  constexpr std::size_t kSlots = kPageBytes / kLineBytes - 1;
  const std::size_t k = count.fetch_add(1, std::memory_order_relaxed);
  return kLineBytes * (1 + (5 * k) % kSlots);
}

}  // namespace detail

// The updates read and write a dozen per-cell arrays at the same index at once. Large blocks from
// the system allocator all begin at the same offset within a page, so those streams would fall
// on the same cache sets and the processor would take stores to one array for stores to another
// at the same page offset; starting each array at its own offset avoids both.
template <class T>
struct StaggeredAllocator {
  using value_type = T;

  StaggeredAllocator() = default;
  template <class U>
  StaggeredAllocator(const StaggeredAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    const std::size_t offset = detail::next_page_offset();
    if (n > (std::numeric_limits<std::size_t>::max() - 2 * detail::kPageBytes) / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    const std::size_t bytes =
        (n * sizeof(T) + offset + detail::kPageBytes - 1) / detail::kPageBytes * detail::kPageBytes;
    void* base = std::aligned_alloc(detail::kPageBytes, bytes);
    if (base == nullptr) throw std::bad_alloc();
    char* data = static_cast<char*>(base) + offset;
    // The block's start is kept just before the array, in the line the offset leaves free.
    reinterpret_cast<void**>(data)[-1] = base;
    return reinterpret_cast<T*>(data);
  }

  void deallocate(T* data, std::size_t) noexcept { std::free(reinterpret_cast<void**>(data)[-1]); }

  friend bool operator==(const StaggeredAllocator&, const StaggeredAllocator&) { return true; }
};

using CellArray = std::vector<double, StaggeredAllocator<double>>;

}  // namespace fdtd

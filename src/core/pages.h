// Fresh memory made ready before it is written: its pages mapped in one call, or huge pages.
#pragma once

#include <cstddef>
#include <vector>

namespace pages {

// Has the system map the whole pages within [data, data + bytes) for writing, where it can in one
// call (a fault per page on first touch costs about twice as much), else by a write of zero to
// the first byte of each page. The range must be fresh storage whose contents don't matter yet,
// or hold zeros: either way no value the caller relies on changes. Ranges of less than
// kMappedBytes, which the allocator mostly hands out from pages it holds already, are left alone,
// as is everything on other systems.
void map_for_writing(void* data, std::size_t bytes);

inline constexpr std::size_t kMappedBytes = std::size_t{1} << 18;

// Asks the system for huge pages (2 MiB) for the whole huge pages within [data, data + bytes), for
// a large buffer that is about to be written once from start to end: a page fault and the zeroing
// of its page then cover 512 small pages' worth. Only advice: where the system has none to give,
// or below two huge pages, nothing changes.
void prefer_huge_pages(void* data, std::size_t bytes);

// A vector of n copies of `value` in fresh storage whose pages are mapped in one go first.
template <class T>
std::vector<T> mapped_vector(std::size_t n, const T& value = T()) {
  std::vector<T> v;
  v.reserve(n);
  map_for_writing(v.data(), n * sizeof(T));
  v.assign(n, value);
  return v;
}

}  // namespace pages

// The counting pass behind every compressed row or column layout: count the items per bucket,
// turn the counts into starts, and place each item at the next free slot of its bucket.
#pragma once

#include <cstddef>
#include <vector>

namespace core {

// Lays out items 0 .. count − 1 by bucket: `bucket(k)` (below `buckets`) is item k's bucket, and
// `place(position, k)` is called once per item, in increasing k, with the item's slot. Stable:
// the items of a bucket keep their order. Returns the buckets' starts (buckets + 1 of them, the
// last equal to count), bucket b taking the slots [starts[b], starts[b + 1]).
template <class Index = std::size_t, class Bucket, class Place>
std::vector<Index> counting_sort(std::size_t buckets, std::size_t count, Bucket&& bucket,
                                 Place&& place) {
  std::vector<Index> starts(buckets + 1, 0);
  for (std::size_t k = 0; k < count; ++k) ++starts[bucket(k) + 1];
  for (std::size_t b = 0; b < buckets; ++b) starts[b + 1] += starts[b];
  std::vector<Index> next(starts.begin(), starts.end() - 1);
  for (std::size_t k = 0; k < count; ++k) place(next[bucket(k)]++, k);
  return starts;
}

}  // namespace core

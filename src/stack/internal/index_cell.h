// The structure's cell of per-layer shape indexes: built once by the first lookup that needs it,
// read without a lock afterwards, emptied when a shape is added.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "geometry/index.h"

namespace stack::internal {

using LayerIndexes = std::vector<geometry::index::ShapeIndex>;

// Unlike a once-flag, the cell can be emptied again (by its owner, with exclusive access), and the
// next lookup builds it anew. Threads that need it while it is being built wait for the one build.
class IndexCell {
 public:
  IndexCell() = default;
  IndexCell(IndexCell&& other) noexcept : built_(other.built_.exchange(nullptr)) {}
  IndexCell& operator=(IndexCell&& other) noexcept {
    if (this != &other) {
      reset();
      built_.store(other.built_.exchange(nullptr));
    }
    return *this;
  }
  IndexCell(const IndexCell&) = delete;
  IndexCell& operator=(const IndexCell&) = delete;
  ~IndexCell() { reset(); }

  // The indexes, built by `build` (a callable returning LayerIndexes) if the cell is empty.
  template <class Build>
  const LayerIndexes& get(Build&& build) const {
    if (const LayerIndexes* ready = built_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mutex_);
    if (const LayerIndexes* ready = built_.load(std::memory_order_relaxed)) return *ready;
    auto made = std::make_unique<const LayerIndexes>(std::forward<Build>(build)());
    built_.store(made.get(), std::memory_order_release);
    return *made.release();
  }

  bool built() const { return built_.load(std::memory_order_acquire) != nullptr; }

  // Drops the indexes. The caller has exclusive access: no lookup runs beside it.
  void reset() { delete built_.exchange(nullptr, std::memory_order_acq_rel); }

 private:
  mutable std::mutex mutex_;
  mutable std::atomic<const LayerIndexes*> built_{nullptr};
};

}  // namespace stack::internal

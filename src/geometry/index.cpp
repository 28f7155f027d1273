// Building and querying the shape index: median splits along the wider centroid extent.
#include "geometry/index.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/assert.h"

namespace geometry::index {
namespace {

double centroid(const Entry& e, bool along_y) {
  return along_y ? (e.min_y + e.max_y) / 2 : (e.min_x + e.max_x) / 2;
}

class Builder {
 public:
  Builder(ShapeIndex& index) : index_(index) {}

  void split(std::size_t k, std::span<Entry> entries) {
    if (entries.empty()) {
      const Bounds empty = Bounds::empty();
      index_.nodes[k] = {empty.min_x, empty.min_y, empty.max_x, empty.max_y, item_count(), 0};
      return;
    }
    Bounds box = Bounds::empty();
    Bounds centres = Bounds::empty();
    for (const Entry& e : entries) {
      box.min_x = std::fmin(box.min_x, e.min_x);
      box.min_y = std::fmin(box.min_y, e.min_y);
      box.max_x = std::fmax(box.max_x, e.max_x);
      box.max_y = std::fmax(box.max_y, e.max_y);
      const double cx = centroid(e, false);
      const double cy = centroid(e, true);
      centres.min_x = std::fmin(centres.min_x, cx);
      centres.min_y = std::fmin(centres.min_y, cy);
      centres.max_x = std::fmax(centres.max_x, cx);
      centres.max_y = std::fmax(centres.max_y, cy);
    }
    if (entries.size() <= 4) {
      index_.nodes[k] = {box.min_x, box.min_y,    box.max_x,
                         box.max_y, item_count(), static_cast<std::uint32_t>(entries.size())};
      for (const Entry& e : entries) index_.items.push_back(e.shape);
      return;
    }
    const bool along_y = (centres.max_y - centres.min_y) > (centres.max_x - centres.min_x);
    const std::size_t mid = entries.size() / 2;
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(mid),
                     entries.end(), [along_y](const Entry& a, const Entry& b) {
                       const std::int64_t ka = total_order_key(centroid(a, along_y));
                       const std::int64_t kb = total_order_key(centroid(b, along_y));
                       return ka != kb ? ka < kb : a.shape < b.shape;
                     });
    const std::size_t c = index_.nodes.size();
    index_.nodes.push_back({});
    index_.nodes.push_back({});
    index_.nodes[k] = {box.min_x, box.min_y, box.max_x, box.max_y, static_cast<std::uint32_t>(c),
                       0};
    split(c, entries.first(mid));
    split(c + 1, entries.subspan(mid));
  }

 private:
  std::uint32_t item_count() const { return static_cast<std::uint32_t>(index_.items.size()); }

  ShapeIndex& index_;
};

}  // namespace

ShapeIndex ShapeIndex::build(std::span<const Shape> shapes) {
  std::vector<Bounds> boxes;
  boxes.reserve(shapes.size());
  for (const Shape& shape : shapes) boxes.push_back(shape.bounds());
  return make(boxes);
}

ShapeIndex ShapeIndex::make(std::span<const Bounds> boxes) {
  QL_ASSERT(boxes.size() < (std::size_t{1} << 32), "fewer than 2^32 shapes");
  std::vector<Entry> entries;
  entries.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Bounds& b = boxes[i];
    const double magnitude =
        std::fmax(std::fmax(1.0, std::fmax(std::fabs(b.min_x), std::fabs(b.min_y))),
                  std::fmax(std::fabs(b.max_x), std::fabs(b.max_y)));
    const double pad = 1e-9 * magnitude;
    entries.push_back({.min_x = b.min_x - pad,
                       .min_y = b.min_y - pad,
                       .shape = static_cast<std::uint32_t>(i),
                       .max_x = b.max_x + pad,
                       .max_y = b.max_y + pad});
  }
  ShapeIndex index;
  index.nodes.reserve(boxes.size() / 2 + 1);
  index.nodes.push_back({});
  index.items.reserve(boxes.size());
  Builder(index).split(0, entries);
  return index;
}

bool ShapeIndex::any_contains(Point lo, Point hi, std::span<const Shape> shapes,
                              Point point) const {
  if (items.empty()) return false;
  std::array<std::uint32_t, 64> stack;
  std::size_t depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const std::uint32_t k = stack[--depth];
    QL_ASSERT(k < nodes.size(), "a node number of the shape index names one of its nodes");
    const Node& node = nodes[k];
    if (node.min_x > hi.x || lo.x > node.max_x || node.min_y > hi.y || lo.y > node.max_y) continue;
    if (node.count > 0) {
      QL_ASSERT(std::size_t{node.first} + node.count <= items.size(),
                "a leaf of the shape index lies within its item list");
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        const std::uint32_t s = items[i];
        QL_ASSERT(s < shapes.size(), "a shape number of the index names one of its shapes");
        if (shapes[s].contains(point.x, point.y)) return true;
      }
      continue;
    }
    QL_ASSERT(depth + 2 <= stack.size(), "the query stack of the shape index holds 64 nodes");
    stack[depth++] = node.first + 1;
    stack[depth++] = node.first;
  }
  return false;
}

}  // namespace geometry::index

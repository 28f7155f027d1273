// A bounding-volume hierarchy over the boxes of one layer's shapes, answering whether any shape
// holds a point.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "geometry/shape.h"

namespace geometry::index {

// A node's box is inclusive: the union of the padded boxes of the shapes below it. A leaf holds
// `count` (1 to 4) shape numbers from items[first]; an inner node has count 0 and its children at
// `first` and `first` + 1.
struct Node {
  double min_x;
  double min_y;
  double max_x;
  double max_y;
  std::uint32_t first;
  std::uint32_t count;

  friend bool operator==(const Node&, const Node&) = default;
};

// A shape's padded box and number, used while building.
struct Entry {
  double min_x;
  double min_y;
  std::uint32_t shape;
  double max_x;
  double max_y;
};

// The index stores shape numbers (positions in the layer's shape list), not shapes: every query
// is handed the list it was built from. Built once, in one go, then only read; any number of
// threads may query it at once. The tree depends only on the boxes and their order.
struct ShapeIndex {
  std::vector<Node> nodes;           // node 0 is the root
  std::vector<std::uint32_t> items;  // shape numbers grouped by leaf, leaves left to right

  // The index over the boxes of `shapes` (Shape::bounds, in list order).
  static ShapeIndex build(std::span<const Shape> shapes);
  // The index over `boxes`, whose positions are the shape numbers. Each box is padded by 1e-9
  // times its largest coordinate magnitude (at least 1e-9) so that points on a box's edge pass
  // the box tests. Fewer than 2^32 boxes (asserted).
  static ShapeIndex make(std::span<const Bounds> boxes);

  // Whether one of the shapes under the nodes whose boxes meet the box from `lo` to `hi` holds
  // `point` by Shape::contains. `shapes` is the list the index was built from. Allocates nothing.
  bool any_contains(Point lo, Point hi, std::span<const Shape> shapes, Point point) const;
};

}  // namespace geometry::index

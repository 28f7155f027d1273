// The shape index: its tree shape on small inputs, a fully sorting reference build, and answers
// equal to a scan of all shapes on random points, box edges included.
#include "geometry/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

using geometry::Bounds;
using geometry::Point;
using geometry::Shape;
using geometry::index::Node;
using geometry::index::ShapeIndex;

Bounds box_at(double cx, double cy, double half = 0.5) {
  return {cx - half, cy - half, cx + half, cy + half};
}

std::set<std::uint32_t> leaf_items(const ShapeIndex& index, const Node& node) {
  EXPECT_GT(node.count, 0u);
  return {index.items.begin() + node.first, index.items.begin() + node.first + node.count};
}

TEST(ShapeIndexTest, EmptyIndexHoldsNothing) {
  const ShapeIndex index = ShapeIndex::make({});
  ASSERT_EQ(index.nodes.size(), 1u);
  EXPECT_TRUE(index.items.empty());
  EXPECT_EQ(index.nodes[0].count, 0u);
  EXPECT_EQ(index.nodes[0].min_x, INFINITY);
  EXPECT_FALSE(index.any_contains({0, 0}, {0, 0}, {}, {0, 0}));
}

TEST(ShapeIndexTest, SmallTrees) {
  for (std::uint32_t n = 1; n <= 4; ++n) {
    std::vector<Bounds> boxes;
    for (std::uint32_t i = 0; i < n; ++i) boxes.push_back(box_at(i, 0));
    const ShapeIndex index = ShapeIndex::make(boxes);
    ASSERT_EQ(index.nodes.size(), 1u);
    EXPECT_EQ(index.nodes[0].count, n);
    EXPECT_EQ(index.items.size(), n);
  }
  std::vector<Bounds> five;
  for (int i = 0; i < 5; ++i) five.push_back(box_at(i, 0));
  ShapeIndex index = ShapeIndex::make(five);
  ASSERT_EQ(index.nodes.size(), 3u);
  EXPECT_EQ(index.nodes[0].count, 0u);
  EXPECT_EQ(index.nodes[0].first, 1u);
  EXPECT_EQ(leaf_items(index, index.nodes[1]), (std::set<std::uint32_t>{0, 1}));
  EXPECT_EQ(leaf_items(index, index.nodes[2]), (std::set<std::uint32_t>{2, 3, 4}));
  // The root's box is the union of the padded boxes.
  EXPECT_DOUBLE_EQ(index.nodes[0].min_x, -0.5 - 1e-9);
  EXPECT_DOUBLE_EQ(index.nodes[0].max_x, 4.5 + 4.5e-9);

  std::vector<Bounds> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(box_at(0, 8 - i));  // spread along y
  index = ShapeIndex::make(nine);
  ASSERT_EQ(index.nodes.size(), 5u);
  EXPECT_EQ(leaf_items(index, index.nodes[1]), (std::set<std::uint32_t>{5, 6, 7, 8}));
  EXPECT_EQ(index.nodes[2].count, 0u);
  EXPECT_EQ(index.nodes[2].first, 3u);
  EXPECT_EQ(leaf_items(index, index.nodes[3]), (std::set<std::uint32_t>{3, 4}));
  EXPECT_EQ(leaf_items(index, index.nodes[4]), (std::set<std::uint32_t>{0, 1, 2}));
}

TEST(ShapeIndexTest, TiesAndAxes) {
  // Six boxes with one centroid: the shape number breaks the tie.
  std::vector<Bounds> same;
  for (int i = 0; i < 6; ++i) same.push_back(box_at(1, 1, 0.1 * (6 - i)));
  ShapeIndex index = ShapeIndex::make(same);
  EXPECT_EQ(leaf_items(index, index.nodes[1]), (std::set<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(leaf_items(index, index.nodes[2]), (std::set<std::uint32_t>{3, 4, 5}));
  // Equal centroid extents along x and y split along x.
  index = ShapeIndex::make(
      std::vector<Bounds>{box_at(0, 4), box_at(4, 0), box_at(0, 0), box_at(4, 4), box_at(2, 2)});
  EXPECT_EQ(leaf_items(index, index.nodes[1]), (std::set<std::uint32_t>{0, 2}));
  // A wider spread along y splits along y.
  index = ShapeIndex::make(
      std::vector<Bounds>{box_at(0, 5), box_at(4, 0), box_at(0, 0), box_at(4, 5), box_at(2, 2)});
  EXPECT_EQ(leaf_items(index, index.nodes[1]), (std::set<std::uint32_t>{1, 2}));
}

// A plain reference build: the same rules with a full sort in place of the median selection.
struct Reference {
  std::vector<Node> nodes{Node{}};
  std::vector<std::set<std::uint32_t>> leaves;  // per node; empty for inner nodes

  struct Item {
    Bounds box;
    std::uint32_t shape;
  };

  void split(std::size_t k, std::vector<Item> items) {
    Bounds box = Bounds::empty();
    double cmin[2] = {INFINITY, INFINITY}, cmax[2] = {-INFINITY, -INFINITY};
    for (const Item& it : items) {
      box = {std::fmin(box.min_x, it.box.min_x), std::fmin(box.min_y, it.box.min_y),
             std::fmax(box.max_x, it.box.max_x), std::fmax(box.max_y, it.box.max_y)};
      const double c[2] = {(it.box.min_x + it.box.max_x) / 2, (it.box.min_y + it.box.max_y) / 2};
      for (int a = 0; a < 2; ++a) {
        cmin[a] = std::fmin(cmin[a], c[a]);
        cmax[a] = std::fmax(cmax[a], c[a]);
      }
    }
    leaves.resize(std::max(leaves.size(), k + 1));
    if (items.size() <= 4) {
      nodes[k] = {box.min_x, box.min_y, box.max_x, box.max_y, 0, std::uint32_t(items.size())};
      for (const Item& it : items) leaves[k].insert(it.shape);
      return;
    }
    const bool y = (cmax[1] - cmin[1]) > (cmax[0] - cmin[0]);
    std::sort(items.begin(), items.end(), [y](const Item& a, const Item& b) {
      const double ca = y ? a.box.min_y + a.box.max_y : a.box.min_x + a.box.max_x;
      const double cb = y ? b.box.min_y + b.box.max_y : b.box.min_x + b.box.max_x;
      return ca != cb ? ca < cb : a.shape < b.shape;
    });
    const std::size_t c = nodes.size();
    nodes.resize(c + 2);
    nodes[k] = {box.min_x, box.min_y, box.max_x, box.max_y, std::uint32_t(c), 0};
    const std::size_t mid = items.size() / 2;
    split(c, {items.begin(), items.begin() + mid});
    split(c + 1, {items.begin() + mid, items.end()});
  }
};

std::vector<Shape> random_shapes(std::mt19937_64& random, std::size_t n) {
  std::uniform_real_distribution<double> place(-50, 50);
  std::uniform_real_distribution<double> size(0, 8);
  std::vector<Shape> shapes;
  for (std::size_t i = 0; i < n; ++i) {
    const Point c{place(random), place(random)};
    switch (random() % 4) {
      case 0:
        shapes.push_back(Shape::Rectangle{size(random), size(random) * (random() % 8 != 0), c});
        break;
      case 1:
        shapes.push_back(Shape::Circle{size(random), c});
        break;
      case 2: {
        const double outer = size(random);
        shapes.push_back(Shape::Ring{outer * 0.5, outer, c});
        break;
      }
      default: {
        std::vector<Point> v;
        for (int k = 0; k < 3 + int(random() % 4); ++k) {
          v.push_back({c.x + size(random) - 4, c.y + size(random) - 4});
        }
        shapes.push_back(Shape::Polygon{{std::move(v)}});
      }
    }
  }
  return shapes;
}

// Points spread over the shapes' area, and points exactly on box edges and corners, where only
// the padding keeps the box tests from refusing what contains accepts.
std::vector<Point> random_points(std::mt19937_64& random, const std::vector<Shape>& shapes,
                                 std::size_t n) {
  std::uniform_real_distribution<double> place(-60, 60);
  std::vector<Point> points;
  for (std::size_t i = 0; i < n; ++i) {
    if (shapes.empty() || i % 3 != 0) {
      points.push_back({place(random), place(random)});
      continue;
    }
    const Bounds b = shapes[random() % shapes.size()].bounds();
    const double xs[3] = {b.min_x, b.max_x, (b.min_x + b.max_x) / 2};
    const double ys[3] = {b.min_y, b.max_y, (b.min_y + b.max_y) / 2};
    points.push_back({xs[random() % 3], ys[random() % 3]});
  }
  return points;
}

TEST(ShapeIndexTest, AnswersLikeAScanAndBuildsTheReferenceTree) {
  std::mt19937_64 random(11);
  std::size_t points_checked = 0;
  std::size_t inside = 0;
  for (std::size_t n = 0; n <= 200; ++n) {
    const std::vector<Shape> shapes = random_shapes(random, n);
    const ShapeIndex index = ShapeIndex::build(shapes);

    // The same tree as the sorting reference: equal nodes, equal leaf contents.
    Reference reference;
    std::vector<Reference::Item> items;
    for (std::uint32_t i = 0; i < n; ++i) {
      const Bounds b = shapes[i].bounds();
      const double pad = 1e-9 * std::max({1.0, std::fabs(b.min_x), std::fabs(b.min_y),
                                          std::fabs(b.max_x), std::fabs(b.max_y)});
      items.push_back({{b.min_x - pad, b.min_y - pad, b.max_x + pad, b.max_y + pad}, i});
    }
    if (n > 0) {
      reference.split(0, items);
      ASSERT_EQ(index.nodes.size(), reference.nodes.size()) << n;
      for (std::size_t k = 0; k < index.nodes.size(); ++k) {
        const Node& got = index.nodes[k];
        const Node& want = reference.nodes[k];
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ((Bounds{got.min_x, got.min_y, got.max_x, got.max_y}),
                  (Bounds{want.min_x, want.min_y, want.max_x, want.max_y}));
        if (got.count == 0) {
          EXPECT_EQ(got.first, want.first);
        } else {
          EXPECT_EQ(leaf_items(index, got), reference.leaves[k]);
        }
      }
    }
    // Building again gives the same tree, item order included.
    const ShapeIndex again = ShapeIndex::build(shapes);
    EXPECT_EQ(again.nodes, index.nodes);
    EXPECT_EQ(again.items, index.items);

    for (const Point& p : random_points(random, shapes, 500)) {
      bool scan = false;
      for (const Shape& s : shapes) scan = scan || s.contains(p.x, p.y);
      ASSERT_EQ(index.any_contains(p, p, shapes, p), scan) << n << " " << p.x << " " << p.y;
      inside += scan;
      ++points_checked;
    }
  }
  EXPECT_EQ(points_checked, 100500u);
  EXPECT_GT(inside, 10000u);  // the comparison covers hits as well as misses
}

TEST(ShapeIndexTest, PaddingCoversEdgesFarFromTheOrigin) {
  // Circles far from the origin: on the box edge a rounded dx can still pass contains.
  std::vector<Shape> shapes;
  for (int i = 0; i < 40; ++i)
    shapes.push_back(Shape::Circle{0.1 + 0.01 * i, {1e6 + 3.3 * i, -7e5}});
  const ShapeIndex index = ShapeIndex::build(shapes);
  int hits = 0;
  for (const Shape& shape : shapes) {
    const Bounds b = shape.bounds();
    for (const Point p : {Point{b.max_x, -7e5}, Point{b.min_x, -7e5}}) {
      bool scan = false;
      for (const Shape& s : shapes) scan = scan || s.contains(p.x, p.y);
      EXPECT_EQ(index.any_contains(p, p, shapes, p), scan);
      hits += scan;
    }
  }
  EXPECT_GT(hits, 0);
}

}  // namespace

// Material lookups in a structure: material_at over a 1000 × 1000 grid of points on the core
// layer of soi_220 carrying 1000 shapes, on one thread and on the pool, beside a scan of all the
// layer's shapes without the index. Prints one JSON line per measurement: name, size (points),
// threads, seconds (best of three runs) and throughput (points per second).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.h"
#include "core/parallel.h"
#include "json_line.h"
#include "stack/structure.h"
#include "timing.h"

namespace {

constexpr std::size_t kSide = 1000;
constexpr std::size_t kShapes = 1000;
constexpr double kWindowUm = 200;
constexpr double kCoreZUm = 2.1;

void report(const char* name, std::size_t size, std::size_t threads, double seconds) {
  bench::Line(name, size, seconds, static_cast<double>(size) / seconds)
      .count("threads", threads)
      .print();
}

double coordinate(std::size_t i) { return (static_cast<double>(i) + 0.5) * (kWindowUm / kSide); }

stack::Structure make_structure() {
  stack::Structure structure(stack::soi_220());
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> place(0, kWindowUm);
  std::uniform_real_distribution<double> size(0.5, 4);
  for (std::size_t i = 0; i < kShapes; ++i) {
    const geometry::Point c{place(random), place(random)};
    geometry::Shape shape = geometry::Shape::Circle{size(random), c};
    if (i % 3 == 1) shape = geometry::Shape::Rectangle{size(random), size(random), c};
    if (i % 3 == 2) shape = geometry::Shape::Ring{1, 1 + size(random), c};
    (void)structure.add_shape("Si", std::move(shape));
  }
  return structure;
}

}  // namespace

int main() {
  const stack::Structure structure = make_structure();
  const material::Dataset* core = &structure.stack().layers[1].material;
  std::vector<unsigned char> hits(kSide * kSide);

  // Rows of the grid as chunks of the pool; each point's answer goes to its own cell.
  const auto lookup_rows = [&](std::size_t first, std::size_t last) {
    for (std::size_t row = first; row < last; ++row) {
      const double y = coordinate(row);
      for (std::size_t col = 0; col < kSide; ++col) {
        hits[row * kSide + col] = &structure.material_at(coordinate(col), y, kCoreZUm) == core;
      }
    }
  };
  lookup_rows(0, 1);  // builds the indexes once, outside the timings

  parallel::with_threads(1, [&] {
    report("material_at_1000_shapes", kSide * kSide, 1,
           bench::best_seconds([&] { parallel::for_chunks(kSide, 8, lookup_rows); }));
  });
  const std::size_t pool = parallel::concurrency();
  report("material_at_1000_shapes", kSide * kSide, pool,
         bench::best_seconds([&] { parallel::for_chunks(kSide, 8, lookup_rows); }));

  // The same answers from a scan of every shape of the layer, for comparison with the index.
  const auto shapes = structure.shapes(1);
  std::size_t mismatches = 0;
  const double scan = bench::best_seconds([&] {
    mismatches = 0;
    for (std::size_t row = 0; row < kSide; ++row) {
      const double y = coordinate(row);
      for (std::size_t col = 0; col < kSide; ++col) {
        const double x = coordinate(col);
        bool inside = false;
        for (const geometry::Shape& shape : shapes) {
          if (shape.contains(x, y)) {
            inside = true;
            break;
          }
        }
        mismatches += inside != (hits[row * kSide + col] != 0);
      }
    }
  });
  report("scan_1000_shapes", kSide * kSide, 1, scan);
  if (mismatches != 0) {
    std::fputs(
        (numbers::integer(mismatches) + " points differ between the index and the scan\n").c_str(),
        stderr);
    return 1;
  }
  return 0;
}

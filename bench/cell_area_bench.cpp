// Exact areas of shapes inside grid cells: every cell of a 64 × 64 grid over each table-driven
// kind's box (one thread), and the first build of a superellipse's cached polygon. Prints one JSON
// line per measurement: name, size (cells, or the polygon's vertices), seconds (best of three
// runs) and throughput (per second).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "geometry/primitives.h"
#include "json_line.h"
#include "timing.h"

namespace {

constexpr int kCells = 64;

void report(const std::string& name, std::size_t size, double seconds) {
  bench::Line(name.c_str(), size, seconds, static_cast<double>(size) / seconds).print();
}

// Sums the areas of the grid's cells; the sum is printed so that nothing is optimised away.
template <class Record>
void grid(const std::string& name, const Record& record) {
  const geometry::Bounds b = record.bounds();
  const double dx = (b.max_x - b.min_x) / kCells;
  const double dy = (b.max_y - b.min_y) / kCells;
  double sum = 0;
  const double seconds = bench::best_seconds([&] {
    sum = 0;
    for (int i = 0; i < kCells; ++i) {
      for (int j = 0; j < kCells; ++j) {
        sum += record.area_in_box(
            {b.min_x + i * dx, b.min_y + j * dy, b.min_x + (i + 1) * dx, b.min_y + (j + 1) * dy});
      }
    }
  });
  report(name + " cells", kCells * kCells, seconds);
  std::fprintf(stderr, "%s: cells add up to %.17g, area %.17g\n", name.c_str(), sum, record.area());
}

}  // namespace

int main() {
  using namespace geometry::primitives;
  grid("ellipse", Ellipse::make({0, 0}, 0.3, 2, 1).value());
  grid("annular sector", AnnularSector::make({0, 0}, 0.5, 2, 0.2, 4).value());
  grid("regular polygon", RegularPolygon::make({0, 0}, 2, 12, 0.1).value());
  grid("rounded rectangle", RoundedRectangle::make({0, 0}, 0.3, 4, 2, 0.5).value());
  const Superellipse squircle = Superellipse::make({0, 0}, 0.3, 2, 1, 4).value();
  std::size_t vertices = 0;
  const double build = bench::best_seconds([&] {
    const Superellipse fresh = squircle;  // an empty cell each time
    vertices = superellipse_polygon(fresh).vertices.size();
  });
  report("superellipse polygon build", vertices, build);
  (void)superellipse_polygon(squircle);
  grid("superellipse", squircle);
}

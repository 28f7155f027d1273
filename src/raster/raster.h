// raster::Raster: a grid of single-precision cell values over a window, the cell centres along a
// window's side, and the JSON form of a raster.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"
#include "json/writer.h"

namespace raster {

// The most cells along one side of a raster.
inline constexpr std::uint64_t kMaxCellsPerSide = 10000;

// ny rows of nx values; cell (ix, iy) is values[iy * nx + ix] (x runs fastest). The window's
// edges (not cell centres) in µm; for a side view the second axis is z. Invariant:
// values.size() == nx * ny, with 1 <= nx, ny <= kMaxCellsPerSide.
struct Raster {
  std::vector<float> values;
  std::uint64_t nx;
  std::uint64_t ny;
  double x0;
  double x1;
  double y0;
  double y1;
};

// The centres of the cells that tile [low_um, high_um] with a width as near `step_um` as a whole
// number of cells allows (at least one cell). The step is only a target: the cells have the width
// (high − low) / n exactly. Errors: InvalidValue "raster" for an empty or non-finite range, a step
// that is not positive and finite, or more than kMaxCellsPerSide cells; nothing is allocated
// before the checks pass.
core::Result<std::vector<double>> cell_centres(double low_um, double high_um, double step_um);

// Writes the raster as one JSON object with the members nx, ny, x0, x1, y0, y1 and values, in that
// order; values in the shortest single-precision form, a value that isn't finite as null.
void write(json::Writer& writer, const Raster& raster);

}  // namespace raster

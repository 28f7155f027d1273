// All six field components of a vector mode at the cell centres, and the per-mode record of
// vector_modes.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include "core/result.h"
#include "mode/cross_section.h"
#include "mode/vector_search.h"

namespace mode::vector {

// Fields at the cell centres, E divided by the impedance of free space. Per-cell lists use the
// cross-section's cell order, (ny − 1)·ix + iy.
struct ModeFields {
  std::vector<double> x_centres;  // nx − 1 values
  std::vector<double> y_centres;  // ny − 1 values
  std::vector<double> area;       // dx·dy per cell, µm²
  std::vector<std::array<Complex, 3>> e;
  std::vector<std::array<Complex, 3>> h;
};

// One mode as vector_modes returns it: each component row-major (ny − 1, nx − 1), the value at
// row iy and column ix being that of cell (ix, iy).
struct ModeRecord {
  std::vector<Complex> ex;
  std::vector<Complex> ey;
  std::vector<Complex> ez;
  std::vector<Complex> hx;
  std::vector<Complex> hy;
  std::vector<Complex> hz;
  std::vector<double> x_um;  // cell-centre x
  std::vector<double> y_um;  // cell-centre y
  Complex effective_index;
  double te_fraction = 0.0;
};

// Hz from ∇·H = 0, Ez from Ampère's law and Ex, Ey from Faraday's law, on the real node
// distances. Errors: InvalidValue with what "fields" when the cross-section's nodes are not the
// mode's.
core::Result<ModeFields> mode_fields(const VectorMode& mode, const CrossSection& cross_section);

// The record of one mode, or the error of mode_fields.
core::Result<ModeRecord> fields_map_step(const VectorMode& mode, const CrossSection& cross_section);

}  // namespace mode::vector

namespace mode::fields {

// Component 0, 1 or 2 (x, y, z) of E or H at cell (ix, iy).
std::complex<double> e(const vector::ModeFields& fields, std::size_t ix, std::size_t iy,
                       std::size_t component);
std::complex<double> h(const vector::ModeFields& fields, std::size_t ix, std::size_t iy,
                       std::size_t component);

}  // namespace mode::fields

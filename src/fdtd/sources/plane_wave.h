// Total-field/scattered-field plane waves: a box of nodes inside which the fields are total, fed
// at its surface from an auxiliary line of cells that carries the grid's own dispersion.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/sources/placement.h"
#include "fdtd/sources/waveform.h"

namespace fdtd::sources {

// A plane wave with E along the part of `polarization` across the direction, travelling along
// the whole-cell direction (m, n, p) (wave vector (m/dx, n/dy, p/dz)), total inside the box of
// nodes `low` to `high`, whose surface lies in a uniform medium of relative permittivity `eps`.
struct PlaneWave {
  Waveform waveform;
  std::array<std::uint64_t, 3> low;
  std::array<std::uint64_t, 3> high;
  std::array<std::int64_t, 3> direction;
  std::array<double, 3> polarization;
  double eps;
};

// A source term of the line: E_component[index] −= kappa·(E gain)·w(t).
struct LineInjection {
  std::uint8_t component;
  std::uint64_t index;
  double kappa;
};

// A correction of the simulation's value (component, flat cell) by weight times the line's
// value (line_component, line_index) of the other field.
struct LineCorrection {
  std::uint8_t component;
  std::uint64_t cell;
  double weight;
  std::uint8_t line_component;
  std::uint64_t line_index;
};

// One box with its auxiliary line. Line position q (in half steps) = m·(2i + t_x) + n·(2j + t_y)
// + p·(2k + t_z) for a value at cell (i, j, k), t_a = 1 where the value sits half a step along a;
// its line index is q − base. The line's ends absorb over 200·margin half steps.
class TfsfBox {
 public:
  // Subtracts the line's incident values from the simulation's field `field` across the surface:
  // H_c −= weight·dt·(line E), E_c −= weight·e_gain·(line H).
  void apply_corrections(Field field, const std::array<double*, 3>& values,
                         const std::array<const double*, 3>& e_gain, double dt) const;
  // Advances the line's E by one half step and injects the waveform's value at time t.
  void advance_e(double t);
  // Advances the line's H by one half step.
  void advance_h();

  Waveform waveform;
  std::array<std::int64_t, 3> offsets;
  std::array<double, 3> spacing;
  std::int64_t base = 0;
  std::uint64_t margin = 0;
  std::array<std::vector<double>, 3> line_e{};
  std::array<std::vector<double>, 3> line_h{};
  std::vector<double> e_decay{};
  std::vector<double> e_gain{};
  std::vector<double> h_decay{};
  std::vector<double> h_gain{};
  std::vector<LineInjection> injection{};
  std::vector<LineCorrection> e_terms{};
  std::vector<LineCorrection> h_terms{};
};

// The box of a plane wave on the simulation's grid (the simulation is only read). Refusals
// (InvalidValue "fdtd"): a zero direction, a background permittivity not positive and finite, a
// box not whole along a periodic axis or with a direction component along it, faces out of order
// or less than a cell clear of a CPML or an end, a polarization with nothing across the direction,
// a surface not in a uniform lossless medium of that permittivity. Directions are bounded so that
// no line position can overflow.
core::Result<TfsfBox> build_tfsf_box(const Placement& placement, const PlaneWave& wave);

// Appends the box to the simulation's `tfsf_boxes` and returns its index; a simulation with a
// Bloch copy is refused, and a refused box changes nothing.
core::Result<std::size_t> add_plane_wave(const Placement& placement, const PlaneWave& wave);

}  // namespace fdtd::sources

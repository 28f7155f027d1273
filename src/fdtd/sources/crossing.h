// One-sided and boxed total-field/scattered-field surfaces as profile sources: the curl-stencil
// pairs whose ends lie on different sides of a surface, and the records that feed each pair the
// incident field of its far end.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/parallel.h"
#include "core/result.h"
#include "fdtd/grid.h"
#include "fdtd/sources/direction.h"
#include "fdtd/sources/placement.h"
#include "fdtd/sources/profile.h"
#include "fdtd/sources/waveform.h"

namespace fdtd::sources {

// One field component at its Yee position in cell (i, j, k).
struct YeePoint {
  Field field;
  std::uint8_t component;
  std::array<std::uint64_t, 3> cell;
};

// One stencil pair across a surface: the target value (field, component, flat cell) reads the
// neighbour (neighbour_field, neighbour_component, neighbour cell) with the signed coefficient
// `weight`, negated so that subtracting weight·incident as a profile term adds the incident
// field on the total-field side and removes it on the scattered side.
struct CrossingTerm {
  std::uint8_t component;
  std::uint64_t cell;
  double weight;
  std::array<std::uint64_t, 3> neighbour;
  std::uint8_t neighbour_component;
  Field field;
  Field neighbour_field;
};

// Half-open ranges of cells [lo, hi) along x, y and z.
struct CellBox {
  std::array<std::uint64_t, 3> lo;
  std::array<std::uint64_t, 3> hi;
};

// True for a point on the total-field side of a surface.
using SidePredicate = parallel::FunctionRef<bool(const YeePoint&)>;
// The incident field at a point on the scattered side of a crossing.
using IncidentField = parallel::FunctionRef<std::complex<double>(const YeePoint&)>;

// The position of a point along `axis` in half steps: 2·index, plus 1 when the value sits half a
// step along that axis (E along its own component, H along the two others).
std::uint64_t half_step_position(const YeePoint& point, int axis);

// The side of a one-sided surface at node `plane` along `axis`: forwards the total-field side
// starts at the E plane `plane`, backwards it ends at the E plane `plane` + 1.
bool inside_plane(const YeePoint& point, int axis, std::uint64_t plane, Direction direction);

// The crossing pairs of the curl stencils of every E and H value of the box (cells z outermost,
// then y, then x; components x, y, z; E before H; the four stencil neighbours in a fixed order).
// E values whose gain is 0 have no terms and are skipped as neighbours of H values.
std::vector<CrossingTerm> box_weights(const Placement& placement, const CellBox& box,
                                      SidePredicate inside);

// At most two records, E then H: per (component, cell) the sum of weight·incident over its
// terms, in (component, cell) order, without the sums that are exactly 0.
std::vector<ProfileSource> profile_records(std::span<const CrossingTerm> terms,
                                           IncidentField incident, const Waveform& waveform);

// Refuses (InvalidValue "fdtd") a simulation with a Bloch copy: `subject` ("a mode source", "a
// beam", "a plane wave") needs real fields.
core::Result<void> check_real_fields(const Placement& placement, std::string_view subject);

// True when every E value that the terms touch (the target of an E term, the neighbour of an H
// term) has the gain dt/eps within a relative 1e-12, a decay of exactly 1 and no dispersive
// medium: the surface lies in a uniform, lossless medium of permittivity eps.
bool uniform_surface(const Placement& placement, std::span<const CrossingTerm> terms, double eps);

}  // namespace fdtd::sources

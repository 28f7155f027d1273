// The reference kernel: the plain loops of the field updates, every difference through the
// neighbour tables, which it rebuilds on every call. It gives the row kernel's values bit for
// bit and is what the faster kernels are checked against.
#pragma once

#include <cstdint>
#include <span>

#include "fdtd/cpml.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/rows.h"

namespace fdtd::kernel::reference {

// The curl update of component c of F over the z-plane k, rows and cells in order. `field` says
// whether F is H or E; E needs decay_c and gain_c.
void curl_plane(const Grid3d& grid, Field field, int c, double* f_c, const ConstFieldPointers& g,
                const NeighbourTables& neighbours, const AxisTables& inv_steps,
                const double* decay_c, const double* gain_c, double dt, std::uint64_t k);

// The curl update of the three components of F, each in parallel over its z-planes, with the
// tables built anew from the boundaries and the 1/κ profiles of F (inv_kappa_h for H,
// inv_kappa_e for E).
void update_field(const Grid3d& grid, const Boundaries& boundaries, Field field,
                  const FieldPointers& f, const ConstFieldPointers& g, const AxisTables& inv_kappa,
                  const Coefficients* coefficients, double dt);

// The CPML corrections of `field`: for each of its slabs in list order, first ψ over the slab's
// planes, then the corrections over the planes of F_c that the slab covers.
void update_cpml(const Grid3d& grid, const Boundaries& boundaries, std::span<CpmlSlab> slabs,
                 Field field, const FieldPointers& f, const ConstFieldPointers& g,
                 const ConstFieldPointers& gain, double dt);

}  // namespace fdtd::kernel::reference

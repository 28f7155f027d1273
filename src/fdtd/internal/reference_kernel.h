// The reference kernel: the plain loops of the field updates over one z-plane at a time, every
// difference through the neighbour tables. It gives the row kernel's values bit for bit and is
// what the faster kernels are checked against.
#pragma once

#include <cstdint>

#include "fdtd/cpml.h"
#include "fdtd/grid.h"
#include "fdtd/kernel/rows.h"

namespace fdtd::kernel::reference {

// The curl update of component c of F over the z-plane k, rows and cells in order. `field` says
// whether F is H or E; E needs decay_c and gain_c.
void curl_plane(const Grid3d& grid, Field field, int c, double* f_c, const ConstFieldPointers& g,
                const NeighbourTables& neighbours, const AxisTables& inv_steps,
                const double* decay_c, const double* gain_c, double dt, std::uint64_t k);

// The z-planes [slab_first_plane, slab_first_plane + slab_plane_count) that a slab's box covers:
// its layers for a slab along z, every plane otherwise.
std::uint64_t slab_first_plane(const CpmlSlab& slab);
std::uint64_t slab_plane_count(const Grid3d& grid, const CpmlSlab& slab);

// ψ ← (Δ_a(G_s)/d_a)·c + b·ψ for the cells of the slab's box in the z-plane k, with `neighbours`
// the tables of the slab's field.
void cpml_psi_plane(const Grid3d& grid, const NeighbourTables& neighbours, CpmlSlab& slab,
                    const ConstFieldPointers& g, std::uint64_t k);

// The slab's correction of F_c over the cells of its box in the z-plane k, from the ψ that
// cpml_psi_plane left there: H: F_c ← F_c − (σ·ψ)·dt, E: F_c ← (σ·ψ)·gain + F_c.
void cpml_correct_plane(const Grid3d& grid, const CpmlSlab& slab, const FieldPointers& f,
                        const ConstFieldPointers& gain, double dt, std::uint64_t k);

}  // namespace fdtd::kernel::reference

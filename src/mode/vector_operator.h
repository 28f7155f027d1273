// The full-vector finite-difference operator: A·h = β²·h over the transverse magnetic field
// (Hx, Hy) at the nodes of a cross-section, with stretched coordinates in the PMLs and walls
// folded back by mirroring.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "eigen/krylov_schur.h"
#include "mode/cross_section.h"

namespace mode::vector {

enum class Component : std::uint8_t { kHx = 0, kHy = 1 };

// One unknown: a component at the node ny·ix + iy.
struct Dof {
  Component component = Component::kHx;
  std::size_t node = 0;
};

// The unknowns in matrix order and, per component, each node's unknown number (absent where a
// wall removed it).
struct DofMaps {
  std::vector<Dof> dofs;
  std::vector<std::optional<std::size_t>> hx;
  std::vector<std::optional<std::size_t>> hy;
  std::size_t nx = 0;
  std::size_t ny = 0;
  Walls walls;
};

// The unknowns: every Hx first, then every Hy, nodes ix outer and iy inner, without those that a
// wall removes.
std::vector<Dof> transverse_dofs(const CrossSection& cross_section);
std::size_t unknown_count(const CrossSection& cross_section);
DofMaps prepare(const CrossSection& cross_section);

// The complex stretched coordinates t + i·m of one axis's nodes: inside a layer of thickness T
// the stretch derivative is 1 + i·strength·(depth/T)².
std::vector<Complex> pml_stretch(std::span<const double> nodes, double low_thickness,
                                 double high_thickness, double strength);

// The nine-point stencil of the Hx equation at a node, for the cells north-west (1), south-west
// (2), south-east (3) and north-east (4) and the spacings to the four neighbours: the Hx and the
// Hy coefficients, each at the points P, N, S, E, W, NE, SE, SW, NW. K = k0².
struct StencilBlocks {
  std::array<Complex, 9> same;   // coefficients of the row's own component
  std::array<Complex, 9> other;  // coefficients of the other component
};
StencilBlocks local_blocks(const Cell& c1, const Cell& c2, const Cell& c3, const Cell& c4,
                           Complex n, Complex s, Complex e, Complex w, double k);

// The triplets of A for K = k0² (1/µm²); entries at one position add up. The cross-section must
// have passed its checks.
std::vector<eigen::Triplet> assemble(const CrossSection& cross_section, double k);

}  // namespace mode::vector

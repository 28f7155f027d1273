// The E-from-D pass of anisotropic smoothing.
#include "fdtd/smoothing.h"

#include "core/assert.h"
#include "core/parallel.h"

namespace fdtd::smoothing {
namespace {

// Reports how many cells the active coefficient layout covers for component c, so that check can
// treat the three layouts alike. The block layout has one index list shared by the components, so
// c plays no part there.
std::size_t coefficient_count(const OffDiagonal& off, int c) {
  if (const auto* pair = std::get_if<PairCoefficients>(&off)) return pair->pairs[c].size();
  if (const auto* vector = std::get_if<VectorCoefficients>(&off)) {
    // Each cell owns three consecutive values, so 300 doubles cover 100 cells.
    return vector->components[c].size() / 3;
  }
  return std::get<BlockCoefficients>(off).index.size();
}

// Runs before the loops of e_from_d, which index these vectors by flat cell number with no test of
// their own. Larger arrays pass; only short ones stop the program.
void check(const AnisotropicSmoothing& s) {
  const std::size_t cells = s.grid.nx * s.grid.ny * s.grid.nz;
  for (int c = 0; c < 3; ++c) {
    QL_ASSERT(s.d[c].size() >= cells && s.d_gain[c].size() >= cells &&
                  s.diagonal[c].size() >= cells && s.off_diagonal_flags[c].size() >= cells &&
                  coefficient_count(s.off_diagonal, c) >= cells,
              "a smoothing record's per-cell arrays cover every cell");
    QL_ASSERT(
        s.own_neighbours[c].size() >= s.grid.n(c) && s.other_neighbours[c].size() >= s.grid.n(c),
        "a smoothing record's neighbour tables cover every index");
  }
  if (const auto* block = std::get_if<BlockCoefficients>(&s.off_diagonal)) {
    for (const std::uint32_t index : block->index) {
      QL_ASSERT(index < block->blocks.size(), "a smoothing block index names a block");
    }
  }
}

// The division drops the faster axes and the remainder drops the slower ones. On a 4 by 3 by 2
// grid with stride 4 along y, cell 18 gives 18 / 4 = 4, then 4 % 3 = 1.
std::uint64_t index_along(const Grid3d& grid, std::uint64_t cell, int axis) {
  return (cell / grid.stride(axis)) % grid.n(axis);
}

// Offsets can be negative, so the sum is formed in signed arithmetic: cell 12 with offset -4 gives
// 8.
std::uint64_t shifted(std::uint64_t cell, std::int64_t offset) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(cell) + offset);
}

// The off-diagonal terms of component c at `cell`, added to `value` in order.
double off_diagonal_terms(const AnisotropicSmoothing& s, int c, std::uint64_t cell, double value) {
  const Grid3d& grid = s.grid;
  const std::optional<std::int64_t> n_c = s.own_neighbours[c][index_along(grid, cell, c)];
  for (const int o : {(c + 1) % 3, (c + 2) % 3}) {
    const std::optional<std::int64_t> n_o = s.other_neighbours[o][index_along(grid, cell, o)];
    const CellArray& d_o = s.d[o];
    if (const auto* pair = std::get_if<PairCoefficients>(&s.off_diagonal)) {
      // The three axis numbers sum to 3, so this picks the third axis: c = 0 with o = 1 reads
      // table 2. Swapping c and o reads the same table, which keeps the coupling of a pair
      // symmetric.
      const std::vector<double>& kappa = pair->pairs[3 - c - o];
      if (const double k = kappa[cell]; k != 0) {
        double sum = d_o[cell];
        if (n_o) sum += d_o[shifted(cell, *n_o)];
        value += k * 0.25 * sum;
      }
      if (n_c) {
        const std::uint64_t next = shifted(cell, *n_c);
        if (const double k = kappa[next]; k != 0) {
          double sum = d_o[next];
          // The offset n_o was looked up for `cell`, but it holds for `next` too, because the two
          // differ only along c and so share their index along o.
          if (n_o) sum += d_o[shifted(next, *n_o)];
          value += k * 0.25 * sum;
        }
      }
    } else if (const auto* vector = std::get_if<VectorCoefficients>(&s.off_diagonal)) {
      // One coefficient, taken at the cell itself, weights all four points here, whereas the pair
      // layout reads one at each of the two cells along c.
      const double k = vector->components[c][3 * cell + o];
      double sum = d_o[cell];
      if (n_o) sum += d_o[shifted(cell, *n_o)];
      if (n_c) {
        const std::uint64_t next = shifted(cell, *n_c);
        sum += d_o[next];
        if (n_o) sum += d_o[shifted(next, *n_o)];
      }
      value += k * 0.25 * sum;
    } else {
      const auto& block = std::get<BlockCoefficients>(s.off_diagonal);
      const std::size_t t = o == (c + 1) % 3 ? 0 : 1;
      // For c = 1 and o = 0, t is 1 and base is 8 + 4 = 12, so weights 12 to 15 apply. No quarter
      // is multiplied in below, so the stored weights must already include any averaging.
      const std::size_t base = 8 * static_cast<std::size_t>(c) + 4 * t;
      const std::array<double, 24>& own = block.blocks[block.index[cell]];
      if (own[base] != 0) value += own[base] * d_o[cell];
      if (n_o && own[base + 1] != 0) value += own[base + 1] * d_o[shifted(cell, *n_o)];
      if (n_c) {
        const std::uint64_t next = shifted(cell, *n_c);
        // Weights 2 and 3 come from the block of the neighbour along c, not from the cell's own
        // block.
        const std::array<double, 24>& there = block.blocks[block.index[next]];
        if (there[base + 2] != 0) value += there[base + 2] * d_o[next];
        if (n_o && there[base + 3] != 0) value += there[base + 3] * d_o[shifted(next, *n_o)];
      }
    }
  }
  return value;
}

}  // namespace

void e_from_d(const AnisotropicSmoothing& smoothing, const std::array<double*, 3>& e,
              const std::array<const double*, 3>& e_gain) {
  check(smoothing);
  const Grid3d& grid = smoothing.grid;
  const std::uint64_t plane = grid.nx * grid.ny;
  for (int c = 0; c < 3; ++c) {
    double* out = e[c];
    const double* gain = e_gain[c];
    const CellArray& d = smoothing.d[c];
    const std::vector<double>& diagonal = smoothing.diagonal[c];
    const std::vector<std::uint8_t>& flags = smoothing.off_diagonal_flags[c];
    // Each task writes only its own z-plane of one component. D is read across plane borders but
    // never written here, so the order of planes and components doesn't affect the result.
    parallel::for_each(grid.nz, [&](std::size_t k) {
      for (std::uint64_t cell = k * plane; cell < (k + 1) * plane; ++cell) {
        // This test comes first so that a cell with zero gain gets E = 0 even if its D is not
        // zero.
        if (gain[cell] == 0) {
          out[cell] = 0;
          continue;
        }
        double value = diagonal[cell] * d[cell];
        if (flags[cell] != 0) value = off_diagonal_terms(smoothing, c, cell, value);
        out[cell] = value;
      }
    });
  }
}

}  // namespace fdtd::smoothing

// The 2-D frequency-domain problem: grid and boundary checks, permittivity sampling, the
// stretched-coordinate Helmholtz operator, its factorisation, solves and residuals.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "backend/backend.h"
#include "backend/system.h"
#include "core/result.h"
#include "sparse/storage.h"

namespace fdfd {

using Complex = std::complex<double>;
using krylov::Triplet;

// A uniform grid of nx × ny cells of dx × dy µm with its lower-left corner at (x0, y0). The
// unknown of cell (ix, iy) has index ix + nx·iy.
struct Grid2d {
  std::uint64_t nx = 0;
  std::uint64_t ny = 0;
  double dx = 0;
  double dy = 0;
  double x0 = 0;
  double y0 = 0;
};

// The field component along z that the problem solves for.
enum class Polarization : unsigned char { kEAlongZ, kHAlongZ };

// Stretched-coordinate PML cells inside the window at each end of an axis; 0 leaves a bare wall.
struct Pml {
  std::uint64_t cells_lo = 0;
  std::uint64_t cells_hi = 0;
};
// A Bloch-periodic axis, u(t + n·h) = e^(i·k·n·h)·u(t); k in rad/µm, 0 for plain periodicity.
struct Bloch {
  double k = 0;
};
using Side = std::variant<Pml, Bloch>;

struct Boundaries {
  Side x;
  Side y;
  double reflection = 1e-8;  // the PMLs' target reflection, in (0, 1)
  double order = 3;          // the grading order, >= 0
};

// Sampled relative permittivities: `cells` (nx·ny, E along z) or `x_faces` ((nx + 1)·ny, index
// f + (nx + 1)·iy) and `y_faces` (nx·(ny + 1), index ix + nx·g) with H along z.
struct Permittivity {
  std::vector<Complex> cells{};
  std::vector<Complex> x_faces{};
  std::vector<Complex> y_faces{};
};

// The relative permittivity at a point (x, y) in µm. Called 64 times per cell or face.
using PermittivityFunction = std::function<double(double, double)>;

// The PML absorption σ at coordinate t along an axis of n cells of step h starting at t0 (0 on a
// Bloch axis and outside the layers).
double pml_sigma(const Side& side, double t, double t0, double h, std::uint64_t n, double k0,
                 double reflection, double order);

// σ along y of the grid at coordinate y.
double sigma_y(const Grid2d& grid, const Boundaries& boundaries, double k0, double y);

// Refuses a grid without cells or with non-positive or non-finite steps ("fdfd grid"), a
// non-finite corner, PML parameters outside their ranges, PMLs filling an axis and non-finite
// Bloch wavenumbers ("fdfd boundaries"); the first failure in that order.
core::Result<void> check_grid_and_boundaries(const Grid2d& grid, const Boundaries& boundaries);

// The permittivity function sampled on 8 × 8 sub-points per cell (E along z) or per face (H
// along z, harmonic mean across the face's normal, arithmetic mean along it).
Permittivity sample_permittivity(const Grid2d& grid, Polarization polarization,
                                 const PermittivityFunction& permittivity);

// The same, asking `stop` before each row of cells or faces: nothing once it answers true.
std::optional<Permittivity> sample_permittivity(const Grid2d& grid, Polarization polarization,
                                                const PermittivityFunction& permittivity,
                                                backend::StopCheck stop);

// The five-point stretched-coordinate Helmholtz operator as triplets in assembly order (several
// may address one position; they add up). The permittivity must match the polarization.
std::vector<Triplet> assemble_operator(const Grid2d& grid, Polarization polarization, double k0,
                                       const Permittivity& permittivity,
                                       const Boundaries& boundaries);

// A window of cells: first column and row, width and height; it lies inside the grid.
struct CellWindow {
  std::uint64_t col0 = 0;
  std::uint64_t row0 = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// One solved field, independent of its problem.
struct Field {
  std::vector<Complex> values{};  // nx·ny, index ix + nx·iy
  std::vector<Complex> y_faces{};
  std::vector<Complex> x_faces{};
  Grid2d grid;
  double k0 = 0;
  Polarization polarization = Polarization::kEAlongZ;

  // |u|² over the window, rows outer and columns inner. The window must lie in the grid.
  std::vector<double> intensity(const CellWindow& window) const;
};

// One problem at one wavelength, factorised once; immutable once built.
class Problem {
 public:
  // Checks, samples the permittivity and factorises with `solver` (reusing its analysis when it
  // holds one). Refuses a wavelength that is not positive and finite ("wavelength").
  // With `stop`, the factorisation asks it as it goes and fails with backend::stopped_error() once
  // it answers true (so do the two below).
  static core::Result<Problem> build(const Grid2d& grid, Polarization polarization,
                                     double wavelength_um, const PermittivityFunction& permittivity,
                                     const Boundaries& boundaries, backend::SolverHandle solver,
                                     std::optional<backend::StopCheck> stop = std::nullopt);
  // Resolves `backend` for this problem's size first (its error returned before any check).
  static core::Result<Problem> with_backend_choice(
      const Grid2d& grid, Polarization polarization, double wavelength_um,
      const PermittivityFunction& permittivity, const Boundaries& boundaries,
      const backend::Backend& backend, std::optional<backend::StopCheck> stop = std::nullopt);
  // Another wavelength on `previous`'s grid, boundaries and polarization, sharing its solver and
  // analysis so that only the numeric factorisation is repeated.
  static core::Result<Problem> with_backend(const Problem& previous, double wavelength_um,
                                            const PermittivityFunction& permittivity,
                                            std::optional<backend::StopCheck> stop = std::nullopt);
  // Checks the sampled values (finite; no zero face with H along z), assembles and factorises.
  static core::Result<Problem> factor(const Grid2d& grid, Polarization polarization, double k0,
                                      const Boundaries& boundaries, Permittivity permittivity,
                                      backend::SolverHandle solver,
                                      std::optional<backend::StopCheck> stop = std::nullopt);

  // The field u with A·u = b after one step of iterative refinement. Refuses b of the wrong
  // length or with non-finite values ("fdfd source"); passes the solver's errors on.
  core::Result<Field> solve(std::span<const Complex> b) const;
  // y = A·x over the triplets in list order; y has x's length.
  static std::vector<Complex> apply(std::span<const Triplet> triplets, std::span<const Complex> x);
  // ‖b − A·u‖ / max(‖b‖, smallest normal). Refuses b whose length is not nx·ny or the field's
  // ("fdfd residual").
  core::Result<double> residual(const Field& field, std::span<const Complex> b) const;

  const Grid2d& grid() const { return grid_; }
  double k0() const { return k0_; }
  Polarization polarization() const { return polarization_; }
  const Boundaries& boundaries() const { return boundaries_; }
  const Permittivity& permittivity() const { return permittivity_; }
  const std::vector<Triplet>& triplets() const { return triplets_; }
  const backend::FactorizedSystem& system() const { return system_; }

 private:
  Problem(Boundaries boundaries, Permittivity permittivity, std::vector<Triplet> triplets,
          backend::FactorizedSystem system, const Grid2d& grid, double k0,
          Polarization polarization)
      : boundaries_(std::move(boundaries)),
        permittivity_(std::move(permittivity)),
        triplets_(std::move(triplets)),
        system_(std::move(system)),
        grid_(grid),
        k0_(k0),
        polarization_(polarization) {}

  Boundaries boundaries_;
  Permittivity permittivity_;
  std::vector<Triplet> triplets_;
  backend::FactorizedSystem system_;
  Grid2d grid_;
  double k0_ = 0;
  Polarization polarization_ = Polarization::kEAlongZ;
};

}  // namespace fdfd

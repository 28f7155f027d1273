// The 2-D frequency-domain problem: checks, sampling, operator assembly, factorisation and solves.
#include "fdfd/problem.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/assert.h"
#include "core/constants.h"
#include "core/numbers.h"

namespace fdfd {
namespace {

using core::kTwoPi;
// 1/8 and 1/64: the weights of the 8 × 8 sub-point means.
constexpr double kEighth = 0.125;
constexpr double kSixtyFourth = 0.015625;

error::Error invalid(std::string_view what, std::string reason) {
  return error::Error{error::InvalidValue{what, std::move(reason)}};
}

bool finite(Complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// (1 + 0i)/q. For q on the real axis with a +0 imaginary part the quotient is (1/q, 0/q) in every
// bit, which saves the general complex division (a library call) on the hot path of the sampling.
Complex reciprocal(Complex q) {
  // Since -0 == 0 holds, the signbit test is what keeps an imaginary part of -0 out of the
  // shortcut.
  if (q.imag() == 0 && !std::signbit(q.imag())) return {1.0 / q.real(), 0.0 / q.real()};
  return Complex{1.0, 0.0} / q;
}

// The offset of sub-point j of 8 from a centre, as a fraction of a step: ±1/16 … ±7/16.
double sub_offset(int j) { return ((j + 0.5) / 8.0 - 0.5); }

// Requires at least one cell to remain between the two layers, so the layers can't overlap later
// in pml_sigma. A Pml with no cells at either end passes for n >= 1.
core::Result<void> check_side(const Side& side, std::uint64_t n) {
  if (const Pml* pml = std::get_if<Pml>(&side)) {
    // Written as a comparison of each part with n so that no sum can wrap around.
    if (pml->cells_lo >= n || pml->cells_hi >= n - pml->cells_lo) {
      return invalid("fdfd boundaries", "PMLs of " + numbers::integer(pml->cells_lo) + " and " +
                                            numbers::integer(pml->cells_hi) +
                                            " cells leave nothing of " + numbers::integer(n) +
                                            " cells");
    }
  } else if (!std::isfinite(std::get<Bloch>(side).k)) {
    return invalid("fdfd boundaries", "the Bloch wavenumber must be finite");
  }
  return {};
}

// One axis of the grid as the assembly sees it.
struct Axis {
  // Borrowed from the caller's Boundaries, which must outlive the Axis.
  const Side* side;
  double t0;
  double h;
  std::uint64_t n;
};

// The stretch factor s = 1 + iσ at coordinate t, which may be a cell centre or a face. Where σ is
// 0, as on a Bloch axis, s is 1 and the operator keeps its plain form. The positive imaginary part
// makes an outgoing wave e^(+i·k·t) decay inside a layer.
Complex stretch(const Axis& axis, const Boundaries& b, double k0, double t) {
  return {1.0, pml_sigma(*axis.side, t, axis.t0, axis.h, axis.n, k0, b.reflection, b.order)};
}

}  // namespace

// Needs k0 > 0, a reflection in (0, 1) and layers that don't overlap; it checks none of these
// itself. The result is dimensionless because 1/k0 is already part of the strength.
double pml_sigma(const Side& side, double t, double t0, double h, std::uint64_t n, double k0,
                 double reflection, double order) {
  const Pml* pml = std::get_if<Pml>(&side);
  if (pml == nullptr) return 0.0;
  const double d_lo = static_cast<double>(pml->cells_lo) * h;
  const double d_hi = static_cast<double>(pml->cells_hi) * h;
  const double t1 = t0 + static_cast<double>(n) * h;
  // Chosen so that σ integrated over a layer, strength/(order + 1), equals -ln(reflection)/(2·k0):
  // a wave of wavenumber k0 crossing the layer twice is damped to `reflection` in amplitude. For
  // reflection 1e-8 and order 3 the strength is 4 · 18.42 / (2·k0) ≈ 36.8/k0.
  const double strength = -(order + 1.0) * std::log(reflection) / (2.0 * k0);
  // A layer of zero cells has d_lo = 0 and is skipped here, which also avoids dividing by it.
  if (d_lo > 0 && t < t0 + d_lo) {
    // c grows from 0 at the layer's inner edge to 1 at the window's edge; the clamp holds it at 1
    // for a t outside the window. Halfway into a layer with order 3, c = 0.5 and σ is 0.125 ·
    // strength / d_lo.
    const double c = std::clamp((t0 + d_lo - t) / d_lo, 0.0, 1.0);
    return strength / d_lo * std::pow(c, order);
  }
  if (d_hi > 0 && t > t1 - d_hi) {
    const double c = std::clamp((t - (t1 - d_hi)) / d_hi, 0.0, 1.0);
    return strength / d_hi * std::pow(c, order);
  }
  return 0.0;
}

double sigma_y(const Grid2d& grid, const Boundaries& boundaries, double k0, double y) {
  return pml_sigma(boundaries.y, y, grid.y0, grid.dy, grid.ny, k0, boundaries.reflection,
                   boundaries.order);
}

core::Result<void> check_grid_and_boundaries(const Grid2d& grid, const Boundaries& boundaries) {
  // A NaN step fails h > 0, and an infinite one fails isfinite.
  const auto positive_step = [](double h) { return h > 0 && std::isfinite(h); };
  if (grid.nx == 0 || grid.ny == 0 || !positive_step(grid.dx) || !positive_step(grid.dy)) {
    return invalid("fdfd grid", "needs cells and positive steps, got " + numbers::integer(grid.nx) +
                                    " x " + numbers::integer(grid.ny) + " cells of " +
                                    numbers::plain(grid.dx) + " x " + numbers::plain(grid.dy) +
                                    " um");
  }
  if (!std::isfinite(grid.x0) || !std::isfinite(grid.y0)) {
    return invalid("fdfd grid", "its corner must be finite");
  }
  const double r = boundaries.reflection;
  const double m = boundaries.order;
  // Written as negated ranges so that a NaN, for which each comparison is false, is refused too.
  if (!(r > 0 && r < 1) || !(m >= 0 && std::isfinite(m))) {
    return invalid("fdfd boundaries",
                   "the PML needs a target reflection in (0, 1) and an order >= 0, got " +
                       numbers::plain(r) + " and " + numbers::plain(m));
  }
  QL_TRY(check_side(boundaries.x, grid.nx));
  QL_TRY(check_side(boundaries.y, grid.ny));
  return {};
}

Permittivity sample_permittivity(const Grid2d& grid, Polarization polarization,
                                 const PermittivityFunction& eps) {
  std::optional<Permittivity> sampled =
      sample_permittivity(grid, polarization, eps, [] { return false; });
  QL_ASSERT(sampled.has_value(), "a sampling that is never asked to stop ends with its values");
  return std::move(*sampled);
}

// Fills either `cells` or the two face lists and leaves the others empty, which is the shape
// assemble_operator asserts. `stop` is asked between rows, so a row that has begun is finished
// first, and a partial result is dropped.
std::optional<Permittivity> sample_permittivity(const Grid2d& grid, Polarization polarization,
                                                const PermittivityFunction& eps,
                                                backend::StopCheck stop) {
  Permittivity out;
  const double dx = grid.dx;
  const double dy = grid.dy;
  if (polarization == Polarization::kEAlongZ) {
    out.cells.reserve(grid.nx * grid.ny);
    for (std::uint64_t iy = 0; iy < grid.ny; ++iy) {
      if (stop()) return std::nullopt;
      const double cy = grid.y0 + (static_cast<double>(iy) + 0.5) * dy;
      for (std::uint64_t ix = 0; ix < grid.nx; ++ix) {
        const double cx = grid.x0 + (static_cast<double>(ix) + 0.5) * dx;
        double sum = 0;
        for (int j = 0; j < 8; ++j) {
          for (int k = 0; k < 8; ++k) sum += eps(cx + sub_offset(j) * dx, cy + sub_offset(k) * dy);
        }
        // A plain arithmetic mean: a cell half at 1 and half at 4 gets 2.5. The push order, ix
        // inside iy, gives the index ix + nx·iy.
        out.cells.emplace_back(sum * kSixtyFourth, 0.0);
      }
    }
    return out;
  }
  out.x_faces.reserve((grid.nx + 1) * grid.ny);
  for (std::uint64_t iy = 0; iy < grid.ny; ++iy) {
    if (stop()) return std::nullopt;
    const double cy = grid.y0 + (static_cast<double>(iy) + 0.5) * dy;
    // Runs to nx inclusive, since nx cells have nx + 1 faces. A face's sub-points reach 7/16 of a
    // step to both sides, so at f = 0 and f = nx the function is also called outside the window.
    for (std::uint64_t f = 0; f <= grid.nx; ++f) {
      const double cx = grid.x0 + static_cast<double>(f) * dx;
      Complex sum{0.0, 0.0};
      for (int j = 0; j < 8; ++j) {
        Complex inverse_mean{0.0, 0.0};
        // On an x face 1/ε weights ∂x of H, which drives E along y. That component jumps where ε
        // changes along y, so the inner mean over y is harmonic, and is continuous where ε changes
        // along x, so the outer mean over x is arithmetic. With half at 1 and half at 4, a split
        // along y gives 1/0.625 = 1.6 and a split along x gives 2.5.
        for (int k = 0; k < 8; ++k) {
          inverse_mean += reciprocal({eps(cx + sub_offset(j) * dx, cy + sub_offset(k) * dy), 0});
        }
        sum += reciprocal(inverse_mean * kEighth);
      }
      out.x_faces.push_back(sum * kEighth);
    }
  }
  out.y_faces.reserve(grid.nx * (grid.ny + 1));
  for (std::uint64_t g = 0; g <= grid.ny; ++g) {
    if (stop()) return std::nullopt;
    const double cy = grid.y0 + static_cast<double>(g) * dy;
    for (std::uint64_t ix = 0; ix < grid.nx; ++ix) {
      const double cx = grid.x0 + (static_cast<double>(ix) + 0.5) * dx;
      Complex sum{0.0, 0.0};
      for (int k = 0; k < 8; ++k) {
        Complex inverse_mean{0.0, 0.0};
        // The roles of x and y swap from the x faces: the harmonic mean runs over the x offsets
        // and the arithmetic one over the y offsets.
        for (int j = 0; j < 8; ++j) {
          inverse_mean += reciprocal({eps(cx + sub_offset(j) * dx, cy + sub_offset(k) * dy), 0});
        }
        sum += reciprocal(inverse_mean * kEighth);
      }
      out.y_faces.push_back(sum * kEighth);
    }
  }
  return out;
}

// Row p of A = ∂x̃ w ∂x̃ + ∂ỹ w ∂ỹ + k0²·ε (w = 1, ε per cell with E along z; w = 1/ε per face
// and ε = 1 with H along z), ∂t̃ = (1/s_t) ∂t, on the five-point stencil:
//   A u_p = Σ_nb c_nb (u_nb − u_p) + k0² ε_p u_p,   c_nb = w_face / (s_centre · s_face · h²).
// Beyond a PML axis's window edge u is 0; across a Bloch axis's edge u wraps with the phase
// e^(±i·k·n·h).
std::vector<Triplet> assemble_operator(const Grid2d& grid, Polarization polarization, double k0,
                                       const Permittivity& permittivity,
                                       const Boundaries& boundaries) {
  const bool h_along_z = polarization == Polarization::kHAlongZ;
  const std::uint64_t nx = grid.nx;
  const std::uint64_t ny = grid.ny;
  QL_ASSERT(h_along_z ? (permittivity.x_faces.size() == (nx + 1) * ny &&
                         permittivity.y_faces.size() == nx * (ny + 1))
                      : permittivity.cells.size() == nx * ny,
            "the sampled permittivity has one value per cell (E along z) or per face (H along z)");
  const Axis ax{&boundaries.x, grid.x0, grid.dx, nx};
  const Axis ay{&boundaries.y, grid.y0, grid.dy, ny};
  const Complex k0_squared{k0 * k0, 0.0};

  std::vector<Triplet> triplets;
  // Up to four neighbours and one diagonal per cell; rows at a PML axis's edge have fewer.
  triplets.reserve(5 * nx * ny);

  // A neighbour at signed offset `step` along `axis` from index `i` of `n`: its index, and the
  // Bloch phase when it wraps; none when it lies beyond a PML axis's edge.
  struct Neighbour {
    bool exists;
    std::uint64_t index;
    Complex phase;
  };
  const auto neighbour = [](const Axis& axis, std::uint64_t i, int step) -> Neighbour {
    // The edges are detected before an index is formed, because i - 1 on an unsigned 0 would wrap.
    const bool below = step < 0 && i == 0;
    const bool above = step > 0 && i + 1 == axis.n;
    if (!below && !above) {
      return {true, step < 0 ? i - 1 : i + 1, Complex{1.0, 0.0}};
    }
    const Bloch* bloch = std::get_if<Bloch>(axis.side);
    // The neighbour's value is 0, so it gets no triplet, yet `couple` has already taken its
    // coefficient from the diagonal. That is what makes the edge a wall with u = 0.
    if (bloch == nullptr) return {false, 0, Complex{}};
    // Going below the first cell lands on cell n - 1 one period back, hence the negative phase.
    // With k = 0.5, n = 40 and h = 0.1 the period gives 2 rad: cell 0 sees cell 39 times e^(-2i),
    // and cell 39 sees cell 0 times e^(+2i). With n = 1 both neighbours are the cell itself and
    // their triplets add to the diagonal.
    const double period = bloch->k * static_cast<double>(axis.n) * axis.h;
    const double phi = below ? -period : period;
    return {true, below ? axis.n - 1 : 0, std::polar(1.0, phi)};
  };

  for (std::uint64_t iy = 0; iy < ny; ++iy) {
    const double yc = grid.y0 + (static_cast<double>(iy) + 0.5) * grid.dy;
    // The y factors depend on the row alone, so they are worked out once here and shared by the
    // row's cells.
    const Complex sy_c = stretch(ay, boundaries, k0, yc);
    const Complex sy_lo = stretch(ay, boundaries, k0, yc - grid.dy / 2);
    const Complex sy_hi = stretch(ay, boundaries, k0, yc + grid.dy / 2);
    for (std::uint64_t ix = 0; ix < nx; ++ix) {
      const std::uint64_t p = ix + nx * iy;
      const double xc = grid.x0 + (static_cast<double>(ix) + 0.5) * grid.dx;
      const Complex sx_c = stretch(ax, boundaries, k0, xc);
      // Starts as the k0²·ε term; the four `couple` calls below then subtract their coefficients
      // from it.
      Complex diagonal = h_along_z ? k0_squared : k0_squared * permittivity.cells[p];

      const auto couple = [&](bool along_x, int step, Complex s_c, Complex s_f, Complex face_eps) {
        const Axis& axis = along_x ? ax : ay;
        // With E along z the face value passed in is an unused 0, so the division must stay behind
        // this test.
        const Complex w = h_along_z ? Complex{1.0, 0.0} / face_eps : Complex{1.0, 0.0};
        const Complex c = w / ((s_c * s_f) * axis.h * axis.h);
        // The Bloch phase belongs to the neighbour's value and not to u_p, so the diagonal takes
        // the bare coefficient and the triplet below takes c · phase.
        diagonal -= c;
        const Neighbour nb = neighbour(axis, along_x ? ix : iy, step);
        if (!nb.exists) return;
        const std::uint64_t q = along_x ? nb.index + nx * iy : ix + nx * nb.index;
        triplets.push_back({p, q, c * nb.phase});
      };
      const auto x_face = [&](std::uint64_t f) {
        return h_along_z ? permittivity.x_faces[f + (nx + 1) * iy] : Complex{};
      };
      const auto y_face = [&](std::uint64_t g) {
        return h_along_z ? permittivity.y_faces[ix + nx * g] : Complex{};
      };
      // Face ix lies on the low side of cell ix and face ix + 1 on its high side, so two
      // neighbouring cells read the same face value for their shared face.
      couple(true, -1, sx_c, stretch(ax, boundaries, k0, xc - grid.dx / 2), x_face(ix));
      couple(true, +1, sx_c, stretch(ax, boundaries, k0, xc + grid.dx / 2), x_face(ix + 1));
      couple(false, -1, sy_c, sy_lo, y_face(iy));
      couple(false, +1, sy_c, sy_hi, y_face(iy + 1));
      // Must come after the four couplings, which change `diagonal`. An interior E-along-z cell
      // outside the layers with dx = dy = 0.1 has four neighbour entries of 100 and the diagonal
      // k0²·ε - 400.
      triplets.push_back({p, p, diagonal});
    }
  }
  return triplets;
}

std::vector<double> Field::intensity(const CellWindow& window) const {
  QL_ASSERT(window.col0 + window.width <= grid.nx && window.row0 + window.height <= grid.ny,
            "an intensity window lies inside the grid");
  std::vector<double> out;
  out.reserve(window.width * window.height);
  for (std::uint64_t r = 0; r < window.height; ++r) {
    for (std::uint64_t c = 0; c < window.width; ++c) {
      const Complex u = values[(window.col0 + c) + grid.nx * (window.row0 + r)];
      out.push_back(u.real() * u.real() + u.imag() * u.imag());
    }
  }
  return out;
}

// The checks come before the sampling, which allocates by the grid's size and calls the function
// 64 times per cell or face, and they give `factor` a positive k0 and a valid grid.
core::Result<Problem> Problem::build(const Grid2d& grid, Polarization polarization,
                                     double wavelength_um, const PermittivityFunction& permittivity,
                                     const Boundaries& boundaries, backend::SolverHandle solver,
                                     std::optional<backend::StopCheck> stop) {
  if (!(wavelength_um > 0) || !std::isfinite(wavelength_um)) {
    return invalid("wavelength",
                   "must be positive and finite, got " + numbers::plain(wavelength_um) + " um");
  }
  QL_TRY(check_grid_and_boundaries(grid, boundaries));
  std::optional<Permittivity> sampled =
      stop ? sample_permittivity(grid, polarization, permittivity, *stop)
           : std::optional<Permittivity>(sample_permittivity(grid, polarization, permittivity));
  if (!sampled) return backend::stopped_error();
  return factor(grid, polarization, kTwoPi / wavelength_um, boundaries, std::move(*sampled),
                std::move(solver), stop);
}

core::Result<Problem> Problem::with_backend_choice(const Grid2d& grid, Polarization polarization,
                                                   double wavelength_um,
                                                   const PermittivityFunction& permittivity,
                                                   const Boundaries& boundaries,
                                                   const backend::Backend& backend,
                                                   std::optional<backend::StopCheck> stop) {
  const bool no_bloch =
      std::holds_alternative<Pml>(boundaries.x) && std::holds_alternative<Pml>(boundaries.y);
  QL_ASSIGN_OR_RETURN(
      backend::SolverHandle solver,
      backend::resolve(backend,
                       {.kind = "fdfd2d", .unknowns = grid.nx * grid.ny, .symmetric = no_bloch}));
  return build(grid, polarization, wavelength_um, permittivity, boundaries, std::move(solver),
               stop);
}

// The triplets' positions depend on the grid's size and the kind of boundary, both taken from
// `previous`, so the sparsity pattern is unchanged and the shared analysis still fits. The
// permittivity is sampled again because it may vary with wavelength.
core::Result<Problem> Problem::with_backend(const Problem& previous, double wavelength_um,
                                            const PermittivityFunction& permittivity,
                                            std::optional<backend::StopCheck> stop) {
  return build(previous.grid_, previous.polarization_, wavelength_um, permittivity,
               previous.boundaries_, backend::share(previous.system_), stop);
}

// Relies on the caller for a valid grid, boundaries and k0, which it doesn't check. The lists that
// the polarization leaves empty pass the loops below untouched.
core::Result<Problem> Problem::factor(const Grid2d& grid, Polarization polarization, double k0,
                                      const Boundaries& boundaries, Permittivity permittivity,
                                      backend::SolverHandle solver,
                                      std::optional<backend::StopCheck> stop) {
  for (const auto* values : {&permittivity.cells, &permittivity.x_faces, &permittivity.y_faces}) {
    for (const Complex& v : *values) {
      if (!finite(v)) return invalid("fdfd permittivity", "every value must be finite");
    }
  }
  for (const auto* values : {&permittivity.x_faces, &permittivity.y_faces}) {
    for (const Complex& v : *values) {
      // The operator divides by face values, so a 0 would put infinities into the matrix. Cell
      // values just multiply k0², so a 0 there is accepted.
      if (v == Complex{0.0, 0.0}) {
        return invalid("fdfd permittivity",
                       "with H along z, the permittivity on a face between cells can't be 0");
      }
    }
  }
  std::vector<Triplet> triplets =
      assemble_operator(grid, polarization, k0, permittivity, boundaries);
  const std::uint64_t n = grid.nx * grid.ny;
  std::vector<sparse::Point3> positions;
  positions.reserve(n);
  for (std::uint64_t p = 0; p < n; ++p) {
    // Undoes p = ix + nx·iy to give the unknown's place in cell units: with nx = 4, p = 9 is
    // column 1, row 2.
    positions.push_back({static_cast<double>(p % grid.nx), static_cast<double>(p / grid.nx), 0.0});
  }
  QL_ASSIGN_OR_RETURN(backend::FactorizedSystem system,
                      backend::factorize_system(triplets, positions, std::move(solver), stop));
  // The triplets are moved after the factorisation has read them, and kept because `solve` and
  // `residual` multiply by the operator itself.
  return Problem(boundaries, std::move(permittivity), std::move(triplets), std::move(system), grid,
                 k0, polarization);
}

std::vector<Complex> Problem::apply(std::span<const Triplet> triplets, std::span<const Complex> x) {
  std::vector<Complex> y(x.size());
  for (const Triplet& t : triplets) {
    QL_ASSERT(t.row < x.size() && t.column < x.size(),
              "an operator's triplets address positions inside the vector it multiplies");
    // Accumulating lets several triplets share a position without being merged first.
    y[t.row] += t.value * x[t.column];
  }
  return y;
}

core::Result<Field> Problem::solve(std::span<const Complex> b) const {
  const std::uint64_t n = grid_.nx * grid_.ny;
  if (b.size() != n) {
    return invalid("fdfd source", "needs " + numbers::integer(n) + " values, one per cell, got " +
                                      numbers::integer(static_cast<std::uint64_t>(b.size())));
  }
  for (const Complex& v : b) {
    if (!finite(v)) return invalid("fdfd source", "every value must be finite");
  }
  QL_ASSIGN_OR_RETURN(std::vector<Complex> x, backend::solve_system(system_, b));
  // One step of iterative refinement: x += A⁻¹ (b − A x).
  {
    // The residual is formed with the stored triplets, not the factors, so it shows the error the
    // factorisation left. The second solve reuses the same factors, and its failure fails the
    // whole call.
    const std::vector<Complex> ax = apply(triplets_, x);
    std::vector<Complex> r(b.begin(), b.end());
    for (std::size_t i = 0; i < std::min(r.size(), ax.size()); ++i) r[i] -= ax[i];
    QL_ASSIGN_OR_RETURN(const std::vector<Complex> d, backend::solve_system(system_, r));
    for (std::size_t i = 0; i < std::min(x.size(), d.size()); ++i) x[i] += d[i];
  }
  return Field{.values = std::move(x),
               .y_faces = permittivity_.y_faces,
               .x_faces = permittivity_.x_faces,
               .grid = grid_,
               .k0 = k0_,
               .polarization = polarization_};
}

core::Result<double> Problem::residual(const Field& field, std::span<const Complex> b) const {
  const std::uint64_t n = grid_.nx * grid_.ny;
  // The field's length is checked as well, since `apply` indexes it with the operator's columns.
  if (b.size() != n || b.size() != field.values.size()) {
    return invalid("fdfd residual", "needs " + numbers::integer(n) + " values, one per cell");
  }
  const std::vector<Complex> q = apply(triplets_, field.values);
  double numerator = 0;
  double denominator = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const Complex d = b[i] - q[i];
    numerator += d.real() * d.real() + d.imag() * d.imag();
  }
  for (const Complex& v : b) denominator += v.real() * v.real() + v.imag() * v.imag();
  // The floor avoids 0/0 for b = 0: a zero field then gives 0, and a nonzero A·u gives a huge
  // ratio instead of NaN.
  return std::sqrt(numerator) /
         std::max(std::sqrt(denominator), std::numeric_limits<double>::min());
}

}  // namespace fdfd

// Gaussian beams: checks, the analytic beam, its plane-wave spectrum on the entry window with the
// grid's dispersion, the incident layers next to the entry plane and the surface records.
#include "fdtd/sources/beam.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

#include "core/numbers.h"
#include "fdtd/sources/crossing.h"
#include "fdtd/sources/placement.h"

namespace fdtd::sources {
namespace {

using Complex = std::complex<double>;
constexpr Complex kI{0, 1};

error::Error refuse(std::string reason) {
  return error::Error{error::InvalidValue{"fdtd", std::move(reason)}};
}

std::string_view direction_name(Direction d) {
  return d == Direction::kForward ? "Forward" : "Backward";
}
std::string_view polarization_name(BeamPolarization p) {
  return p == BeamPolarization::kPerpendicular ? "Perpendicular" : "Parallel";
}

// Returns the first failure found. Later code relies on these checks for valid axis arithmetic and
// for plane indices that don't wrap below zero.
core::Result<void> check_beam(const Placement& sim, const GaussianBeam& beam) {
  const auto positive = [](double v) { return v > 0 && std::isfinite(v); };
  if (!positive(beam.waist) || !positive(beam.eps) || !std::isfinite(beam.focus)) {
    return refuse(fmt::format(
        "a beam needs a positive waist and permittivity and a finite focus, got {}", debug(beam)));
  }
  // A centre that isn't finite would turn every sample of the beam into NaN.
  if (!std::isfinite(beam.centre[0]) || !std::isfinite(beam.centre[1])) {
    return refuse(fmt::format("a beam's centre must be finite, got {}", debug(beam)));
  }
  // The tilt axis must differ from the normal because beam_frame finds the third axis as 3 - a -
  // tilt. An angle below 90 degrees keeps the normal part of the direction non-zero. A zero angle
  // accepts a tilt axis without variation, since that axis still defines the polarization.
  const bool tilt_ok = beam.tilt != beam.axis && !std::isnan(beam.angle) &&
                       std::fabs(beam.angle) < std::numbers::pi / 2 &&
                       (beam.angle == 0 || sim.varies_along[static_cast<int>(beam.tilt)]);
  if (!tilt_ok) {
    return refuse(fmt::format(
        "a beam tilts towards an axis across its plane along which the field varies, by less "
        "than 90 degrees, got {}",
        debug(beam)));
  }
  const int a = static_cast<int>(beam.axis);
  const auto* closed = std::get_if<Closed>(&sim.boundaries.axis(a));
  if (closed == nullptr) {
    return refuse(fmt::format("a beam normal to {} needs ends along it, not periodic ones",
                              fdtd::debug(beam.axis)));
  }
  const std::uint64_t n = sim.grid.n(a);
  const std::uint64_t o = beam.plane;
  // With n = 40 and 8 CPML cells at each end, planes 9 to 30 pass. The middle test comes before
  // the last one so that n - high - 2 can't wrap when fewer than two cells remain. The first test
  // also makes the plane at least 1, which add_gaussian_beam needs for o - 1.
  const bool clear = o >= closed->low + 1 && n - closed->high >= 2 && o <= n - closed->high - 2;
  if (!clear) {
    using numbers::integer;
    return refuse(fmt::format(
        "the beam's plane {} and the next must be clear of the CPMLs ({} and {} cells) and the "
        "ends of {} cells along {}",
        integer(o), integer(closed->low), integer(closed->high), integer(n),
        fdtd::debug(beam.axis)));
  }
  return {};
}

// The cells [lo, hi) of the window along a transverse axis: the whole axis when periodic, the
// cells outside the CPMLs when closed.
std::pair<std::uint64_t, std::uint64_t> window_along(const Placement& sim, int axis) {
  // The upper end is exclusive: 40 cells with CPMLs of 8 and 10 give [8, 30), a window of 22
  // cells.
  const std::uint64_t n = sim.grid.n(axis);
  if (const auto* closed = std::get_if<Closed>(&sim.boundaries.axis(axis))) {
    return {closed->low, n - closed->high};
  }
  return {0, n};
}

// The plane waves of the beam on its window: wavenumbers along t1 and t2, and per point (p + m·q)
// the normal wavenumber of the leapfrog, the E vector and the discrete wave vector, by axis.
struct Spectrum {
  int axis;
  int t1;
  int t2;
  std::uint64_t lo1, m;
  std::uint64_t lo2, n;
  std::vector<double> k1;
  std::vector<double> k2;
  // A real value is a phase advance per unit length; a complex one also describes decay along the
  // normal.
  std::vector<Complex> normal;
  std::vector<std::array<Complex, 3>> e;
  std::vector<std::array<Complex, 3>> wave;
};

// Gives the wavenumbers in ascending order around zero, spaced by 2π/(count·d). A count of 4
// yields multiples -1, 0, 1, 2 and a count of 5 yields -2 to 2. A count of 1 yields just zero, so
// an axis one cell wide carries no transverse variation.
std::vector<double> wavenumbers(std::uint64_t count, double d) {
  std::vector<double> k(count);
  const double first = -std::floor(static_cast<double>(count - 1) / 2);
  for (std::uint64_t p = 0; p < count; ++p) {
    k[p] =
        2 * std::numbers::pi * (first + static_cast<double>(p)) / (static_cast<double>(count) * d);
  }
  return k;
}

// Coordinate along `axis` of window cell i of a value staggered (or not) along it.
double coordinate(const Grid3d& grid, int axis, std::uint64_t cell, bool staggered) {
  return grid.origin(axis) + static_cast<double>(cell) * grid.d(axis) +
         (staggered ? grid.d(axis) / 2 : 0.0);
}

// An E component sits half a cell along its own axis, and an H component half a cell along the two
// others. Ex is shifted in x only, Hx in y and z.
bool staggered_along(Field field, int component, int axis) {
  return field == Field::E ? component == axis : component != axis;
}

// −i·log(i·z + √(1 − z²)), principal branches: asin for complex z.
Complex complex_asin(Complex z) { return -kI * std::log(kI * z + std::sqrt(1.0 - z * z)); }

// Samples the two tangential E components on the entry plane, splits each into plane waves, and
// derives the normal component from zero divergence. The layer function then carries these waves
// to other positions along the normal.
Spectrum beam_spectrum(const Placement& sim, const GaussianBeam& beam, const BeamFrame& frame,
                       double omega) {
  const Grid3d& grid = sim.grid;
  Spectrum s{};
  s.axis = static_cast<int>(beam.axis);
  s.t1 = (s.axis + 1) % 3;
  s.t2 = (s.axis + 2) % 3;
  const auto [lo1, hi1] = window_along(sim, s.t1);
  const auto [lo2, hi2] = window_along(sim, s.t2);
  s.lo1 = lo1;
  s.m = hi1 - lo1;
  s.lo2 = lo2;
  s.n = hi2 - lo2;
  const double d1 = grid.d(s.t1);
  const double d2 = grid.d(s.t2);
  const double da = grid.d(s.axis);
  s.k1 = wavenumbers(s.m, d1);
  s.k2 = wavenumbers(s.n, d2);
  const std::size_t points = s.m * s.n;

  // The transverse spectra S_t1 and S_t2, one separable transform each, at the actual staggered
  // sample positions.
  std::array<std::vector<Complex>, 2> spectra;
  // Both tangential E components are unstaggered along the normal, so one plane coordinate serves
  // both.
  const double plane_a = grid.origin(s.axis) + static_cast<double>(beam.plane) * da;
  for (int which = 0; which < 2; ++which) {
    const int c = which == 0 ? s.t1 : s.t2;
    std::vector<double> x1(s.m);
    std::vector<double> x2(s.n);
    for (std::uint64_t i = 0; i < s.m; ++i) x1[i] = coordinate(grid, s.t1, s.lo1 + i, c == s.t1);
    for (std::uint64_t j = 0; j < s.n; ++j) x2[j] = coordinate(grid, s.t2, s.lo2 + j, c == s.t2);
    // Along t1 first: T(p, j) = Σ_i f(i, j)·exp(−i·k1[p]·x1_i).
    std::vector<Complex> partial(points);
    std::vector<Complex> row(s.m);
    for (std::uint64_t j = 0; j < s.n; ++j) {
      for (std::uint64_t i = 0; i < s.m; ++i) {
        std::array<double, 3> x{};
        x[s.axis] = plane_a;
        x[s.t1] = x1[i];
        x[s.t2] = x2[j];
        row[i] = beam_field(frame, c, x);
      }
      for (std::uint64_t p = 0; p < s.m; ++p) {
        Complex sum = 0;
        // The phase uses the true sample position, including the half-cell shift. The layer
        // function does the same on the way back, so components with different staggering share
        // one phase reference.
        for (std::uint64_t i = 0; i < s.m; ++i) sum += row[i] * std::exp(-kI * (s.k1[p] * x1[i]));
        partial[p + s.m * j] = sum;
      }
    }
    std::vector<Complex>& out = spectra[which];
    out.assign(points, 0.0);
    // The whole normalisation sits in this forward transform, so the inverse sums in the layer
    // function carry no factor.
    const double scale = 1.0 / static_cast<double>(points);
    for (std::uint64_t q = 0; q < s.n; ++q) {
      for (std::uint64_t j = 0; j < s.n; ++j) {
        const Complex phase = std::exp(-kI * (s.k2[q] * x2[j])) * scale;
        for (std::uint64_t p = 0; p < s.m; ++p) out[p + s.m * q] += partial[p + s.m * j] * phase;
      }
    }
  }

  // The sign also multiplies the imaginary wavenumbers below, which makes evanescent waves decay
  // in the direction of travel for both beam directions.
  const double sign = beam.direction == Direction::kForward ? 1.0 : -1.0;
  s.normal.resize(points);
  s.e.resize(points);
  s.wave.resize(points);
  for (std::uint64_t q = 0; q < s.n; ++q) {
    for (std::uint64_t p = 0; p < s.m; ++p) {
      const std::size_t at = p + s.m * q;
      // A central difference across one cell turns exp(i·k·x) into this factor times i, not k
      // times i. At k = π/d1 it is 2/d1 rather than π/d1. Using it keeps the waves consistent with
      // the grid's own derivatives.
      const double big1 = (2 / d1) * std::sin(s.k1[p] * d1 / 2);
      const double big2 = (2 / d2) * std::sin(s.k2[q] * d2 / 2);
      // What remains of ω²·eps after the transverse parts belongs to the normal direction. A
      // negative remainder means the wave is evanescent, and its normal wavenumber becomes
      // imaginary.
      const double kappa2 = omega * omega * beam.eps - big1 * big1 - big2 * big2;
      const Complex kn = kappa2 >= 0 ? Complex(sign * std::sqrt(kappa2), 0)
                                     : Complex(0, sign * std::sqrt(-kappa2));
      // Inverts kn = (2/da)·sin(normal·da/2). The argument can be imaginary, or real and above 1,
      // so a real arcsine wouldn't do.
      s.normal[at] = (2 / da) * complex_asin(kn * (da / 2));
      std::array<Complex, 3> wave{};
      wave[s.t1] = big1;
      wave[s.t2] = big2;
      wave[s.axis] = kn;
      s.wave[at] = wave;
      // Starts at zero, so a dropped wave adds nothing to E, nor to H, which the layer function
      // computes from E.
      std::array<Complex, 3> e{};
      // Grazing waves (no normal wavenumber) can't be made divergence-free and are dropped.
      if (std::abs(kn) > 1e-12 * omega) {
        e[s.t1] = spectra[0][at];
        e[s.t2] = spectra[1][at];
        // Solves big1·E1 + big2·E2 + kn·Ea = 0 for the normal component. With big1 = 3, big2 = 0,
        // kn = 4 and a first spectrum value of 1, it gives -0.75, and 3 - 3 = 0.
        e[s.axis] = -(big1 * spectra[0][at] + big2 * spectra[1][at]) / kn;
      }
      s.e[at] = e;
    }
  }
  return s;
}

// One layer of the incident field on the window: (field, component, index along the normal).
using LayerKey = std::tuple<Field, int, std::uint64_t>;

// Evaluates one field component on one plane of the window: it moves each plane wave along the
// normal, then sums the waves at the component's own transverse positions.
std::vector<Complex> layer(const Placement& sim, const Spectrum& s, std::uint64_t plane,
                           double omega, const LayerKey& key) {
  const auto [field, c, index] = key;
  const Grid3d& grid = sim.grid;
  const double da = grid.d(s.axis);
  const double h = staggered_along(field, c, s.axis) ? 0.5 : 0.0;
  // The signed distance from the entry plane. Tangential E at the plane's own index gives 0;
  // tangential H one index lower gives (-1 + 0.5)·da, half a cell before the plane.
  const double delta = (static_cast<double>(index) - static_cast<double>(plane) + h) * da;
  const std::size_t points = s.m * s.n;
  std::vector<Complex> coefficient(points);
  const int u = (c + 1) % 3;
  const int v = (c + 2) % 3;
  for (std::size_t at = 0; at < points; ++at) {
    const auto& e = s.e[at];
    const auto& k = s.wave[at];
    // H comes from the cross product of the discrete wave vector and E, divided by ω. For c = 2
    // the cyclic axes are u = 0 and v = 1, giving kx·Ey - ky·Ex.
    const Complex value = field == Field::E ? e[c] : (k[u] * e[v] - k[v] * e[u]) / omega;
    coefficient[at] = value * std::exp(kI * s.normal[at] * delta);
  }
  std::vector<double> x1(s.m);
  std::vector<double> x2(s.n);
  for (std::uint64_t i = 0; i < s.m; ++i) {
    x1[i] = coordinate(grid, s.t1, s.lo1 + i, staggered_along(field, c, s.t1));
  }
  for (std::uint64_t j = 0; j < s.n; ++j) {
    x2[j] = coordinate(grid, s.t2, s.lo2 + j, staggered_along(field, c, s.t2));
  }
  // Along t1 first: A(i, q) = Σ_p coefficient(p, q)·exp(i·k1[p]·x1_i); then along t2.
  std::vector<Complex> partial(points);
  for (std::uint64_t q = 0; q < s.n; ++q) {
    for (std::uint64_t i = 0; i < s.m; ++i) {
      Complex sum = 0;
      for (std::uint64_t p = 0; p < s.m; ++p) {
        sum += coefficient[p + s.m * q] * std::exp(kI * (s.k1[p] * x1[i]));
      }
      partial[i + s.m * q] = sum;
    }
  }
  std::vector<Complex> values(points, 0.0);
  // The result is stored as i + m·j, with both indices counted from the window's start. The
  // incident lookup in add_gaussian_beam relies on this order.
  for (std::uint64_t j = 0; j < s.n; ++j) {
    for (std::uint64_t q = 0; q < s.n; ++q) {
      const Complex phase = std::exp(kI * (s.k2[q] * x2[j]));
      for (std::uint64_t i = 0; i < s.m; ++i) values[i + s.m * j] += partial[i + s.m * q] * phase;
    }
  }
  return values;
}

}  // namespace

// Supplies the beam's text for the refusals of check_beam. The local using declaration makes an
// unqualified debug format the numbers rather than name this overload.
std::string debug(const GaussianBeam& b) {
  using numbers::debug;
  return fmt::format(
      "GaussianBeam {{ axis: {}, plane: {}, direction: {}, centre: [{}, {}], waist: {}, focus: {}, "
      "tilt: {}, angle: {}, polarization: {}, eps: {} }}",
      fdtd::debug(b.axis), numbers::integer(b.plane), direction_name(b.direction),
      debug(b.centre[0]), debug(b.centre[1]), debug(b.waist), debug(b.focus), fdtd::debug(b.tilt),
      debug(b.angle), polarization_name(b.polarization), debug(b.eps));
}

std::complex<double> beam_field(const BeamFrame& frame, int component,
                                const std::array<double, 3>& x) {
  std::array<double, 3> r{};
  // An axis along which the fields don't vary contributes no distance, so the beam is uniform
  // along it.
  for (int a = 0; a < 3; ++a) r[a] = frame.varies_along[a] ? x[a] - frame.focus[a] : 0.0;
  const double z =
      frame.direction[0] * r[0] + frame.direction[1] * r[1] + frame.direction[2] * r[2];
  // Subtracting z² leaves the squared distance from the beam's axis, which holds only for a
  // direction of unit length. beam_frame builds it from a cosine and a sine.
  const double rho2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] - z * z;
  const double zr = frame.rayleigh_range;
  const double denominator = z * z + zr * zr;
  // Equals zr/(zr + i·z), which holds both the loss of amplitude and the phase slip away from the
  // focus. At z = zr it is (1 - i)/2: magnitude 0.707 and phase -45 degrees.
  const Complex ratio = Complex(zr * zr, -zr * z) / denominator;
  // With fewer than two transverse axes the beam doesn't spread in both directions, so the square
  // root is used: at z = zr the magnitude is 0.841 and the phase -22.5 degrees.
  const Complex amplitude = frame.transverse_axes == 2 ? ratio : std::sqrt(ratio);
  const double k = frame.k;
  // At the focus the envelope reduces to exp(-rho2/waist²), since zr = k·waist²/2, so the waist is
  // the radius where the amplitude falls to 1/e. The rho2 term of the second exponential is the
  // wavefront curvature, which vanishes there.
  const Complex phase = std::exp(-k * rho2 * zr / (2 * denominator)) *
                        std::exp(kI * (k * z + k * rho2 * z / (2 * denominator)));
  return frame.polarization[component] * amplitude * phase;
}

// Turns the beam's settings into a focus point, a unit direction and a unit polarization in grid
// coordinates, which beam_field then reads for each sample.
BeamFrame beam_frame(const Placement& sim, const GaussianBeam& beam, double omega) {
  const int a = static_cast<int>(beam.axis);
  const int tilt = static_cast<int>(beam.tilt);
  const int third = 3 - a - tilt;
  const int t1 = (a + 1) % 3;
  const int t2 = (a + 2) % 3;
  std::array<double, 3> u{};
  // Backward travel flips just the normal part, so a positive angle leans towards the positive
  // tilt axis either way. A backward beam at 30 degrees has -0.866 along the normal and 0.5 along
  // the tilt axis.
  u[a] = std::cos(beam.angle) * (beam.direction == Direction::kBackward ? -1 : 1);
  u[tilt] = std::sin(beam.angle);
  std::array<double, 3> entry{};
  entry[a] = sim.grid.origin(a) + static_cast<double>(beam.plane) * sim.grid.d(a);
  entry[t1] = beam.centre[0];
  entry[t2] = beam.centre[1];
  std::array<double, 3> focus{};
  // The focus distance is measured along the tilted beam, not along the normal. A positive value
  // puts the waist beyond the entry plane, a negative one before it.
  for (int i = 0; i < 3; ++i) focus[i] = entry[i] + beam.focus * u[i];
  std::array<double, 3> e3{};
  e3[third] = 1;
  // The cross product of the third axis and the direction lies in the plane of incidence at right
  // angles to the beam.
  std::array<double, 3> w{e3[1] * u[2] - e3[2] * u[1], e3[2] * u[0] - e3[0] * u[2],
                          e3[0] * u[1] - e3[1] * u[0]};
  // Fixes the sign so that the parallel polarization points towards the positive tilt axis.
  // Otherwise its sign would depend on the axis order and on the direction of travel.
  if (w[tilt] < 0 || (w[tilt] == 0 && w[a] < 0)) {
    for (double& x : w) x = -x;
  }
  const double k = omega * std::sqrt(beam.eps);
  return BeamFrame{.focus = focus,
                   .direction = u,
                   .rayleigh_range = k * beam.waist * beam.waist / 2,
                   .transverse_axes = static_cast<int>(sim.varies_along[t1]) +
                                      static_cast<int>(sim.varies_along[t2]),
                   .k = k,
                   .polarization = beam.polarization == BeamPolarization::kPerpendicular ? e3 : w,
                   .varies_along = sim.varies_along};
}

// Every refusal comes before the first append, so a refused beam leaves the list of profile
// sources unchanged. The spatial profile is computed at the single frequency omega, while the
// waveform is passed on for the records.
core::Result<void> add_gaussian_beam(const Placement& sim, const GaussianBeam& beam,
                                     const Waveform& waveform) {
  QL_TRY(check_real_fields(sim, "a beam"));
  QL_TRY(check_beam(sim, beam));
  QL_ASSIGN_OR_RETURN(const double omega,
                      numerical_frequency(sim.dt, waveform, std::nullopt, "a beam"));

  const BeamFrame frame = beam_frame(sim, beam, omega);
  const Spectrum spectrum = beam_spectrum(sim, beam, frame, omega);
  const int a = spectrum.axis;
  const std::uint64_t o = beam.plane;
  CellBox box{};
  box.lo[spectrum.t1] = spectrum.lo1;
  box.hi[spectrum.t1] = spectrum.lo1 + spectrum.m;
  box.lo[spectrum.t2] = spectrum.lo2;
  box.hi[spectrum.t2] = spectrum.lo2 + spectrum.n;
  // The box spans planes o - 1 to o + 2, with an exclusive upper end. The cap matters when there
  // is no CPML at the high end: with n = 40 and o = 38, o + 3 = 41 is cut to 40.
  box.lo[a] = o - 1;
  box.hi[a] = std::min(sim.grid.n(a), o + 3);
  const auto inside = [&](const YeePoint& p) { return inside_plane(p, a, o, beam.direction); };
  const std::vector<CrossingTerm> terms = box_weights(sim, box, inside);
  // The spectrum assumes one permittivity over the whole entry surface, so the cells that the
  // crossing terms touch must match it.
  if (!uniform_surface(sim, terms, beam.eps)) {
    return refuse(fmt::format(
        "the medium where the beam enters must be uniform, with its permittivity {} and no "
        "conductivity",
        numbers::plain(beam.eps)));
  }

  std::map<LayerKey, std::vector<Complex>> layers;
  for (const CrossingTerm& term : terms) {
    // Terms that share a field, a component and a normal index read the same layer, so its costly
    // transform is run once and kept in the map.
    const LayerKey key{term.neighbour_field, term.neighbour_component, term.neighbour[a]};
    if (!layers.contains(key)) layers.emplace(key, layer(sim, spectrum, o, omega, key));
  }
  const auto incident = [&](const YeePoint& p) -> Complex {
    const std::uint64_t i = p.cell[spectrum.t1];
    const std::uint64_t j = p.cell[spectrum.t2];
    // Each lower bound is tested before its subtraction, because the indices are unsigned and
    // would wrap. A point outside the window gets a zero incident field.
    if (i < spectrum.lo1 || i - spectrum.lo1 >= spectrum.m || j < spectrum.lo2 ||
        j - spectrum.lo2 >= spectrum.n) {
      return 0.0;
    }
    // Layers exist just for the neighbours named by the terms, so a point on another layer yields
    // zero.
    const auto found = layers.find(LayerKey{p.field, p.component, p.cell[a]});
    if (found == layers.end()) return 0.0;
    return found->second[(i - spectrum.lo1) + spectrum.m * (j - spectrum.lo2)];
  };
  // Combines the crossing weights with the incident values into records, which join the end of the
  // list and so follow the sources already there.
  std::vector<ProfileSource> records = profile_records(terms, incident, waveform);
  for (ProfileSource& record : records) sim.profile_sources.push_back(std::move(record));
  return {};
}

}  // namespace fdtd::sources

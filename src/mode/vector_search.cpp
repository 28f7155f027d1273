// The mode search near a target index and the measures of a mode.
#include "mode/vector_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "core/numbers.h"
#include "core/parallel.h"

namespace mode::vector {
namespace {

// The IEEE 754 total order of doubles as an integer key.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

bool same_nodes(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// Per mode: its eigenvector, Hx and Hy on the nodes and six components on the cells, about two
// nodes' worth of complex values an unknown.
constexpr double kModeBytesPerUnknown = 80;

double real_effective_index(const VectorMode& mode) {
  return std::sqrt(mode.eigenvalue).real() / mode.k0;
}

}  // namespace

double highest_index(const CrossSection& cross_section) {
  double highest = 1.0;
  for (const Cell& c : cross_section.cells) {
    // fmax ignores the NaN of a negative (metallic) permittivity's root.
    highest = std::fmax(highest, std::sqrt(std::fmax(c.xx.real(), c.yy.real())));
  }
  return highest;
}

bool should_stop(const run::RunControl& control) { return control.check().has_value(); }

namespace {

// The index whose (k0·n)² the search looks near.
double target_index(const CrossSection& cross_section, std::optional<double> near_index) {
  return near_index ? *near_index : highest_index(cross_section);
}

core::Result<void> check_wavelength_against_cells(const CrossSection& cross_section,
                                                  double wavelength_um) {
  // A row of the operator adds k0²·ε to differences of order 1/h²: where k0²·ε·h² is at most half
  // a unit in the last place of 1 (2^-53), it is rounded away and the permittivity plays no part.
  // Taken with the finest cell and the highest permittivity, the bound is the wavelength at which
  // (2π·n·h / λ)² is 2^-53.
  double finest = std::numeric_limits<double>::infinity();
  for (const std::vector<double>* nodes : {&cross_section.x_nodes, &cross_section.y_nodes}) {
    for (std::size_t i = 1; i < nodes->size(); ++i) {
      finest = std::min(finest, (*nodes)[i] - (*nodes)[i - 1]);
    }
  }
  const double n = highest_index(cross_section);
  const double half_ulp_root = std::sqrt(std::numeric_limits<double>::epsilon() / 2);
  const double bound_um = 2.0 * std::numbers::pi * n * finest / half_ulp_root;
  if (wavelength_um < bound_um) return {};
  return error::Error{error::InvalidValue{
      "wavelength", "must be below " + numbers::plain(bound_um) + " um here, got " +
                        numbers::plain(wavelength_um) +
                        " um: beyond it k0^2 eps h^2 = (2 pi n h / wavelength)^2, with n = " +
                        numbers::plain(n) + " and the finest cell h = " + numbers::plain(finest) +
                        " um, is lost beside 1 in double precision"}};
}

}  // namespace

double search_near_bytes(double unknowns, std::size_t count) {
  // The sparse LU's fill grows as n log n, and the LU library grows its arrays as it goes, so
  // that the address space it maps runs ahead of what it fills. The address space (peak VmSize,
  // less the start of the work's threads) of modes jobs asking for two modes (a Krylov space of 40)
  // grew by 5.6 and 5.2 kB an unknown at 178,846 and 446,446 unknowns, and of vector_modes calls
  // by 4.9 and 5.2 kB at 181,202 and 722,402; 2300 + 200·log2(n) lies at or above each.
  const double per_unknown = 2300 + 200 * std::log2(std::max(unknowns, 2.0));
  const double modes = std::min(static_cast<double>(count), std::max(unknowns, 0.0));
  // The Krylov basis holds m + 1 vectors of 16-byte values, m = max(2·count + 20, 40) and at most
  // the unknowns; the measured runs held 41.
  const double basis = std::max(std::min(std::max(2 * modes + 20, 40.0), unknowns) - 40, 0.0);
  return unknowns * (per_unknown + 16 * basis + kModeBytesPerUnknown * modes);
}

double krylov_space_bytes(double unknowns, std::size_t count) {
  const double n = std::max(unknowns, 0.0);
  const double modes = std::min(static_cast<double>(count), n);
  const double m = std::min(std::max(2 * modes + 20, 40.0), n);
  // The basis; the projected matrix, its Schur form and Schur vectors and the Ritz vectors, some
  // four m × m of 16-byte values; and the modes.
  return 16 * n * (m + 1) + 64 * m * m + kModeBytesPerUnknown * n * modes;
}

core::Result<void> check_search_near(const CrossSection& cross_section, double wavelength_um,
                                     std::size_t count, std::optional<double> near_index) {
  if (count == 0) return error::Error{error::InvalidValue{"mode count", "must be at least 1"}};
  if (near_index && !std::isfinite(*near_index)) {
    return error::Error{error::InvalidValue{
        "mode search",
        "the effective index to look near must be finite, got " + numbers::plain(*near_index)}};
  }
  const double k0 = 2.0 * std::numbers::pi / wavelength_um;
  // The operator holds k0² beside differences of order 1/step²: a k0² that underflows to 0 or to a
  // subnormal (wavelengths near 1e154 µm and beyond) or overflows gives modes of no meaning.
  if (!std::isnormal(k0 * k0)) {
    return error::Error{
        error::InvalidValue{"wavelength", "must give a normal k0^2 = (2 pi / wavelength)^2, got " +
                                              numbers::plain(wavelength_um) + " um"}};
  }
  QL_TRY(check_wavelength_against_cells(cross_section, wavelength_um));
  const double target = target_index(cross_section, near_index);
  // An index near 1e154 and beyond squares past a double's range: every Ritz value would be
  // inf or NaN.
  if (!std::isfinite((k0 * target) * (k0 * target))) {
    return error::Error{error::InvalidValue{
        "mode search", "the effective index to look near must give a finite (k0 n)^2, got " +
                           numbers::plain(target) + " at " + numbers::plain(wavelength_um) +
                           " um"}};
  }
  return {};
}

core::Result<ModeSearch> search_near(const CrossSection& cross_section, double wavelength_um,
                                     std::size_t count, std::optional<double> near_index,
                                     const run::RunControl& control) {
  QL_TRY(check_search_near(cross_section, wavelength_um, count, near_index));
  const double k0 = 2.0 * std::numbers::pi / wavelength_um;
  const double target = target_index(cross_section, near_index);
  const double shift = (k0 * target) * (k0 * target);
  const std::vector<Dof> dofs = transverse_dofs(cross_section);
  eigen::KrylovOutcome outcome;
  {
    const std::vector<eigen::Triplet> a = assemble(cross_section, k0 * k0);
    QL_ASSIGN_OR_RETURN(
        outcome, eigen::krylov_schur(dofs.size(), a, Complex(shift, 0.0), count, 1e-9, std::nullopt,
                                     [&] { return should_stop(control); }));
  }
  if (!outcome) return ModeSearch(std::nullopt);
  // Each pair becomes its mode on its own task; the list keeps the pairs' order.
  std::vector<VectorMode> modes(outcome->size());
  parallel::for_each(outcome->size(), [&](std::size_t i) {
    eigen::Eigenpair& pair = (*outcome)[i];
    modes[i] = mode_from_eigenvector(cross_section, k0, pair.value, dofs, pair.vector);
    pair.vector = {};
  });
  return ModeSearch(std::move(modes));
}

VectorMode mode_from_eigenvector(const CrossSection& cross_section, double k0, Complex eigenvalue,
                                 std::span<const Dof> dofs, std::span<const Complex> vector) {
  const std::size_t nodes = cross_section.nx() * cross_section.ny();
  VectorMode mode{.x_nodes = cross_section.x_nodes,
                  .y_nodes = cross_section.y_nodes,
                  .hx = std::vector<Complex>(nodes, Complex(0.0)),
                  .hy = std::vector<Complex>(nodes, Complex(0.0)),
                  .eigenvalue = eigenvalue,
                  .k0 = k0};
  const std::size_t used = std::min(dofs.size(), vector.size());
  for (std::size_t i = 0; i < used; ++i) {
    QL_ASSERT(dofs[i].node < nodes, "every unknown's node lies inside the cross-section");
    (dofs[i].component == Component::kHx ? mode.hx : mode.hy)[dofs[i].node] = vector[i];
  }
  // Divide out the scale and phase: the entry of largest modulus (the last of equals) becomes 1.
  Complex pivot(1.0);
  std::int64_t best = 0;
  bool first = true;
  for (const Complex& z : vector) {
    const std::int64_t key = total_order_key(std::hypot(z.real(), z.imag()));
    if (first || key >= best) {
      best = key;
      pivot = z;
      first = false;
    }
  }
  for (Complex& z : mode.hx) z /= pivot;
  for (Complex& z : mode.hy) z /= pivot;
  return mode;
}

Complex effective_index(const VectorMode& mode) { return std::sqrt(mode.eigenvalue) / mode.k0; }

double te_fraction(const VectorMode& mode) {
  double sx = 0.0;
  double sy = 0.0;
  for (const Complex& z : mode.hx) sx += z.real() * z.real() + z.imag() * z.imag();
  for (const Complex& z : mode.hy) sy += z.real() * z.real() + z.imag() * z.imag();
  return sy / (sx + sy);
}

std::vector<Complex> gather_unknowns(const VectorMode& mode, std::span<const Dof> dofs) {
  std::vector<Complex> v;
  v.reserve(dofs.size());
  for (const Dof& d : dofs) {
    const std::vector<Complex>& field = d.component == Component::kHx ? mode.hx : mode.hy;
    QL_ASSERT(d.node < field.size(), "every unknown's node lies inside the mode's grid");
    v.push_back(field[d.node]);
  }
  return v;
}

core::Result<double> residual(const VectorMode& mode, const CrossSection& cross_section) {
  if (!same_nodes(mode.x_nodes, cross_section.x_nodes) ||
      !same_nodes(mode.y_nodes, cross_section.y_nodes)) {
    return error::Error{
        error::InvalidValue{"cross-section", "must be the one the mode was solved on"}};
  }
  const std::vector<Dof> dofs = transverse_dofs(cross_section);
  const std::vector<Complex> v = gather_unknowns(mode, dofs);
  const std::vector<eigen::Triplet> a = assemble(cross_section, mode.k0 * mode.k0);
  std::vector<Complex> y(v.size(), Complex(0.0));
  for (const eigen::Triplet& t : a) y[t.row] += t.value * v[t.column];
  double num = 0.0;
  double den = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    num += std::norm(y[i] - mode.eigenvalue * v[i]);
    den += std::norm(v[i]);
  }
  const double lambda = std::hypot(mode.eigenvalue.real(), mode.eigenvalue.imag());
  return std::sqrt(num) / (lambda * std::sqrt(den));
}

void keep_guided(std::vector<VectorMode>& modes, double bound) {
  std::erase_if(modes, [bound](const VectorMode& m) { return !(bound < real_effective_index(m)); });
}

void sort_by_effective_index(std::vector<VectorMode>& modes) {
  std::stable_sort(modes.begin(), modes.end(), [](const VectorMode& a, const VectorMode& b) {
    return total_order_key(real_effective_index(a)) > total_order_key(real_effective_index(b));
  });
}

std::vector<Point3> unknown_coordinates(const CrossSection& cross_section,
                                        std::span<const Dof> dofs) {
  const std::size_t ny = cross_section.ny();
  std::vector<Point3> points;
  points.reserve(dofs.size());
  for (const Dof& d : dofs) {
    points.push_back({cross_section.x_nodes[d.node / ny], cross_section.y_nodes[d.node % ny], 0.0});
  }
  return points;
}

}  // namespace mode::vector

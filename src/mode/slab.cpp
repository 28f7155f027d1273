// Slab modes: the transverse resonance condition solved by bisection, one order at a time.
#include "mode/slab.h"

#include <cmath>
#include <numbers>

#include "core/numbers.h"

namespace mode::slab {
namespace {

// More orders than this are refused: listing them would take minutes and gigabytes, and a slab
// that thick for its wavelength is no waveguide anyone solves this way.
constexpr double kMostOrders = 1.0e6;

error::Error slab_error(std::string reason) {
  return error::InvalidValue{"slab", std::move(reason)};
}

struct Wavenumbers {
  double kx;
  double gamma_below;
  double gamma_above;
};

Wavenumbers wavenumbers(const Slab& slab, double k0, double n) {
  const double n2 = n * n;
  return {k0 * std::sqrt(std::fmax(slab.core * slab.core - n2, 0.0)),
          k0 * std::sqrt(std::fmax(n2 - slab.below * slab.below, 0.0)),
          k0 * std::sqrt(std::fmax(n2 - slab.above * slab.above, 0.0))};
}

// The transverse phase V(n) = d·kx − atan2(pb·γb, kx) − atan2(pa·γa, kx); it falls as n rises
// from the larger cladding index to the core index, and order m is guided where V > m·π.
double transverse_phase(const Slab& slab, Polarization polarization, double k0, double n) {
  const Wavenumbers w = wavenumbers(slab, k0, n);
  double pb = 1.0;
  double pa = 1.0;
  if (polarization == Polarization::kTm) {
    pb = (slab.core / slab.below) * (slab.core / slab.below);
    pa = (slab.core / slab.above) * (slab.core / slab.above);
  }
  return slab.thickness_um * w.kx - std::atan2(pb * w.gamma_below, w.kx) -
         std::atan2(pa * w.gamma_above, w.kx);
}

double bisect_order(const Slab& slab, Polarization polarization, double k0, double target,
                    double lo, double hi) {
  const double tolerance = 0x1p-52 * slab.core;
  while (hi - lo > tolerance) {
    const double mid = (lo + hi) / 2.0;
    if (mid <= lo || mid >= hi) break;
    // A NaN phase compares false and so counts as not above the target.
    if (transverse_phase(slab, polarization, k0, mid) > target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) / 2.0;
}

}  // namespace

const char* polarization_word(Polarization polarization) {
  return polarization == Polarization::kTe ? "te" : "tm";
}

core::Result<Slab> check(double below, double core, double above, double thickness_um) {
  const auto index_ok = [](double n) { return std::isfinite(n) && n >= 1.0; };
  if (!index_ok(below) || !index_ok(core) || !index_ok(above)) {
    return slab_error("indices must be finite and at least 1, got " + numbers::plain(below) + ", " +
                      numbers::plain(core) + ", " + numbers::plain(above));
  }
  if (!(core > below && core > above)) {
    return slab_error("the core (" + numbers::plain(core) + ") must have the highest index, not " +
                      numbers::plain(below) + " and " + numbers::plain(above));
  }
  if (!(thickness_um > 0.0 && std::isfinite(thickness_um))) {
    return slab_error("the thickness must be positive, got " + numbers::plain(thickness_um) +
                      " um");
  }
  return Slab{.below = below, .core = core, .above = above, .thickness_um = thickness_um};
}

core::Result<std::vector<SlabMode>> modes(const Slab& slab, Polarization polarization,
                                          double wavelength_um) {
  const double k0 = 2.0 * std::numbers::pi / wavelength_um;
  const double floor_index = std::fmax(slab.below, slab.above);
  const double phase_at_floor = transverse_phase(slab, polarization, k0, floor_index);
  if (!std::isfinite(phase_at_floor) || phase_at_floor / std::numbers::pi > kMostOrders) {
    return slab_error("a thickness of " + numbers::plain(slab.thickness_um) +
                      " um at a wavelength of " + numbers::plain(wavelength_um) +
                      " um gives more than 1000000 modes");
  }
  std::vector<SlabMode> found;
  for (std::uint64_t m = 0; phase_at_floor > static_cast<double>(m) * std::numbers::pi; ++m) {
    const double n = bisect_order(slab, polarization, k0, static_cast<double>(m) * std::numbers::pi,
                                  floor_index, slab.core);
    const Wavenumbers w = wavenumbers(slab, k0, n);
    found.push_back({.slab = slab,
                     .order = m,
                     .effective_index = n,
                     .kx = w.kx,
                     .gamma_below = w.gamma_below,
                     .gamma_above = w.gamma_above,
                     .polarization = polarization});
  }
  return found;
}

std::vector<double> field_profile(const SlabMode& mode, std::span<const double> x_um) {
  const double kx = mode.kx;
  const double d = mode.slab.thickness_um;
  double a = 1.0;
  double b = mode.gamma_below / kx;
  if (mode.polarization == Polarization::kTm) {
    const double ratio = mode.slab.core / mode.slab.below;
    a = kx / (ratio * ratio * mode.gamma_below);
    b = 1.0;
  }
  const double at_top = a * std::cos(kx * d) + b * std::sin(kx * d);
  std::vector<double> field;
  field.reserve(x_um.size());
  for (const double x : x_um) {
    if (x < 0.0) {
      field.push_back(a * std::exp(mode.gamma_below * x));
    } else if (x <= d) {
      field.push_back(a * std::cos(kx * x) + b * std::sin(kx * x));
    } else {
      // Above the core, and any NaN position.
      field.push_back(at_top * std::exp(-mode.gamma_above * (x - d)));
    }
  }
  return field;
}

std::vector<SlabModeField> mode_fields(std::span<const SlabMode> modes,
                                       std::span<const double> x_um) {
  std::vector<SlabModeField> out;
  out.reserve(modes.size());
  for (const SlabMode& mode : modes) {
    out.push_back({.polarization = polarization_word(mode.polarization),
                   .x_um = std::vector<double>(x_um.begin(), x_um.end()),
                   .field = field_profile(mode, x_um),
                   .order = mode.order,
                   .effective_index = mode.effective_index});
  }
  return out;
}

}  // namespace mode::slab

// Evaluation of the dispersion formula kinds: permittivity, principal root, slopes and kernels.
#include "material/formula.h"

#include <cmath>
#include <limits>

#include "core/constants.h"
#include "core/overloaded.h"

namespace material {
namespace {

using core::kPi;
using core::kTwoPi;
// Photon energy (eV) times vacuum wavelength (µm).
constexpr double kEvUm = 1.239842;
// Relative step of the central differences.
constexpr double kSlopeStep = 0.0001;
// The fixed pole (µm²) of numbered formula 7.
constexpr double kFormula7Pole = 0.028;

std::complex<double> from_index(double n, double kappa) {
  return {n * n - kappa * kappa, 2 * n * kappa};
}

// The principal square root of ε = re + i im, written out so that the branch cut and the signed
// zeros are fixed, then turned to the root with κ ≥ 0.
inline IndexValue root_of(double re, double im) {
  double zr;
  double zi;
  if (im == 0) {
    if (!std::signbit(re)) {
      zr = std::sqrt(re);
      zi = im;
    } else {
      zr = 0;
      zi = std::copysign(std::sqrt(-re), im);
    }
  } else if (re == 0) {
    const double x = std::sqrt(std::fabs(im) / 2);
    zr = x;
    zi = std::signbit(im) ? -x : x;
  } else {
    const double r = std::hypot(re, im);
    const double theta = std::atan2(im, re);
    const double s = std::sqrt(r);
    zr = s * std::cos(theta / 2);
    zi = s * std::sin(theta / 2);
  }
  if (zi < 0) {
    zr = -zr;
    zi = -zi;
  }
  return {zr, zi};
}

inline double sellmeier(const Formula::Sellmeier& f, double lambda) {
  const double l2 = lambda * lambda;
  double sum = 0;
  for (const Formula::SellmeierTerm& t : f.terms) sum += t.b * l2 / (l2 - t.c_um * t.c_um);
  return sum + f.a;
}

inline double cauchy_n(const Formula::Cauchy& f, double lambda) {
  const std::vector<double>& c = f.coefficients;
  if (c.empty()) return 0;
  const double inv2 = 1 / (lambda * lambda);
  double n = c.back();
  for (std::size_t k = c.size() - 1; k-- > 0;) n = n * inv2 + c[k];
  return n;
}

inline std::complex<double> drude(const Formula::Drude& f, double lambda) {
  const double w = kTwoPi / lambda;
  const double wp = kTwoPi * f.plasma_per_um;
  const double g = kTwoPi * f.damping_per_um;
  const double w2 = w * w;
  const double wp2 = wp * wp;
  const double d = w2 * w2 + w2 * (g * g);
  return {f.eps_inf - wp2 * w2 / d, wp2 * w * g / d};
}

inline std::complex<double> lorentz(const Formula::Lorentz& f, double lambda) {
  const double w = kTwoPi / lambda;
  const double w2 = w * w;
  double re = f.eps_inf;
  double im = 0;
  for (const Formula::LorentzOscillator& o : f.oscillators) {
    const double w0 = kTwoPi * o.resonance_per_um;
    const double g = kTwoPi * o.damping_per_um;
    const double w02 = w0 * w0;
    const double gap = w02 - w2;
    const double d = gap * gap + w2 * (g * g);
    re += o.delta_eps * w02 * gap / d;
    im += o.delta_eps * w02 * g * w / d;
  }
  return {re, im};
}

inline double log_oscillator(const Formula::LogOscillator& f, double lambda) {
  const double e = kEvUm / lambda;
  const double e2 = e * e;
  const double s0 = f.e0_ev * f.e0_ev - e2;
  const double s1 = f.e1_ev * f.e1_ev - e2;
  const double s2 = f.e2_ev * f.e2_ev - e2;
  const double s3 = f.e3_ev * f.e3_ev - e2;
  const double first = f.a / kPi * std::log(s1 / s0) + 1;
  return first + f.eps2 / kPi * std::log(s2 / s1) + f.g3 / s3;
}

inline double gap_oscillator(const Formula::GapOscillator& f, double lambda) {
  const double e = kEvUm / lambda;
  const double e2 = e * e;
  const double e02 = f.e0_ev * f.e0_ev;
  const double eg2 = f.e_gamma_ev * f.e_gamma_ev;
  const double ef2 = 2 * e02 - eg2;
  const double eta = kPi * f.ed_ev / ((e02 - eg2) * (2 * f.e0_ev) * e02);
  const double m1 = eta / kTwoPi * (ef2 * ef2 - eg2 * eg2);
  const double m3 = eta / kPi * (ef2 - eg2);
  const double logarithm = eta / kPi * (e2 * e2) * std::log((ef2 - e2) / (eg2 - e2));
  return (m3 * e2 + m1) + logarithm + 1;
}

// The permittivity of every kind but the tabulated ones, whose index is read without a root.
template <class K>
inline std::complex<double> closed_form_permittivity(const K& f, double lambda) {
  if constexpr (std::is_same_v<K, Formula::Constant>) {
    return from_index(f.n, f.kappa);
  } else if constexpr (std::is_same_v<K, Formula::Sellmeier>) {
    return {sellmeier(f, lambda), 0.0};
  } else if constexpr (std::is_same_v<K, Formula::Cauchy>) {
    const double n = cauchy_n(f, lambda);
    return {n * n, 0.0};
  } else if constexpr (std::is_same_v<K, Formula::Drude>) {
    return drude(f, lambda);
  } else if constexpr (std::is_same_v<K, Formula::Lorentz>) {
    return lorentz(f, lambda);
  } else if constexpr (std::is_same_v<K, Formula::Numbered>) {
    return {numbered_formula(f.number, f.coefficients, lambda), 0.0};
  } else if constexpr (std::is_same_v<K, Formula::LogOscillator>) {
    return {log_oscillator(f, lambda), 0.0};
  } else {
    static_assert(std::is_same_v<K, Formula::GapOscillator>);
    return {gap_oscillator(f, lambda), 0.0};
  }
}

template <class K>
inline IndexValue closed_form_index(const K& f, double lambda) {
  const std::complex<double> eps = closed_form_permittivity(f, lambda);
  return root_of(eps.real(), eps.imag());
}

inline IndexValue table_index(const Formula::Table& f, double lambda) {
  const double n = spline_eval(f.n, lambda).value;
  const double kappa = f.kappa ? spline_eval(*f.kappa, lambda).value : 0.0;
  return {n, kappa};
}

inline IndexValue measured_k_index(const Formula::MeasuredK& f, double lambda) {
  const std::complex<double> eps = f.inner->permittivity(lambda);
  return {root_of(eps.real(), eps.imag()).n, spline_eval(f.kappa, lambda).value};
}

// n + iκ of any kind at λ.
template <class K>
inline IndexValue index_of(const K& f, double lambda) {
  if constexpr (std::is_same_v<K, Formula::Table>) {
    return table_index(f, lambda);
  } else if constexpr (std::is_same_v<K, Formula::MeasuredK>) {
    return measured_k_index(f, lambda);
  } else {
    return closed_form_index(f, lambda);
  }
}

// n, κ and slopes of any kind at λ.
template <class K>
inline IndexSlope slope_of(const K& f, double lambda) {
  if constexpr (std::is_same_v<K, Formula::Table>) {
    const SplinePoint n = spline_eval(f.n, lambda);
    const SplinePoint k = f.kappa ? spline_eval(*f.kappa, lambda) : SplinePoint{0.0, 0.0};
    return {n.value, k.value, n.slope, k.slope};
  } else if constexpr (std::is_same_v<K, Formula::MeasuredK>) {
    const IndexSlope inner = f.inner->index_with_slope(lambda);
    const SplinePoint k = spline_eval(f.kappa, lambda);
    return {inner.n, k.value, inner.dn_dlambda, k.slope};
  } else {
    const double h = kSlopeStep * lambda;
    const IndexValue mid = closed_form_index(f, lambda);
    const IndexValue up = closed_form_index(f, lambda + h);
    const IndexValue down = closed_form_index(f, lambda - h);
    return {mid.n, mid.kappa, (up.n - down.n) / (h + h), (up.kappa - down.kappa) / (h + h)};
  }
}

// The coefficient C_i (1-based), 0 beyond the list.
inline double coefficient(std::span<const double> c, std::size_t i) {
  return i - 1 < c.size() ? c[i - 1] : 0.0;
}

}  // namespace

IndexValue principal_index(std::complex<double> permittivity) {
  return root_of(permittivity.real(), permittivity.imag());
}

double numbered_formula(std::uint8_t number, std::span<const double> coefficients,
                        double wavelength_um) {
  const double l = wavelength_um;
  const double l2 = l * l;
  auto c = [&](std::size_t i) { return coefficient(coefficients, i); };
  switch (number) {
    case 1:
    case 2: {
      // Terms with a zero strength are left out, so they cannot turn into NaN at their own pole.
      double sum = 0;
      for (std::size_t k = 1; k <= 8; ++k) {
        const double strength = c(2 * k);
        if (strength == 0) continue;
        const double pole = number == 1 ? c(2 * k + 1) * c(2 * k + 1) : c(2 * k + 1);
        sum += strength * l2 / (l2 - pole);
      }
      return sum + (1 + c(1));
    }
    case 3: {
      double sum = 0;
      for (std::size_t k = 1; k <= 8; ++k) {
        if (c(2 * k) == 0) continue;
        sum += c(2 * k) * std::pow(l, c(2 * k + 1));
      }
      return sum + c(1);
    }
    case 4: {
      double eps = c(1);
      if (c(2) != 0) eps += c(2) * std::pow(l, c(3)) / (l2 - std::pow(c(4), c(5)));
      if (c(6) != 0) eps += c(6) * std::pow(l, c(7)) / (l2 - std::pow(c(8), c(9)));
      for (std::size_t k = 5; k <= 8; ++k) {
        if (c(2 * k) == 0) continue;
        eps += c(2 * k) * std::pow(l, c(2 * k + 1));
      }
      return eps;
    }
    case 5: {
      double sum = 0;
      for (std::size_t k = 1; k <= 5; ++k) {
        if (c(2 * k) == 0) continue;
        sum += c(2 * k) * std::pow(l, c(2 * k + 1));
      }
      const double n = sum + c(1);
      return n * n;
    }
    case 6: {
      double sum = 0;
      for (std::size_t k = 1; k <= 5; ++k) {
        if (c(2 * k) == 0) continue;
        sum += c(2 * k) / (c(2 * k + 1) - 1 / l2);
      }
      const double n = sum + (1 + c(1));
      return n * n;
    }
    case 7: {
      const double inv = 1 / (l2 - kFormula7Pole);
      const double n = c(1) + c(2) * inv + c(3) * std::pow(inv, 2) + c(4) * l2 +
                       c(5) * std::pow(l, 4) + c(6) * std::pow(l, 6);
      return n * n;
    }
    case 8: {
      const double x = c(1) + c(2) * l2 / (l2 - c(3)) + c(4) * l2;
      return (2 * x + 1) / (1 - x);
    }
    case 9: {
      const double shift = l - c(5);
      return c(1) + c(2) / (l2 - c(3)) + c(4) * shift / (shift * shift + c(6));
    }
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

core::Result<Formula> Formula::table(std::vector<double> wavelengths_um, std::vector<double> n,
                                     std::optional<std::vector<double>> kappa) {
  QL_TRY(validate_table(wavelengths_um, "n", n));
  if (kappa) QL_TRY(validate_table(wavelengths_um, "k", *kappa));
  Table table{spline_natural(wavelengths_um, std::move(n)), std::nullopt};
  if (kappa) table.kappa = spline_natural(std::move(wavelengths_um), std::move(*kappa));
  return Formula(std::move(table));
}

std::complex<double> Formula::permittivity(double wavelength_um) const {
  return std::visit(
      [wavelength_um](const auto& f) -> std::complex<double> {
        using K = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<K, Table> || std::is_same_v<K, MeasuredK>) {
          const IndexValue v = index_of(f, wavelength_um);
          return from_index(v.n, v.kappa);
        } else {
          return closed_form_permittivity(f, wavelength_um);
        }
      },
      kind_);
}

IndexValue Formula::index(double wavelength_um) const {
  return std::visit([wavelength_um](const auto& f) { return index_of(f, wavelength_um); }, kind_);
}

IndexSlope Formula::index_with_slope(double wavelength_um) const {
  return std::visit([wavelength_um](const auto& f) { return slope_of(f, wavelength_um); }, kind_);
}

void Formula::index_into(std::span<const double> wavelengths_um, std::complex<double>* out) const {
  std::visit(
      [&](const auto& f) {
        for (std::size_t i = 0; i < wavelengths_um.size(); ++i) {
          const IndexValue v = index_of(f, wavelengths_um[i]);
          out[i] = {v.n, v.kappa};
        }
      },
      kind_);
}

void Formula::group_index_into(std::span<const double> wavelengths_um, double* out) const {
  std::visit(
      [&](const auto& f) {
        for (std::size_t i = 0; i < wavelengths_um.size(); ++i) {
          const double lambda = wavelengths_um[i];
          const IndexSlope s = slope_of(f, lambda);
          out[i] = s.n - lambda * s.dn_dlambda;
        }
      },
      kind_);
}

Formula Formula::clone() const {
  return std::visit(core::Overloaded{
                        [](const MeasuredK& f) -> Formula {
                          return MeasuredK{f.kappa, std::make_unique<Formula>(f.inner->clone())};
                        },
                        [](const auto& f) -> Formula { return f; },
                    },
                    kind_);
}

}  // namespace material

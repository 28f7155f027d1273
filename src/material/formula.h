// Dispersion formulas: the ten closed-form and tabulated kinds that turn a vacuum wavelength in µm
// into a complex permittivity and a complex refractive index.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/result.h"
#include "material/spline.h"

namespace material {

// A complex refractive index n + iκ as its two parts.
struct IndexValue {
  double n;
  double kappa;
};

// n, κ and their derivatives with respect to the vacuum wavelength (per µm).
struct IndexSlope {
  double n;
  double kappa;
  double dn_dlambda;
  double dkappa_dlambda;
};

// One dispersion model in closed form. The time convention is e^(-iωt): a lossy medium has
// Im ε > 0 and κ > 0. Evaluations never fail and never look at a validity range: a pole, a
// logarithm of a negative ratio or a non-finite wavelength gives whatever IEEE arithmetic gives.
// A formula owns all its data (move-only; `clone` copies deeply), is immutable once built, and
// may be evaluated from any number of threads at once.
class Formula {
 public:
  // n + iκ, constant over wavelength.
  struct Constant {
    double n;
    double kappa;
  };
  // b λ² / (λ² − c_um²), one Sellmeier term.
  struct SellmeierTerm {
    double b;
    double c_um;
  };
  // ε = Σ b λ²/(λ² − c²) + a, the terms summed in order and `a` added to the finished sum.
  struct Sellmeier {
    std::vector<SellmeierTerm> terms;
    double a;
  };
  // n = c₀ + c₁/λ² + c₂/λ⁴ + …, λ in µm.
  struct Cauchy {
    std::vector<double> coefficients;
  };
  // ε = eps_inf − ωp²/(ω² + iγω); frequencies given as wavenumbers (µm⁻¹).
  struct Drude {
    double eps_inf;
    double plasma_per_um;
    double damping_per_um;
  };
  struct LorentzOscillator {
    double delta_eps;
    double resonance_per_um;
    double damping_per_um;
  };
  // ε = eps_inf + Σ Δε ω₀²/(ω₀² − ω² − iγω).
  struct Lorentz {
    std::vector<LorentzOscillator> oscillators;
    double eps_inf;
  };
  // n (and optionally κ, on the same knots) interpolated by natural splines over λ in µm.
  struct Table {
    Spline n;
    std::optional<Spline> kappa;
  };
  // One of the numbered formulas 1 to 9 (see numbered_formula); C_i is coefficients[i - 1].
  struct Numbered {
    std::vector<double> coefficients;
    std::uint8_t number;
  };
  // n from an inner model, κ from a measured spline.
  struct MeasuredK {
    Spline kappa;
    std::unique_ptr<Formula> inner;
  };
  // Two logarithmic terms and a pole in photon energy (eV; G₃ in eV²).
  struct LogOscillator {
    double e0_ev;
    double e1_ev;
    double e2_ev;
    double e3_ev;
    double a;
    double eps2;
    double g3;
  };
  // A single-oscillator model with a direct-gap logarithm (energies in eV).
  struct GapOscillator {
    double e0_ev;
    double ed_ev;
    double e_gamma_ev;
  };

  // The formula kinds in their fixed order.
  using FormulaKind = std::variant<Constant, Sellmeier, Cauchy, Drude, Lorentz, Table, Numbered,
                                   MeasuredK, LogOscillator, GapOscillator>;

  template <class K>
    requires std::is_constructible_v<FormulaKind, K&&>
  Formula(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit from any kind

  // A tabulated formula from columns of wavelengths (µm), n and optional κ, all taken over. The
  // columns are checked by validate_table (wavelength errors are reported with the n column);
  // errors: InvalidValue with what "table".
  static core::Result<Formula> table(std::vector<double> wavelengths_um, std::vector<double> n,
                                     std::optional<std::vector<double>> kappa);

  const FormulaKind& kind() const { return kind_; }

  // The complex relative permittivity ε′ + iε″ at the vacuum wavelength λ (µm).
  std::complex<double> permittivity(double wavelength_um) const;
  // n and κ at λ: read from the splines for a table, else the principal square root of ε with
  // κ ≥ 0.
  IndexValue index(double wavelength_um) const;
  // n, κ and their slopes at λ: analytic from splines, else central differences of step 1e-4 λ.
  IndexSlope index_with_slope(double wavelength_um) const;
  // A deep copy (the inner model of MeasuredK included).
  Formula clone() const;

  // Kernels over many wavelengths: out[i] = n + iκ, or the group index n − λ dn/dλ, at
  // wavelengths_um[i]. The kind is resolved once for the whole span; the values are those of
  // index() and index_with_slope() bit for bit. No checks, no allocation; `out` holds at least
  // as many elements as `wavelengths_um`.
  void index_into(std::span<const double> wavelengths_um, std::complex<double>* out) const;
  void group_index_into(std::span<const double> wavelengths_um, double* out) const;

 private:
  FormulaKind kind_;
};

// The real permittivity of numbered formula `number` (1 to 9) with coefficients C₁, C₂, … at λ
// in µm; a missing coefficient counts as 0, and any other number gives a quiet NaN.
double numbered_formula(std::uint8_t number, std::span<const double> coefficients,
                        double wavelength_um);

// The principal square root of a permittivity as n + iκ with κ ≥ 0 (a root with a negative
// imaginary part is negated as a whole).
IndexValue principal_index(std::complex<double> permittivity);

}  // namespace material

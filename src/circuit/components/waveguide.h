// The two-port guides: a straight waveguide, a circular bend and an ideal phase shifter, and the
// modal record (`Dispersion`) the guided kinds share.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "circuit/components/entries.h"

namespace circuit::components::waveguide {

// The modal properties of a guide at one reference wavelength. Plain data: the kinds that need
// positive indices or a non-negative loss test them themselves.
struct Dispersion {
  Wavelength wavelength;         // λ₀, µm
  double effective_index = 0.0;  // n₀ at λ₀
  double group_index = 0.0;      // n_g at λ₀
  double dispersion = 0.0;       // D at λ₀, ps/(nm km)
  double loss_db_per_cm = 0.0;
  std::optional<Polarization> polarization;

  // n(λ) to second order about λ₀: dn/dλ = (n₀ − n_g)/λ₀, d²n/dλ² = −c·D/(λ₀·10¹²) in 1/µm².
  double effective_index_at(double wavelength_um) const;
  // β(λ) = 2π·n(λ)/λ, rad/µm.
  double propagation_constant(double wavelength_um) const;
  // The field amplitude attenuation in 1/µm.
  double field_attenuation() const;
  // The fundamental mode of this polarization, when one is named.
  std::optional<PortMode> port_mode() const;
  std::string debug() const;
};

// ln(10)/20 × 10⁻⁴: dB/cm of power to field attenuation per µm.
inline constexpr double kFieldPerDbPerCm = 2.302585092994046 / 20.0 * 1e-4;

// S21 = S12 = exp(iβL − a·L·loss); parameters `length` (µm) and `loss` (dB/cm).
class Waveguide final : public Analytic {
 public:
  explicit Waveguide(Dispersion dispersion);
  std::string_view name() const override { return "waveguide"; }
  std::string debug() const override;
  Provenance provenance() const override { return provenance_; }
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
  const Dispersion& dispersion() const { return dispersion_; }

 private:
  Dispersion dispersion_;
  Provenance provenance_;
};

// S21 = S12 = exp((iβ − α)·R·θ·π/180); parameter `angle` (degrees).
class Bend final : public Analytic {
 public:
  Bend(double radius_um, Dispersion dispersion);
  std::string_view name() const override { return "bend"; }
  std::string debug() const override;
  Provenance provenance() const override { return provenance_; }
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;

 private:
  double radius_um_;
  Dispersion dispersion_;
  Provenance provenance_;
};

// S21 = S12 = exp(iφ); parameter `phase` (rad).
class PhaseShifter final : public Analytic {
 public:
  PhaseShifter();
  std::string_view name() const override { return "phase shifter"; }
  std::string debug() const override;
  Provenance provenance() const override;
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
};

Waveguide uniform(const Dispersion& dispersion);
// Fails (InvalidValue, what "bend") unless the radius is positive and finite.
core::Result<Bend> bend(double radius_um, const Dispersion& dispersion);
PhaseShifter phase_shifter();

Entries uniform_s_entries(const Waveguide& c, double wavelength_um, std::span<const Dual> duals);
Entries bend_s_entries(const Bend& c, double wavelength_um, std::span<const Dual> duals);
Entries phase_shifter_s_entries(const PhaseShifter& c, double wavelength_um,
                                std::span<const Dual> duals);

// Ports o1, o2, both carrying `mode`.
std::vector<Port> two_ports(const std::optional<PortMode>& mode);

}  // namespace circuit::components::waveguide

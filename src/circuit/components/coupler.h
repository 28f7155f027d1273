// The 2 × 2 couplers: the ideal coupler of a given power coupling and the directional coupler of
// coupled-mode theory. Through paths o1–o4 and o2–o3, cross paths o1–o3 and o2–o4.
#pragma once

#include <span>
#include <vector>

#include "circuit/components/waveguide.h"

namespace circuit::components::coupler {

// Through a·√(1 − K), across i·a·√K with a = 10^(−excess_loss/20); parameter `coupling` (K).
class Coupler final : public Analytic {
 public:
  Coupler();
  std::string_view name() const override { return "coupler"; }
  std::string debug() const override;
  Provenance provenance() const override;
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
  double excess_loss_db() const { return excess_loss_db_; }

 private:
  friend core::Result<Coupler> with_excess_loss(Coupler coupler, double excess_loss_db);
  bool has_derivatives(std::span<const double> values) const override {
    return !at_coupling_end(values[0]);
  }
  double excess_loss_db_ = 0.0;
};

// The even (symmetric) and odd (antisymmetric) supermodes of a pair of coupled guides.
struct Supermodes {
  waveguide::Dispersion even;
  waveguide::Dispersion odd;
};

// through = u·cos(δL), cross = i·u·sin(δL), u = exp(iγL); parameter `length` (µm).
class DirectionalCoupler final : public Analytic {
 public:
  std::string_view name() const override { return "directional coupler"; }
  std::string debug() const override;
  Provenance provenance() const override { return provenance_; }
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
  // Lc = λe/(2Δn), the length of complete cross-over at the even record's wavelength.
  double crossover_length_um() const { return crossover_length_um_; }
  const Supermodes& modes() const { return modes_; }

 private:
  friend core::Result<DirectionalCoupler> directional(const Supermodes& modes);
  Supermodes modes_;
  double crossover_length_um_ = 0.0;
  Provenance provenance_;
};

Coupler ports_and_parameters();
// Fails (InvalidValue, what "coupler") unless the loss is finite and at least 0 dB.
core::Result<Coupler> with_excess_loss(Coupler coupler, double excess_loss_db);
// Fails (InvalidValue, what "directional coupler") unless the even index is above the odd one.
core::Result<DirectionalCoupler> directional(const Supermodes& modes);

Entries s_entries(const Coupler& c, double wavelength_um, std::span<const Dual> duals);
Entries directional_s_entries(const DirectionalCoupler& c, double wavelength_um,
                              std::span<const Dual> duals);

// Ports o1 … o4 without modes.
std::vector<Port> four_ports();

}  // namespace circuit::components::coupler

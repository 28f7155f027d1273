// Microring resonators: the all-pass ring (one bus, one point coupler) and the add-drop ring (two
// buses, two point couplers), with lossless couplers and a ring guide given by its dispersion.
#pragma once

#include <span>
#include <vector>

#include "circuit/components/waveguide.h"

namespace circuit::components::ring {

// Ports in, through; parameters `length`, `coupling`. S[through][in] = (t − A)/(1 − tA).
class AllPassRing final : public Analytic {
 public:
  std::string_view name() const override { return "all-pass ring"; }
  std::string debug() const override;
  Provenance provenance() const override;
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
  static core::Result<AllPassRing> make(const waveguide::Dispersion& guide);

  const waveguide::Dispersion& guide() const { return guide_; }
  double round_trip_loss_db() const { return round_trip_loss_db_; }
  void set_round_trip_loss(double db) { round_trip_loss_db_ = db; }

 private:
  bool has_derivatives(std::span<const double> values) const override {
    return !at_coupling_end(values[1]);
  }
  waveguide::Dispersion guide_;
  double round_trip_loss_db_ = 0.0;
};

// Ports in, through, add, drop; parameters `length`, `coupling`, `coupling_drop`.
class AddDropRing final : public Analytic {
 public:
  std::string_view name() const override { return "add-drop ring"; }
  std::string debug() const override;
  Provenance provenance() const override;
  Entries entries(double wavelength_um, std::span<const Dual> duals) const override;
  static core::Result<AddDropRing> make(const waveguide::Dispersion& guide);

  const waveguide::Dispersion& guide() const { return guide_; }
  double round_trip_loss_db() const { return round_trip_loss_db_; }
  void set_round_trip_loss(double db) { round_trip_loss_db_ = db; }

 private:
  bool has_derivatives(std::span<const double> values) const override {
    return !at_coupling_end(values[1]) && !at_coupling_end(values[2]);
  }
  waveguide::Dispersion guide_;
  double round_trip_loss_db_ = 0.0;
};

// `length` (µm, default 20π), `coupling` and, with the drop coupler, `coupling_drop`.
std::vector<Parameter> parameters(bool with_drop);

// Fail (InvalidValue, what "ring") unless the guide has positive indices and a loss of at least 0.
inline core::Result<AllPassRing> all_pass(const waveguide::Dispersion& guide) {
  return AllPassRing::make(guide);
}
inline core::Result<AddDropRing> add_drop(const waveguide::Dispersion& guide) {
  return AddDropRing::make(guide);
}

// The ring with its loss per round trip set; fails (InvalidValue, what "ring") unless the loss is
// finite and at least 0 dB.
template <class Ring>
core::Result<Ring> check_round_trip_loss(Ring ring, double loss_db);

}  // namespace circuit::components::ring

// Straight waveguide, bend and phase shifter.
#include "circuit/components/waveguide.h"

#include <cmath>
#include <numbers>

#include "circuit/debug.h"
#include "core/constants.h"
#include "core/numbers.h"

namespace circuit::components::waveguide {
namespace {

using core::kSpeedOfLightMPerS;

// Both directions transmit alike and nothing is reflected, since the diagonal is unlisted.
Entries transmission(const Dual& t) { return {entry(1, 0, t), entry(0, 1, t)}; }

}  // namespace

double Dispersion::effective_index_at(double wavelength_um) const {
  const double l0 = wavelength.um;
  const double d = wavelength_um - l0;
  // From the group index n_g = n − λ·dn/dλ, solved for the slope at the record's wavelength. With
  // n = 2.4, n_g = 4.2 and λ0 = 1.55 µm it is −1.161 per µm, so at 1.56 µm and zero dispersion the
  // index is about 2.3884.
  const double first = (effective_index - group_index) / l0;
  // From D = −(λ/c)·d²n/dλ². With D in ps/(nm km) and λ0 in µm the powers of ten cancel to a
  // result per m², and 1e12 turns that into per µm² to match `d`.
  const double second = -kSpeedOfLightMPerS * dispersion / (l0 * 1e12);
  return effective_index + first * d + 0.5 * second * d * d;
}

double Dispersion::propagation_constant(double wavelength_um) const {
  // In radians per µm, so lengths must be in µm as well: an index of 2.4 at 1.55 µm gives about
  // 9.729.
  return 2.0 * std::numbers::pi * effective_index_at(wavelength_um) / wavelength_um;
}

// This is the decay of the field, not of the power, per µm of length.
double Dispersion::field_attenuation() const { return loss_db_per_cm * kFieldPerDbPerCm; }

std::optional<PortMode> Dispersion::port_mode() const {
  // Without a polarization there is no mode to describe, and ports built from this record carry
  // none.
  if (!polarization) return std::nullopt;
  return PortMode{.polarization = *polarization,
                  .order = 0,
                  .effective_index = effective_index,
                  .group_index = group_index,
                  .wavelength = wavelength};
}

std::vector<Port> two_ports(const std::optional<PortMode>& mode) {
  return {Port{"o1", mode}, Port{"o2", mode}};
}

Waveguide::Waveguide(Dispersion dispersion) : dispersion_(dispersion) {
  ports_ = two_ports(dispersion_.port_mode());
  // A negative or NaN loss in the record becomes 0, so the default does not fall below the
  // parameter's minimum. The provenance below still prints the record's own figure.
  const double loss = dispersion_.loss_db_per_cm > 0.0 ? dispersion_.loss_db_per_cm : 0.0;
  parameters_ = {Parameter{"length", "µm", 10.0, 0.0, 100000.0},
                 Parameter{"loss", "dB/cm", loss, 0.0, 1000.0}};
  provenance_ = analytic_provenance(
      "a uniform waveguide, e^(iγL): n_eff " + numbers::plain(dispersion_.effective_index) +
      ", n_g " + numbers::plain(dispersion_.group_index) + ", D " +
      numbers::plain(dispersion_.dispersion) + " ps/(nm km) at " +
      numbers::plain(dispersion_.wavelength.um) + " um, " +
      numbers::plain(dispersion_.loss_db_per_cm) +
      " dB/cm (n_eff second order in λ: the Taylor expansion of the propagation constant about "
      "the carrier, G. P. Agrawal, Nonlinear Fiber Optics, 5th ed., 2013, section 1.2.3, "
      "ISBN 978-0-12-397023-7)");
}

Entries Waveguide::entries(double wavelength_um, std::span<const Dual> duals) const {
  return uniform_s_entries(*this, wavelength_um, duals);
}

Entries uniform_s_entries(const Waveguide& c, double wavelength_um, std::span<const Dual> duals) {
  const Dual& length = duals[0];
  const Dual& loss = duals[1];
  // Only the phase comes from the record. The loss is read from the parameter, so a value passed
  // by the caller replaces the record's loss.
  const Complex i_beta(0.0, c.dispersion().propagation_constant(wavelength_um));
  // The product of two duals gives exact derivatives for both length and loss; at length 0 the
  // transmission is 1.
  return transmission(exp(Dual(i_beta) * length - Dual(kFieldPerDbPerCm) * (length * loss)));
}

Bend::Bend(double radius_um, Dispersion dispersion)
    : radius_um_(radius_um), dispersion_(dispersion) {
  ports_ = two_ports(dispersion_.port_mode());
  // The angle is the only parameter, while radius and loss are fixed when the bend is built.
  parameters_ = {Parameter{"angle", "°", 90.0, 0.0, 360.0}};
  provenance_ =
      analytic_provenance("a circular bend of radius " + numbers::plain(radius_um_) +
                          " um, e^(iγRθ): n_eff " + numbers::plain(dispersion_.effective_index) +
                          ", n_g " + numbers::plain(dispersion_.group_index) +
                          " along the arc at " + numbers::plain(dispersion_.wavelength.um) +
                          " um, " + numbers::plain(dispersion_.loss_db_per_cm) + " dB/cm");
}

Entries Bend::entries(double wavelength_um, std::span<const Dual> duals) const {
  // Unlike the straight waveguide, the loss comes from the record here, so it has no derivative.
  const Complex gamma(-dispersion_.field_attenuation(),
                      dispersion_.propagation_constant(wavelength_um));
  // The conversion from degrees is part of the constant factor, so the derivative comes out per
  // degree. A radius of 10 µm and 90° give an arc of 15.708 µm.
  const Dual arc = duals[0] * Dual(radius_um_ * std::numbers::pi / 180.0);
  return transmission(exp(Dual(gamma) * arc));
}

// The delegation runs the other way from `Waveguide`: here the member function holds the formula
// and the free function forwards to it.
Entries bend_s_entries(const Bend& c, double wavelength_um, std::span<const Dual> duals) {
  return c.entries(wavelength_um, duals);
}

PhaseShifter::PhaseShifter() {
  ports_ = two_ports(std::nullopt);
  // The range covers one full turn either way, and the default of 0 transmits the field unchanged.
  parameters_ = {Parameter{"phase", "rad", 0.0, -2.0 * std::numbers::pi, 2.0 * std::numbers::pi}};
}

Provenance PhaseShifter::provenance() const {
  return analytic_provenance("an ideal phase shifter, e^(iφ)");
}

Entries PhaseShifter::entries(double /*wavelength_um*/, std::span<const Dual> duals) const {
  // The magnitude is 1 for every allowed phase, so only the phase changes: π gives −1. The
  // wavelength plays no part.
  return transmission(exp(Dual(Complex(0.0, 1.0)) * duals[0]));
}

Entries phase_shifter_s_entries(const PhaseShifter& c, double wavelength_um,
                                std::span<const Dual> duals) {
  return c.entries(wavelength_um, duals);
}

std::string Dispersion::debug() const {
  return debug::record("Dispersion", {{"wavelength", debug::text(wavelength)},
                                      {"effective_index", debug::text(effective_index)},
                                      {"group_index", debug::text(group_index)},
                                      {"dispersion", debug::text(dispersion)},
                                      {"loss_db_per_cm", debug::text(loss_db_per_cm)},
                                      {"polarization", debug::optional(polarization)}});
}

std::string Waveguide::debug() const {
  return debug::record("Waveguide", {{"dispersion", dispersion_.debug()},
                                     {"ports", debug::list(ports_)},
                                     {"parameters", debug::list(parameters_)},
                                     {"provenance", debug::text(provenance_)}});
}

std::string Bend::debug() const {
  return debug::record("Bend", {{"radius", debug::text(radius_um_)},
                                {"dispersion", dispersion_.debug()},
                                {"ports", debug::list(ports_)},
                                {"parameters", debug::list(parameters_)},
                                {"provenance", debug::text(provenance_)}});
}

std::string PhaseShifter::debug() const {
  return debug::record("PhaseShifter",
                       {{"ports", debug::list(ports_)}, {"parameters", debug::list(parameters_)}});
}

Waveguide uniform(const Dispersion& dispersion) { return Waveguide(dispersion); }

core::Result<Bend> bend(double radius_um, const Dispersion& dispersion) {
  // The constructor checks nothing, so the radius is tested before it runs. The negated form
  // refuses NaN and infinity as well as zero and negative radii.
  if (!(std::isfinite(radius_um) && radius_um > 0.0)) {
    return error::Error{error::InvalidValue{
        "bend", "the radius must be positive, got " + numbers::plain(radius_um) + " um"}};
  }
  return Bend(radius_um, dispersion);
}

PhaseShifter phase_shifter() { return PhaseShifter(); }

}  // namespace circuit::components::waveguide

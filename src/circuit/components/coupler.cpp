// The ideal coupler and the directional coupler.
#include "circuit/components/coupler.h"

#include <cmath>

#include "circuit/debug.h"
#include "core/numbers.h"

namespace circuit::components::coupler {
namespace {

// The four-port layout shared by both kinds.
Entries four_port_entries(const Dual& through, const Dual& cross) {
  // Rows are outgoing ports and columns incoming ones, counted from zero, so (3, 0) is o1 to o4.
  // Each path is listed with its transpose, which keeps the matrix symmetric as `is_reciprocal`
  // promises. Reflections and the pairs o1–o2 and o3–o4 are unlisted and so stay zero.
  return {entry(3, 0, through), entry(0, 3, through), entry(2, 1, through), entry(1, 2, through),
          entry(2, 0, cross),   entry(0, 2, cross),   entry(3, 1, cross),   entry(1, 3, cross)};
}

constexpr Complex kI(0.0, 1.0);

}  // namespace

// The order is binding: `four_port_entries` addresses these ports by position.
std::vector<Port> four_ports() {
  return {Port{"o1", {}}, Port{"o2", {}}, Port{"o3", {}}, Port{"o4", {}}};
}

Coupler::Coupler() {
  ports_ = four_ports();
  // The default of 0.5 splits the power equally, giving amplitudes of 0.7071 on both paths without
  // excess loss.
  parameters_ = {Parameter{"coupling", "", 0.5, 0.0, 1.0}};
}

// The text is built at each call because `with_excess_loss` can change the loss after
// construction.
Provenance Coupler::provenance() const {
  return analytic_provenance(
      "an ideal 2 × 2 coupler, through √(1 − κ²), across iκ (W. Bogaerts, P. De Heyn, T. Van "
      "Vaerenbergh et al., Silicon microring resonators, Laser & Photonics Reviews, 2012, "
      "doi:10.1002/lpor.201100017, section 2), " +
      numbers::plain(excess_loss_db_) + " dB excess loss");
}

Entries Coupler::entries(double wavelength_um, std::span<const Dual> duals) const {
  return s_entries(*this, wavelength_um, duals);
}

Entries s_entries(const Coupler& c, double /*wavelength_um*/, std::span<const Dual> duals) {
  // Dividing by 20 rather than 10 turns decibels into a field amplitude: 3 dB gives 10^(−0.15) ≈
  // 0.708, about half the power. The loss is no parameter, so it enters as a constant with
  // derivative zero.
  const Dual a(std::pow(10.0, -c.excess_loss_db() / 20.0));
  const Dual& k = duals[0];
  // The factor i puts the cross field a quarter period away from the through field, which keeps
  // the matrix unitary when a = 1. At K = 0 or 1 one square root is taken at zero; its value is
  // still right but its derivative is not finite, so `has_derivatives` rules these points out.
  return four_port_entries(a * sqrt(Dual(1.0) - k), Dual(kI) * a * sqrt(k));
}

std::string Coupler::debug() const {
  return debug::record("Coupler", {{"excess_loss", debug::text(excess_loss_db_)},
                                   {"ports", debug::list(ports_)},
                                   {"parameters", debug::list(parameters_)}});
}

std::string DirectionalCoupler::debug() const {
  return debug::record("DirectionalCoupler",
                       {{"modes", debug::record("Supermodes", {{"even", modes_.even.debug()},
                                                               {"odd", modes_.odd.debug()}})},
                        {"ports", debug::list(ports_)},
                        {"parameters", debug::list(parameters_)},
                        {"provenance", debug::text(provenance_)}});
}

Coupler ports_and_parameters() { return Coupler(); }

core::Result<Coupler> with_excess_loss(Coupler coupler, double excess_loss_db) {
  // Written as a negated condition so that NaN and infinity are refused along with negative
  // losses; exactly 0 dB passes.
  if (!(std::isfinite(excess_loss_db) && excess_loss_db >= 0.0)) {
    return error::Error{error::InvalidValue{
        "coupler", "the excess loss must be at least 0 dB, got " + numbers::plain(excess_loss_db)}};
  }
  // The coupler was taken by value, so the caller's own object keeps its loss.
  coupler.excess_loss_db_ = excess_loss_db;
  return coupler;
}

core::Result<DirectionalCoupler> directional(const Supermodes& modes) {
  // The two records may hold at different wavelengths, so both indices are first brought to the
  // even record's wavelength and compared there.
  const double le = modes.even.wavelength.um;
  const double ne = modes.even.effective_index_at(le);
  const double no = modes.odd.effective_index_at(le);
  const double dn = ne - no;
  // The negated test also catches NaN, and it keeps a zero difference out of the division for the
  // cross-over length below.
  if (!(dn > 0.0)) {
    return error::Error{error::InvalidValue{
        "directional coupler", "the even supermode's index must be above the odd one's, got " +
                                   numbers::plain(modes.even.effective_index) + " and " +
                                   numbers::plain(modes.odd.effective_index)}};
  }
  DirectionalCoupler c;
  c.modes_ = modes;
  // The supermodes slip by half a period over this length, so δL = π/2 and all power has crossed.
  // With λ = 1.55 µm and Δn = 0.01 it is 77.5 µm.
  c.crossover_length_um_ = le / (2.0 * dn);
  const double lc = c.crossover_length_um_;
  c.ports_ = four_ports();
  // Half the cross-over length makes δL = π/4, an equal split at the even record's wavelength if
  // both supermodes have the same loss. The upper limit is 10000 µm until the cross-over length
  // passes 500 µm: 77.5 µm keeps 10000, while 1000 µm raises it to 20000.
  c.parameters_ = {
      Parameter{"length", "µm", lc / 2.0, 0.0, 20.0 * lc > 10000.0 ? 20.0 * lc : 10000.0}};
  c.provenance_ = analytic_provenance(
      "coupled-mode theory from two supermodes (A. Yariv, Coupled-mode theory for guided-wave "
      "optics, IEEE Journal of Quantum Electronics, 1973, doi:10.1109/JQE.1973.1077767): n_eff " +
      numbers::fixed(modes.even.effective_index, 6) + " and " +
      numbers::fixed(modes.odd.effective_index, 6) + " at " + numbers::plain(le) +
      " um, cross-over length " + numbers::fixed(lc, 3) + " um");
  return c;
}

Entries DirectionalCoupler::entries(double wavelength_um, std::span<const Dual> duals) const {
  return directional_s_entries(*this, wavelength_um, duals);
}

Entries directional_s_entries(const DirectionalCoupler& c, double wavelength_um,
                              std::span<const Dual> duals) {
  const waveguide::Dispersion& e = c.modes().even;
  const waveguide::Dispersion& o = c.modes().odd;
  const double be = e.propagation_constant(wavelength_um);
  const double bo = o.propagation_constant(wavelength_um);
  const double ae = e.field_attenuation();
  const double ao = o.field_attenuation();
  // Loss sits in the imaginary part because the exponent is multiplied by i below: exp(i(β + iα)L)
  // = e^(iβL)·e^(−αL). `gamma` holds the mean of the supermodes and `delta` half their difference,
  // which becomes complex when their losses differ.
  const Dual gamma(Complex((be + bo) / 2.0, (ae + ao) / 2.0));
  const Dual delta(Complex((be - bo) / 2.0, (ae - ao) / 2.0));
  const Dual& length = duals[0];
  const Dual u = exp(Dual(kI) * gamma * length);
  // These are half the sum and half the difference of the two supermode fields. At L = 0 they give
  // through 1 and cross 0.
  return four_port_entries(u * cos(delta * length), Dual(kI) * u * sin(delta * length));
}

}  // namespace circuit::components::coupler

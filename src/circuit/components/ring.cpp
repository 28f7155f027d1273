// All-pass and add-drop ring resonators.
#include "circuit/components/ring.h"

#include <cmath>
#include <numbers>

#include "circuit/debug.h"
#include "core/numbers.h"

namespace circuit::components::ring {
namespace {

constexpr char kCitation[] =
    "W. Bogaerts, P. De Heyn, T. Van Vaerenbergh et al., Silicon microring resonators, Laser & "
    "Photonics Reviews 6, 47 (published online 2011-09-29, in print 2012-01), "
    "doi:10.1002/lpor.201100017";

core::Result<void> check_guide(const waveguide::Dispersion& g) {
  // The conditions are stated positively so that a NaN in any of the three numbers fails its
  // comparison and is refused. A loss of exactly 0 is accepted.
  if (g.effective_index > 0.0 && g.group_index > 0.0 && g.loss_db_per_cm >= 0.0) return {};
  return error::Error{error::InvalidValue{
      "ring", "needs a positive effective and group index and a loss of at least 0, got " +
                  numbers::plain(g.effective_index) + ", " + numbers::plain(g.group_index) +
                  " and " + numbers::plain(g.loss_db_per_cm) + " dB/cm"}};
}

std::vector<Port> ring_ports(const waveguide::Dispersion& g, bool with_drop) {
  const std::optional<PortMode> mode = g.port_mode();
  // The positions are the indices used by `entries`: in 0, through 1, add 2, drop 3. The mode is
  // empty when the guide has no polarization.
  std::vector<Port> ports{Port{"in", mode}, Port{"through", mode}};
  if (with_drop) {
    ports.push_back(Port{"add", mode});
    ports.push_back(Port{"drop", mode});
  }
  return ports;
}

// e^((iβ − α)·L·fraction) times the extra loss of that fraction of a round trip.
Dual round_trip(const waveguide::Dispersion& g, double round_trip_loss_db, double wavelength_um,
                const Dual& length, double fraction) {
  // Attenuation is the negative real part here, so the exponent needs no further factor of i.
  const Complex gamma(-g.field_attenuation(), g.propagation_constant(wavelength_um));
  // The fraction scales the decibels, so two half trips multiply to one full trip: at 1 dB, 0.944
  // · 0.944 ≈ 0.891 = 10^(−0.05). This loss is per trip and does not grow with the length, unlike
  // the guide's own loss.
  const double extra = std::pow(10.0, -round_trip_loss_db * fraction / 20.0);
  return Dual(extra) * exp(Dual(gamma * fraction) * length);
}

std::string guide_text(const waveguide::Dispersion& g, double round_trip_loss_db) {
  return "a ring of n_eff " + numbers::plain(g.effective_index) + ", n_g " +
         numbers::plain(g.group_index) + " at " + numbers::plain(g.wavelength.um) + " um, " +
         numbers::plain(g.loss_db_per_cm) + " dB/cm and " + numbers::plain(round_trip_loss_db) +
         " dB per round trip";
}

template <class Ring>
std::string ring_debug(std::string_view name, const Ring& ring) {
  return debug::record(name, {{"guide", ring.guide().debug()},
                              {"round_trip_loss", debug::text(ring.round_trip_loss_db())},
                              {"ports", debug::list(ring.ports())},
                              {"parameters", debug::list(ring.parameters())}});
}

}  // namespace

std::string AllPassRing::debug() const { return ring_debug("AllPassRing", *this); }
std::string AddDropRing::debug() const { return ring_debug("AddDropRing", *this); }

std::vector<Parameter> parameters(bool with_drop) {
  // The order is fixed by its readers: `entries` and `has_derivatives` take length at 0, coupling
  // at 1 and the drop coupling at 2. The default length, about 62.8 µm, is the circumference of a
  // circle of 10 µm radius.
  std::vector<Parameter> p{Parameter{"length", "µm", 20.0 * std::numbers::pi, 1.0, 100000.0},
                           Parameter{"coupling", "", 0.1, 0.0, 1.0}};
  if (with_drop) p.push_back(Parameter{"coupling_drop", "", 0.1, 0.0, 1.0});
  return p;
}

core::Result<AllPassRing> AllPassRing::make(const waveguide::Dispersion& guide) {
  QL_TRY(check_guide(guide));
  AllPassRing r;
  r.guide_ = guide;
  r.ports_ = ring_ports(guide, false);
  // The qualifier is needed: inside the class, plain `parameters` would find the inherited
  // accessor instead of the free function.
  r.parameters_ = ring::parameters(false);
  return r;
}

Provenance AllPassRing::provenance() const {
  return analytic_provenance(std::string(kCitation) + ", Eq. 1, a point coupler and " +
                             guide_text(guide_, round_trip_loss_db_));
}

Entries AllPassRing::entries(double wavelength_um, std::span<const Dual> duals) const {
  const Dual a = round_trip(guide_, round_trip_loss_db_, wavelength_um, duals[0], 1.0);
  // The coupling is a power fraction, so the field staying in the bus is √(1 − K), and 0.1 gives
  // 0.9487.
  const Dual t = sqrt(Dual(1.0) - duals[1]);
  // The sum of all round trips in closed form. On resonance `a` is real and positive: with t =
  // 0.9487, a lossless ring (a = 1) gives −1, so all power passes, while a = 0.9487, about 0.46 dB
  // per trip, gives 0 and the output goes dark.
  const Dual s = (t - a) / (Dual(1.0) - t * a);
  return {entry(1, 0, s), entry(0, 1, s)};
}

core::Result<AddDropRing> AddDropRing::make(const waveguide::Dispersion& guide) {
  QL_TRY(check_guide(guide));
  AddDropRing r;
  r.guide_ = guide;
  r.ports_ = ring_ports(guide, true);
  r.parameters_ = ring::parameters(true);
  return r;
}

Provenance AddDropRing::provenance() const {
  return analytic_provenance(std::string(kCitation) +
                             ", Eqs. 5-6 as fields, two point couplers and " +
                             guide_text(guide_, round_trip_loss_db_));
}

Entries AddDropRing::entries(double wavelength_um, std::span<const Dual> duals) const {
  const Dual a = round_trip(guide_, round_trip_loss_db_, wavelength_um, duals[0], 1.0);
  // Light crossing from one bus to the other travels half the ring on its direct way, so the
  // couplers sit opposite each other and h · h = a.
  const Dual h = round_trip(guide_, round_trip_loss_db_, wavelength_um, duals[0], 0.5);
  const Dual t1 = sqrt(Dual(1.0) - duals[1]);
  const Dual c1 = sqrt(duals[1]);
  const Dual t2 = sqrt(Dual(1.0) - duals[2]);
  const Dual c2 = sqrt(duals[2]);
  // One round trip passes both couplers, and this common denominator sums the repeated trips for
  // every path.
  const Dual d = Dual(1.0) - t1 * t2 * a;
  // With no drop coupling t2 is 1 and this becomes the all-pass formula. The path from add to drop
  // is the same expression with the couplers exchanged.
  const Dual through = (t1 - t2 * a) / d;
  const Dual drop_from_add = (t2 - t1 * a) / d;
  // The minus sign is the product of the factors i from the two couplers. With both couplings 0.1
  // and a lossless ring on resonance, the size is 0.1 / (1 − 0.9) = 1 and `through` is 0, so all
  // power changes bus.
  const Dual across = -(c1 * c2 * h) / d;
  // The crossing pairs are in with drop and add with through. In with add, through with drop, and
  // all reflections stay zero.
  return {entry(1, 0, through),       entry(0, 1, through), entry(3, 2, drop_from_add),
          entry(2, 3, drop_from_add), entry(3, 0, across),  entry(0, 3, across),
          entry(1, 2, across),        entry(2, 1, across)};
}

template <class Ring>
core::Result<Ring> check_round_trip_loss(Ring ring, double loss_db) {
  if (!(std::isfinite(loss_db) && loss_db >= 0.0)) {
    return error::Error{error::InvalidValue{
        "ring", "the loss per round trip must be at least 0 dB, got " + numbers::plain(loss_db)}};
  }
  // The ring is a copy, so the caller's own ring is unchanged.
  ring.set_round_trip_loss(loss_db);
  return ring;
}

// The template's body is visible only in this source file, so other sources link against these two
// instantiations. A further ring type needs its own line here.
template core::Result<AllPassRing> check_round_trip_loss(AllPassRing, double);
template core::Result<AddDropRing> check_round_trip_loss(AddDropRing, double);

}  // namespace circuit::components::ring

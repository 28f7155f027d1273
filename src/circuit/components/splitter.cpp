// The ideal Y-branch.
#include "circuit/components/splitter.h"

#include <cmath>
#include <numbers>

#include "circuit/debug.h"

namespace circuit::components::splitter {

YBranch::YBranch() {
  ports_ = {Port{"o1", {}}, Port{"o2", {}}, Port{"o3", {}}};
  // The loss is a parameter here, so it can vary per evaluation and has an exact derivative.
  parameters_ = {Parameter{"excess_loss", "dB", 0.0, 0.0, 10.0}};
}

Provenance YBranch::provenance() const {
  return analytic_provenance(
      "an ideal Y-branch: the stem's power split equally between the arms, with an excess loss");
}

Entries YBranch::entries(double wavelength_um, std::span<const Dual> duals) const {
  return s_entries(*this, wavelength_um, duals);
}

Entries s_entries(const YBranch& /*c*/, double /*wavelength_um*/, std::span<const Dual> duals) {
  // The power of ten is written as an exponential because the duals offer `exp` but no power
  // function. At 0 dB each arm gets amplitude 0.7071, half the power; at 3 dB it gets about 0.501,
  // a quarter.
  const Dual t = exp(Dual(-std::numbers::ln10 / 20.0) * duals[0]) * Dual(1.0 / std::numbers::sqrt2);
  // Arm-to-arm coupling and reflections are unlisted, hence zero.
  return {entry(1, 0, t), entry(0, 1, t), entry(2, 0, t), entry(0, 2, t)};
}

std::string YBranch::debug() const {
  return debug::record("YBranch",
                       {{"ports", debug::list(ports_)}, {"parameters", debug::list(parameters_)}});
}

YBranch y_branch() { return YBranch(); }

}  // namespace circuit::components::splitter

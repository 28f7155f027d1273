// Guided modes of a three-layer slab waveguide from the transverse resonance condition, and their
// field profiles.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace mode::slab {

// A checked slab: 1 <= below, above < core, all finite, and 0 < thickness_um < inf. Made only by
// check(). The core spans 0 <= x <= thickness_um; `below` fills x < 0, `above` x > thickness_um.
struct Slab {
  double below = 1.0;
  double core = 1.0;
  double above = 1.0;
  double thickness_um = 0.0;
};

enum class Polarization : std::uint8_t { kTe, kTm };

// "te" or "tm".
const char* polarization_word(Polarization polarization);

// One guided mode. The wavenumbers are in 1/µm and carry no TM factors.
struct SlabMode {
  Slab slab;
  std::uint64_t order = 0;  // 0 is the fundamental mode, the highest effective index
  double effective_index = 0.0;
  double kx = 0.0;           // k0·sqrt(max(core² − n², 0)), in the core
  double gamma_below = 0.0;  // k0·sqrt(max(n² − below², 0))
  double gamma_above = 0.0;  // k0·sqrt(max(n² − above², 0))
  Polarization polarization = Polarization::kTe;
};

// One mode with its profile sampled at given positions.
struct SlabModeField {
  std::string polarization;  // "te" or "tm"
  std::vector<double> x_um;
  std::vector<double> field;
  std::uint64_t order = 0;
  double effective_index = 0.0;
};

// Checks the indices and the thickness (µm). Errors: InvalidValue with what "slab".
core::Result<Slab> check(double below, double core, double above, double thickness_um);

// Every guided mode at the vacuum wavelength (µm, positive and finite: the callers check it), by
// increasing order; empty when the slab guides nothing. Errors: InvalidValue with what "slab" when
// the slab is so thick for the wavelength that its number of orders is not finite.
core::Result<std::vector<SlabMode>> modes(const Slab& slab, Polarization polarization,
                                          double wavelength_um);

// The field at each position (µm), in order; not normalised: a TE profile is 1 at x = 0, a TM
// profile has sine coefficient 1 in the core.
std::vector<double> field_profile(const SlabMode& mode, std::span<const double> x_um);

// Each mode with its profile at the positions, in the order of the modes.
std::vector<SlabModeField> mode_fields(std::span<const SlabMode> modes,
                                       std::span<const double> x_um);

}  // namespace mode::slab

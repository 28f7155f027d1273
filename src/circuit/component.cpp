// Shared behaviour of the component interface.
#include "circuit/component.h"

namespace circuit {

// Values follow the order of parameters(), so one index addresses a parameter and its value in
// both.
std::vector<double> Component::defaults() const {
  std::vector<double> result;
  result.reserve(parameters().size());
  for (const Parameter& p : parameters()) result.push_back(p.default_value);
  return result;
}

std::vector<core::Result<SMatrix>> Component::s_matrices(std::span<const double> wavelength_um,
                                                         const std::vector<double>& values) const {
  std::vector<core::Result<SMatrix>> result;
  result.reserve(wavelength_um.size());
  // A failing wavelength keeps its error in its own place, so results stay aligned with the
  // wavelengths and later ones still run.
  for (const double wl : wavelength_um) result.push_back(s_matrix(wl, values));
  return result;
}

}  // namespace circuit

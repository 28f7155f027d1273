// Shared behaviour of the component interface.
#include "circuit/component.h"

namespace circuit {

std::vector<double> Component::defaults() const {
  std::vector<double> result;
  result.reserve(parameters().size());
  for (const Parameter& p : parameters()) result.push_back(p.default_value);
  return result;
}

}  // namespace circuit

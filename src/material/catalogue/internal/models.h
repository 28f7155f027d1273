// Dataset builders of the catalogue's models that depend on temperature or composition, and the
// helpers they share.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "material/dataset.h"

namespace material::catalogue::models {

// The value in fixed point with four decimals, trailing zeros and then a trailing point removed:
// 2.5 → "2.5", 3.0 → "3", 0.00001 → "0".
std::string format_parameter(double value);

// Refuses a temperature or composition that is not finite or lies outside [min, max]:
// InvalidValue with `what` ("temperature" or "composition") and "{} is outside the model's range
// {} to {}".
core::Status within_range(std::string_view what, double value, double min, double max);

// Corning 7980 fused silica at T (30 to 300 K): a temperature-dependent Sellmeier, 0.4 to 2.6 µm.
// Errors: InvalidValue "temperature" outside the range.
core::Result<Dataset> fused_silica(double temperature_k);

}  // namespace material::catalogue::models

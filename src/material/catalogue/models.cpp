// Helpers shared by the catalogue's variable-dependent dataset builders.
#include "material/catalogue/internal/models.h"

#include <fmt/format.h>

#include <cmath>

#include "core/numbers.h"

namespace material::catalogue::models {

std::string format_parameter(double value) {
  std::string text = numbers::fixed(value, 4);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

core::Result<void> within_range(std::string_view what, double value, double min, double max) {
  if (std::isfinite(value) && value >= min && value <= max) return {};
  return error::Error{error::InvalidValue{
      what, fmt::format("{} is outside the model's range {} to {}", numbers::plain(value),
                        numbers::plain(min), numbers::plain(max))}};
}

}  // namespace material::catalogue::models

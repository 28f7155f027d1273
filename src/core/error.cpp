// Display and debug texts of the error value.
#include "core/error.h"

#include <fmt/format.h>

#include "core/numbers.h"
#include "core/overloaded.h"
#include "core/text.h"

namespace error {

std::string Error::display() const {
  using numbers::plain;
  return std::visit(
      core::Overloaded{
          [](const InvalidValue& e) { return fmt::format("invalid {}: {}", e.what, e.reason); },
          [](const OutsideValidity& e) {
            return fmt::format("{} is only valid from {} to {} um, not at {} um", e.material,
                               plain(e.shortest_um), plain(e.longest_um), plain(e.wavelength_um));
          },
          [](const Io& e) { return fmt::format("{}: {}", e.path, e.reason); },
          [](const Parse& e) { return fmt::format("can't read {}: {}", e.what, e.reason); },
          [](const Netlist& e) { return "invalid netlist: " + e.error.display(); },
          [](const Gpu& e) { return "GPU: " + e.reason; },
          [](const Farm& e) { return "farm: " + e.reason; },
          [](const OutOfMemory& e) {
            return fmt::format("out of memory for {}: {}", e.what, e.reason);
          },
      },
      variant_);
}

std::string Error::debug() const {
  using numbers::debug;
  using text::quoted;
  return std::visit(
      core::Overloaded{
          [](const InvalidValue& e) {
            return fmt::format("InvalidValue {{ what: {}, reason: {} }}", quoted(e.what),
                               quoted(e.reason));
          },
          [](const OutsideValidity& e) {
            return fmt::format(
                "OutsideValidity {{ material: {}, wavelength_um: {}, shortest_um: {}, "
                "longest_um: {} }}",
                quoted(e.material), debug(e.wavelength_um), debug(e.shortest_um),
                debug(e.longest_um));
          },
          [](const Io& e) {
            return fmt::format("Io {{ path: {}, reason: {} }}", quoted(e.path), quoted(e.reason));
          },
          [](const Parse& e) {
            return fmt::format("Parse {{ what: {}, reason: {} }}", quoted(e.what),
                               quoted(e.reason));
          },
          [](const Netlist& e) { return "Netlist(" + e.error.debug() + ")"; },
          [](const Gpu& e) { return fmt::format("Gpu {{ reason: {} }}", quoted(e.reason)); },
          [](const Farm& e) { return fmt::format("Farm {{ reason: {} }}", quoted(e.reason)); },
          [](const OutOfMemory& e) {
            return fmt::format("OutOfMemory {{ what: {}, reason: {} }}", quoted(e.what),
                               quoted(e.reason));
          },
      },
      variant_);
}

}  // namespace error

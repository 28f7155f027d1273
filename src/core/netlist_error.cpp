// Messages and debug forms of the netlist checks.
#include "core/netlist_error.h"

#include <fmt/format.h>

#include "core/numbers.h"
#include "core/overloaded.h"
#include "core/text.h"

namespace circuit::netlist {

// Turns a failed netlist check into text, either as a sentence for the user or as a structural
// form that names the variant and its fields. Both NetlistError methods hand variant_ to
// std::visit with one lambda per alternative, so an alternative that no lambda accepts stops the
// build. Where an error holds a PortRef, the lambdas leave its text to the matching PortRef
// method, which keeps the two forms apart down to the names.
std::string PortRef::display() const { return text::excerpt(instance) + "." + text::excerpt(port); }

std::string PortRef::debug() const {
  // Doubled braces are fmt's escape for literal ones; single braces mark the arguments.
  return fmt::format("PortRef {{ instance: {}, port: {} }}", text::quoted(instance),
                     text::quoted(port));
}

// Every name in these messages is the user's and is cut as messages cut what they echo; `first`
// of PortUsedTwice is made of names cut already.
std::string NetlistError::display() const {
  using numbers::plain;
  using text::excerpt;
  using namespace errors;
  // std::visit needs the same return type from every lambda, here std::string, so a lambda
  // returning a bare literal would not compile.
  return std::visit(
      core::Overloaded{
          [](const InvalidName& e) { return fmt::format("\"{}\": {}", excerpt(e.name), e.reason); },
          [](const InvalidComponent& e) {
            return fmt::format("{}'s component: {}", excerpt(e.instance), e.reason);
          },
          [](const DuplicateInstance& e) { return "two instances named " + excerpt(e.name); },
          [](const UnknownInstance& e) { return "no instance named " + excerpt(e.name); },
          [](const UnknownPort& e) {
            // The empty case keeps the sentence from ending in "its ports are" with nothing after
            // it.
            return fmt::format(
                "{} has no port {}: {}", excerpt(e.port.instance), excerpt(e.port.port),
                e.ports.empty() ? "it has none" : "its ports are " + text::joined_excerpt(e.ports));
          },
          [](const UnknownParameter& e) {
            return fmt::format("{} has no parameter {}", excerpt(e.instance), excerpt(e.parameter));
          },
          [](const ValueOutOfRange& e) {
            // The limits come before the value, unlike in debug(). plain() writes no exponent:
            // 1e-7 appears as 0.0000001, and 2.0 as 2.
            return fmt::format("{}.{} must be from {} to {}, got {}", excerpt(e.instance),
                               excerpt(e.parameter), plain(e.min), plain(e.max), plain(e.value));
          },
          [](const SelfConnection& e) { return e.port.display() + " is connected to itself"; },
          [](const PortUsedTwice& e) {
            // `first` must read on from "it is already".
            return fmt::format("{} is used twice: it is already {}", e.port.display(), e.first);
          },
          [](const DuplicateExternal& e) { return "two external ports named " + excerpt(e.name); },
          [](const Dangling& e) { return e.port.display() + " is neither connected nor exposed"; },
          [](const ModeMismatch& e) {
            return fmt::format("{} and {} carry different modes", e.a.display(), e.b.display());
          },
          [](const SizeMismatch& e) {
            // One size fills both dimensions: ports 2 and size 3 give "has 2 ports but returned a
            // 3 x 3 S-matrix".
            return fmt::format("{} has {} ports but returned a {} x {} S-matrix",
                               excerpt(e.instance), e.ports, e.size, e.size);
          },
      },
      variant_);
}

// The local using-declaration of numbers::debug hides this member inside the body, so
// debug(e.value) formats a double; e.port.debug() still reaches the PortRef method. UnknownPort
// prints only its port here and leaves out the list that the message shows.
std::string NetlistError::debug() const {
  using numbers::debug;
  using text::quoted;
  using namespace errors;
  return std::visit(
      core::Overloaded{
          [](const InvalidName& e) {
            return fmt::format("InvalidName {{ name: {}, reason: {} }}", quoted(e.name),
                               quoted(e.reason));
          },
          [](const InvalidComponent& e) {
            return fmt::format("InvalidComponent {{ instance: {}, reason: {} }}",
                               quoted(e.instance), quoted(e.reason));
          },
          [](const DuplicateInstance& e) { return "DuplicateInstance(" + quoted(e.name) + ")"; },
          [](const UnknownInstance& e) { return "UnknownInstance(" + quoted(e.name) + ")"; },
          [](const UnknownPort& e) { return "UnknownPort(" + e.port.debug() + ")"; },
          [](const UnknownParameter& e) {
            return fmt::format("UnknownParameter {{ instance: {}, parameter: {} }}",
                               quoted(e.instance), quoted(e.parameter));
          },
          [](const ValueOutOfRange& e) {
            // numbers::debug marks whole values as floating point and uses exponents at the
            // extremes: 2 becomes 2.0, and 0.00001 becomes 1e-5.
            return fmt::format(
                "ValueOutOfRange {{ instance: {}, parameter: {}, value: {}, min: {}, max: {} }}",
                quoted(e.instance), quoted(e.parameter), debug(e.value), debug(e.min),
                debug(e.max));
          },
          [](const SelfConnection& e) { return "SelfConnection(" + e.port.debug() + ")"; },
          [](const PortUsedTwice& e) {
            // PortRef::debug has already quoted its names, so only `first` is quoted here, as one
            // string.
            return fmt::format("PortUsedTwice {{ port: {}, first: {} }}", e.port.debug(),
                               quoted(e.first));
          },
          [](const DuplicateExternal& e) { return "DuplicateExternal(" + quoted(e.name) + ")"; },
          [](const Dangling& e) { return "Dangling(" + e.port.debug() + ")"; },
          [](const ModeMismatch& e) {
            return fmt::format("ModeMismatch {{ a: {}, b: {} }}", e.a.debug(), e.b.debug());
          },
          [](const SizeMismatch& e) {
            // Both counts are integers and go in unquoted.
            return fmt::format("SizeMismatch {{ instance: {}, ports: {}, size: {} }}",
                               quoted(e.instance), e.ports, e.size);
          },
      },
      variant_);
}

}  // namespace circuit::netlist
